// QuelvanDemo: every client command of the library from a window, every frame and outcome in
// the log, and the PC as a Modbus server with an editable item map.
//
//   QuelvanDemo [--port NAME] [--mode client|server]
//
// --port sets the connection's port before the start-up open (for trying the demo on a
// virtual line, see scripts/demo.sh); without it the library's default port is used.
// --mode server starts the window as the line's server, as the settings dialog would.

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>
#include <memory>

#include "quelvan/platform/application.h"
#include "quelvan/platform/qt/qt_wake_adapter.h"
#include "quelvan_demo_main_form.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    auto& application = quelvan::platform::Application();
    application.SetTitle("Quelvan Demo");
    QApplication::setApplicationName(QStringLiteral("Quelvan Demo"));
    QApplication::setApplicationVersion(QStringLiteral(QUELVAN_VERSION));
    quelvan::platform::TQtWakeAdapter adapter;

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Quelvan Demo: a Modbus client and server on a serial line."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Serial port to open at start-up (e.g. /dev/ttyUSB0)."),
                                  QStringLiteral("NAME"));
    parser.addOption(port);
    const QCommandLineOption mode(QStringLiteral("mode"),
                                  QStringLiteral("Start as a Modbus 'client' (the default) or 'server'."),
                                  QStringLiteral("MODE"));
    parser.addOption(mode);
    parser.process(app);

    quelvan::demo::TDemoOptions options;
    if (parser.isSet(port)) {
        if (parser.value(port).isEmpty()) parser.showHelp(4);
        options.Port = parser.value(port).toStdString();
    }
    if (parser.isSet(mode)) {
        const QString value = parser.value(mode);
        if (value != QLatin1String("client") && value != QLatin1String("server")) {
            std::fprintf(stderr, "QuelvanDemo: --mode %s: 'client' or 'server' expected\n", qPrintable(value));
            return 4;
        }
        options.Mode = value == QLatin1String("server") ? quelvan::cmServer : quelvan::cmClient;
    }
    std::unique_ptr<quelvan::demo::TQuelvanDemoMainForm> form;
    try {
        form = std::make_unique<quelvan::demo::TQuelvanDemoMainForm>(options);
    } catch (...) {
        application.HandleException();
        return 1;
    }
    form->show();
    return QApplication::exec();
}
