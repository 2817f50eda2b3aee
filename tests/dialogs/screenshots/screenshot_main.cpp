// dialog_screenshots <folder> [name...]: takes the named shots (all when none is named) and
// writes <folder>/<name>.png for each. Meant for a real X server (xvfb-run); the picture is
// the dialog's client area as its widgets paint it. Exits non-zero when a name is unknown, a
// dialog does not appear or a file cannot be written.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <string>
#include <vector>

#include "quelvan/platform/application.h"
#include "quelvan/platform/qt/qt_wake_adapter.h"
#include "screenshot_registry.h"

namespace quelvan::screenshots {
namespace {

// Shows the dialog of Shot; once it is the visible modal widget, prepares it, writes its
// picture to Path and closes it. False when it did not appear or the file was not written.
bool Take(const TScreenshot& Shot, const QString& Path) {
    bool written = false;
    bool appeared = false;
    QElapsedTimer waited;
    waited.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog || !dialog->isVisible()) {
            if (waited.elapsed() > 30000) poll.stop();
            return;
        }
        poll.stop();
        appeared = true;
        if (Shot.Prepare) Shot.Prepare(dialog);
        QApplication::processEvents();
        written = dialog->grab().save(Path, "PNG");
        dialog->close();
    });
    poll.start(20);
    Shot.Show();
    if (!appeared) std::fprintf(stderr, "dialog_screenshots: no dialog appeared for %s\n", qPrintable(Path));
    else if (!written) std::fprintf(stderr, "dialog_screenshots: cannot write %s\n", qPrintable(Path));
    return written;
}

int Run(const QString& Folder, std::vector<std::string> Names) {
    if (Names.empty())
        for (const auto& [name, shot] : Screenshots()) Names.push_back(name);
    int failures = 0;
    for (const std::string& name : Names) {
        const auto shot = Screenshots().find(name);
        if (shot == Screenshots().end()) {
            std::fprintf(stderr, "dialog_screenshots: no shot named %s\n", name.c_str());
            ++failures;
            continue;
        }
        const QString path = QDir(Folder).filePath(QString::fromStdString(name) + ".png");
        if (Take(shot->second, path))
            std::printf("%s\n", qPrintable(path));
        else
            ++failures;
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace quelvan::screenshots

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: dialog_screenshots <folder> [name...]\n");
        return 2;
    }
    quelvan::platform::Application();
    quelvan::platform::TQtWakeAdapter adapter;
    std::vector<std::string> names;
    for (qsizetype i = 2; i < args.size(); ++i) names.push_back(args[i].toStdString());
    return quelvan::screenshots::Run(args[1], names);
}
