// quelvan-designer: a form designer for Quelvan's components. It loads the design-time package
// of its generation, shows the package's palette, and edits text form files that applications
// read with ReadForm.
//
//   quelvan-designer [--package FILE] [FORM]
//
// Without --package it loads the package built or installed beside it.

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include "design/design_package.h"
#include "designer_window.h"
#include "quelvan/platform/application.h"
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
    quelvan::platform::TQtWakeAdapter adapter;

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A form designer for Quelvan's components."));
    parser.addHelpOption();
    const QCommandLineOption package(QStringLiteral("package"),
                                     QStringLiteral("The design-time package to load (default: %1 beside the program).")
                                         .arg(QStringLiteral(QUELVAN_PACKAGE_FILE)),
                                     QStringLiteral("FILE"));
    parser.addOption(package);
    parser.addPositionalArgument(QStringLiteral("FORM"), QStringLiteral("A form file to open."), QStringLiteral("[FORM]"));
    parser.process(app);

    try {
        quelvan::design::LoadDesignPackage((parser.isSet(package) ? parser.value(package) : DefaultPackage()).toStdString());
    } catch (...) {
        application.HandleException();
        return 1;
    }
    quelvan::designer::TDesignerWindow window;
    if (!parser.positionalArguments().isEmpty()) window.OpenForm(parser.positionalArguments().first());
    window.show();
    return QApplication::exec();
}
