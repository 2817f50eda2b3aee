/*
 * Sends a link target to the replaceable opener, and OpenLink raises through RaiseOSError when the
 * opener returns a nonzero code. The default, DesktopLinkOpener, runs xdg-open on X11 or Wayland
 * and otherwise asks QDesktopServices. LauncherLinkOpener returns once the process has started.
 * Its signal handlers then keep the tail of the launcher's error output, report a failed exit
 * later as a nested exception, and delete the process.
 */
#include "dialogs/link_opener.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <cerrno>
#include <exception>
#include <memory>

#include "quelvan/platform/application.h"
#include "quelvan/platform/exceptions.h"

namespace quelvan::dialogs {

namespace {

std::string CannotOpen(const QString& Target) {
    return "Cannot open " + Target.toStdString() + " with the desktop's default program";
}

// How a launcher ended, with the last line it wrote on its error output.
std::string LauncherReason(const QProcess& Process, const QByteArray& Said) {
    // Trimming first drops the trailing newline, so for "a\nno handler\n" section(-1) gives "no
    // handler" and not an empty line.
    const QString last = QString::fromLocal8Bit(Said).trimmed().section(QLatin1Char('\n'), -1).trimmed();
    const QString ending = Process.exitStatus() == QProcess::CrashExit
                               ? QStringLiteral("it crashed")
                               : QStringLiteral("exit status %1").arg(Process.exitCode());
    // With nothing on stderr, the launcher's file name stands in, as in "xdg-open failed (exit
    // status 3)".
    const QString who = last.isEmpty() ? QFileInfo(Process.program()).fileName() + QStringLiteral(" failed") : last;
    return (who + QStringLiteral(" (") + ending + QLatin1Char(')')).toStdString();
}

// throw_with_nested needs a current exception, so the inner reason is thrown and caught first. The
// outer catch then lets HandleException find the nested pair.
void ShowLaunchFailure(const QString& Target, const std::string& Reason) {
    try {
        try {
            throw platform::Exception(Reason);
        } catch (...) {
            std::throw_with_nested(platform::Exception(CannotOpen(Target)));
        }
    } catch (...) {
        platform::Application().HandleException();
    }
}

}  // namespace

TLinkOpener& LinkOpener() {
    static TLinkOpener opener = DesktopLinkOpener;
    return opener;
}

int LauncherLinkOpener(const QString& Launcher, const QString& Target) {
    // Owned by the application, so a launcher that outlives the window is still heard; one
    // still running at exit is stopped, the program it started is not.
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProgram(Launcher);
    process->setArguments({Target});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start();
    // Before the handlers are connected, nothing else refers to the process, so it is deleted at
    // once and the failure is returned synchronously.
    if (!process->waitForStarted(5000)) {
        delete process;
        return ENOENT;
    }
    // Only the end of what it says is kept.
    auto said = std::make_shared<QByteArray>();
    // Only the last 4096 bytes are kept. The buffer is shared so that both handlers add to the
    // same text.
    QObject::connect(process, &QProcess::readyReadStandardError, process, [process, said] {
        *said = (*said + process->readAllStandardError()).right(4096);
    });
    QObject::connect(process, &QProcess::finished, process, [process, said, Target] {
        *said = (*said + process->readAllStandardError()).right(4096);
        // A crash or any nonzero exit code counts as a failure. Error output still buffered at
        // exit was read just above, so the last line is not lost.
        if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0)
            ShowLaunchFailure(Target, LauncherReason(*process, *said));
        process->deleteLater();
    });
    return 0;
}

int DesktopLinkOpener(const QString& Target) {
    // Tolerant parsing keeps a caption's blanks (the e-mail subject) as %20.
    const QUrl url(Target, QUrl::TolerantMode);
    if (!url.isValid()) return EOPNOTSUPP;
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"))) {
        const QString launcher = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (!launcher.isEmpty()) return LauncherLinkOpener(launcher, url.toString(QUrl::FullyEncoded));
    }
    return QDesktopServices::openUrl(url) ? 0 : EOPNOTSUPP;
}

void OpenLink(const QString& Target) {
    // An empty opener counts as unsupported, not as success.
    const int error = LinkOpener() ? LinkOpener()(Target) : EOPNOTSUPP;
    if (error != 0) platform::RaiseOSError(error, CannotOpen(Target));
}

}  // namespace quelvan::dialogs
