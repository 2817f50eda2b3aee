// Any bytes either read into a document or raise ERtfError (never crash, hang or leak), and
// a refused input leaves the document's previous text in place.

#include <QByteArray>
#include <QString>
#include <QTextDocument>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "rtf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    QTextDocument doc;
    doc.setPlainText(QStringLiteral("previous"));
    try {
        quelvan::demo::ReadRtf(QByteArray(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size)), doc);
    } catch (const quelvan::demo::ERtfError&) {
        if (doc.toPlainText() != QStringLiteral("previous")) std::abort();
    }
    return 0;
}
