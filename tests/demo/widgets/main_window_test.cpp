// The demo window's frame: start-up, status bar, menus, address prompts, the log's line
// formats and the one-time notice.

#include <QHelpEvent>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTextDocument>

#include "demo_window.h"
#include "dialog_driver.h"
#include "modal_watch.h"
#include "quelvan/platform/application.h"

namespace quelvan::test {
namespace {

// Each test calls Open itself, so tests that need a bad port, server mode or a peer set those up
// first; the reply line ends with a space because every logged byte is followed by one, as the
// frame test below shows.
class MainWindow : public TDemoWindowTest {
protected:
    // The reply of the peer to reading holding register 0 (value 0), as logged.
    static std::string FrameLineOfReply() { return "RX: 01 03 02 00 00 B8 44 "; }
};

// Log() splits the memo on newlines, so the trailing empty string is the blank line the open
// writes after its two connection lines.
TEST_F(MainWindow, StartsWithTheBannerTheOpenLinesAndTheClientModeFrame) {
    Open();
    EXPECT_EQ(Log(), (std::vector<std::string>{"Quelvan Demo is running on Quelvan version 2.4",
                                               "Opening Modbus connection on " + Modem().PortA() + "...",
                                               "Modbus connection has been successfully opened.", ""}));
    EXPECT_EQ(Form().windowTitle().toStdString(), "Quelvan Demo [operating in a local client mode]");
    EXPECT_EQ(Panel(0), "Modbus connection: Opened [" + Modem().PortA() + "]");
    EXPECT_EQ(Panel(1), "Remote server address: 1");
    EXPECT_EQ(Panel(2), "There is no Modbus transaction currently pending.");
    for (const char* page : {"DiscreteAccessTabSheet", "RegisterAccessTabSheet", "DiagnosticsTabSheet"})
        EXPECT_TRUE(TabShown(page)) << page;
    EXPECT_FALSE(TabShown("ServerMapTabSheet"));
    EXPECT_TRUE(Action("ClientOptionsItem")->isVisible());
    EXPECT_FALSE(Action("ServerOptionsItem")->isVisible());
    EXPECT_TRUE(Action("DiscardTransactionsItem")->isVisible());
    EXPECT_EQ(Find<QTabWidget>("PageControl1")->currentWidget(), Find("IntroductionTabSheet"));
    // Only the width has a lower bound here, while the height must match exactly.
    EXPECT_GE(Form().minimumWidth(), 504);
    EXPECT_EQ(Form().minimumHeight(), 574);
    // The introduction is shown formatted, not as its source.
    const QString intro = Find<QTextEdit>("IntroductionRichEdit")->toPlainText();
    EXPECT_FALSE(intro.isEmpty());
    // Finding the control word "\rtf" in the plain text would mean the file was shown as raw
    // source rather than rendered.
    EXPECT_FALSE(intro.contains(QLatin1String("\\rtf")));
    EXPECT_TRUE(shown_.Messages().empty());
}

TEST_F(MainWindow, APortThatCannotBeOpenedIsLoggedReportedAndLeavesTheWindowUsable) {
    Open("/nonexistent/quelvan-port");
    const auto log = Log();
    // Banner, opening line, failure line and blank line: exactly four, so nothing else is logged
    // after a failed open.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1], "Opening Modbus connection on /nonexistent/quelvan-port...");
    EXPECT_EQ(log[2].rfind("Failed to open Modbus connection. ", 0), 0u) << log[2];
    EXPECT_EQ(log[3], "");
    ASSERT_EQ(shown_.Messages().size(), 1u);
    // The shown message must appear inside the logged failure line, which ties the dialog text to
    // the log text.
    EXPECT_NE(log[2].find(shown_.Messages()[0]), std::string::npos);
    EXPECT_EQ(Panel(0), "Modbus connection: Closed");
    EXPECT_EQ(Panel(2), "There is no Modbus transaction currently pending.");
    EXPECT_EQ(Form().windowTitle().toStdString(), "Quelvan Demo [operating in a local client mode]");
}

// The window is built directly, without Open, because the constructor itself is expected to throw
// before any window exists.
TEST_F(MainWindow, AMissingOrBrokenIntroductionStopsTheStart) {
    demo::TDemoOptions options;
    options.Port = "/nonexistent/quelvan-port";
    options.IntroductionFile = QStringLiteral("/nonexistent/Introduction.rtf");
    try {
        demo::TQuelvanDemoMainForm form(options);
        ADD_FAILURE() << "the window came up without its introduction";
    } catch (const platform::Exception& E) {
        EXPECT_NE(std::string(E.what()).find("/nonexistent/Introduction.rtf"), std::string::npos) << E.what();
    }
    options.IntroductionFile = QStringLiteral(QUELVAN_TOOL);  // a file, but no rich text
    EXPECT_THROW(demo::TQuelvanDemoMainForm form(options), platform::Exception);
}

TEST_F(MainWindow, AddressPromptsRefuseBadEntriesAndKeepTheAddress) {
    Open();
    struct Case {
        const char* Text;
        std::string Message;
    };
    // Text that does not parse as a number (letters, empty, too long) is quoted back in the
    // message; numbers that parse but fall outside 1..247, such as 0, 248, 300 or -1, get the
    // range message instead.
    const Case cases[] = {
        {"abc", "'abc' is not a valid server address."},
        {"", "'' is not a valid server address."},
        {"99999999999", "'99999999999' is not a valid server address."},
        {"0", "Value must be between 1 and 247"},
        {"248", "Value must be between 1 and 247"},
        {"300", "Value must be between 1 and 247"},
        {"-1", "Value must be between 1 and 247"},
    };
    for (const Case& c : cases) {
        // Counting messages before each prompt checks that each bad entry raises exactly one
        // message, not one per retry.
        const size_t before = shown_.Messages().size();
        AnswerPrompt("ClientOptionsItem", QString::fromLatin1(c.Text));
        ASSERT_EQ(shown_.Messages().size(), before + 1) << c.Text;
        EXPECT_EQ(shown_.Messages().back(), c.Message) << c.Text;
        // After every refusal the address must still be its start value 1, in the client and on
        // panel 1 alike.
        EXPECT_EQ(Form().Client().ServerAddress(), 1) << c.Text;
        EXPECT_EQ(Panel(1), "Remote server address: 1");
    }
    AnswerPrompt("ClientOptionsItem", QStringLiteral("17"));
    EXPECT_EQ(Form().Client().ServerAddress(), 17);
    EXPECT_EQ(Panel(1), "Remote server address: 17");
    // Cancel changes nothing.
    TDialogWatch cancel([](TDialogDriver& d) { d.Dialog().reject(); });
    Action("ClientOptionsItem")->trigger();
    EXPECT_EQ(Form().Client().ServerAddress(), 17);
}

TEST_F(MainWindow, APortRefusedAfterTheSettingsDialogIsLoggedAndTheFrameRefreshed) {
    Open();
    const size_t from = LogSize();
    // Port and mode are changed in one dialog, so the test checks that the mode switch still
    // applies when the new port fails.
    TDialogWatch watch([](TDialogDriver& d) {
        d.Type("PortComboBox", "/nonexistent/quelvan-port");
        d.ClickTab(1);
        d.Click("ServerRadioButton");
        d.Click("OKButton");
    });
    Action("ConnectionOptionsItem")->trigger();
    ASSERT_TRUE(watch.Ran());
    const auto log = LogFrom(from);
    ASSERT_GE(log.size(), 2u);
    // The failure line is second to last because the blank line always follows it.
    EXPECT_EQ(log[log.size() - 2].rfind("Failed to open Modbus connection. ", 0), 0u) << log[log.size() - 2];
    EXPECT_EQ(log.back(), "");
    ASSERT_EQ(shown_.Messages().size(), 1u);
    // The mode changed all the same, and the status bar says so.
    EXPECT_EQ(Form().windowTitle().toStdString(), "Quelvan Demo [operating in a local server mode]");
    EXPECT_EQ(Panel(0), "Modbus connection: Closed");
    // Panel 1 changes from remote to local wording with the mode, even though the connection is
    // closed.
    EXPECT_EQ(Panel(1), "Local server address: 1");
}

TEST_F(MainWindow, TheAboutItemShowsTheAboutBox) {
    Open();
    QString title;
    TDialogWatch watch([&](TDialogDriver& d) { title = d.Dialog().windowTitle(); });
    Action("HelpAboutItem")->trigger();
    EXPECT_TRUE(watch.Ran());
    EXPECT_FALSE(title.isEmpty());
}

// A hint stays up for 20 s wherever it is asked for: the window's and a dialog's alike.
TEST_F(MainWindow, HintsStayUpFor20SecondsInTheWindowAndItsDialogs) {
    Open();
    // A ToolTip help event at the widget centre imitates a resting mouse; the duration is read
    // after the request so it reflects what the request set.
    const auto askHint = [](QWidget& W) {
        QHelpEvent ask(QEvent::ToolTip, W.rect().center(), W.mapToGlobal(W.rect().center()));
        QApplication::sendEvent(&W, &ask);
        return W.toolTipDuration();
    };
    ShowPage("DiscreteAccessTabSheet");
    QWidget* button = Find("ReadCoilsButton");
    ASSERT_FALSE(button->toolTip().isEmpty());
    EXPECT_EQ(askHint(*button), 20000);
    int inDialog = -1;
    TDialogWatch watch([&](TDialogDriver& d) {
        // Only the first visible widget with a hint is asked; if the dialog has none, inDialog
        // stays -1 and the check below fails.
        for (QWidget* w : d.Dialog().findChildren<QWidget*>())
            if (!w->toolTip().isEmpty() && w->isVisible()) {
                inDialog = askHint(*w);
                break;
            }
    });
    Action("HelpAboutItem")->trigger();
    ASSERT_TRUE(watch.Ran());
    EXPECT_EQ(inDialog, 20000) << "the about box's hint keeps the toolkit's own time";
}

TEST_F(MainWindow, StartsAsTheLinesServerWhenAsked) {
    // An empty port keeps side A, while cmServer makes the window open as the line's server, so
    // the connection is active at once.
    Open({}, cmServer);
    EXPECT_EQ(Form().windowTitle().toStdString(), "Quelvan Demo [operating in a local server mode]");
    EXPECT_TRUE(Form().Connection().Active());
    EXPECT_TRUE(TabShown("ServerMapTabSheet"));
    EXPECT_FALSE(TabShown("RegisterAccessTabSheet"));
    EXPECT_EQ(Panel(1), "Local server address: 1");
}

TEST_F(MainWindow, RepliesToAnAddressNoLongerSetGetNoDoneBlock) {
    const auto peer = TToolProcess::Serve(PeerPort(), {"--holding", "0-9=0"});
    Open();
    // The 300 ms delay on side A holds the reply back long enough for the prompt to switch the
    // address from 1 to 2 before the reply arrives.
    platform::TRelayControls slow;
    slow.DelayMs = 300;
    Modem().SetControls(platform::TNullModemSide::A, slow);
    Click("ReadHoldingRegistersButton");
    AnswerPrompt("ClientOptionsItem", QStringLiteral("2"));
    // The reply comes back for address 1, which no bound client has any more.
    ASSERT_TRUE(WaitFor([&] { return LogHas(FrameLineOfReply()); }));
    // A request to address 2 (the peer stays silent) ends after the first one: its block is
    // the only one.
    Modem().SetControls(platform::TNullModemSide::A, {});
    Click("ReadHoldingRegistersButton");
    ASSERT_TRUE(WaitForLine("Modbus transaction failed (no reply was received)."));
    // The whole log is counted: the stale reply to address 1 adds a RX line but no DONE block, so
    // only the second request's block remains.
    int done = 0;
    for (const auto& line : Log()) done += line.rfind("DONE: ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(done, 1);
}

TEST_F(MainWindow, FramesAndExceptionCodesAreLoggedAsReceived) {
    Open();
    // Starting one line early includes the open's blank line as the first expected element,
    // proving the frames are appended right after it.
    const size_t from = LogSize() - 1;  // the last line is the open's blank line
    // Each byte is written as two uppercase hex digits and a space; an empty frame is written as
    // <empty>, and the bool chooses TX over RX.
    Form().LogFrame({0x01, 0x03, 0x02, 0x00, 0x2A}, false);
    Form().LogFrame({}, false);
    Form().LogFrame({0x00, 0xFF}, true);
    TTransactionInfo info;
    // An exception reply whose raw code has no known text logs the generic failure line, then
    // "Unknown exception code".
    info.Reply = rkExceptionReply;
    info.RawExceptionCode = 0x0B;
    Form().LogReply(info);
    EXPECT_EQ(LogFrom(from), (std::vector<std::string>{"", "RX: 01 03 02 00 2A ", "RX: <empty>", "TX: 00 FF ",
                                                        "Modbus transaction failed (exception reply was received).",
                                                        "Server exception: Unknown exception code"}));
}

TEST_F(MainWindow, ClearExitAndClosingWriteNothingMore) {
    Open();
    Action("ClearLogItem")->trigger();
    EXPECT_EQ(Find<QPlainTextEdit>("LogMemo")->toPlainText(), QString());
    int changes = 0;
    // Counting starts after the clear, so any line that exit or destruction writes would raise the
    // count above zero.
    QObject::connect(Find<QPlainTextEdit>("LogMemo"), &QPlainTextEdit::textChanged, [&] { ++changes; });
    Action("FileExitItem")->trigger();
    EXPECT_FALSE(Form().isVisible());
    // The window goes with the connection open: no closing lines.
    ASSERT_TRUE(Form().Connection().Active());
    DestroyForm();
    EXPECT_EQ(changes, 0);
}

TEST_F(MainWindow, TheModesNoticeIsShownOnceOnTheFirstActivation) {
    // This overrides the false set in SetUp, so only this test arms the one-time notice.
    demo::TQuelvanDemoMainForm::SetFirstActivation(true);
    QString text;
    int shownTimes = 0;
    // The watch accepts each box it sees, so a second showing would be counted instead of blocking
    // the test.
    TModalWatch<QMessageBox> watch([&](QMessageBox* Box) {
        text = Box->text();
        ++shownTimes;
        Box->accept();
    });
    Open();
    Form().activateWindow();
    ASSERT_TRUE(WaitFor([&] { return watch.Seen(); }));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Quelvan Demo is now able to operate in two connection modes")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("4. Close the dialog by clicking on the OK button.")));
    // These checks pin the layout: paragraphs are separated by a blank line, while numbered steps
    // use single line breaks.
    EXPECT_TRUE(text.contains(QStringLiteral("server.\n\nAfter startup")));
    EXPECT_TRUE(text.contains(QStringLiteral("appear.\n2. Select 'Modbus Transaction Management'")));
    // Another activation shows nothing.
    QWidget other;
    // Moving activation to another widget and back produces a second activation, which must not
    // show the notice again.
    other.show();
    other.activateWindow();
    ASSERT_TRUE(WaitFor([&] { return other.isActiveWindow(); }));
    Form().activateWindow();
    ASSERT_TRUE(WaitFor([&] { return Form().isActiveWindow(); }));
    // Pending events are processed so that a second box, had one been queued, would already be
    // counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(shownTimes, 1);
}

}  // namespace
}  // namespace quelvan::test
