// The demo's rich-text reader: snippets a word processor writes, and input that must be
// refused or read as far as it goes, never crash or hang.

#include <gtest/gtest.h>

#include <QFile>
#include <QFont>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextList>
#include <chrono>
#include <string>

#include "rtf_reader.h"

using quelvan::demo::ERtfError;
using quelvan::demo::ReadRtf;

namespace {

QString Read(const QByteArray& Rtf, QTextDocument& Doc) {
    ReadRtf(Rtf, Doc);
    return Doc.toRawText();  // keeps no-break spaces and line separators as read
}

// The character format at the first occurrence of Needle.
QTextCharFormat FormatOf(const QTextDocument& Doc, const QString& Needle) {
    // Searches paragraph by paragraph, then fragment by fragment, and returns the format of the
    // first fragment containing Needle. A needle split across two fragments is not found. On a
    // miss it records a non-fatal failure and returns a default format, so the caller's
    // expectations fail instead of the test crashing.
    for (QTextBlock b = Doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().text().contains(Needle)) return it.fragment().charFormat();
    ADD_FAILURE() << "no fragment holds " << Needle.toStdString();
    return {};
}

// Returns an invalid block on a miss, after recording a failure, so that later checks fail instead
// of crashing.
QTextBlock BlockOf(const QTextDocument& Doc, const QString& Needle) {
    for (QTextBlock b = Doc.begin(); b.isValid(); b = b.next())
        if (b.text().contains(Needle)) return b;
    ADD_FAILURE() << "no paragraph holds " << Needle.toStdString();
    return {};
}

// name becomes the suffix of the generated test name. text is the raw document text expected as
// UTF-16.
struct TTextCase {
    const char* name;
    const char* rtf;
    const char16_t* text;
};

const TTextCase kTextCases[] = {
    {"paragraphs", R"({\rtf1 one\par two\par})", u"one\u2029two"},
    {"delimiting space eaten once", R"({\rtf1\b  x\b0  y})", u" x y"},
    {"line and tab", R"({\rtf1 a\line b\tab c})", u"a\u2028b\tc"},
    {"escaped braces and backslash", R"({\rtf1 \\ \{ \}})", u"\\ { }"},
    {"cp1252 escapes", R"({\rtf1 caf\'e9 \'80 \'93q\'94})", u"caf\u00e9 \u20ac \u201cq\u201d"},
    {"raw cp1252 byte", "{\\rtf1 caf\xe9}", u"caf\u00e9"},
    {"unicode with fallback", R"({\rtf1 \u8364?5})", u"\u20ac5"},
    {"unicode negative wraps", R"({\rtf1 \u-3976?})", u"\uf078"},
    {"uc2 skips two", R"({\rtf1\uc2 \u8364\'80\'80x})", u"\u20acx"},
    {"uc0 skips none", R"({\rtf1\uc0 \u233 x})", u"\u00e9x"},
    {"uc scoped by group", R"({\rtf1 {\uc3 a}\u233 bc})", u"a\u00e9c"},
    {"group end stops skipping", R"({\rtf1\uc4 {\u233}bc})", u"\u00e9bc"},
    {"star destination skipped", R"({\rtf1 {\*\unknown hidden {nested}}shown})", u"shown"},
    {"tables skipped", R"({\rtf1{\fonttbl{\f0 Arial;}}{\colortbl;\red1\green2\blue3;}{\stylesheet{\s1 Heading;}}text})", u"text"},
    {"info and pict skipped", R"({\rtf1{\info{\title T}}{\pict\pngblip 89504e47}after})", u"after"},
    {"bin data stepped over", "{\\rtf1{\\pict\\bin4 }}{x}after}", u"after"},
    {"unknown words ignored", R"({\rtf1\deff0\viewkind4\sa200\cf1 kept})", u"kept"},
    {"bullet and dashes", R"({\rtf1\bullet\tab a\endash b\emdash c\rquote})", u"\u2022\ta\u2013b\u2014c\u2019"},
    {"control symbols", R"({\rtf1 a\~b\_c})", u"a\u00a0b\u2011c"},
    {"padding after the end", "{\\rtf1 x}\r\n\0", u"x"},
};

// Parameterized fixture: each entry of kTextCases runs ReadsPlainText once.
class RtfText : public testing::TestWithParam<TTextCase> {};

TEST_P(RtfText, ReadsPlainText) {
    QTextDocument doc;
    EXPECT_EQ(Read(GetParam().rtf, doc), QString::fromUtf16(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Snippets, RtfText, testing::ValuesIn(kTextCases), [](const auto& Info) {
    // Test names may contain only letters, digits and underscores, so every other character
    // becomes '_'. For example, "uc2 skips two" becomes "uc2_skips_two".
    std::string n = Info.param.name;
    // The cast to unsigned char keeps isalnum's argument in range for bytes above 127.
    for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

TEST(RtfFormat, BoldRunEndsWithB0) {
    QTextDocument doc;
    // In "\b0  again" one space ends the control word, and the other stays in the text before
    // "again".
    Read(R"({\rtf1 plain \b bold\b0  again})", doc);
    EXPECT_EQ(FormatOf(doc, "bold").fontWeight(), QFont::Bold);
    EXPECT_EQ(FormatOf(doc, "plain").fontWeight(), QFont::Normal);
    EXPECT_EQ(FormatOf(doc, "again").fontWeight(), QFont::Normal);
}

TEST(RtfFormat, GroupRestoresCharacterState) {
    QTextDocument doc;
    // \fs counts half-points, so fs20 gives 10 pt and fs40 gives 20 pt. \plain drops bold and
    // underline and sets the size the test expects as 12 pt. Each closing brace restores the outer
    // group's state, which is why d is bold again and e is back to normal at 10 pt.
    Read(R"({\rtf1\fs20 a{\b\i\ul\fs40 b{\plain c}d}e})", doc);
    EXPECT_EQ(FormatOf(doc, "a").fontPointSize(), 10.0);
    const QTextCharFormat b = FormatOf(doc, "b");
    EXPECT_EQ(b.fontWeight(), QFont::Bold);
    EXPECT_TRUE(b.fontItalic());
    EXPECT_TRUE(b.fontUnderline());
    EXPECT_EQ(b.fontPointSize(), 20.0);
    const QTextCharFormat c = FormatOf(doc, "c");
    EXPECT_EQ(c.fontWeight(), QFont::Normal);
    EXPECT_FALSE(c.fontUnderline());
    EXPECT_EQ(c.fontPointSize(), 12.0);
    EXPECT_EQ(FormatOf(doc, "d").fontWeight(), QFont::Bold);
    const QTextCharFormat e = FormatOf(doc, "e");
    EXPECT_EQ(e.fontWeight(), QFont::Normal);
    EXPECT_FALSE(e.fontItalic());
    EXPECT_EQ(e.fontPointSize(), 10.0);
}

TEST(RtfFormat, UlnoneEndsUnderline) {
    QTextDocument doc;
    Read(R"({\rtf1\ul u\ulnone  n})", doc);
    EXPECT_TRUE(FormatOf(doc, "u").fontUnderline());
    EXPECT_FALSE(FormatOf(doc, "n").fontUnderline());
}

TEST(RtfFormat, AlignmentPerParagraphAndPardResets) {
    QTextDocument doc;
    // Alignment carries over to later paragraphs until another alignment word or \pard changes it.
    // Masking with AlignHorizontal_Mask compares only the horizontal part of the alignment flags.
    Read(R"({\rtf1\qc centred\par\qr right\par\qj just\par\pard left\par})", doc);
    EXPECT_EQ(BlockOf(doc, "centred").blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(BlockOf(doc, "right").blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_EQ(BlockOf(doc, "just").blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignJustify);
    EXPECT_EQ(BlockOf(doc, "left").blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
}

TEST(RtfFormat, ParagraphStateScopedByGroup) {
    QTextDocument doc;
    // The group closes after its \par, so the centring ends before "outer" starts.
    Read(R"({\rtf1{\qc inner\par}outer\par})", doc);
    EXPECT_EQ(BlockOf(doc, "inner").blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(BlockOf(doc, "outer").blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
}

TEST(RtfFormat, BulletItemIndentsInTwips) {
    QTextDocument doc;
    // Indents are in twips, 1440 per inch, converted at 96 px per inch: li720 gives 48 px and
    // fi-360 gives -24 px. The second \pard resets the left margin to 0.
    Read(R"({\rtf1\pard\fi-360\li720\bullet\tab item\par\pard after\par})", doc);
    const QTextBlock item = BlockOf(doc, "item");
    EXPECT_EQ(item.text(), QString::fromUtf16(u"\u2022\titem"));
    EXPECT_DOUBLE_EQ(item.blockFormat().leftMargin(), 48.0);  // 720 twips = half an inch at 96 dpi
    EXPECT_DOUBLE_EQ(item.blockFormat().textIndent(), -24.0);
    EXPECT_DOUBLE_EQ(BlockOf(doc, "after").blockFormat().leftMargin(), 0.0);
}

// Word processors write each list item's marker as {\pntext ...} for readers without lists.
TEST(RtfFormat, ListMarkersMakeOneBulletedListAndSpacingIsKept) {
    QTextDocument doc;
    // The {\pntext} groups do not reach the text, as toPlainText shows. sb240 and sa120 become
    // margins of 16 px and 8 px. The two marked items share one list. "after" has no marker and
    // ends that list, so "again" starts a new one.
    Read(R"({\rtf1\pard\sb240\sa120 intro\par
\pard\fi-360\li720{\pntext\f1\'b7\tab}{\*\pn\pnlvlblt{\pntxtb\'b7}}one\par
{\pntext\f1\'b7\tab}two\par
\pard after\par
{\pntext\bullet\tab}again\par})",
         doc);
    // toPlainText joins paragraphs with plain newlines, unlike the raw text used elsewhere.
    EXPECT_EQ(doc.toPlainText(), "intro\none\ntwo\nafter\nagain");
    const QTextBlock intro = BlockOf(doc, "intro");
    EXPECT_DOUBLE_EQ(intro.blockFormat().topMargin(), 16.0);  // 240 twips
    EXPECT_DOUBLE_EQ(intro.blockFormat().bottomMargin(), 8.0);
    EXPECT_EQ(intro.textList(), nullptr);
    const QTextList* list = BlockOf(doc, "one").textList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->format().style(), QTextListFormat::ListDisc);
    EXPECT_EQ(BlockOf(doc, "two").textList(), list);
    EXPECT_EQ(BlockOf(doc, "after").textList(), nullptr);
    const QTextList* again = BlockOf(doc, "again").textList();
    EXPECT_NE(again, nullptr);
    EXPECT_NE(again, list) << "a paragraph between two lists ends the first";
}

TEST(RtfFormat, HeadingSizeInHalfPoints) {
    QTextDocument doc;
    Read(R"({\rtf1\b\fs36 Heading\par\b0\fs22 body\par})", doc);
    // Half-points again: fs36 gives 18 pt and fs22 gives 11 pt.
    EXPECT_EQ(FormatOf(doc, "Heading").fontPointSize(), 18.0);
    EXPECT_EQ(FormatOf(doc, "body").fontPointSize(), 11.0);
}

struct TBadCase {
    const char* name;
    QByteArray rtf;
    // true expects ERtfError. false expects a normal return with an x in the text.
    bool refused;  // otherwise read as far as it goes
};

// The refused inputs either never start with "{\rtf", carry anything after the outer group closes,
// or nest groups beyond the limit: 255 levels inside the outer group are read, 100000 are refused.
// Every other input is cut short or malformed but contains an x early on, which must still be
// read.
std::vector<TBadCase> BadCases() {
    return {
        {"empty", "", true},
        {"plain text", "Hello, world", true},
        {"html", "<html><body>x</body></html>", true},
        {"rtf after whitespace", " {\\rtf1 x}", true},
        {"text after the outer group closed", "{\\rtf1 {\\b x}} more}", true},
        {"stray closing brace", "{\\rtf1 x}}", true},
        {"deep nesting", "{\\rtf1 " + QByteArray(100000, '{') + "x" + QByteArray(100000, '}') + "}", true},
        {"nesting at the limit", "{\\rtf1 " + QByteArray(255, '{') + "x" + QByteArray(255, '}') + "}", false},
        {"groups left open", "{\\rtf1 {\\b x{", false},
        {"cut in a control word", "{\\rtf1 x\\pa", false},
        {"cut after a backslash", "{\\rtf1 x\\", false},
        {"cut in a hex escape", "{\\rtf1 x\\'e", false},
        {"cut before a hex escape", "{\\rtf1 x\\'", false},
        {"bad hex escape", "{\\rtf1 x\\'zz}", false},
        {"cut in unicode", "{\\rtf1 x\\u", false},
        {"cut in a unicode minus", "{\\rtf1 x\\u-", false},
        {"cut in unicode fallback", "{\\rtf1\\uc5 x\\u233", false},
        {"bin beyond the end", "{\\rtf1 x\\bin999999999", false},
        {"huge parameter", "{\\rtf1\\fs99999999999999999999 x\\li-99999999999999 y\\u99999999 z}", false},
        {"huge uc", "{\\rtf1 x\\uc2147483647 \\u233 abc}", false},
    };
}

TEST(RtfBadInput, RefusedOrReadSafely) {
    for (const TBadCase& c : BadCases()) {
        SCOPED_TRACE(c.name);
        QTextDocument doc;
        // The document is pre-filled so that a refused read can be shown to leave it untouched.
        // This means the reader has to reject the input before it clears the document.
        doc.setPlainText("previous");
        if (c.refused) {
            EXPECT_THROW(ReadRtf(c.rtf, doc), ERtfError);
            EXPECT_EQ(doc.toPlainText(), "previous");  // a refused file loses nothing
        } else {
            EXPECT_NO_THROW(ReadRtf(c.rtf, doc));
            EXPECT_TRUE(doc.toPlainText().contains('x'));
        }
    }
}

TEST(RtfBadInput, ErrorNamesTheOffset) {
    QTextDocument doc;
    try {
        // The offsets count from 0: '{' is byte 0, x is byte 7 and the first '}' is byte 8. The
        // stray second '}' is therefore byte 9.
        ReadRtf("{\\rtf1 x}}", doc);
        FAIL() << "no error";
    } catch (const ERtfError& e) {
        EXPECT_NE(std::string(e.what()).find("byte 9"), std::string::npos) << e.what();
    }
}

TEST(RtfBadInput, SizeLimit) {
    // The 'a' run alone is already kMaxRtfSize bytes, so the header and closing brace take the
    // input past the limit.
    QByteArray big = "{\\rtf1 ";
    big.append(QByteArray(static_cast<qsizetype>(quelvan::demo::kMaxRtfSize), 'a'));
    big.append('}');
    QTextDocument doc;
    EXPECT_THROW(ReadRtf(big, doc), ERtfError);
}

// Large input of the kinds that would expose work growing faster than the input.
TEST(RtfBadInput, LargeInputReadInLinearTime) {
    // Each piece stresses a different path: format toggles, nested groups, paragraphs, unicode
    // with fallback, star destinations holding groups, and hex escapes. The 20-second bound only
    // catches work that grows much faster than the input.
    const QByteArray pieces[] = {"\\b x\\b0 y", "{\\b x}", "\\par ", "\\u233?", "{\\*\\x {a}}", "\\'e9"};
    for (const QByteArray& piece : pieces) {
        SCOPED_TRACE(piece.toStdString());
        QByteArray rtf = "{\\rtf1 ";
        // Stops while the input plus its closing brace stays under kMaxRtfSize, so these inputs
        // are never refused for size.
        while (static_cast<std::size_t>(rtf.size()) + piece.size() + 1 < quelvan::demo::kMaxRtfSize)
            rtf.append(piece);
        rtf.append('}');
        QTextDocument doc;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_NO_THROW(ReadRtf(rtf, doc));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    }
}

TEST(RtfIntroduction, HeadingAndListItemComeOut) {
    // The file named by QUELVAN_INTRODUCTION_RTF is read as the demo would read it.
    QFile file(QUELVAN_INTRODUCTION_RTF);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QTextDocument doc;
    ReadRtf(file.readAll(), doc);
    // doc.begin() is the first paragraph, so the heading has to come out before anything else.
    const QTextBlock heading = doc.begin();
    EXPECT_EQ(heading.text(), "Welcome to the Quelvan demo");
    EXPECT_EQ(heading.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    const QTextCharFormat h = FormatOf(doc, "Welcome");
    EXPECT_EQ(h.fontWeight(), QFont::Bold);
    EXPECT_EQ(h.fontPointSize(), 18.0);
    const QTextBlock item = BlockOf(doc, "Local server item map");
    EXPECT_TRUE(item.text().startsWith(QStringLiteral("Local server item map"))) << item.text().toStdString();
    ASSERT_NE(item.textList(), nullptr);
    // The item belongs to a three-entry list.
    EXPECT_EQ(item.textList()->count(), 3);
    EXPECT_EQ(FormatOf(doc, "Local server item map").fontWeight(), QFont::Bold);
    // Font names and style names from the tables must not leak into the text.
    EXPECT_FALSE(doc.toPlainText().contains("Calibri"));
    EXPECT_FALSE(doc.toPlainText().contains("heading 1"));
    EXPECT_TRUE(doc.toPlainText().contains(QString::fromUtf16(u"server\u2019s answer")));
}

}  // namespace
