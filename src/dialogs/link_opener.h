#pragma once
// Hands a link target (a web address, a mailto: address) to the desktop's default handler:
// QDesktopServices::openUrl, which runs xdg-open under X11. Main thread only.

#include <QString>
#include <functional>

namespace quelvan::dialogs {

// Opens Target; returns 0 when the desktop took it, otherwise an errno-style reason. A
// launcher that starts and fails later reports that failure itself, through the
// application's exception display.
using TLinkOpener = std::function<int(const QString& Target)>;

// The opener OpenLink uses; tests replace it (and put it back) to see the exact target or to
// simulate a failure without starting a program. Initially DesktopLinkOpener.
TLinkOpener& LinkOpener();

// On a desktop with xdg-open (X11, Wayland), runs it as LauncherLinkOpener does; elsewhere
// asks Qt's desktop services. EOPNOTSUPP when the target is refused before anything starts
// (a target that is not a valid URL, a platform without desktop services, no launcher).
int DesktopLinkOpener(const QString& Target);

// Starts Launcher with Target and returns at once: 0 when it started, ENOENT when it could not
// be started. When it ends with a failure (xdg-open: 3, no program for the target; 4, the
// program failed), the application's exception display shows "Cannot open <Target> with the
// desktop's default program" with the launcher's own last words and exit status nested.
int LauncherLinkOpener(const QString& Launcher, const QString& Target);

// Raises EOSError naming Target when the opener reports a failure.
void OpenLink(const QString& Target);

}  // namespace quelvan::dialogs
