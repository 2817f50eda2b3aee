// The connection component: defaults, property rules, open/close with their events, loading
// from a form, transaction IDs and the pending queue.

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

#include "quelvan/platform/application.h"
#include "quelvan/platform/form_stream.h"
#include "quelvan/errors.h"
#include "quelvan/modbus_client.h"
#include "quelvan/modbus_connection.h"
#include "quelvan/connection_internals.h"
#include "support/connection_fixtures.h"
#include "support/nested_cause.h"
#include "support/pump.h"
#include "support/shown_exceptions.h"

namespace quelvan {
namespace {

using test::UseFakeLine;

// Every property's value on a fresh connection. These are also the values a form omits.
TEST(ConnectionTest, NewConnectionHasTheDocumentedDefaults) {
    TModbusConnection c;
    EXPECT_FALSE(c.Active());
    EXPECT_EQ(c.BaudRate(), br19200);
    EXPECT_EQ(c.CustomBaudRate(), 19200u);
    EXPECT_EQ(c.DataBits(), db8);
    EXPECT_EQ(c.Parity(), psEven);
    EXPECT_EQ(c.StopBits(), sb1);
    EXPECT_EQ(c.FlowControl(), fcNone);
    EXPECT_TRUE(c.DTREnabled());
    EXPECT_TRUE(c.RTSEnabled());
    EXPECT_EQ(c.Port(), "COM1");
    EXPECT_EQ(c.MaxRetries(), 1u);
    EXPECT_EQ(c.ReceiveTimeout(), 1000u);
    EXPECT_EQ(c.SendTimeout(), 1000u);
    EXPECT_EQ(c.TurnaroundDelay(), 100u);
    EXPECT_EQ(c.RefetchDelay(), 0u);
    EXPECT_EQ(c.SilentInterval(), 4u);
    EXPECT_EQ(c.ThreadPriority(), tpNormal);
    EXPECT_EQ(c.TransmissionMode(), tmRTU);
    EXPECT_EQ(c.ConnectionMode(), cmClient);
    EXPECT_FALSE(c.EchoQueryBeforeReply());
    // 256 is the frame limit for the default RTU mode.
    EXPECT_EQ(detail::Internals(c).MaxFrameSize(), 256);
    EXPECT_EQ(c.GetPendingTransactionCount(), 0);
}

// Setting a custom rate also switches BaudRate to brCustom. A refused MaxRetries value leaves the
// previous 3 in place.
TEST(ConnectionTest, CustomBaudRateSelectsCustomAndMaxRetriesRefusesZero) {
    TModbusConnection c;
    c.SetCustomBaudRate(9600);
    EXPECT_EQ(c.BaudRate(), brCustom);
    c.SetMaxRetries(3);
    try {
        c.SetMaxRetries(0);
        FAIL() << "MaxRetries 0 accepted";
    } catch (const EQuelvanError& e) {
        EXPECT_EQ(e.Message(), "Value must be between 1 and 4294967295");
    }
    EXPECT_EQ(c.MaxRetries(), 3u);
}

// Settings that change framing or wiring are refused while open; the current value is
// accepted; the others apply at once.
TEST(ConnectionTest, WhileOpenFramingSettingsAreRefusedAndTheOthersApply) {
    TModbusConnection c;
    // UseFakeLine swaps in a fake device and returns a handle that records each open and each line
    // configuration applied.
    auto line = UseFakeLine(c);
    c.Open();
    ASSERT_TRUE(c.Active());
    // The text every refused change must carry.
    const std::string refused = "Connection must NOT be active for the requested action to be performed";
    struct Case {
        const char* Name;
        std::function<void()> Change;
    } cases[] = {
        {"Port", [&] { c.SetPort("/dev/other"); }},
        {"ConnectionMode", [&] { c.SetConnectionMode(cmServer); }},
        {"TransmissionMode", [&] { c.SetTransmissionMode(tmASCII); }},
        {"FlowControl", [&] { c.SetFlowControl(fcRtsCts); }},
        {"DTREnabled", [&] { c.SetDTREnabled(false); }},
        {"RTSEnabled", [&] { c.SetRTSEnabled(false); }},
    };
    // ADD_FAILURE is non-fatal, so every setting is tried even when one is wrongly accepted.
    for (const Case& k : cases) {
        try {
            k.Change();
            ADD_FAILURE() << k.Name << " changed while open";
        } catch (const EQuelvanError& e) {
            EXPECT_EQ(e.Message(), refused) << k.Name;
        }
    }
    // The refused changes left the port and the mode untouched.
    EXPECT_EQ(c.Port(), "/dev/fake");
    EXPECT_EQ(c.TransmissionMode(), tmRTU);
    // Setting the value already in force counts as no change, so it is not refused while open.
    EXPECT_NO_THROW(c.SetPort("/dev/fake"));  // the current value
    EXPECT_NO_THROW(c.SetTransmissionMode(tmRTU));

    // Line settings are re-applied to the open port without closing it.
    const size_t configured = line->Configurations().size();
    // Each line setting changed while open adds exactly one configuration to the device. Opens
    // stays at 1, proving the port is not reopened.
    c.SetBaudRate(br1200);
    EXPECT_EQ(line->Configurations().size(), configured + 1);
    EXPECT_EQ(line->Configurations().back().BaudRate, 1200u);
    EXPECT_EQ(detail::Internals(c).SilentIntervalMs(), 34u);  // 11 bits x 4 chars at 1200 baud
    c.SetParity(psNone);
    c.SetStopBits(sb2);
    // The newest configuration reflects the last change.
    EXPECT_EQ(line->Configurations().back().StopBits, 2);
    EXPECT_EQ(line->Opens(), 1u);
    EXPECT_TRUE(c.Active());
    c.Close();
    EXPECT_FALSE(line->IsOpen());
}

// The end-of-frame gap: character times at the baud rate in RTU, milliseconds in ASCII,
// never below 20 ms.
TEST(ConnectionTest, SilentIntervalFollowsTheLineSettings) {
    // Mode and line settings in, expected gap out. The last row shows the result is rounded up:
    // 5e12/9600 is 520833333.3, expected as 520833334.
    struct Case {
        TTransmissionMode Mode;
        TBaudRate Baud;
        TParityScheme Parity;
        TStopBits Stop;
        uint32_t Interval;
        uint32_t ExpectedMs;
    } cases[] = {
        {tmRTU, br19200, psEven, sb1, 4, 20},  {tmRTU, br1200, psEven, sb1, 4, 34},
        {tmRTU, br9600, psNone, sb1, 4, 20},   {tmRTU, br300, psNone, sb2, 4, 134},
        {tmASCII, br19200, psEven, sb1, 4, 20}, {tmASCII, br19200, psEven, sb1, 500, 500},
        // A huge interval must not wrap around to a tiny gap (10 bits x 5e11 / 9600).
        {tmRTU, br9600, psEven, sb1, 500000000, 520833334u},
    };
    // A new connection per row, so no setting carries over from the row before.
    for (const Case& k : cases) {
        TModbusConnection c;
        UseFakeLine(c);
        c.SetTransmissionMode(k.Mode);
        c.SetBaudRate(k.Baud);
        c.SetParity(k.Parity);
        c.SetStopBits(k.Stop);
        c.SetSilentInterval(k.Interval);
        c.Open();
        // The gap is read only after Open, once the line settings are in force.
        EXPECT_EQ(detail::Internals(c).SilentIntervalMs(), k.ExpectedMs) << k.Baud << " " << k.Interval;
        c.Close();
    }
}

// The device settings each property combination produces, seen through the fake device.
TEST(ConnectionTest, LineSettingsReachTheDevice) {
    using platform::TFlowMode;
    using platform::TParityMode;
    // The rows show a hardware flow mode takes over its own control line. With RtsToggle or RtsCts
    // the device gets RtsOn false even though RTSEnabled is true, and with DtrDsr it gets DtrOn
    // false.
    struct Case {
        TFlowControl Flow;
        bool Dtr, Rts;
        TFlowMode ExpectFlow;
        bool ExpectDtr, ExpectRts;
    } cases[] = {
        {fcNone, true, true, TFlowMode::None, true, true},
        {fcNone, false, false, TFlowMode::None, false, false},
        {fcRtsToggle, true, true, TFlowMode::RtsToggle, true, false},
        {fcRtsCts, true, true, TFlowMode::RtsCts, true, false},
        {fcDtrDsr, true, true, TFlowMode::DtrDsr, false, true},
    };
    for (const Case& k : cases) {
        TModbusConnection c;
        auto line = UseFakeLine(c);
        c.SetFlowControl(k.Flow);
        c.SetDTREnabled(k.Dtr);
        c.SetRTSEnabled(k.Rts);
        // The settings that have nothing to do with flow control are the same in every row and
        // must reach the device unchanged.
        c.SetDataBits(db7);
        c.SetParity(psOdd);
        c.SetStopBits(sb2);
        c.SetCustomBaudRate(12345);
        c.Open();
        // The last configuration recorded is the one Open applied.
        const platform::TLineSettings s = line->Configurations().back();
        EXPECT_EQ(s.Flow, k.ExpectFlow);
        EXPECT_EQ(s.DtrOn, k.ExpectDtr);
        EXPECT_EQ(s.RtsOn, k.ExpectRts);
        EXPECT_EQ(s.BaudRate, 12345u);
        EXPECT_EQ(s.DataBits, 7);
        EXPECT_EQ(s.Parity, TParityMode::Odd);
        // With odd parity the device is also told to check incoming parity.
        EXPECT_TRUE(s.ParityCheck);
        EXPECT_EQ(s.StopBits, 2);
        c.Close();
    }
}

// Records each event with the Active value seen inside the handler. After* handlers still see the
// old value: AfterOpen:0, AfterClose:1.
struct EventTrace {
    std::vector<std::string> Calls;
    void Attach(TModbusConnection& c) {
        c.OnBeforeOpen = [this](TModbusConnection& s) { Calls.push_back(std::string("BeforeOpen:") + (s.Active() ? "1" : "0")); };
        c.OnAfterOpen = [this](TModbusConnection& s) { Calls.push_back(std::string("AfterOpen:") + (s.Active() ? "1" : "0")); };
        c.OnBeforeClose = [this](TModbusConnection& s) { Calls.push_back(std::string("BeforeClose:") + (s.Active() ? "1" : "0")); };
        c.OnAfterClose = [this](TModbusConnection& s) { Calls.push_back(std::string("AfterClose:") + (s.Active() ? "1" : "0")); };
    }
};

TEST(ConnectionTest, OpenAndCloseFireTheirEventsInOrder) {
    TModbusConnection c;
    auto line = UseFakeLine(c);
    EventTrace trace;
    trace.Attach(c);
    c.Open();
    // An Open on a port that is already open fires no events, so the trace holds just one
    // BeforeOpen.
    c.Open();  // already open: nothing happens
    c.Close();
    EXPECT_EQ(trace.Calls, (std::vector<std::string>{"BeforeOpen:0", "AfterOpen:0", "BeforeClose:1", "AfterClose:1"}));
    EXPECT_FALSE(c.Active());
}

TEST(ConnectionTest, OpeningAMissingPortFiresOnlyBeforeOpen) {
#ifdef _WIN32
    // A port name that does not exist on the test machine, so the open fails at the system level.
    const std::string missing = "COM219";  // "File not found", code 2 as on Linux
#else
    const std::string missing = "/dev/quelvan-no-such-port";
#endif
    TModbusConnection c;
    c.SetPort(missing);
    EventTrace trace;
    trace.Attach(c);
    try {
        c.Open();
        FAIL() << "opened a missing port";
    } catch (const EQuelvanError& e) {
        EXPECT_EQ(e.Message(), "Could not open serial port");
        // The system's reason travels with it.
        test::ExpectNestedOSError(e, ENOENT, missing);
    }
    // The failure comes after BeforeOpen, so AfterOpen never fires and the connection stays
    // inactive.
    EXPECT_EQ(trace.Calls, std::vector<std::string>{"BeforeOpen:0"});
    EXPECT_FALSE(c.Active());
}

TEST(ConnectionTest, RefusedLineSettingsCloseThePortAgain) {
    TModbusConnection c;
    auto line = UseFakeLine(c);
    // Makes the device's Configure operation fail with EINVAL, so Open reaches the port but fails
    // while applying the line settings.
    line->FailCall(platform::TFakeOp::Configure, 1, EINVAL);
    try {
        c.Open();
        FAIL();
    } catch (const EQuelvanError& e) {
        EXPECT_EQ(e.Message(), "Failed to update device control block");
    }
    EXPECT_FALSE(c.Active());
    // The port opened before the failure is closed again, not left dangling.
    EXPECT_FALSE(line->IsOpen());
    // Only the armed failure happens, so the next Open configures and succeeds.
    c.Open();  // and the next attempt works
    EXPECT_TRUE(c.Active());
}

// Handler errors reach the caller, and Active always tells whether the port is open.
TEST(ConnectionTest, HandlerErrorsPropagateAndActiveMatchesThePort) {
    TModbusConnection c;
    auto line = UseFakeLine(c);
    // A throwing BeforeOpen stops the open before the port is touched.
    c.OnBeforeOpen = [](TModbusConnection&) { throw EQuelvanError("before open"); };
    EXPECT_THROW(c.Open(), EQuelvanError);
    EXPECT_FALSE(c.Active());
    EXPECT_FALSE(line->IsOpen());

    c.OnBeforeOpen = nullptr;
    // A throwing AfterOpen still leaves the port open and Active true.
    c.OnAfterOpen = [](TModbusConnection&) { throw EQuelvanError("after open"); };
    EXPECT_THROW(c.Open(), EQuelvanError);
    EXPECT_TRUE(c.Active());
    EXPECT_TRUE(line->IsOpen());

    // A throwing BeforeClose keeps the port open. A throwing AfterClose comes after the port has
    // closed.
    c.OnBeforeClose = [](TModbusConnection&) { throw EQuelvanError("before close"); };
    EXPECT_THROW(c.Close(), EQuelvanError);
    EXPECT_TRUE(c.Active());
    c.OnBeforeClose = nullptr;
    c.OnAfterClose = [](TModbusConnection&) { throw EQuelvanError("after close"); };
    EXPECT_THROW(c.Close(), EQuelvanError);
    EXPECT_FALSE(c.Active());
    EXPECT_FALSE(line->IsOpen());
}

TEST(ConnectionTest, DesignTimeInstancesOnlyToggleTheFlag) {
    TModbusConnection c;
    auto line = UseFakeLine(c);
    EventTrace trace;
    trace.Attach(c);
    // In design mode, Open and Close only flip Active: the device is never opened and no event
    // fires.
    c.SetDesigning(true);
    c.Open();
    EXPECT_TRUE(c.Active());
    EXPECT_EQ(line->Opens(), 0u);
    EXPECT_TRUE(trace.Calls.empty());
    // Property rules apply only to a live port, so a designing connection accepts a new port even
    // while Active.
    EXPECT_NO_THROW(c.SetPort("/dev/other"));  // not live, so not refused
    c.Close();
    EXPECT_FALSE(c.Active());
}

TEST(ConnectionTest, TransactionIdsCountOnAcrossReopening) {
    TModbusConnection c;
    UseFakeLine(c);
    // IDs start at 0 and rise by one per call, even before any open.
    EXPECT_EQ(detail::Internals(c).NextTransactionID(), 0u);
    EXPECT_EQ(detail::Internals(c).NextTransactionID(), 1u);
    c.Open();
    c.Close();
    c.Open();
    // Close and reopen do not reset the counter, so the next ID is 2.
    EXPECT_EQ(detail::Internals(c).NextTransactionID(), 2u);
}

TEST(ConnectionTest, PendingTransactionsAreCountedAndDiscardedByAddress) {
    // In server mode nothing services the queue, so queued transactions stay countable.
    TModbusConnection c;
    UseFakeLine(c);
    c.SetConnectionMode(cmServer);
    // sameAsA keeps the default server address, like a. b is moved to address 2.
    TModbusClient a, b, sameAsA;
    for (TModbusClient* k : {&a, &b, &sameAsA}) k->SetConnection(&c);
    b.SetServerAddress(2);
    // A closed connection reports an empty queue.
    EXPECT_EQ(c.GetPendingTransactionCount(), 0);  // closed
    c.Open();
    a.ReadCoils(0, 1);
    a.ReadCoils(0, 1);
    b.ReadCoils(0, 1);
    EXPECT_EQ(c.GetPendingTransactionCount(), 3);
    EXPECT_EQ(c.GetPendingTransactionCount(&a), 2);
    // sameAsA queued nothing yet counts a's two transactions, so counting goes by server address,
    // not by client object.
    EXPECT_EQ(c.GetPendingTransactionCount(&sameAsA), 2);
    EXPECT_EQ(c.GetPendingTransactionCount(&b), 1);
    c.DiscardPendingTransactions();  // server mode: nothing happens
    EXPECT_EQ(c.GetPendingTransactionCount(), 3);
    c.Close();
    // Closing empties the queue.
    EXPECT_EQ(c.GetPendingTransactionCount(), 0);
}

TEST(ConnectionTest, QueueingNeedsAnActiveConnection) {
    TModbusConnection c;
    try {
        // The connection was never opened, so queueing a broadcast must throw rather than wait.
        c.BroadcastWriteSingleCoil(1, true);
        FAIL();
    } catch (const EQuelvanError& e) {
        EXPECT_EQ(e.Message(), "Connection MUST be active for the requested action to be performed");
    }
}

// A form stores only what differs from the defaults, Port only when it is not "COM1", and
// opens a connection stored as active after the whole form has been read.
TEST(ConnectionTest, FormRoundTripStoresNonDefaultsAndOpensWhenLoaded) {
    platform::TComponent form(nullptr);
    // The form owns both components, so it frees them when it is destroyed.
    auto* c = new TModbusConnection(&form);
    c->SetName("ModbusConnection1");
    c->SetBaudRate(br9600);
    c->SetPort("/dev/ttyUSB0");
    c->SetTransmissionMode(tmASCII);
    c->SetMaxRetries(3);
    auto* client = new TModbusClient(&form);
    client->SetName("ModbusClient1");
    client->SetConnection(c);
    client->SetServerAddress(17);
    std::ostringstream out;
    platform::WriteForm(out, form);
    const std::string text = out.str();
    EXPECT_NE(text.find("BaudRate = br9600"), std::string::npos) << text;
    EXPECT_NE(text.find("Port = '/dev/ttyUSB0'"), std::string::npos) << text;
    EXPECT_NE(text.find("Connection = ModbusConnection1"), std::string::npos) << text;
    EXPECT_NE(text.find("ServerAddress = 17"), std::string::npos) << text;
    // Parity and ReceiveTimeout keep their defaults, so they must not appear in the stored text.
    EXPECT_EQ(text.find("Parity"), std::string::npos) << text;
    EXPECT_EQ(text.find("ReceiveTimeout"), std::string::npos) << text;

    TModbusConnection plain;
    plain.SetName("Plain");
    std::ostringstream plainOut;
    platform::TComponent holder(nullptr);
    // A connection left at the default port: "Port" must be absent from its stored text.
    auto* p = new TModbusConnection(&holder);
    p->SetName("ModbusConnection1");
    platform::WriteForm(plainOut, holder);
    EXPECT_EQ(plainOut.str().find("Port"), std::string::npos);

    // Read back into a new form, with Active stored: the port opens when loading ends; the
    // missing port's error goes to the exception display and loading goes on.
    std::string stored = text;
    // Puts Active into the connection's stored block, at the same indentation as its other
    // properties.
    stored.insert(stored.find("BaudRate"), "Active = True\n    ");
    // Collects the messages sent to the exception display while it is alive, in place of showing
    // them.
    test::TShownExceptions shown;
    platform::TComponent loaded(nullptr);
    std::istringstream in(stored);
    // An empty handler table, since the stored form sets no event handlers.
    platform::ReadForm(in, loaded, platform::THandlerTable{});
    // The components come back in stored order: the connection first, then the client.
    ASSERT_EQ(loaded.ComponentCount(), 2);
    auto* lc = dynamic_cast<TModbusConnection*>(loaded.Components(0));
    auto* lk = dynamic_cast<TModbusClient*>(loaded.Components(1));
    ASSERT_TRUE(lc && lk);
    EXPECT_EQ(lc->BaudRate(), br9600);
    EXPECT_EQ(lc->TransmissionMode(), tmASCII);
    EXPECT_EQ(lc->MaxRetries(), 3u);
    // The client's Connection, stored by name, resolves to the loaded connection object.
    EXPECT_EQ(lk->Connection(), lc);
    EXPECT_EQ(lk->ServerAddress(), 17);
    // The open attempted once loading ended failed, so the connection stays inactive, and its
    // error was shown exactly once instead of being thrown from ReadForm.
    EXPECT_FALSE(lc->Active());
    EXPECT_EQ(shown.Messages(), std::vector<std::string>{"Could not open serial port"});
}

TEST(ConnectionTest, ABoundClientForgetsADestroyedConnection) {
    TModbusClient client;
    {
        TModbusConnection c;
        client.SetConnection(&c);
        // The client keeps its default server address, and FindClient(1) finds it through the
        // connection.
        EXPECT_EQ(detail::Internals(c).FindClient(1), &client);
    }
    // Destroying a connection clears the Connection of every client bound to it, so the client
    // holds no dangling pointer.
    EXPECT_EQ(client.Connection(), nullptr);
}

}  // namespace
}  // namespace quelvan
