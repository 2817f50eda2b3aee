// A connection designed through the designer's widgets, saved, and used by the quelvan tool
// (`--form`) against `quelvan serve` on a virtual null-modem: the designed settings are the
// ones on the line.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "designer_window.h"
#include "dialog_driver.h"
#include "form_surface.h"
#include "package_once.h"
#include "sheet_driver.h"
#include "platform/virtual_null_modem.h"
#include "support/shown_exceptions.h"
#include "support/tool_process.h"

namespace quelvan::test {
namespace {

using platform::TComponent;

// Each test gets a fresh designer window, shown and active, plus a path for the form it saves,
// removed afterwards.
class DesignerRoundTrip : public ::testing::Test {
protected:
    DesignerRoundTrip() {
        // The package is loaded before the window exists so that its classes appear on the
        // palette.
        LoadPackageOnce();  // before the window builds its palette
        window_ = std::make_unique<designer::TDesignerWindow>();
        window_->show();
        window_->activateWindow();
        // Waiting for activation lets the simulated mouse clicks below reach the window.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    }
    ~DesignerRoundTrip() override {
        // Clearing the modified mark keeps closing from asking about unsaved work. remove then
        // returns false without failing when no form was saved.
        window_->setWindowModified(false);
        std::filesystem::remove(form_);
    }

    template <typename T = QWidget>
    T* Find(const char* Name) const {
        T* w = window_->findChild<T*>(QString::fromLatin1(Name));
        if (!w) ADD_FAILURE() << "no widget " << Name;
        return w;
    }
    TComponent& Place(const char* ClassName, QPoint At) {
        // A palette button named "Palette_" plus the class name arms placement, and the click on
        // the surface places the component. The newest component is taken as the root's last.
        QTest::mouseClick(Find<QToolButton>((std::string("Palette_") + ClassName).c_str()), Qt::LeftButton);
        QTest::mouseClick(Find("FormSurface"), Qt::LeftButton, Qt::NoModifier, At);
        return *window_->Root().Components(window_->Root().ComponentCount() - 1);
    }
    void Select(TComponent& C) {
        // The component is selected by a click on the centre of its icon on the surface.
        QWidget* icon = Find<designer::TFormSurface>("FormSurface")->IconOf(C);
        QTest::mouseClick(icon, Qt::LeftButton, Qt::NoModifier, icon->rect().center());
    }
    // The property sheet's cell of a property: typed text and Enter, or an entry of its list.
    void Type(const char* Property, const std::string& Text) { TypeInCell(Find(Property), Text); }
    void Choose(const char* Property, const std::string& Text) { ChooseInCell(*Find<QComboBox>(Property), Text); }
    std::string Value(TComponent& C, const char* Property) {
        // The value is read through an editor without a designer, straight from the component
        // rather than from the sheet's widgets.
        return design::GetPropertyEditor(nullptr, C, *C.ClassInfo().FindProperty(Property))->GetValue();
    }

    std::unique_ptr<designer::TDesignerWindow> window_;
    TShownExceptions shown_;
    // The process id in the file name keeps parallel runs apart.
    std::filesystem::path form_ =
        std::filesystem::temp_directory_path() / ("quelvan-round-trip-" + std::to_string(::getpid()) + ".qfm");
};

TEST_F(DesignerRoundTrip, ADesignedConnectionIsWhatTheToolUsesOnTheLine) {
    platform::TVirtualNullModem modem;
    TComponent& connection = Place("TModbusConnection", {40, 40});
    TComponent& client = Place("TModbusClient", {180, 40});
    TComponent& server = Place("TModbusServer", {320, 40});

    Select(connection);
    // The designed connection uses port A; the serving tool is started on port B, the other end.
    Type("Port", modem.PortA());
    Choose("BaudRate", "br9600");
    Choose("TransmissionMode", "tmASCII");
    Type("ReceiveTimeout", "2500");
    EXPECT_EQ(Value(connection, "Port"), modem.PortA());
    EXPECT_EQ(Value(connection, "BaudRate"), "br9600");
    EXPECT_EQ(Value(connection, "TransmissionMode"), "tmASCII");
    for (TComponent* c : {&client, &server}) {
        Select(*c);
        // Client and server both pick the connection by its generated name from the cell's list.
        Choose("Connection", "ModbusConnection1");
        EXPECT_EQ(Value(*c, "Connection"), "ModbusConnection1");
    }
    // A value outside the setter's range is refused naming that range, and nothing changes.
    Select(client);
    // 248 is one above the setter's upper bound of 247. The refusal is shown once, and
    // ServerAddress keeps 1.
    Type("ServerAddress", "248");
    ASSERT_EQ(shown_.Messages().size(), 1u);
    EXPECT_EQ(shown_.Messages()[0], "Value 248 out of range for ServerAddress (1..247)");
    EXPECT_EQ(Value(client, "ServerAddress"), "1");
    // The form stays modified from the edits made before the refused one.
    EXPECT_TRUE(window_->IsModified());

    ASSERT_TRUE(window_->SaveFormAs(QString::fromStdString(form_.string())));
    std::ifstream saved(form_);
    std::ostringstream text;
    text << saved.rdbuf();
    // The enumeration is saved as its identifier, not as a number.
    EXPECT_NE(text.str().find("TransmissionMode = tmASCII"), std::string::npos) << text.str();

    // The server runs in ASCII at 9600, matching the design. Holding registers 0 to 9 start at 0,
    // and register 1 is 4660.
    const auto serve = TToolProcess::Serve(modem.PortB(), {"--mode", "ascii", "--baud", "9600", "--holding", "0-9=0",
                                                           "1=4660"});
    // The read takes its port, mode and speed only from the saved form.
    TToolProcess read({"read", "holding", "0", "2", "--form", QString::fromStdString(form_.string())});
    EXPECT_EQ(read.Finish(), 0) << read.Output().toStdString() << read.Errors().toStdString();
    // Reading 4660 back from register 1 shows the designed settings match the line.
    EXPECT_TRUE(read.Output().contains(QStringLiteral("holding 1 = 4660"))) << read.Output().toStdString();
}

}  // namespace
}  // namespace quelvan::test
