#include "dialogs/link_opener.h"

#include <QDesktopServices>
#include <QUrl>
#include <cerrno>

#include "quelvan/platform/exceptions.h"

namespace quelvan::dialogs {

TLinkOpener& LinkOpener() {
    static TLinkOpener opener = DesktopLinkOpener;
    return opener;
}

int DesktopLinkOpener(const QString& Target) {
    // Tolerant parsing keeps a caption's blanks (the e-mail subject) as %20.
    return QDesktopServices::openUrl(QUrl(Target, QUrl::TolerantMode)) ? 0 : EOPNOTSUPP;
}

void OpenLink(const QString& Target) {
    const int error = LinkOpener() ? LinkOpener()(Target) : EOPNOTSUPP;
    if (error != 0)
        platform::RaiseOSError(error,
                               "Cannot open " + Target.toStdString() + " with the desktop's default program");
}

}  // namespace quelvan::dialogs
