#include "rtf_reader.h"

#include <QFont>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quelvan::demo {
namespace {

// Each control word the parser acts on. Every word that only opens a group to be dropped maps to
// Destination.
enum class TWord {
    Par, Line, Tab, Bullet, EmDash, EnDash, LQuote, RQuote, LDblQuote, RDblQuote,
    Bold, Italic, Underline, UnderlineNone, FontSize, Plain,
    Pard, AlignLeft, AlignCentre, AlignRight, AlignJustify, LeftIndent, FirstIndent, SpaceBefore, SpaceAfter,
    ListMarker, Unicode, UnicodeSkip, Bin, Destination,
};

// Built once, on the first call. Keys are views of string literals, so lookups with views into the
// data compare by content. Matching is exact and case-sensitive: 'B' does not match 'b'.
const std::unordered_map<std::string_view, TWord>& Words() {
    static const std::unordered_map<std::string_view, TWord> words = {
        {"par", TWord::Par}, {"line", TWord::Line}, {"tab", TWord::Tab}, {"bullet", TWord::Bullet},
        {"emdash", TWord::EmDash}, {"endash", TWord::EnDash}, {"lquote", TWord::LQuote},
        {"rquote", TWord::RQuote}, {"ldblquote", TWord::LDblQuote}, {"rdblquote", TWord::RDblQuote},
        {"b", TWord::Bold}, {"i", TWord::Italic}, {"ul", TWord::Underline}, {"ulnone", TWord::UnderlineNone},
        {"fs", TWord::FontSize}, {"plain", TWord::Plain}, {"pard", TWord::Pard}, {"ql", TWord::AlignLeft},
        {"qc", TWord::AlignCentre}, {"qr", TWord::AlignRight}, {"qj", TWord::AlignJustify},
        {"li", TWord::LeftIndent}, {"fi", TWord::FirstIndent}, {"sb", TWord::SpaceBefore}, {"sa", TWord::SpaceAfter},
        {"pntext", TWord::ListMarker}, {"u", TWord::Unicode}, {"uc", TWord::UnicodeSkip},
        {"bin", TWord::Bin},
        // Groups whose content is not text of the page.
        {"fonttbl", TWord::Destination}, {"colortbl", TWord::Destination}, {"stylesheet", TWord::Destination},
        {"info", TWord::Destination}, {"pict", TWord::Destination}, {"object", TWord::Destination},
        {"nonshppict", TWord::Destination}, {"header", TWord::Destination}, {"headerl", TWord::Destination},
        {"headerr", TWord::Destination}, {"headerf", TWord::Destination}, {"footer", TWord::Destination},
        {"footerl", TWord::Destination}, {"footerr", TWord::Destination}, {"footerf", TWord::Destination},
        {"footnote", TWord::Destination}, {"fldinst", TWord::Destination}, {"listtable", TWord::Destination},
        {"listoverridetable", TWord::Destination}, {"revtbl", TWord::Destination},
        {"rsidtbl", TWord::Destination}, {"filetbl", TWord::Destination}, {"xe", TWord::Destination},
        {"tc", TWord::Destination}, {"themedata", TWord::Destination},
        {"colorschememapping", TWord::Destination}, {"latentstyles", TWord::Destination},
        {"datastore", TWord::Destination}, {"generator", TWord::Destination},
    };
    return words;
}

// Windows-1252 0x80-0x9F; the five unassigned bytes keep their own code point.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152,
    0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
    0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Only bytes 0x80-0x9F go through the table. Every other byte maps to the same code point, for
// example 0xE9 to U+00E9.
char16_t FromCp1252(uint8_t Byte) {
    return Byte >= 0x80 && Byte < 0xA0 ? kCp1252High[Byte - 0x80] : char16_t{Byte};
}

// Character formatting of a run; the default halfPoints of 24 is 12 pt. Text compares these with
// == to decide when a new run starts.
struct TCharProps {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int halfPoints = 24;
    bool operator==(const TCharProps&) const = default;
};

// Paragraph formatting in twips. EndParagraph copies it into the paragraph when \par ends it.
struct TParaProps {
    Qt::Alignment align = Qt::AlignLeft;
    int leftTwips = 0;
    int firstTwips = 0;
    int beforeTwips = 0;
    int afterTwips = 0;
};

// State of one brace group. '{' pushes a copy of the enclosing state and '}' pops it, so
// formatting set inside a group ends with the group. When skip is set, text and paragraph ends in
// this group and its inner groups are dropped.
struct TState {
    TCharProps chars;
    TParaProps para;
    int ucSkip = 1;
    bool skip = false;
};

struct TRun {
    TCharProps props;
    QString text;
};

struct TParagraph {
    TParaProps props;
    std::vector<TRun> runs;
    bool bulleted = false;  // it had a list marker (the marker's own text is not kept)
};

// Twips to the document's pixel unit (96 per inch).
qreal TwipsToPixels(int Twips) { return Twips / 15.0; }

// Every parse error goes through here with the byte offset where it was found, for example 'Not
// readable as rich text: groups nested deeper than N at byte 812'.
[[noreturn]] void Fail(const std::string& What, std::size_t Offset) {
    throw ERtfError("Not readable as rich text: " + What + " at byte " + std::to_string(Offset));
}

// ASCII letters only; a control word ends at the first byte that is not one.
bool IsLetter(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }
bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// Returns -1 for a byte that is not a hex digit, which makes a \' escape stand for nothing.
int HexValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

// Reads the data in one forward pass, with pos_ always at the next unread byte. It expects data
// that CheckStart has already accepted. The first paragraph exists from the start, so text before
// any \par has somewhere to go.
class TParser {
public:
    explicit TParser(const QByteArray& Data) : data_(Data.constData(), static_cast<std::size_t>(Data.size())) {}

