/*
 * Splits form text into tokens: identifiers, decimal or $-hex integers with an optional leading
 * minus, strings made of quoted runs and #nn character codes, and the symbols ':' and '='. The
 * constructor scans one token ahead, so Peek shows it while Next hands it over and scans the one
 * after. Each token keeps the line it starts on, which the reader uses to hold one assignment to a
 * line. Blanks and // comments up to the line end are skipped, and any other character throws
 * EFormError.
 */
#include "platform/detail/form_lexer.h"

#include "quelvan/platform/form_stream.h"
#include "quelvan/platform/format.h"

namespace quelvan::platform::detail {

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Printable ASCII is shown quoted and anything else by its code, e.g. a tab as "#9", so an error
// message never carries raw control bytes.
std::string ShowChar(char c) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) return std::string("'") + c + "'";
    return "#" + std::to_string(u);
}

constexpr size_t kShownLength = 40;

}  // namespace

std::string TFormToken::Describe() const {
    switch (Kind) {
    case TFormTokenKind::EndOfText: return "end of file";
    case TFormTokenKind::Integer: return Clipped(Text);
    case TFormTokenKind::String: {
        // Said in words: a quoted name would look the same as an identifier.
        std::string quoted = "the string '";
        for (char c : Text.substr(0, kShownLength)) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        return quoted + (Text.size() > kShownLength ? "...'" : "'");
    }
    default: return "'" + Clipped(Text) + "'";
    }
}

TFormLexer::TFormLexer(std::string Text) : text_(std::move(Text)) { next_ = Scan(); }

TFormToken TFormLexer::Next() {
    TFormToken t = std::move(next_);
    next_ = Scan();
    return t;
}

// line_ also counts the '\n' that ends a // comment, because the comment loop stops on it and the
// next pass counts it.
void TFormLexer::SkipBlanks() {
    while (pos_ < text_.size()) {
        char c = text_[pos_];
        if (c == '\n') ++line_;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++pos_;
        } else if (c == '/' && At(pos_ + 1) == '/') {
            while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
        } else {
            break;
        }
    }
}

TFormToken TFormLexer::Scan() {
    SkipBlanks();
    TFormToken t;
    // End of text is reported on the last line that held a token, not on a trailing blank one.
    if (pos_ >= text_.size()) {
        t.Line = lastLine_;
        return t;
    }
    t.Line = lastLine_ = line_;
    char c = text_[pos_];
    if (IsLetter(c)) {
        t.Kind = TFormTokenKind::Identifier;
        size_t start = pos_;
        while (pos_ < text_.size() && (IsLetter(text_[pos_]) || IsDigit(text_[pos_]))) ++pos_;
        t.Text = text_.substr(start, pos_ - start);
    } else if (IsDigit(c) || c == '$' || c == '-') {
        ScanInteger(t);
    } else if (c == '\'' || c == '#') {
        ScanString(t);
    } else if (c == ':' || c == '=') {
        t.Kind = TFormTokenKind::Symbol;
        t.Text = std::string(1, c);
        ++pos_;
    } else {
        throw EFormError(line_, "Invalid character " + ShowChar(c));
    }
    return t;
}

void TFormLexer::ScanInteger(TFormToken& t) {
    t.Kind = TFormTokenKind::Integer;
    size_t start = pos_;
    // "-$1F" reads as Negative with magnitude 31. The '-' must come before the '$'.
    t.Negative = text_[pos_] == '-';
    if (t.Negative) ++pos_;
    const bool hex = At(pos_) == '$';
    if (hex) ++pos_;
    const uint64_t base = hex ? 16 : 10;
    bool overflow = false;
    size_t digits = 0;
    for (; pos_ < text_.size(); ++pos_, ++digits) {
        int d = hex ? HexDigit(text_[pos_]) : (IsDigit(text_[pos_]) ? text_[pos_] - '0' : -1);
        if (d < 0) break;
        // Overflow is tested before the multiply, so a wrapped value is never kept as valid.
        // Scanning goes on to the end of the literal, so the error shows all of it.
        if (t.Magnitude > (UINT64_MAX - static_cast<uint64_t>(d)) / base) overflow = true;
        t.Magnitude = t.Magnitude * base + static_cast<uint64_t>(d);
    }
    while (pos_ < text_.size() && (IsLetter(text_[pos_]) || IsDigit(text_[pos_]))) ++pos_;
    t.Text = text_.substr(start, pos_ - start);
    // The text must be exactly the digits plus any '-' and '$'. "12ab" has 4 characters but 2
    // digits, and "$" alone has no digits, so both fail.
    if (digits == 0 || t.Text.size() != digits + (t.Negative ? 1 : 0) + (hex ? 1 : 0))
        throw EFormError(line_, "Invalid number '" + Clipped(t.Text) + "'");
    if (overflow) throw EFormError(line_, "Number out of range: " + Clipped(t.Text));
    // "-0" becomes plain zero, so no negative zero reaches the range checks.
    if (t.Magnitude == 0) t.Negative = false;
}

void TFormLexer::ScanString(TFormToken& t) {
    t.Kind = TFormTokenKind::String;
    // A string is a run of adjacent pieces: 'ab'#13#10'c' gives "ab\r\nc". The loop ends at the
    // first character that is neither a quote nor '#'.
    while (pos_ < text_.size() && (text_[pos_] == '\'' || text_[pos_] == '#')) {
        if (text_[pos_] == '#') {
            ++pos_;
            unsigned code = 0;
            size_t digits = 0;
            // The loop stops once code passes 255, so #65 adds 'A' but #2560 stops at 256 and
            // fails instead of wrapping.
            for (; pos_ < text_.size() && IsDigit(text_[pos_]) && code <= 255; ++pos_, ++digits)
                code = code * 10 + static_cast<unsigned>(text_[pos_] - '0');
            if (digits == 0 || code > 255) throw EFormError(line_, "Invalid character code");
            t.Text += static_cast<char>(code);
            continue;
        }
        ++pos_;
        for (;;) {
            // A quoted run may not cross a line break, which keeps every value on its property's
            // line.
            if (pos_ >= text_.size() || text_[pos_] == '\n' || text_[pos_] == '\r')
                throw EFormError(line_, "Unterminated string");
            char c = text_[pos_++];
            if (c != '\'') {
                t.Text += c;
            } else if (At(pos_) == '\'') {
                t.Text += '\'';
                ++pos_;
            } else {
                break;
            }
        }
    }
}

}  // namespace quelvan::platform::detail
