// Pictures of the demo window for the documentation, each page in the mode that shows it,
// taken while the window really talks to `quelvan serve` (client mode) and to the tool's
// client commands (server mode). Written only when QUELVAN_SCREENSHOTS names a folder
// (scripts/screenshots.sh runs this under Xvfb); skipped otherwise.

#include <QPixmap>
#include <QScrollBar>
#include <cstdlib>

#include "demo_window.h"
#include "dialog_driver.h"

namespace quelvan::test {
namespace {

class DemoScreenshots : public TDemoWindowTest {
protected:
    void Save(const char* Page, const char* Name) {
        ShowPage(Page);
        auto* log = Find<QPlainTextEdit>("LogMemo");
        log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        const QString path = QString::fromLocal8Bit(folder_) + QStringLiteral("/") + QString::fromLatin1(Name);
        EXPECT_TRUE(Form().grab().save(path, "PNG")) << path.toStdString();
    }
    void WaitForDone(size_t Blocks) {
        EXPECT_TRUE(WaitFor([&] {
            size_t done = 0;
            for (const auto& line : Log()) done += line.rfind("DONE: ", 0) == 0 ? 1 : 0;
            return done >= Blocks;
        }));
    }

    const char* folder_ = std::getenv("QUELVAN_SCREENSHOTS");
};

TEST_F(DemoScreenshots, EveryPageInBothModes) {
    if (!folder_) GTEST_SKIP() << "QUELVAN_SCREENSHOTS is not set";
    auto peer = TToolProcess::Serve(PeerPort(), {"--plain", "--coils", "0-15", "1=1", "3=1", "--inputs", "0-15", "2=1",
                                                       "--holding", "0-19=0", "0=1234", "1=42"});
    Open();
    Save("IntroductionTabSheet", "demo-introduction.png");

    ShowPage("DiscreteAccessTabSheet");
    Type("ReadBitCountEdit", "4");
    Click("ReadCoilsButton");
    WaitForDone(1);
    Type("WriteBitCountEdit", "3");
    QTest::keyClick(Find("WriteBitCountEdit"), Qt::Key_Tab);
    auto* coils = Find<QTreeWidget>("DiscreteListView");
    coils->topLevelItem(1)->setCheckState(0, Qt::Checked);
    Click("WriteMultipleCoilsButton");
    WaitForDone(2);
    // A ticked row selected: its tick must read on the selection colour.
    coils->setCurrentItem(coils->topLevelItem(1));
    Save("DiscreteAccessTabSheet", "demo-discrete-access.png");

    ShowPage("RegisterAccessTabSheet");
    Type("ReadRegCountEdit", "2");
    Click("ReadHoldingRegistersButton");
    WaitForDone(3);
    Save("RegisterAccessTabSheet", "demo-register-access.png");

    Click("DiagnosticAction0RadioButton");
    Click("DiagnosticsButton");
    WaitForDone(4);
    Save("DiagnosticsTabSheet", "demo-diagnostics.png");

    // Server mode: the peer's end of the line is for the tool's client commands now.
    peer.reset();
    TDialogWatch settings([](TDialogDriver& d) {
        d.ClickTab(1);
        d.Click("ServerRadioButton");
        d.Click("OKButton");
    });
    Action("ConnectionOptionsItem")->trigger();
    struct Entry {
        const char* Item;
        const char* Address;
        const char* Value;
    };
    for (const Entry& e : {Entry{"AddCoilItem", "0", "1"}, Entry{"AddCoilItem", "1", "0"},
                           Entry{"AddDiscreteInputItem", "0", "1"}, Entry{"AddHoldingRegisterItem", "0", "1500"},
                           Entry{"AddHoldingRegisterItem", "1", "20"}, Entry{"AddInputRegisterItem", "0", "230"}}) {
        TDialogWatch add([&](TDialogDriver& d) {
            d.Type("AddressEdit", e.Address);
            if (d.Find("ValueEdit")->isHidden()) {
                if (std::string(e.Value) == "1") d.Click("ValueCheckBox");
            } else {
                d.Type("ValueEdit", e.Value);
            }
            d.Click("OKButton");
        });
        Action(e.Item)->trigger();
    }
    for (const QStringList& command : {QStringList{"read", "holding", "0", "2"}, QStringList{"write", "register", "1", "77"},
                                       QStringList{"read", "input-registers", "5", "1"}}) {
        TToolProcess tool(command + QStringList{"-p", QString::fromStdString(PeerPort())});
        tool.Finish();
    }
    Save("ServerMapTabSheet", "demo-server-item-map.png");
}

}  // namespace
}  // namespace quelvan::test
