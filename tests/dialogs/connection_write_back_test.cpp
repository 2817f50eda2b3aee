// What confirming the settings dialog does to an open connection on a virtual null-modem:
// settings it applies while open are written in place; a setting it refuses while open closes
// it first and opens it again afterwards, also when the write-back fails half-way.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "connection_settings_snapshot.h"
#include "dialog_driver.h"
#include "platform/virtual_null_modem.h"
#include "quelvan/dialogs.h"
#include "quelvan/modbus_connection.h"
#include "support/connection_fixtures.h"
#include "support/pump.h"
#include "support/shown_exceptions.h"

namespace quelvan::test {
namespace {

using TSteps = std::function<void(TDialogDriver&)>;

// The open and close events of a connection, each with the port the connection had then, so
// that the order of closing, writing and opening shows. Stops listening when it goes, before
// the connection closes on its own destruction.
class TOpenCloseLog {
public:
    explicit TOpenCloseLog(TModbusConnection& C) : connection_(C) {
        // For each event name, makes a handler that appends that name followed by the sender's
        // port at the moment of the event. For example, a close on port A is logged as
        // "BeforeClose A".
        const auto note = [this](const char* What) {
            return [this, What](TModbusConnection& Sender) { events_.push_back(What + (" " + Sender.Port())); };
        };
        C.OnBeforeClose = note("BeforeClose");
        C.OnAfterClose = note("AfterClose");
        C.OnBeforeOpen = note("BeforeOpen");
        C.OnAfterOpen = note("AfterOpen");
    }
    // The handlers capture this, so all four are cleared before the log's storage goes.
    ~TOpenCloseLog() {
        connection_.OnBeforeClose = connection_.OnAfterClose = connection_.OnBeforeOpen = connection_.OnAfterOpen =
            nullptr;
    }
    // Copying is deleted because the installed handlers point at this object, not at a copy.
    TOpenCloseLog(const TOpenCloseLog&) = delete;
    TOpenCloseLog& operator=(const TOpenCloseLog&) = delete;
    const std::vector<std::string>& Events() const { return events_; }

private:
    TModbusConnection& connection_;
    std::vector<std::string> events_;
};

// A connection open on one end of a null-modem, its events logged from then on.
struct TOpenConnection {
    TOpenConnection() {
        Connection.SetPort(Modem.PortA());
        Connection.Open();
        // Emplaced only after Open, so the initial open is not logged and a test sees only the
        // events the dialog causes.
        Log.emplace(Connection);
    }
    bool Edit(const TSteps& Steps) {
        return WithDialog(Steps, [&] { return EditModbusConnection(Connection, "Settings"); });
    }
    // Members are destroyed in reverse order: Log first clears the handlers, then the connection
    // goes, and the modem goes last.
    platform::TVirtualNullModem Modem;
    TModbusConnection Connection;
    std::optional<TOpenCloseLog> Log;
};

// The four events of one close and reopen. For example, Reopened("A", "B") is BeforeClose A,
// AfterClose A, BeforeOpen B, AfterOpen B.
std::vector<std::string> Reopened(const std::string& From, const std::string& To) {
    return {"BeforeClose " + From, "AfterClose " + From, "BeforeOpen " + To, "AfterOpen " + To};
}

// What names the case in traces, Steps makes the change in the dialog, Reopens says whether one
// close and reopen is expected, and Written checks the value on the connection.
struct TChange {
    const char* What;
    TSteps Steps;
    bool Reopens;
    std::function<bool(const TModbusConnection&)> Written;
};

TEST(ConnectionWriteBack, OpenConnectionIsReopenedExactlyForTheSettingsItRefusesWhileOpen) {
    // Baud rate, line, timing and priority changes are expected with no events at all. Flow
    // control, either line, transmission mode and connection mode are each expected to close and
    // reopen the same port once.
    const std::vector<TChange> changes = {
        {"baud rate", [](TDialogDriver& d) { d.Key("BaudRateComboBox", Qt::Key_Home); }, false,
         [](const TModbusConnection& c) { return c.BaudRate() == br110; }},
        {"line and timing",
         [](TDialogDriver& d) {
             d.Click("StopBits2RadioButton");
             d.Type("SilentIntervalEdit", "9");
             d.ClickTab(1);
             d.Type("ReceiveTimeoutEdit", "250");
             d.Click("PriorityHigherRadioButton");
         },
         false,
         [](const TModbusConnection& c) {
             return c.StopBits() == sb2 && c.SilentInterval() == 9 && c.ReceiveTimeout() == 250 &&
                    c.ThreadPriority() == tpHigher;
         }},
        {"flow control", [](TDialogDriver& d) { d.Click("FlowRtsCtsRadioButton"); }, true,
         [](const TModbusConnection& c) { return c.FlowControl() == fcRtsCts; }},
        {"DTR enabling", [](TDialogDriver& d) { d.Click("DTREnabledCheckBox"); }, true,
         [](const TModbusConnection& c) { return !c.DTREnabled(); }},
        {"RTS enabling", [](TDialogDriver& d) { d.Click("RTSEnabledCheckBox"); }, true,
         [](const TModbusConnection& c) { return !c.RTSEnabled(); }},
        {"transmission mode", [](TDialogDriver& d) { d.Click("ASCIIRadioButton"); }, true,
         [](const TModbusConnection& c) { return c.TransmissionMode() == tmASCII; }},
        {"connection mode",
         [](TDialogDriver& d) {
             d.ClickTab(1);
             d.Click("ServerRadioButton");
         },
         true, [](const TModbusConnection& c) { return c.ConnectionMode() == cmServer; }},
    };
    for (const TChange& change : changes) {
        SCOPED_TRACE(change.What);
        // A new modem, connection and log for each change, so no events carry over from one case
        // to the next.
        TOpenConnection open;
        const bool ok = open.Edit([&](TDialogDriver& d) {
            change.Steps(d);
            d.Click("OKButton");
        });
        EXPECT_TRUE(ok);
        EXPECT_TRUE(change.Written(open.Connection));
        EXPECT_TRUE(open.Connection.Active());
        const std::string port = open.Modem.PortA();
        // Either exactly one close and reopen on the same port, or no events at all.
        EXPECT_EQ(open.Log->Events(), change.Reopens ? Reopened(port, port) : std::vector<std::string>{});
    }
}

TEST(ConnectionWriteBack, NewPortIsWrittenBetweenTheCloseAndTheOpen) {
    TOpenConnection open;
    platform::TVirtualNullModem& modem = open.Modem;
    TModbusConnection& connection = open.Connection;
    const TOpenCloseLog& log = *open.Log;
    const bool ok = WithDialog(
        [&](TDialogDriver& d) {
            d.Type("PortComboBox", modem.PortB());
            d.Click("OKButton");
        },
        [&] { return EditModbusConnection(connection, "Settings"); });
    EXPECT_TRUE(ok);
    EXPECT_TRUE(connection.Active());
    EXPECT_EQ(connection.Port(), modem.PortB());
    // The close events carry the old port and the open events carry the new one, which shows the
    // port was written between them.
    EXPECT_EQ(log.Events(), Reopened(modem.PortA(), modem.PortB()));
}

TEST(ConnectionWriteBack, PortThatCannotOpenRaisesAfterEverythingIsWritten) {
    TOpenConnection open;
    platform::TVirtualNullModem& modem = open.Modem;
    TModbusConnection& connection = open.Connection;
    const TOpenCloseLog& log = *open.Log;
    // Opening the missing port throws out of the dialog run, and the throw reaches the caller.
    EXPECT_ANY_THROW(WithDialog(
        [&](TDialogDriver& d) {
            d.Type("PortComboBox", "/dev/ttyQuelvanNotThere");
            d.ClickTab(1);
            d.Type("TurnaroundDelayEdit", "42");  // the last setting written
            d.Click("OKButton");
        },
        [&] { return EditModbusConnection(connection, "Settings"); }));
    // The form is destroyed even though the run ended with an exception.
    EXPECT_EQ(LiveSettingsForms(), 0);
    EXPECT_FALSE(connection.Active());
    EXPECT_EQ(connection.Port(), "/dev/ttyQuelvanNotThere");
    // The last setting was written, so writing finished before the reopen failed.
    EXPECT_EQ(connection.TurnaroundDelay(), 42u);
    // Three events, with no AfterOpen, because the open failed.
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"BeforeClose " + modem.PortA(), "AfterClose " + modem.PortA(),
                                                      "BeforeOpen /dev/ttyQuelvanNotThere"}));
}

