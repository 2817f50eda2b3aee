#pragma once
// Hands a link target (a web address, a mailto: address) to the desktop's default handler:
// QDesktopServices::openUrl, which runs xdg-open under X11. Main thread only.

#include <QString>
#include <functional>

namespace quelvan::dialogs {

// Opens Target; returns 0 when the desktop took it, otherwise an errno-style reason. Only
// whether a handler could be started is known: a program that starts and then fails to
// open the target reports nothing back.
using TLinkOpener = std::function<int(const QString& Target)>;

// The opener OpenLink uses; tests replace it (and put it back) to see the exact target or to
// simulate a failure without starting a program. Initially DesktopLinkOpener.
TLinkOpener& LinkOpener();

// Asks the desktop services; EOPNOTSUPP when they refuse the target (no program for it, no
// browser found, a target that is not a valid URL, a platform without desktop services).
int DesktopLinkOpener(const QString& Target);

// Raises EOSError naming Target when the opener reports a failure.
void OpenLink(const QString& Target);

}  // namespace quelvan::dialogs
