// quelvan-designer: a form designer for Quelvan's components. It loads the design-time package
// of its generation, shows the package's palette, and edits text form files that applications
// read with ReadForm.
//
//   quelvan-designer [--package FILE] [--check-package] [FORM]
//
// Without --package it loads the package built or installed beside it; --check-package only
// loads it and says which file it was.

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

#include "design/design_package.h"
#include "designer_window.h"
#include "quelvan/platform/application.h"
#include "quelvan/platform/exceptions.h"
#include "quelvan/platform/qt/qt_wake_adapter.h"

namespace {

// Where a package of this generation is looked for: the build tree (tools/designer next to
// design/) and an install (libexec or lib next to bin).
QString DefaultPackage() {
    const QDir here(QCoreApplication::applicationDirPath());
    const QString name = QStringLiteral(QUELVAN_PACKAGE_FILE);
    for (const QString& candidate : {here.filePath(QStringLiteral("../../design/") + name), here.filePath(name),
                                     here.filePath(QStringLiteral("../lib/quelvan/") + name),
                                     here.filePath(QStringLiteral("../libexec/quelvan/") + name)})
        if (QFileInfo::exists(candidate)) return QDir::cleanPath(candidate);
    return name;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    auto& application = quelvan::platform::Application();
    application.SetTitle("Quelvan Designer");
    QApplication::setApplicationName(QStringLiteral("Quelvan Designer"));
    QApplication::setApplicationVersion(QStringLiteral(QUELVAN_VERSION));
    quelvan::platform::TQtWakeAdapter adapter;

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A form designer for Quelvan's components."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption package(QStringLiteral("package"),
                                     QStringLiteral("The design-time package to load (default: %1 beside the program).")
                                         .arg(QStringLiteral(QUELVAN_PACKAGE_FILE)),
                                     QStringLiteral("FILE"));
    parser.addOption(package);
    const QCommandLineOption check(QStringLiteral("check-package"),
                                   QStringLiteral("Load the package, print which file it is and its description, and exit."));
    parser.addOption(check);
    parser.addPositionalArgument(QStringLiteral("FORM"), QStringLiteral("A form file to open."), QStringLiteral("[FORM]"));
    parser.process(app);

    const QString file = parser.isSet(package) ? parser.value(package) : DefaultPackage();
    if (parser.isSet(check)) {
        try {
            const auto& loaded = quelvan::design::LoadDesignPackage(file.toStdString());
            std::printf("%s: %s (generation %d)\n", QFileInfo(file).canonicalFilePath().toUtf8().constData(),
                        loaded.Description.c_str(), loaded.Generation);
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", quelvan::platform::ExceptionText(e).c_str());
            return 1;
        }
    }
    try {
        quelvan::design::LoadDesignPackage(file.toStdString());
    } catch (...) {
        application.HandleException();
        return 1;
    }
    quelvan::designer::TDesignerWindow window;
    if (!parser.positionalArguments().isEmpty()) window.OpenForm(parser.positionalArguments().first());
    window.show();
    return QApplication::exec();
}