// Opened from a server's handler, while the transaction thread waits for it, the connection
// cannot close until the handler returns: the mode setter then refuses the change. The
// settings before it stay written, the error reaches the caller, and the connection is
// open again once the handler has returned.
TEST(ConnectionWriteBack, SetterThatRaisesStillHasTheConnectionReopened) {
    TModbusPair pair;
    pair.Open();
    TModbusConnection& server = pair.ServerConnection;
    const std::string port = server.Port();
    TOpenCloseLog log(server);
    bool edited = false;
    std::string raised;
    // The command is accepted every time, but the dialog opens only for the first command, from
    // inside this handler.
    pair.Server.OnAcceptCommand = [&](TModbusServer&, uint8_t, bool& Accept) {
        Accept = true;
        if (edited) return;
        edited = true;
        try {
            WithDialog(
                [](TDialogDriver& d) {
                    d.Type("SilentIntervalEdit", "9");  // written before the mode
                    d.ClickTab(1);
                    d.Click("ClientRadioButton");
                    d.Type("SendTimeoutEdit", "77");  // written after it
                    d.Click("OKButton");
                },
                [&] { return EditModbusConnection(server, "Settings"); });
        } catch (const std::exception& E) {
            // Caught inside the handler, so the error is kept in raised and does not propagate out
            // of the handler.
            raised = E.what();
            EXPECT_EQ(LiveSettingsForms(), 0);
        }
    };
    pair.Client.ReadHoldingRegisters(0, 1);
    // Pumps events until all four open and close events arrive. They complete only after the
    // handler has returned.
    ASSERT_TRUE(PumpUntil([&] { return log.Events().size() == 4; }));
    EXPECT_EQ(raised, "Connection must NOT be active for the requested action to be performed");
    EXPECT_EQ(log.Events(), Reopened(port, port));
    EXPECT_TRUE(server.Active());
    EXPECT_EQ(server.ConnectionMode(), cmServer);
    EXPECT_EQ(server.SilentInterval(), 9u);
    // The send timeout keeps its value of 1000, which shows that writing stopped at the mode
    // setter.
    EXPECT_EQ(server.SendTimeout(), 1000u);
}