    // Text before the first '{' is dropped by Text's empty-stack check. After the outermost group
    // closes, only spaces, line breaks, tabs and NUL bytes may follow.
    std::vector<TParagraph> Parse() {
        paragraphs_.emplace_back();
        bool closed = false;
        while (pos_ < data_.size()) {
            const char c = data_[pos_];
            if (closed) {
                // Word processors may pad the file; anything else means a brace closed too early.
                if (c != ' ' && c != '\r' && c != '\n' && c != '\t' && c != '\0')
                    Fail("unbalanced braces (content after the outer group has closed)", pos_);
                ++pos_;
                continue;
            }
            switch (c) {
            case '{':
                // Depth is checked before the push, so the stack never holds more than
                // kMaxRtfDepth states.
                if (static_cast<int>(stack_.size()) + 1 > kMaxRtfDepth)
                    Fail("groups nested deeper than " + std::to_string(kMaxRtfDepth), pos_);
                stack_.push_back(stack_.empty() ? TState{} : stack_.back());
                pendingSkip_ = 0;
                ++pos_;
                break;
            case '}':
                if (stack_.empty()) Fail("unbalanced braces ('}' without '{')", pos_);
                stack_.pop_back();
                pendingSkip_ = 0;
                // Once the stack is empty the document is over, and any later non-padding byte,
                // '{' included, fails the check above.
                closed = stack_.empty();
                ++pos_;
                break;
            case '\\':
                ++pos_;
                ControlSequence();
                break;
            // Bare line breaks in the file are layout only and never end a paragraph. Only \par,
            // or a backslash before a line break, does.
            case '\r':
            case '\n':
                ++pos_;
                break;
            // A tab is kept, other control bytes below 0x20 are dropped, and every other byte is
            // read as Windows-1252.
            default:
                ++pos_;
                if (c == '\t')
                    Text(u'\t');
                else if (static_cast<uint8_t>(c) >= 0x20)
                    Text(FromCp1252(static_cast<uint8_t>(c)));
                break;
            }
        }
        // A trailing \par leaves an empty last paragraph that is no part of the page.
        if (paragraphs_.size() > 1 && paragraphs_.back().runs.empty()) paragraphs_.pop_back();
        // Parse runs once per TParser: moving out leaves paragraphs_ empty.
        return std::move(paragraphs_);
    }

    // Checked before anything else is read.
    static void CheckStart(const QByteArray& Data) {
        if (!Data.startsWith("{\\rtf")) Fail("no '{\\rtf' at the start", 0);
    }

private:
    // Callers check that stack_ is not empty first.
    TState& State() { return stack_.back(); }

    void Text(char16_t C) {
        if (pendingSkip_ > 0) {
            --pendingSkip_;
            return;
        }
        if (stack_.empty() || State().skip) return;
        auto& runs = paragraphs_.back().runs;
        if (runs.empty() || !(runs.back().props == State().chars)) runs.push_back({State().chars, {}});
        runs.back().text.append(QChar(C));
    }

    // Takes the paragraph props in force when the paragraph ends, so a \qc anywhere in a paragraph
    // centres all of it. It then opens the next paragraph.
    void EndParagraph() {
        if (stack_.empty() || State().skip) return;
        paragraphs_.back().props = State().para;
        paragraphs_.emplace_back();
    }

