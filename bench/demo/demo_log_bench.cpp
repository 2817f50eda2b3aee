// How the demo's transaction log behaves on a busy line: 100,000 frame lines appended through
// the window's own LogFrame, as a server in the middle of a flood would write them. Prints,
// at points along the way, the time one append takes, the time the window then needs to
// catch up (layout and repaint, what a user waits for), and the process's resident memory.
//
//   quelvan_demo_log_bench [LINES]      (default 100000; offscreen unless QT_QPA_PLATFORM is set)

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "quelvan/platform/application.h"
#include "quelvan/platform/qt/qt_wake_adapter.h"
#include "quelvan_demo_main_form.h"

namespace {

double ResidentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const long total = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
    auto& application = quelvan::platform::Application();
    application.SetTitle("Quelvan Demo");
    application.OnException = [](const std::exception&) {};  // the port is not there, by design
    quelvan::platform::TQtWakeAdapter adapter;
    quelvan::demo::TQuelvanDemoMainForm::SetFirstActivation(false);

    quelvan::demo::TDemoOptions options;
    options.Port = "/nonexistent/quelvan-bench";
    options.IntroductionFile = QStringLiteral(QUELVAN_INTRODUCTION_RTF);
    quelvan::demo::TQuelvanDemoMainForm form(options);
    form.show();
    QApplication::processEvents();
    auto* log = form.findChild<QPlainTextEdit*>(QStringLiteral("LogMemo"));

    const quelvan::TFrameData frame = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD};
    std::printf("%10s %16s %18s %12s\n", "lines", "append (us/line)", "catch up (ms)", "RSS (MiB)");
    const double startMiB = ResidentMiB();
    long written = 0;
    for (long mark : {1000L, 10000L, 50000L, 100000L, 200000L}) {
        if (mark > total) break;
        QElapsedTimer batch;
        batch.start();
        const long from = written;
        while (written < mark) {
            form.LogFrame(frame, (written & 1) == 0);
            ++written;
        }
        const double appendUs = static_cast<double>(batch.nsecsElapsed()) / 1000.0 / static_cast<double>(mark - from);
        QElapsedTimer repaint;
        repaint.start();
        QApplication::processEvents();
        log->repaint();
        std::printf("%10ld %16.2f %18.1f %12.1f\n", written, appendUs,
                    static_cast<double>(repaint.nsecsElapsed()) / 1e6, ResidentMiB());
    }
    // One more line at the end of a full log, as the next frame on the line.
    QElapsedTimer one;
    one.start();
    form.LogFrame(frame, false);
    QApplication::processEvents();
    std::printf("one more line at %ld lines, shown: %.2f ms\n", written, static_cast<double>(one.nsecsElapsed()) / 1e6);
    std::printf("memory for the log: %.1f MiB (%.0f bytes a line)\n", ResidentMiB() - startMiB,
                (ResidentMiB() - startMiB) * 1024 * 1024 / static_cast<double>(written));
    QElapsedTimer clear;
    clear.start();
    log->clear();
    QApplication::processEvents();
    std::printf("Clear the Transaction Log Window: %.1f ms\n", static_cast<double>(clear.nsecsElapsed()) / 1e6);
    return 0;
}
