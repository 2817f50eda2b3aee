// How long the designer takes to open a form of many components: the form read and every
// component placed on the surface at the next free place, through the window's own OpenForm.
// Prints one line per size.
//
//   quelvan_designer_bench [COUNT...]   (default 1000 3000 10000; offscreen unless QT_QPA_PLATFORM is set)

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "design/design_package.h"
#include "designer_window.h"
#include "quelvan/platform/application.h"
#include "quelvan/platform/qt/qt_wake_adapter.h"

namespace {

// A form of Count clients sharing one connection, as a large plant's form holds them.
std::string FormOf(long Count) {
    std::string text = "object Form1: TForm\n  object ModbusConnection1: TModbusConnection\n  end\n";
    for (long i = 1; i <= Count; ++i)
        text += "  object ModbusClient" + std::to_string(i) + ": TModbusClient\n    Connection = ModbusConnection1\n  end\n";
    return text + "end\n";
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    quelvan::platform::Application().SetTitle("Quelvan Designer");
    quelvan::platform::TQtWakeAdapter adapter;
    quelvan::design::LoadDesignPackage(QUELVAN_PACKAGE);
    std::vector<long> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::strtol(argv[i], nullptr, 10));
    if (counts.empty()) counts = {1000, 3000, 10000};
    const auto file = std::filesystem::temp_directory_path() / ("quelvan-designer-bench-" + std::to_string(getpid()) + ".qfm");
    std::printf("| components | form KiB | open ms |\n|---|---|---|\n");
    for (long count : counts) {
        const std::string form = FormOf(count);
        std::ofstream(file) << form;
        quelvan::designer::TDesignerWindow window;
        window.show();
        QElapsedTimer timer;
        timer.start();
        const bool opened = window.OpenForm(QString::fromStdString(file.string()));
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        if (!opened) {
            std::fprintf(stderr, "quelvan_designer_bench: the form of %ld components did not open\n", count);
            return 1;
        }
        std::printf("| %ld | %.0f | %.1f |\n", count + 1, static_cast<double>(form.size()) / 1024.0, ms);
        window.setWindowModified(false);
    }
    std::filesystem::remove(file);
    return 0;
}
