// The connection settings dialog driven through its widgets: loading, the dependent controls,
// the defaults buttons, validation on page change and on OK, and what OK and Cancel write.

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QStringList>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "dialog_driver.h"
#include "connection_settings_snapshot.h"
#include "quelvan/dialogs.h"
#include "quelvan/enum_serial_ports.h"
#include "quelvan/modbus_connection.h"
#include "support/shown_exceptions.h"

namespace quelvan::test {
namespace {

// Expected texts when a typed number parses but lies outside its edit's range: 0 to 4294967295
// (the full unsigned 32-bit range) for most edits, and 1 to 4294967295 for the maximum retries
// edit.
const char* const OutOfRange = "Value must be between 0 and 4294967295";
const char* const RetriesOutOfRange = "Value must be between 1 and 4294967295";

// Each test drives the dialog against the single Connection member. TearDown then checks that no
// settings form outlives the test, whether the run ended with OK, Cancel, Escape or a failed
// expectation.
class ConnectionEditForm : public ::testing::Test {
protected:
    // Runs Steps against the dialog that EditModbusConnection opens on Connection with the title
    // "Settings", and returns that call's result. The tests expect true only when OK was accepted.
    bool Edit(std::function<void(TDialogDriver&)> Steps) {
        return WithDialog(std::move(Steps), [&] { return EditModbusConnection(Connection, "Settings"); });
    }
    // Runs after every test, so a form leaked by any path fails the test that leaked it rather
    // than a later one.
    void TearDown() override { EXPECT_EQ(LiveSettingsForms(), 0); }