    // Called with pos_ just past the backslash. A non-letter makes a control symbol. Otherwise the
    // letters form the word, an optional '-' and digits form the parameter, and one space is eaten
    // as the delimiter. For example, '\fs28 x' gives 'fs' with 28, then the text 'x'; '\li-360'
    // gives -360. Digits saturate at INT32_MAX, so long numbers cannot overflow.
    void ControlSequence() {
        if (pos_ >= data_.size()) return;  // a lone backslash at the end
        const char c = data_[pos_];
        if (!IsLetter(c)) {
            ++pos_;
            Symbol(c);
            return;
        }
        const std::size_t start = pos_;
        while (pos_ < data_.size() && IsLetter(data_[pos_])) ++pos_;
        const std::string_view word = data_.substr(start, pos_ - start);
        bool hasParam = false;
        int64_t param = 0;
        bool negative = false;
        // A '-' counts only when a digit follows, so in '\b-x' the '-' stays in the data and is
        // read as text.
        if (pos_ + 1 < data_.size() && data_[pos_] == '-' && IsDigit(data_[pos_ + 1])) {
            negative = true;
            ++pos_;
        }
        while (pos_ < data_.size() && IsDigit(data_[pos_])) {
            hasParam = true;
            param = std::min<int64_t>(param * 10 + (data_[pos_] - '0'), INT32_MAX);
            ++pos_;
        }
        if (negative) param = -param;
        // Only one space is eaten; any further spaces are text.
        if (pos_ < data_.size() && data_[pos_] == ' ') ++pos_;
        Word(word, hasParam, static_cast<int>(param));
    }

    void Symbol(char C) {
        switch (C) {
        case '\\':
        case '{':
        case '}':
            Text(static_cast<char16_t>(C));
            break;
        case '~': Text(u'\u00A0'); break;
        case '_': Text(u'\u2011'); break;
        case '-': Text(u'\u00AD'); break;
        // Marks the current group as ignorable, so its content is dropped whether or not the word
        // that follows is known.
        case '*':
            if (!stack_.empty()) State().skip = true;
            break;
        // Two hex digits after \' give one byte read as Windows-1252; for example, \'e9 gives
        // U+00E9. pos_ moves past the digits only when both are valid.
        case '\'': {
            int value = -1;
            if (pos_ + 1 < data_.size()) {
                const int high = HexValue(data_[pos_]);
                const int low = HexValue(data_[pos_ + 1]);
                if (high >= 0 && low >= 0) value = high * 16 + low;
            }
            if (value < 0) return;  // a broken escape stands for nothing
            pos_ += 2;
            Text(FromCp1252(static_cast<uint8_t>(value)));
            break;
        }
        case '\r':
        case '\n':
            if (pendingSkip_ > 0) --pendingSkip_;
            else EndParagraph();
            break;
        default:
            if (pendingSkip_ > 0) --pendingSkip_;
            break;
        }
    }

    void Word(std::string_view Name, bool HasParam, int Param) {
        const auto& words = Words();
        const auto it = words.find(Name);
        if (it != words.end() && it->second == TWord::Bin) {
            // Binary data is stepped over whatever state we are in.
            const auto count = static_cast<std::size_t>(std::max(Param, 0));
            // Clamped to the bytes left, so a count past the end simply ends the parse.
            pos_ += std::min(count, data_.size() - pos_);
            return;
        }
        // A fallback for \u may be written as a control word; it counts as one character.
        if (pendingSkip_ > 0) {
            --pendingSkip_;
            return;
        }
        // Unknown words, and words outside any group, are ignored.
        if (it == words.end() || stack_.empty()) return;
        TState& s = State();
        // A word with no parameter or a non-zero one switches on: \b turns bold on and \b0 turns
        // it off.
        const bool on = !HasParam || Param != 0;
        switch (it->second) {
        case TWord::Par: EndParagraph(); break;
        case TWord::Line: Text(u'\u2028'); break;
        case TWord::Tab: Text(u'\t'); break;
        case TWord::Bullet: Text(u'\u2022'); break;
        case TWord::EmDash: Text(u'\u2014'); break;
        case TWord::EnDash: Text(u'\u2013'); break;
        case TWord::LQuote: Text(u'\u2018'); break;
        case TWord::RQuote: Text(u'\u2019'); break;
        case TWord::LDblQuote: Text(u'\u201C'); break;
        case TWord::RDblQuote: Text(u'\u201D'); break;
        case TWord::Bold: s.chars.bold = on; break;
        case TWord::Italic: s.chars.italic = on; break;
        case TWord::Underline: s.chars.underline = on; break;
        case TWord::UnderlineNone: s.chars.underline = false; break;
        case TWord::FontSize:
            // \fs0 and absurd sizes would make the page unreadable; keep 1-500 pt.
            if (HasParam && Param > 0) s.chars.halfPoints = std::min(Param, 1000);
            break;
        case TWord::Plain: s.chars = TCharProps{}; break;
        case TWord::Pard: s.para = TParaProps{}; break;
        case TWord::AlignLeft: s.para.align = Qt::AlignLeft; break;
        case TWord::AlignCentre: s.para.align = Qt::AlignHCenter; break;
        case TWord::AlignRight: s.para.align = Qt::AlignRight; break;
        case TWord::AlignJustify: s.para.align = Qt::AlignJustify; break;
        // Indents are clamped to ±31680 twips and spacing to 0-31680. A word with no parameter
        // sets 0.
        case TWord::LeftIndent: s.para.leftTwips = std::clamp(Param, -31680, 31680); break;
        case TWord::FirstIndent: s.para.firstTwips = std::clamp(Param, -31680, 31680); break;
        case TWord::SpaceBefore: s.para.beforeTwips = std::clamp(Param, 0, 31680); break;
        case TWord::SpaceAfter: s.para.afterTwips = std::clamp(Param, 0, 31680); break;
        case TWord::ListMarker:
            // The marker a word processor writes for older readers ("\bullet\tab"): the
            // paragraph becomes a list item instead.
            paragraphs_.back().bulleted = true;
            // Skipping the rest of the group drops the marker's own text.
            s.skip = true;
            break;
        case TWord::Unicode: {
            if (!HasParam) break;
            int unit = Param < 0 ? Param + 65536 : Param;
            if (unit < 0 || unit > 0xFFFF) unit = 0xFFFD;
            Text(static_cast<char16_t>(unit));
            pendingSkip_ = s.ucSkip;
            break;
        }
        case TWord::UnicodeSkip:
            // More than a few fallback characters per \u is never written; cap what one word eats.
            if (HasParam) s.ucSkip = std::clamp(Param, 0, 16);
            break;
        case TWord::Destination: s.skip = true; break;
        case TWord::Bin: break;
        }
    }

