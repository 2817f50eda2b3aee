#pragma once
// Reads the rich text a word processor saves for a page such as the demo's Introduction.rtf
// into a QTextDocument. Read:
//   - groups { } (character and paragraph state is restored when a group ends);
//   - control words with optional signed numeric parameter and the delimiting space;
//   - \par (new paragraph), \line (line break), \tab, \bullet, \emdash \endash \lquote
//     \rquote \ldblquote \rdblquote, control symbols \\ \{ \} \~ (no-break space)
//     \_ (no-break hyphen) \- (soft hyphen);
//   - character format: \b \b0 \i \i0 \ul \ul0 \ulnone \fsN (half-points) \plain;
//   - paragraph format: \pard \ql \qc \qr \qj \liN \fiN (twips);
//   - text: \'hh and bytes 0x80-0xFF as Windows-1252 (\ansicpg is not looked at), \uN as a
//     UTF-16 unit (negative N wraps) followed by the \ucN fallback characters it skips;
//   - \binN data is stepped over.
// Skipped with their group: {\* ...} and the fonttbl, colortbl, stylesheet, info, pict,
// header/footer, footnote, fldinst, list and revision table destinations. Everything else
// (fonts, colours, tables, pictures, unknown words) is ignored, so text is never lost to it.
//
// Limits: at most kMaxRtfSize bytes and kMaxRtfDepth nested groups. A file cut short (groups
// left open, an escape or word at the very end) yields what was read up to there.

#include <QByteArray>
#include <cstddef>
#include <string>

#include "quelvan/platform/exceptions.h"

class QTextDocument;

namespace quelvan::demo {

inline constexpr std::size_t kMaxRtfSize = 4 * 1024 * 1024;
inline constexpr int kMaxRtfDepth = 256;

// Not rich text, too large, nested too deep, or braces that do not balance (text after the
// outer group has closed). The message names the byte offset.
class ERtfError : public platform::Exception {
public:
    using Exception::Exception;
};

// Replaces Document's content with Data's text and formats. On ERtfError the document is left
// as it was.
void ReadRtf(const QByteArray& Data, QTextDocument& Document);

}  // namespace quelvan::demo