TEST(ConnectionWriteBack, DesignTimeConnectionIsNeverClosedOrOpened) {
    TModbusConnection connection;
    connection.SetDesigning(true);
    connection.Open();  // only the flag, at design time
    TOpenCloseLog log(connection);
    const bool ok = WithDialog(
        [](TDialogDriver& d) {
            d.Type("PortComboBox", "ttyUSB3");
            d.Click("ASCIIRadioButton");
            d.ClickTab(1);
            d.Click("ServerRadioButton");
            d.Click("OKButton");
        },
        [&] { return EditModbusConnection(connection, "Settings"); });
    EXPECT_TRUE(ok);
    EXPECT_TRUE(connection.Active());
    // No close or open events at all, even though the port and both modes changed, which are
    // changes that reopen an open connection at run time.
    EXPECT_TRUE(log.Events().empty());
    EXPECT_EQ(connection.Port(), "ttyUSB3");
    EXPECT_EQ(connection.TransmissionMode(), tmASCII);
    EXPECT_EQ(connection.ConnectionMode(), cmServer);
}

TEST(ConnectionWriteBack, CancelLeavesAnOpenConnectionAlone) {
    TOpenConnection open;
    platform::TVirtualNullModem& modem = open.Modem;
    TModbusConnection& connection = open.Connection;
    const TOpenCloseLog& log = *open.Log;
    const TConnectionSettings before = Snapshot(connection);
    const bool ok = WithDialog(
        [&](TDialogDriver& d) {
            d.Type("PortComboBox", modem.PortB());
            d.Click("ASCIIRadioButton");
            d.Click("CancelButton");
        },
        [&] { return EditModbusConnection(connection, "Settings"); });
    EXPECT_FALSE(ok);
    // No setting was written, including the port and mode that were changed before Cancel.
    EXPECT_EQ(Snapshot(connection), before);
    // No events: the open connection was neither closed nor reopened.
    EXPECT_TRUE(log.Events().empty());
}

}  // namespace
}  // namespace quelvan::test
