/*
 * Sets up our side of an interop test: a client whose connection is opened at once with a long
 * receive time-out, and a server whose item map follows TItemLayout. The server constructor opens
 * its connection through a temporary probe client that sends one-coil reads until any reply comes
 * back. It then closes the probe so the peer can take that port. The frame logs are hooked up only
 * after that, so the probe's traffic never reaches Received or Sent.
 */
#include "interop/our_side.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "interop/item_layout.h"

namespace quelvan::interop {

namespace {

// Opens Server and returns once the server at Address answers a request sent from ClientPort,
// normally or with an exception; false when it never did.
bool OpenServerAndAwaitIt(TModbusConnection& Server, uint8_t Address, const std::string& ClientPort,
                          const TLineCase& Line, const TPump& Pump) {
    Server.Open();
    TModbusConnection probeLine;
    ApplyLine(probeLine, Line);
    probeLine.SetPort(ClientPort);
    // Long enough that a server which is listening has answered before the next attempt, so
    // no late reply is left on the line for the peer.
    probeLine.SetReceiveTimeout(1000);
    TModbusClient probe;
    probe.SetServerAddress(Address);
    probe.SetConnection(&probeLine);
    probeLine.Open();
    bool answered = false;
    // Up to 20 attempts; a Pump that returns false, meaning no event within 15 s, ends them early
    // with answered still false.
    for (int attempt = 0; attempt < 20 && !answered; ++attempt) {
        bool done = false;
        // The handler is set again on each attempt so that it refers to this attempt's done flag,
        // not a finished one.
        probe.OnCoilsRead = [&](TModbusClient&, const TTransactionInfo& Info, uint16_t, uint16_t,
                                const TBitValues&) {
            // An exception reply counts too: the probe only needs proof that the server is
            // listening.
            answered = Info.Reply == rkNormalReply || Info.Reply == rkExceptionReply;
            done = true;
        };
        probe.ReadCoils(0, 1);
        if (!Pump([&] { return done; }, 15000)) break;
    }
    // Closing frees ClientPort before the peer opens it.
    probeLine.Close();
    return answered;
}

}  // namespace

TOurClientSide::TOurClientSide(const std::string& Port, const TLineCase& Line, TPump P) : Pump(std::move(P)) {
    ApplyLine(Connection, Line);
    Connection.SetPort(Port);
    // 5000 ms against the probe's 1000, so that slow paced lines are not cut short.
    Connection.SetReceiveTimeout(5000);
    Client.SetConnection(&Connection);
    Connection.Open();
}

const test::TClientEvent& TOurClientSide::Await(uint32_t ID) {
    // A missing event fails the expectation but does not stop the test.
    EXPECT_TRUE(Pump([&] { return Log.Find(ID) != nullptr; }, 30000)) << "no event for transaction " << ID;
    static const test::TClientEvent none;
    const test::TClientEvent* e = Log.Find(ID);
    // The static default keeps the returned reference valid even when no event came.
    return e ? *e : none;
}

TOurServerSide::TOurServerSide(const std::string& ServerPort, const std::string& ClientPort,
                               const TLineCase& Line, const TPump& Pump) {
    using L = TItemLayout;
    ApplyLine(Connection, Line);
    Connection.SetConnectionMode(cmServer);
    Connection.SetPort(ServerPort);
    Server.SetConnection(&Connection);
    Items.Define(ikCoil, L::CoilStart, L::CoilCount);
    Items.Define(ikDiscreteInput, L::InputStart, L::InputCount);
    Items.Define(ikHoldingRegister, L::HoldingStart, L::HoldingCount);
    Items.Define(ikInputRegister, L::InputRegStart, L::InputRegCount);
    Items.Attach(Server);
    Ready = OpenServerAndAwaitIt(Connection, 1, ClientPort, Line, Pump);
    // Installed after the probe, so only the peer's frames are logged; empty frames are skipped.
    Connection.OnFrameReceive = [this](TModbusConnection&, const TFrameData& D) {
        if (!D.empty()) Received.push_back(D);
    };
    Connection.OnFrameSend = [this](TModbusConnection&, const TFrameData& D) {
        if (!D.empty()) Sent.push_back(D);
    };
}

void TOurServerSide::EnableFeatures(const TDeviceIdentification& Identification) {
    Server.SetFeatures(sfAll);
    Server.SetDeviceIdentification(Identification);
    // Clearing here drops the probe's requests from the counters.
    Server.ClearDiagnosticCounters();
    // The registers of Files that Count values from Record cover, or null.
    const auto records = [this](uint16_t File, uint16_t Record, size_t Count) -> uint16_t* {
        auto file = Files.find(File);
        // With a 100-register file, Record 98 and Count 3 gives 101 > 100, so it returns null: the
        // read is refused and the write gets iwsIllegalAddress.
        return file != Files.end() && Record + Count <= file->second.size() ? &file->second[Record] : nullptr;
    };
    Server.OnReadFileRecord = [records](TModbusServer&, uint16_t File, uint16_t Record, TRegValues& Values,
                                        bool& Allow) {
        const uint16_t* at = records(File, Record, Values.size());
        Allow = at != nullptr;
        if (Allow) Values.assign(at, at + Values.size());
    };
    Server.OnCanWriteFileRecord = [records](TModbusServer&, uint16_t File, uint16_t Record, const TRegValues& Values,
                                            TItemWriteStatus& Status) {
        Status = records(File, Record, Values.size()) ? iwsAllowWrite : iwsIllegalAddress;
    };
    Server.OnWriteFileRecord = [records](TModbusServer&, uint16_t File, uint16_t Record, const TRegValues& Values) {
        std::copy(Values.begin(), Values.end(), records(File, Record, Values.size()));
    };
}

}  // namespace quelvan::interop
