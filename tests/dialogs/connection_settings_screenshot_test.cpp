// Pictures of the settings dialog for the documentation: both pages in client mode and the
// second page in server mode. Written only when QUELVAN_SCREENSHOTS names a folder
// (scripts/screenshots.sh runs this under Xvfb); skipped otherwise.

#include <gtest/gtest.h>

#include <QPixmap>
#include <QString>
#include <cstdlib>
#include <string>

#include "dialog_driver.h"
#include "quelvan/dialogs.h"
#include "quelvan/modbus_connection.h"

namespace quelvan::test {
namespace {

TEST(ConnectionSettingsScreenshots, BothPagesInClientAndServerMode) {
    const char* folder = std::getenv("QUELVAN_SCREENSHOTS");
    if (!folder) GTEST_SKIP() << "QUELVAN_SCREENSHOTS is not set";
    const auto save = [folder](TDialogDriver& d, const char* Name) {
        const QString path = QString::fromLocal8Bit(folder) + QStringLiteral("/") + QString::fromLatin1(Name);
        EXPECT_TRUE(d.Dialog().grab().save(path, "PNG")) << path.toStdString();
    };
    TModbusConnection connection;
    connection.SetPort("/dev/ttyUSB0");
    WithDialog(
        [&](TDialogDriver& d) {
            save(d, "connection-settings-serial.png");
            d.ClickTab(1);
            save(d, "connection-settings-transaction.png");
            d.Click("ServerRadioButton");
            save(d, "connection-settings-server.png");
        },
        [&] { return EditModbusConnection(connection, "Modbus Connection Settings"); });
}

}  // namespace
}  // namespace quelvan::test
