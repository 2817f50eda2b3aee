// Pictures of the designer for the documentation: the property sheet by name and (newer generation)
// by category, a component's context menu open, and (newer generation) a form filled by the
// next free place with the Save As dialog over it. Written only when QUELVAN_SCREENSHOTS
// names a folder (scripts/screenshots.sh runs this under Xvfb); skipped otherwise.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <QTabWidget>
#include <QTimer>
#include <cstdlib>

#include "designer_window.h"
#include "form_surface.h"
#include "property_sheet.h"
#include "package_once.h"

namespace quelvan::test {
namespace {

#if QUELVAN_DESIGN_GENERATION >= 60
const QString kPrefix = QStringLiteral("designer");
#else
const QString kPrefix = QStringLiteral("designer40");
#endif

// The designer at its first size, shown, with the folder the pictures go to.
class DesignerScreenshots : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::getenv("QUELVAN_SCREENSHOTS");
        if (!folder) GTEST_SKIP() << "QUELVAN_SCREENSHOTS is not set";
        window.resize(1000, 640);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    const char* folder = nullptr;
    // The package's classes are on the palette only when loaded before the window is made.
    bool packageLoaded_ = (LoadPackageOnce(), true);
    designer::TDesignerWindow window;
};

TEST_F(DesignerScreenshots, PropertySheetAndContextMenu) {
    const auto save = [&](const QPixmap& Picture, const QString& Name) {
        EXPECT_TRUE(Picture.save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + kPrefix + Name, "PNG"));
    };
    platform::TComponent& connection = window.Place("TModbusConnection", QPoint(24, 24));
    window.Place("TModbusClient", QPoint(168, 24));
    window.Place("TModbusServer", QPoint(312, 24));
    design::GetPropertyEditor(nullptr, connection, *connection.ClassInfo().FindProperty("Port"))
        ->SetValue("/dev/ttyUSB0");
    auto* surface = window.findChild<designer::TFormSurface*>(QStringLiteral("FormSurface"));
    surface->Select(&connection);
    QCoreApplication::processEvents();
    save(window.grab(), QStringLiteral("-by-name.png"));
#if QUELVAN_DESIGN_GENERATION >= 60
    auto* sheet = window.findChild<designer::TPropertySheet*>(QStringLiteral("PropertySheet"));
    sheet->SetArrangedByCategory(true);
    QCoreApplication::processEvents();
    save(window.grab(), QStringLiteral("-by-category.png"));
    sheet->SetArrangedByCategory(false);
#endif
    // The client's Events page with every handler the designer proposes.
    platform::TComponent& client = *window.Root().FindComponent("ModbusClient1");
    for (const platform::TPropInfo* p : client.ClassInfo().AllProperties())
        if (p->Kind == platform::TPropKind::Event)
            client.SetEventHandlerName(p->Name, designer::TPropertySheet::ProposedHandler(client.Name(), p->Name));
    surface->Select(&client);
    auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("SheetTabs"));
    tabs->setCurrentIndex(1);
    QCoreApplication::processEvents();
    save(window.grab(), QStringLiteral("-events.png"));
    tabs->setCurrentIndex(0);
    surface->Select(&connection);
    QCoreApplication::processEvents();
    // The context menu as it opens on the component, drawn over the window.
    const auto menu = window.ContextMenu(connection);
    QWidget* icon = surface->IconOf(connection);
    menu->popup(icon->mapToGlobal(icon->rect().center()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.get()));
    QPixmap shot = window.grab();
    QPainter painter(&shot);
    painter.drawPixmap(window.mapFromGlobal(menu->pos()), menu->grab());
    painter.end();
    save(shot, QStringLiteral("-context-menu.png"));
    menu->close();
    window.setWindowModified(false);
}

#if QUELVAN_DESIGN_GENERATION >= 60
TEST_F(DesignerScreenshots, ComponentsAtTheNextFreePlaceAndSaveAs) {
    for (int i = 0; i < 4; ++i)
        for (const char* name : {"TModbusConnection", "TModbusClient", "TModbusServer"}) window.Place(name);
    QCoreApplication::processEvents();
    const QString to = QString::fromLocal8Bit(folder) + QLatin1Char('/') + kPrefix;
    EXPECT_TRUE(window.grab().save(to + QStringLiteral("-many-components.png"), "PNG"));
    // The Save As dialog with a name typed without an extension, drawn over the window.
    bool shot = false;
    QTimer::singleShot(200, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        dialog->setDirectory(QString::fromLocal8Bit(folder));
        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->setText(QStringLiteral("plant"));
        QCoreApplication::processEvents();
        QPixmap picture = window.grab();
        QPainter painter(&picture);
        painter.drawPixmap(window.mapFromGlobal(dialog->pos()), dialog->grab());
        painter.end();
        shot = picture.save(to + QStringLiteral("-save-as.png"), "PNG");
        dialog->reject();
    });
    window.findChild<QAction*>(QStringLiteral("FileSaveAsItem"))->trigger();
    EXPECT_TRUE(shot);
    window.setWindowModified(false);
}
#endif

}  // namespace
}  // namespace quelvan::test