    TModbusConnection Connection;
    // The tests read Messages() from it to see which error texts reached the user, in order. An
    // empty list means no error was shown.
    TShownExceptions Shown;
};

// A connection with no setting at its default, so loading and writing back cannot pass by luck.
void SetUncommonSettings(TModbusConnection& C) {
    // A name that no system lists, so the port combo must show and keep a name it does not offer.
    C.SetPort("/dev/ttyQuelvanNotThere");
    C.SetCustomBaudRate(31250);
    C.SetBaudRate(br57600);
    C.SetEchoQueryBeforeReply(true);
    C.SetDataBits(db7);
    C.SetParity(psOdd);
    C.SetStopBits(sb2);
    C.SetFlowControl(fcRtsCts);
    C.SetDTREnabled(false);
    C.SetRTSEnabled(false);
    C.SetTransmissionMode(tmASCII);
    C.SetSilentInterval(17);
    C.SetThreadPriority(tpHighest);
    C.SetRefetchDelay(11);
    C.SetSendTimeout(222);
    C.SetReceiveTimeout(333);
    C.SetMaxRetries(4);
    C.SetTurnaroundDelay(55);
}

TEST_F(ConnectionEditForm, ShowsEverySettingAndOkWritesThemBackUnchanged) {
    SetUncommonSettings(Connection);
    const TConnectionSettings before = Snapshot(Connection);
    const bool ok = Edit([](TDialogDriver& d) {
        EXPECT_EQ(d.Dialog().windowTitle(), "Settings");
        EXPECT_EQ(LiveSettingsForms(), 1);
        // A fixed size: equal minimum and maximum sizes mean the user cannot resize the dialog.
        EXPECT_EQ(d.Dialog().size(), QSize(440, 416));
        EXPECT_EQ(d.Dialog().minimumSize(), d.Dialog().maximumSize());
        EXPECT_EQ(d.Page(), 0);
        EXPECT_EQ(d.Text("PortComboBox"), "/dev/ttyQuelvanNotThere");  // not a listed port, kept
        EXPECT_EQ(d.Text("BaudRateComboBox"), "57600");
        EXPECT_FALSE(d.Shown("CustomBaudRateEdit"));
        EXPECT_EQ(d.Text("CustomBaudRateEdit"), "31250");
        // ClientRadioButton is expected checked although SetUncommonSettings never sets the
        // connection mode, so client is what a fresh connection loads.
        for (const char* name : {"EchoCheckBox", "DataBits7RadioButton", "ParityOddRadioButton",
                                 "StopBits2RadioButton", "FlowRtsCtsRadioButton", "ASCIIRadioButton",
                                 "ClientRadioButton", "PriorityHighestRadioButton"})
            EXPECT_TRUE(d.Checked(name)) << name;
        EXPECT_FALSE(d.Checked("DTREnabledCheckBox"));
        EXPECT_FALSE(d.Checked("RTSEnabledCheckBox"));
        EXPECT_EQ(d.Text("Label3"), "Silent &Interval [milliseconds]:");
        EXPECT_EQ(d.Text("SilentIntervalEdit"), "17");
        EXPECT_EQ(d.Text("RefetchDelayEdit"), "11");
        EXPECT_EQ(d.Text("SendTimeoutEdit"), "222");
        EXPECT_EQ(d.Text("ReceiveTimeoutEdit"), "333");
        EXPECT_EQ(d.Text("MaxRetriesEdit"), "4");
        EXPECT_EQ(d.Text("TurnaroundDelayEdit"), "55");
        d.Click("OKButton");
    });
    EXPECT_TRUE(ok);
    // Snapshot covers every published setting, so OK must not rewrite any of them with a different
    // value, including the hidden custom rate.
    EXPECT_EQ(Snapshot(Connection), before);
    EXPECT_TRUE(Shown.Messages().empty());
}

TEST_F(ConnectionEditForm, OffersTheSixteenRatesInOrdinalOrder) {
    Edit([](TDialogDriver& d) {
        auto* combo = d.Find<QComboBox>("BaudRateComboBox");
        std::vector<std::string> texts;
        // Collects the item texts in list order so the whole sequence, including the final
        // "Custom" entry, is compared at once.
        for (int i = 0; i < combo->count(); ++i) texts.push_back(combo->itemText(i).toStdString());
        EXPECT_EQ(texts, (std::vector<std::string>{"110", "300", "600", "1200", "2400", "4800", "9600", "14400",
                                                   "19200", "38400", "56000", "57600", "115200", "128000",
                                                   "256000", "Custom"}));
        // Only the listed rates or Custom can be chosen, while any port name can be typed into the
        // port combo.
        EXPECT_FALSE(combo->isEditable());
        EXPECT_TRUE(d.Find<QComboBox>("PortComboBox")->isEditable());
    });
}

TEST_F(ConnectionEditForm, CustomShowsItsEditAndAnotherRateHidesAndIgnoresIt) {
    const bool ok = Edit([](TDialogDriver& d) {
        // End selects the last item, which is "Custom". That shows its edit.
        d.Key("BaudRateComboBox", Qt::Key_End);
        EXPECT_EQ(d.Text("BaudRateComboBox"), "Custom");
        EXPECT_TRUE(d.Shown("CustomBaudRateEdit"));
        // Text that would be refused if Custom stayed selected.
        d.Type("CustomBaudRateEdit", "abc");
        // Home selects the first item, 110, which hides the custom edit again.
        d.Key("BaudRateComboBox", Qt::Key_Home);
        EXPECT_EQ(d.Text("BaudRateComboBox"), "110");
        EXPECT_FALSE(d.Shown("CustomBaudRateEdit"));
        d.Click("OKButton");
    });
    EXPECT_TRUE(ok);
    EXPECT_TRUE(Shown.Messages().empty());
    EXPECT_EQ(Connection.BaudRate(), br110);
    // The refused text was neither validated nor written: the custom rate keeps 19200, the value
    // this default-constructed connection started with.
    EXPECT_EQ(Connection.CustomBaudRate(), 19200u);
}

TEST_F(ConnectionEditForm, CustomRateIsValidatedAndWritten) {
    const bool ok = Edit([this](TDialogDriver& d) {
        d.Key("BaudRateComboBox", Qt::Key_End);
        d.Type("CustomBaudRateEdit", "x1");
        d.Click("OKButton");
        // OK is refused with exactly one message, and focus moves to the edit that holds the bad
        // text.
        EXPECT_EQ(Shown.Messages(), std::vector<std::string>{"'x1' is not a valid integer value"});
        EXPECT_TRUE(d.HasFocus("CustomBaudRateEdit"));
        d.Type("CustomBaudRateEdit", "31250");
        // With a valid value, the same button now closes the dialog, and both the Custom choice
        // and its rate are written.
        d.Click("OKButton");
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(Connection.BaudRate(), brCustom);
    EXPECT_EQ(Connection.CustomBaudRate(), 31250u);
}

// A refused page change, whichever way it is asked for.
TEST_F(ConnectionEditForm, InvalidSilentIntervalKeepsTheFirstPageWithTheEditFocused) {
    // Three routes to the second page: clicking its tab, Ctrl+Tab from an edit, and the Right
    // arrow on the tab bar itself. Each route must be refused in the same way.
    const std::vector<std::pair<const char*, std::function<void(TDialogDriver&)>>> ways = {
        {"tab click", [](TDialogDriver& d) { d.ClickTab(1); }},
        {"Ctrl+Tab", [](TDialogDriver& d) { d.Key("SilentIntervalEdit", Qt::Key_Tab, Qt::ControlModifier); }},
        {"arrow key on the tabs",
         [](TDialogDriver& d) { QTest::keyClick(d.Find<QTabWidget>("PageControl1")->tabBar(), Qt::Key_Right); }},
    };
    for (const auto& [way, change] : ways) {
        SCOPED_TRACE(way);
        // A collector local to this iteration, so each route's messages start from none.
        TShownExceptions shown;
        // The init-capture copies the structured binding into the lambda, since the binding itself
        // is not captured by name here.
        const bool ok = Edit([&shown, change = change](TDialogDriver& d) {
            d.Type("SilentIntervalEdit", "abc");
            // Focus is moved away first, so the later HasFocus check proves the refusal put focus
            // back on the faulty edit.
            d.Find("PortComboBox")->setFocus();
            change(d);
            EXPECT_EQ(shown.Messages(), std::vector<std::string>{"'abc' is not a valid integer value"});
            EXPECT_EQ(d.Page(), 0);
            // Both are checked: the tab bar must not be left showing the second tab while the
            // first page stays visible.
            EXPECT_EQ(d.TabBarPage(), 0);
            EXPECT_TRUE(d.Shown("SilentIntervalEdit"));
            EXPECT_TRUE(d.HasFocus("SilentIntervalEdit"));
            EXPECT_TRUE(d.Enabled("RTUDefaultsButton"));
            d.Type("SilentIntervalEdit", "6");
            // After a valid value, the same route changes the page, and no second message is
            // added.
            change(d);
            EXPECT_EQ(d.Page(), 1);
            EXPECT_EQ(shown.Messages().size(), 1u);
        });
        // No OK is clicked, so Edit returns false and the silent interval keeps 4, the value the
        // fresh connection had, even though 6 was typed.
        EXPECT_FALSE(ok);
        EXPECT_EQ(Connection.SilentInterval(), 4u);
    }
}

// In a Qt program the message is a modal box, shown while the tab bar is still handling the
// click: the page must stay put through that nested loop.
TEST_F(ConnectionEditForm, RefusedPageChangeSurvivesAModalMessageBox) {
    // Each message is shown in a real modal box whose exec() runs a nested event loop while the
    // tab change is still in progress. The zero-delay timer accepts the box once that loop runs,
    // so the test does not block.
    TShownExceptions shown([](const std::exception& E) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Quelvan"), QString::fromUtf8(E.what()),
                        QMessageBox::Ok);
        QTimer::singleShot(0, &box, [&box] { box.accept(); });
        box.exec();
    });
    Edit([&](TDialogDriver& d) {
        d.Type("SilentIntervalEdit", "abc");
        d.ClickTab(1);
        EXPECT_EQ(shown.Messages().size(), 1u);
        // After the nested loop has run, neither the page nor the tab bar may have moved to the
        // second tab.
        EXPECT_EQ(d.Page(), 0);
        EXPECT_EQ(d.TabBarPage(), 0);
        EXPECT_TRUE(d.HasFocus("SilentIntervalEdit"));
        d.Type("SilentIntervalEdit", "5");
        d.ClickTab(1);
        EXPECT_EQ(d.Page(), 1);
        EXPECT_EQ(d.TabBarPage(), 1);
    });
}

TEST_F(ConnectionEditForm, DefaultsButtonsWorkOnlyOnTheSerialPage) {
    Edit([](TDialogDriver& d) {
        d.ClickTab(1);
        EXPECT_EQ(d.Page(), 1);
        // On the transaction page, both defaults buttons are disabled.
        EXPECT_FALSE(d.Enabled("RTUDefaultsButton"));
        EXPECT_FALSE(d.Enabled("ASCIIDefaultsButton"));
        d.ClickTab(0);
        EXPECT_EQ(d.Page(), 0);
        EXPECT_TRUE(d.Enabled("RTUDefaultsButton"));
        EXPECT_TRUE(d.Enabled("ASCIIDefaultsButton"));
    });
}

TEST_F(ConnectionEditForm, DefaultsButtonsSetTheLineAndFollowWithTheLabel) {
    Connection.SetBaudRate(br9600);
    Connection.SetFlowControl(fcDtrDsr);
    Connection.SetEchoQueryBeforeReply(true);
    Connection.SetStopBits(sb2);
    Connection.SetParity(psNone);
    const bool ok = Edit([](TDialogDriver& d) {
        // The default RTU mode labels the interval in character times.
        EXPECT_EQ(d.Text("Label3"), "Silent &Interval [character times]:");
        // The ASCII defaults give 7 data bits, even parity, 1 stop bit, ASCII mode and a silent
        // interval of 1000 milliseconds.
        d.Click("ASCIIDefaultsButton");
        for (const char* name : {"DataBits7RadioButton", "ParityEvenRadioButton", "StopBits1RadioButton",
                                 "ASCIIRadioButton"})
            EXPECT_TRUE(d.Checked(name)) << name;
        EXPECT_EQ(d.Text("SilentIntervalEdit"), "1000");
        EXPECT_EQ(d.Text("Label3"), "Silent &Interval [milliseconds]:");
        // Left alone by both buttons.
        EXPECT_EQ(d.Text("BaudRateComboBox"), "9600");
        EXPECT_TRUE(d.Checked("FlowDtrDsrRadioButton"));
        EXPECT_TRUE(d.Checked("EchoCheckBox"));
        d.Click("OKButton");
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(Connection.DataBits(), db7);
    EXPECT_EQ(Connection.Parity(), psEven);
    EXPECT_EQ(Connection.StopBits(), sb1);
    EXPECT_EQ(Connection.TransmissionMode(), tmASCII);
    EXPECT_EQ(Connection.SilentInterval(), 1000u);
    EXPECT_EQ(Connection.BaudRate(), br9600);

    // A second run on the connection that now holds the ASCII values. The RTU defaults give 8
    // bits, even parity, 1 stop bit, RTU mode and a silent interval of 4, and the label switches
    // back. This run is never confirmed.
    Edit([](TDialogDriver& d) {
        d.Click("RTUDefaultsButton");
        for (const char* name : {"DataBits8RadioButton", "ParityEvenRadioButton", "StopBits1RadioButton",
                                 "RTURadioButton"})
            EXPECT_TRUE(d.Checked(name)) << name;
        EXPECT_EQ(d.Text("SilentIntervalEdit"), "4");
        EXPECT_EQ(d.Text("Label3"), "Silent &Interval [character times]:");
    });
}

TEST_F(ConnectionEditForm, TransmissionModeClickRelabelsTheSilentInterval) {
    Edit([](TDialogDriver& d) {
        // Clicking a mode radio button relabels the interval directly, with no defaults button
        // involved.
        d.Click("ASCIIRadioButton");
        EXPECT_EQ(d.Text("Label3"), "Silent &Interval [milliseconds]:");
        d.Click("RTURadioButton");
        EXPECT_EQ(d.Text("Label3"), "Silent &Interval [character times]:");
    });
}

TEST_F(ConnectionEditForm, FlowControlDisablesTheLinesItDrives) {
    // Button is the flow-control choice to click; Dtr and Rts are whether each line's check box is
    // expected to stay enabled.
    struct TCase {
        const char* Button;
        bool Dtr, Rts;
    };
    // RTS toggle and RTS/CTS take over RTS, DTR/DSR takes over DTR, and no flow control leaves
    // both lines free.
    const TCase cases[] = {{"FlowRtsToggleRadioButton", true, false},
                           {"FlowRtsCtsRadioButton", true, false},
                           {"FlowDtrDsrRadioButton", false, true},
                           {"FlowNoneRadioButton", true, true}};
    Connection.SetRTSEnabled(false);
    Edit([&](TDialogDriver& d) {
        for (const TCase& c : cases) {
            d.Click(c.Button);
            EXPECT_EQ(d.Enabled("DTREnabledCheckBox"), c.Dtr) << c.Button;
            EXPECT_EQ(d.Enabled("RTSEnabledCheckBox"), c.Rts) << c.Button;
            EXPECT_TRUE(d.Checked("DTREnabledCheckBox")) << c.Button;
            EXPECT_FALSE(d.Checked("RTSEnabledCheckBox")) << c.Button;
        }
    });
}

TEST_F(ConnectionEditForm, LoadedFlowControlSetsTheLinesWhenShown) {
    // The loaded flow control must apply the same enabling rule without any click.
    Connection.SetFlowControl(fcDtrDsr);
    Edit([](TDialogDriver& d) {
        EXPECT_FALSE(d.Enabled("DTREnabledCheckBox"));
        EXPECT_TRUE(d.Enabled("RTSEnabledCheckBox"));
    });
}

// True when the edit's base colour equals the application's button colour for that widget. The
// test expects disabled client-only edits to be painted that way.
bool PaintedAsDisabled(QLineEdit* Edit) {
    return Edit->palette().color(QPalette::Base) == QApplication::palette(Edit).color(QPalette::Button);
}

TEST_F(ConnectionEditForm, ServerModeDisablesTheClientTimingAndColoursIt) {
    // The four settings that apply only in client mode. Each has an edit named with "Edit" and a
    // label named with "Label".
    const char* const clientOnly[] = {"RefetchDelay", "ReceiveTimeout", "MaxRetries", "TurnaroundDelay"};
    Edit([&](TDialogDriver& d) {
        d.ClickTab(1);
        d.Click("ServerRadioButton");
        for (const char* what : clientOnly) {
            const std::string edit = std::string(what) + "Edit", label = std::string(what) + "Label";
            EXPECT_FALSE(d.Enabled(edit.c_str())) << what;
            EXPECT_FALSE(d.Enabled(label.c_str())) << what;
            EXPECT_TRUE(PaintedAsDisabled(d.Find<QLineEdit>(edit.c_str()))) << what;
        }
        // The send timeout applies in both modes, so it stays enabled with its normal colour.
        EXPECT_TRUE(d.Enabled("SendTimeoutEdit"));
        EXPECT_FALSE(PaintedAsDisabled(d.Find<QLineEdit>("SendTimeoutEdit")));
        // Going back to client mode re-enables the edits and restores their normal colour.
        d.Click("ClientRadioButton");
        for (const char* what : clientOnly) {
            const std::string edit = std::string(what) + "Edit";
            EXPECT_TRUE(d.Enabled(edit.c_str())) << what;
            EXPECT_FALSE(PaintedAsDisabled(d.Find<QLineEdit>(edit.c_str()))) << what;
        }
    });
}

TEST_F(ConnectionEditForm, EchoFollowsTheModeWhenTheSerialPageIsLeft) {
    Edit([](TDialogDriver& d) {
        EXPECT_TRUE(d.Enabled("EchoCheckBox"));
        d.ClickTab(1);
        d.Click("ServerRadioButton");
        d.ClickTab(0);
        // Checked on the serial page right after the mode changed on the other page.
        EXPECT_TRUE(d.Enabled("EchoCheckBox"));  // still the state for the previous mode
        d.ClickTab(1);
        // Leaving the serial page again is what applies the server mode to the echo box, which is
        // then disabled.
        EXPECT_FALSE(d.Find("EchoCheckBox")->isEnabled());
    });
}

TEST_F(ConnectionEditForm, ZeroRetriesBlocksOkInClientModeOnly) {
    Connection.SetMaxRetries(3);
    const bool ok = Edit([this](TDialogDriver& d) {
        d.ClickTab(1);
        // Zero is below this edit's lower bound of 1.
        d.Type("MaxRetriesEdit", "0");
        d.ClickTab(0);
        // The change back to the serial page is refused, and that refusal is the first
        // RetriesOutOfRange message.
        EXPECT_EQ(d.Page(), 1);
        d.Click("OKButton");
        // OK shows the same message a second time and leaves the dialog open.
        EXPECT_EQ(Shown.Messages(), (std::vector<std::string>{RetriesOutOfRange, RetriesOutOfRange}));
        EXPECT_TRUE(d.Dialog().isVisible());
        d.Click("CancelButton");
    });
    EXPECT_FALSE(ok);
    // Cancel wrote nothing, so the retries keep 3.
    EXPECT_EQ(Connection.MaxRetries(), 3u);

    // In server mode the client-only edits are disabled. setText puts zeros into them anyway, and
    // OK must neither validate nor write those values.
    Connection.SetConnectionMode(cmServer);
    Connection.SetRefetchDelay(7);
    Connection.SetTurnaroundDelay(8);
    const bool serverOk = Edit([](TDialogDriver& d) {
        d.ClickTab(1);
        for (const char* edit : {"MaxRetriesEdit", "RefetchDelayEdit", "TurnaroundDelayEdit"}) {
            d.Find<QLineEdit>(edit)->setText("0");  // disabled: no typing possible
        }
        d.Type("SendTimeoutEdit", "10");
        d.Click("OKButton");
    });
    EXPECT_TRUE(serverOk);
    // Still only the two messages from the client-mode run: the zeros in the disabled edits raised
    // nothing.
    EXPECT_EQ(Shown.Messages().size(), 2u);
    EXPECT_EQ(Connection.MaxRetries(), 3u);
    EXPECT_EQ(Connection.RefetchDelay(), 7u);
    EXPECT_EQ(Connection.TurnaroundDelay(), 8u);
    // The send timeout, enabled in both modes, is written.
    EXPECT_EQ(Connection.SendTimeout(), 10u);
}

// Each validated edit at and beyond its limits, and texts of every kind a user may type.
TEST_F(ConnectionEditForm, EveryValidatedEditTakesItsRangeAndRefusesTheRest) {
    // One row for each validated edit: the page it lives on, the connection getter that reads its
    // written value, and whether it is the retries edit with a lower bound of 1.
    struct TEdit {
        const char* Name;
        int Page;
        uint32_t (TModbusConnection::*Get)() const;
        bool Retries;
    };
    const TEdit edits[] = {
        {"CustomBaudRateEdit", 0, &TModbusConnection::CustomBaudRate, false},
        {"SilentIntervalEdit", 0, &TModbusConnection::SilentInterval, false},
        {"RefetchDelayEdit", 1, &TModbusConnection::RefetchDelay, false},
        {"SendTimeoutEdit", 1, &TModbusConnection::SendTimeout, false},
        {"ReceiveTimeoutEdit", 1, &TModbusConnection::ReceiveTimeout, false},
        {"MaxRetriesEdit", 1, &TModbusConnection::MaxRetries, true},
        {"TurnaroundDelayEdit", 1, &TModbusConnection::TurnaroundDelay, false},
    };
    // One typed text and its expected outcome in an edit whose range starts at 0.
    struct TText {
        std::string Text;
        int64_t Written;  // -1: refused
        std::string Message;
    };
    // Accepted: 0, 1, the maximum, surrounding spaces and a leading plus sign. Out of range: one
    // past the maximum and negative numbers. Not a valid integer: a value too long to parse, empty
    // text, an inner space, hexadecimal and letters.
    const std::vector<TText> texts = {
        {"0", 0, ""},
        {"1", 1, ""},
        {"4294967295", 4294967295, ""},
        {" 12 ", 12, ""},
        {"+12", 12, ""},
        {"4294967296", -1, OutOfRange},
        {"-1", -1, OutOfRange},
        {"99999999999999999999", -1, "'99999999999999999999' is not a valid integer value"},
        {"", -1, "'' is not a valid integer value"},
        {"1 2", -1, "'1 2' is not a valid integer value"},
        {"0x10", -1, "'0x10' is not a valid integer value"},
        {"abc", -1, "'abc' is not a valid integer value"},
    };
    for (const TEdit& e : edits) {
        for (const TText& t : texts) {
            SCOPED_TRACE(std::string(e.Name) + " <- \"" + t.Text + "\"");
            // A fresh connection per case. It holds custom rate 777 under rate 9600, so a refused
            // custom edit must leave both the rate choice and the custom value untouched.
            TModbusConnection connection;
            connection.SetCustomBaudRate(777);
            connection.SetBaudRate(br9600);
            const TConnectionSettings before = Snapshot(connection);
            // The maximum retries start at 1: 0 is out of range there, and so is the message.
            const bool retriesRange = e.Retries && (t.Written == 0 || t.Message == OutOfRange);
            const int64_t expected = e.Retries && t.Written == 0 ? -1 : t.Written;
            const std::string message = retriesRange ? RetriesOutOfRange : t.Message;
            TShownExceptions shown;
            const bool ok = WithDialog(
                [&](TDialogDriver& d) {
                    // Edits on the second page are reached by clicking its tab first. The custom
                    // rate edit is only shown once Custom is chosen with End.
                    if (e.Page == 1) d.ClickTab(1);
                    if (std::string(e.Name) == "CustomBaudRateEdit") d.Key("BaudRateComboBox", Qt::Key_End);
                    d.Type(e.Name, t.Text);
                    d.Click("OKButton");
                    if (expected < 0) {
                        EXPECT_EQ(shown.Messages(), std::vector<std::string>{message});
                        EXPECT_TRUE(d.HasFocus(e.Name));
                        EXPECT_TRUE(d.Dialog().isVisible());
                    }
                },
                [&] { return EditModbusConnection(connection, "Settings"); });
            // A refused OK leaves the dialog open and the steps end without closing it, so the run
            // returns false and every setting matches the snapshot.
            if (expected < 0) {
                EXPECT_FALSE(ok);
                EXPECT_EQ(Snapshot(connection), before);
            } else {
                EXPECT_TRUE(ok);
                EXPECT_TRUE(shown.Messages().empty());
                // Calls the row's getter through its member-function pointer.
                EXPECT_EQ((connection.*e.Get)(), static_cast<uint32_t>(expected));
            }
        }
    }
}

TEST_F(ConnectionEditForm, CancelAndEscapeChangeNothing) {
    SetUncommonSettings(Connection);
    const TConnectionSettings before = Snapshot(Connection);
    // Changes something on both pages, including a custom rate, a defaults button, flow control, a
    // line check box, the mode, a timeout and the priority.
    const auto editEverything = [](TDialogDriver& d) {
        d.Type("PortComboBox", "/dev/ttyOther");
        d.Key("BaudRateComboBox", Qt::Key_End);
        d.Type("CustomBaudRateEdit", "1200");
        d.Click("EchoCheckBox");
        d.Click("ASCIIDefaultsButton");
        d.Click("FlowNoneRadioButton");
        d.Click("DTREnabledCheckBox");
        d.ClickTab(1);
        d.Click("ServerRadioButton");
        d.Type("SendTimeoutEdit", "1");
        d.Click("PriorityIdleRadioButton");
    };
    // The three ways to close the dialog without OK: the Cancel button, the Escape key, and
    // closing the window.
    const std::vector<std::pair<const char*, std::function<void(TDialogDriver&)>>> ends = {
        {"Cancel", [](TDialogDriver& d) { d.Click("CancelButton"); }},
        {"Esc", [](TDialogDriver& d) { QTest::keyClick(&d.Dialog(), Qt::Key_Escape); }},
        {"close box", [](TDialogDriver& d) { d.Dialog().close(); }},
    };
    for (const auto& [how, end] : ends) {
        SCOPED_TRACE(how);
        bool closed = false;
        const bool ok = Edit([&, end = end](TDialogDriver& d) {
            editEverything(d);
            end(d);
            // Read inside the steps, while the dialog object still exists.
            closed = !d.Dialog().isVisible();
        });
        EXPECT_TRUE(closed);
        EXPECT_FALSE(ok);
        EXPECT_EQ(Snapshot(Connection), before);
    }
}

TEST_F(ConnectionEditForm, EnterConfirmsThroughTheDefaultButton) {
    const bool ok = Edit([](TDialogDriver& d) {
        d.Type("SilentIntervalEdit", "9");
        // Return in a line edit triggers the default button, so the dialog is confirmed with the
        // typed 9.
        d.Key("SilentIntervalEdit", Qt::Key_Return);
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(Connection.SilentInterval(), 9u);
}

TEST_F(ConnectionEditForm, TypedPortIsWrittenAsTypedEvenWhenItBeginsALongerListedName) {
    // A device that begins a listed name, and lines behind the network.
    for (const char* typed : {"/dev/ttyQV1", "socket://127.0.0.1:4001", "rfc2217://[::1]:2217"}) {
        const bool ok = Edit([typed](TDialogDriver& d) {
            // A listed name that the first typed text is a prefix of, so any completion or match
            // inside the combo must not replace what was typed.
            d.Find<QComboBox>("PortComboBox")->addItem("/dev/ttyQV10");
            // The window is made active and the combo focused, so typing reaches it as it would
            // from a user.
            QApplication::setActiveWindow(&d.Dialog());
            d.Find("PortComboBox")->setFocus();
            d.Type("PortComboBox", typed);
            d.Click("OKButton");
        });
        EXPECT_TRUE(ok) << typed;
        EXPECT_EQ(Connection.Port(), typed);
    }
}

// The list is the system's ports and the connection's own, sorted; Return confirms a typed
// name without adding it.
TEST_F(ConnectionEditForm, ListsTheSystemsPortsAndTheConnectionsOwnSorted) {
    std::vector<std::string> ports;
    // Fills ports with the names the system reports. The connection's own port is appended,
    // because the list must also contain it.
    EnumSerialPorts(ports);
    Connection.SetPort("/dev/ttyQuelvanOwn");
    ports.push_back(Connection.Port());
    const bool ok = Edit([&](TDialogDriver& d) {
        auto* combo = d.Find<QComboBox>("PortComboBox");
        const auto items = [combo] {
            QStringList list;
            for (int i = 0; i < combo->count(); ++i) list.append(combo->itemText(i));
            return list;
        };
        QStringList expected;
        for (const std::string& port : ports) expected.append(QString::fromStdString(port));
        // Sorted without regard to case, which is the order the combo is expected to use.
        expected.sort(Qt::CaseInsensitive);
        EXPECT_EQ(items(), expected);
        EXPECT_EQ(combo->currentText(), "/dev/ttyQuelvanOwn");
        d.Dialog().activateWindow();
        // Key clicks only reach the combo once the dialog is the active window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d.Dialog()));
        combo->setFocus();
        // Typing the same name and pressing Return three times must not insert it even once: the
        // list stays as before.
        for (int i = 0; i < 3; ++i) {
            d.Type("PortComboBox", "/dev/ttyQuelvanTyped");
            QTest::keyClick(combo, Qt::Key_Return);
        }
        EXPECT_EQ(items(), expected);
        EXPECT_EQ(combo->currentText(), "/dev/ttyQuelvanTyped");
        d.Click("OKButton");
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(Connection.Port(), "/dev/ttyQuelvanTyped");
}

// Tab walks the serial page down the left column, then down the right one.
TEST_F(ConnectionEditForm, TabOrderFollowsTheColumns) {
    Edit([](TDialogDriver& d) {
        const std::vector<std::string> expected = {
            "PortComboBox", "EchoCheckBox", "DataBitsRadioGroup", "ParitySchemeRadioGroup", "StopBitsRadioGroup",
            "TransmissionModeRadioGroup", "BaudRateComboBox", "CustomBaudRateEdit", "FlowControlRadioGroup",
            "EnabledLinesGroupBox", "SilentIntervalEdit"};
        std::vector<std::string> seen;
        QWidget* w = d.Find("PortComboBox");
        // Walks the focus chain from the port combo for at most 60 steps, stopping once as many
        // names have been seen as are expected.
        for (int i = 0; i < 60 && seen.size() < expected.size(); ++i, w = w->nextInFocusChain()) {
            // A radio button or a line check box stands for its group.
            QWidget* named = qobject_cast<QGroupBox*>(w->parentWidget()) ? w->parentWidget() : w;
            const std::string name = named->objectName().toStdString();
            // Consecutive repeats are dropped, because several buttons of one group all map to the
            // group's name.
            if (std::find(expected.begin(), expected.end(), name) != expected.end() &&
                (seen.empty() || seen.back() != name))
                seen.push_back(name);
        }
        EXPECT_EQ(seen, expected);
    });
}

// Each radio group is one Tab stop, entered at its checked button: the defaults (8 bits,
// Even, 1 stop bit, RTU) and a check moved by an arrow key or by the program alike.
TEST_F(ConnectionEditForm, TabEntersEachRadioGroupAtItsCheckedButton) {
    Edit([](TDialogDriver& d) {
        d.Dialog().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d.Dialog()));
        // Focuses Start, then presses Tab Count times, or Shift+Tab when Modifiers asks for it,
        // and records the name of each widget that receives focus.
        const auto tabsFrom = [&](const char* Start, Qt::KeyboardModifiers Modifiers, int Count) {
            d.Find(Start)->setFocus();
            std::vector<std::string> reached;
            for (int i = 0; i < Count; ++i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Modifiers);
                reached.push_back(QApplication::focusWidget()->objectName().toStdString());
            }
            return reached;
        };
        // From the echo box, each group takes one Tab stop at its checked default button, and the
        // next stop is the rate combo.
        EXPECT_EQ(tabsFrom("EchoCheckBox", Qt::NoModifier, 5),
                  (std::vector<std::string>{"DataBits8RadioButton", "ParityEvenRadioButton", "StopBits1RadioButton",
                                            "RTURadioButton", "BaudRateComboBox"}));
        // An arrow key moves the check and the stop with it; so does the program.
        d.Find("ParityEvenRadioButton")->setFocus();
        // Up from Even checks Odd, and the focused button moves with it.
        QTest::keyClick(d.Find("ParityEvenRadioButton"), Qt::Key_Up);
        EXPECT_TRUE(d.Checked("ParityOddRadioButton"));
        // A check set by the program rather than by a key.
        d.Find<QAbstractButton>("DataBits7RadioButton")->setChecked(true);
        // Backward from the rate combo, each group is entered at its current checked button,
        // whether that was moved by the arrow key or by the program.
        EXPECT_EQ(tabsFrom("BaudRateComboBox", Qt::ShiftModifier, 4),
                  (std::vector<std::string>{"RTURadioButton", "StopBits1RadioButton", "ParityOddRadioButton",
                                            "DataBits7RadioButton"}));
    });
}

// Alt+E reaches the first line the flow control leaves free.
TEST_F(ConnectionEditForm, TheLinesAcceleratorReachesTheFirstEnabledLine) {
    Edit([](TDialogDriver& d) {
        d.Dialog().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d.Dialog()));
        // DTR/DSR disables the DTR box, so Alt+E must reach RTS. The other two choices leave DTR
        // enabled, so Alt+E reaches DTR.
        for (const auto& [flow, line] : std::vector<std::pair<const char*, const char*>>{
                 {"FlowDtrDsrRadioButton", "RTSEnabledCheckBox"},
                 {"FlowNoneRadioButton", "DTREnabledCheckBox"},
                 {"FlowRtsCtsRadioButton", "DTREnabledCheckBox"}}) {
            d.Click(flow);
            // Sent to the dialog, not to a particular widget, just as a user pressing the
            // accelerator would.
            QTest::keyClick(&d.Dialog(), Qt::Key_E, Qt::AltModifier);
            EXPECT_TRUE(d.HasFocus(line)) << flow << ": " << QApplication::focusWidget()->objectName().toStdString();
        }
    });
}

TEST_F(ConnectionEditForm, LabelAcceleratorsFocusTheirControls) {
    Edit([](TDialogDriver& d) {
        // Each label's buddy is the control its accelerator focuses.
        EXPECT_EQ(d.Find<QLabel>("PortLabel")->buddy(), d.Find("PortComboBox"));
        EXPECT_EQ(d.Find<QLabel>("BaudRateLabel")->buddy(), d.Find("BaudRateComboBox"));
        EXPECT_EQ(d.Find<QLabel>("Label3")->buddy(), d.Find("SilentIntervalEdit"));
        // The five labels on the transaction page, each paired with its edit by the shared name.
        for (const char* what : {"RefetchDelay", "SendTimeout", "ReceiveTimeout", "MaxRetries", "TurnaroundDelay"}) {
            const std::string label = std::string(what) + "Label", edit = std::string(what) + "Edit";
            EXPECT_EQ(d.Find<QLabel>(label.c_str())->buddy(), d.Find(edit.c_str())) << what;
        }
    });
}

}  // namespace
}  // namespace quelvan::test