    std::string_view data_;
    std::size_t pos_ = 0;
    std::vector<TState> stack_;
    std::vector<TParagraph> paragraphs_;
    int pendingSkip_ = 0;
};

// halfPoints 24 gives 12 pt.
QTextCharFormat ToCharFormat(const TCharProps& P) {
    QTextCharFormat f;
    f.setFontWeight(P.bold ? QFont::Bold : QFont::Normal);
    f.setFontItalic(P.italic);
    f.setFontUnderline(P.underline);
    f.setFontPointSize(P.halfPoints / 2.0);
    return f;
}

// For example, \li720 gives a left margin of 48 pixels.
QTextBlockFormat ToBlockFormat(const TParaProps& P) {
    QTextBlockFormat f;
    f.setAlignment(P.align);
    f.setLeftMargin(TwipsToPixels(P.leftTwips));
    f.setTextIndent(TwipsToPixels(P.firstTwips));
    f.setTopMargin(TwipsToPixels(P.beforeTwips));
    f.setBottomMargin(TwipsToPixels(P.afterTwips));
    return f;
}

}  // namespace

// Checks the size, then the start, then parses. Each paragraph becomes one block: the first reuses
// the empty block a cleared document starts with, and later ones are inserted. All edits form one
// edit block, so they are one undo step.
void ReadRtf(const QByteArray& Data, QTextDocument& Document) {
    if (static_cast<std::size_t>(Data.size()) > kMaxRtfSize)
        throw ERtfError("Rich text of " + std::to_string(Data.size()) + " bytes is larger than the limit of " +
                        std::to_string(kMaxRtfSize));
    TParser::CheckStart(Data);
    // Parsed in full first, so an error leaves the document as it was.
    const std::vector<TParagraph> paragraphs = TParser(Data).Parse();

    Document.clear();
    QTextCursor cursor(&Document);
    cursor.beginEditBlock();
    bool first = true;
    QTextList* list = nullptr;  // the list consecutive bulleted paragraphs share
    for (const TParagraph& p : paragraphs) {
        // The block's character format comes from its first run, so an empty paragraph still gets
        // the default 12 pt line height.
        const QTextCharFormat blockChars = ToCharFormat(p.runs.empty() ? TCharProps{} : p.runs.front().props);
        QTextBlockFormat block = ToBlockFormat(p.props);
        if (p.bulleted) {
            // The list draws the bullet and indents; the paragraph's hanging indent was for the marker.
            block.setLeftMargin(0);
            block.setTextIndent(0);
        }
        if (first) {
            cursor.setBlockFormat(block);
            cursor.setBlockCharFormat(blockChars);
            first = false;
        } else {
            cursor.insertBlock(block, blockChars);
        }
        // For example, bulleted, bulleted, plain, bulleted gives two lists: the first two
        // paragraphs share one, and the last starts a new one because the plain paragraph reset
        // list.
        if (!p.bulleted) {
            list = nullptr;
        } else if (list) {
            list->add(cursor.block());
        } else {
            QTextListFormat bullets;
            bullets.setStyle(QTextListFormat::ListDisc);
            list = cursor.createList(bullets);
        }
        for (const TRun& r : p.runs) cursor.insertText(r.text, ToCharFormat(r.props));
    }
    cursor.endEditBlock();
}

}  // namespace quelvan::demo
