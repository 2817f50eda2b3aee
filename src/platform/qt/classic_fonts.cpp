/*
 * Registers look-alike dialog font files from a fixed folder with Qt, skipping any file that is
 * missing, and maps Verdana to DejaVu Sans.
 */
#include "platform/qt/classic_fonts.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>

namespace quelvan::platform {

void RegisterClassicFonts() {
    // The flag lets only the first call register, so each file is added at most once per process.
    static bool registered = false;
    if (registered) return;
    registered = true;
    const char* const folder = "/usr/share/wine/fonts/";
    for (const char* file : {"tahoma.ttf", "tahomabd.ttf", "ms_sans_serif.ttf", "small_fonts.ttf"}) {
        const QString path = QString::fromLatin1(folder) + QString::fromLatin1(file);
        if (QFile::exists(path)) QFontDatabase::addApplicationFont(path);
    }
    QFont::insertSubstitution(QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans"));
}

}  // namespace quelvan::platform
