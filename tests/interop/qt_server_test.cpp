// Our client against Qt's QModbusRtuSerialServer, over the virtual null-modem.

#include <gtest/gtest.h>

#include "interop/qt_peer.h"
#include "interop/server_checks.h"

namespace quelvan::interop {
namespace {

// Our client on side A, Qt's server (address 1) on side B.
struct TOurClientAndQtServer {
    explicit TOurClientAndQtServer(const TLineCase& Line)
        : Modem(Line), Peer(Modem.PortB(), Line), Our(Modem.PortA(), Line, QtPump) {}
    TPacedModem Modem;
    TQtServer Peer;
    TOurClientSide Our;
};

class QtServer : public ::testing::Test, public TOurClientAndQtServer {
protected:
    QtServer() : TOurClientAndQtServer(DefaultLine) {}
    void SetUp() override { ASSERT_TRUE(Peer.Connected()) << Peer.Server().errorString().toStdString(); }
};

TEST_F(QtServer, EveryCommandBothSidesSupportRoundTrips) { ExpectEveryCommandRoundTrips(Our, Peer); }

TEST_F(QtServer, LargestCountsOfTheProtocolPass) { ExpectLargestCountsPass(Our, Peer); }

TEST_F(QtServer, BitCountsBeyondTheProtocolLimitsAreRefusedWithCode03) {
    ExpectBitCountsBeyondTheProtocolRefused(Our, Peer);
}

TEST_F(QtServer, ItemsOutsideItsTablesAreRefusedWithCode02) { ExpectItemsOutsideTheTablesRefused(Our, Peer); }

// Checks of Qt's server alone, run under both timings (see QtServerFast).
void ExpectFileRecordsRefused(TOurClientSide& Our, IPeerServer&, platform::TVirtualNullModem&) {
    TModbusFileRecordList records;
    records.Add(1, 0, 2);
    for (uint32_t id : {Our.Client.ReadFileRecord(records), Our.Client.WriteFileRecord(records)}) {
        EXPECT_EQ(Our.Await(id).Info.Reply, rkExceptionReply) << Our.Await(id).Kind;
        EXPECT_EQ(Our.Await(id).Info.ExceptionCode, 1) << Our.Await(id).Kind;
    }
}

// Qt's server answers the diagnostics our client sends: echoes where the reply echoes, and its
// counters where it carries a result, which our client reports as Result.
void ExpectDiagnosticsAnswered(TOurClientSide& Our, IPeerServer&, platform::TVirtualNullModem&) {
    for (TDiagnosticAction a : {daReturnQueryData, daClearCountersAndDiagnosticRegister, daClearOverrunCounterAndFlag,
                                daReturnDiagnosticRegister, daReturnBusMessageCount, daReturnBusCommErrorCount,
                                daReturnBusExceptionErrorCount, daReturnServerMessageCount,
                                daReturnServerNoReplyCount, daReturnServerNegativeAcknowledgeCount,
                                daReturnServerBusyCount, daReturnBusCharacterOverrunCount}) {
        const test::TClientEvent& e = Our.Await(Our.Client.Diagnostics(a));
        EXPECT_EQ(e.Info.Reply, rkNormalReply) << "action " << static_cast<int>(a);
        EXPECT_EQ(e.Action, a);
    }
    // Each message the server processes counts, the diagnostics request itself included.
    const uint16_t before = Our.Await(Our.Client.Diagnostics(daReturnServerMessageCount)).Result;
    Our.Await(Our.Client.ReadHoldingRegisters(0, 1));
    EXPECT_EQ(Our.Await(Our.Client.Diagnostics(daReturnServerMessageCount)).Result, before + 2);
    const uint16_t exceptions = Our.Await(Our.Client.Diagnostics(daReturnBusExceptionErrorCount)).Result;
    EXPECT_EQ(Our.Await(Our.Client.ReadHoldingRegisters(199, 2)).Info.ExceptionCode, 2);
    EXPECT_EQ(Our.Await(Our.Client.Diagnostics(daReturnBusExceptionErrorCount)).Result, exceptions + 1);
}

const TClientCheck QtServerChecks[] = {
    {"FileRecordsAreRefusedWithCode01", ExpectFileRecordsRefused},
    {"DiagnosticsAreAnsweredAndResultsReported", ExpectDiagnosticsAnswered},
};

TEST_F(QtServer, FileRecordsAreRefusedWithCode01) { ExpectFileRecordsRefused(Our, Peer, Modem); }

TEST_F(QtServer, DiagnosticsAreAnsweredAndResultsReported) { ExpectDiagnosticsAnswered(Our, Peer, Modem); }

// Force Listen Only Mode is never answered, and the server then answers nothing until Restart
// Communications Option brings it back. The protocol says the restart itself is not answered
// in listen-only mode; Qt 6.4 answers it (it leaves listen-only mode before deciding whether
// to reply), so either outcome passes and the read after it must be answered. Our client sees
// a missing reply as rkNoReply after its receive time-out, as for a silent server.
TEST_F(QtServer, ListenOnlyModeUntilRestart) {
    Our.Connection.SetReceiveTimeout(500);
    EXPECT_EQ(Our.Await(Our.Client.Diagnostics(daForceListenOnlyMode)).Info.Reply, rkNoReply);
    EXPECT_EQ(Our.Await(Our.Client.ReadHoldingRegisters(0, 1)).Info.Reply, rkNoReply);
    // Unanswered too. (Qt 6.4 applies it all the same, where the protocol takes no action in
    // listen-only mode; nothing here depends on which.)
    EXPECT_EQ(Our.Await(Our.Client.WriteSingleRegister(1, 0x77)).Info.Reply, rkNoReply);
    const TReplyKind restart = Our.Await(Our.Client.Diagnostics(daRestartCommsOption)).Info.Reply;
    EXPECT_TRUE(restart == rkNoReply || restart == rkNormalReply) << static_cast<int>(restart);
    Our.Connection.SetReceiveTimeout(5000);
    EXPECT_EQ(Our.Await(Our.Client.ReadHoldingRegisters(0, 1)).Info.Reply, rkNormalReply);
    EXPECT_EQ(Our.Await(Our.Client.Diagnostics(daRestartCommsOptionAndClearEventLog)).Info.Reply, rkNormalReply);
    EXPECT_EQ(Our.Await(Our.Client.ReadHoldingRegisters(0, 1)).Info.Reply, rkNormalReply);
}

// Qt's server processes a broadcast and never answers it.
TEST_F(QtServer, BroadcastWritesAreAppliedAndNeverAnswered) { ExpectBroadcastWritesAppliedAndUnanswered(Our, Peer, Modem); }

// The shared checks again with our client in fast mode, where a reply ends on its expected
// length: each command's length as this peer builds it.
class QtServerFast : public ::testing::TestWithParam<TClientCheck>, public TOurClientAndQtServer {
protected:
    QtServerFast() : TOurClientAndQtServer(Fast(DefaultLine)) {}
    void SetUp() override { ASSERT_TRUE(Peer.Connected()) << Peer.Server().errorString().toStdString(); }
};

TEST_P(QtServerFast, Check) { GetParam().Run(Our, Peer, Modem); }

INSTANTIATE_TEST_SUITE_P(FastMode, QtServerFast, ::testing::ValuesIn(ClientChecks, ClientChecks + ClientCheckCount), CheckName);
INSTANTIATE_TEST_SUITE_P(FastModeQt, QtServerFast, ::testing::ValuesIn(QtServerChecks), CheckName);

class QtServerLine : public ::testing::TestWithParam<TLineCase>, public TOurClientAndQtServer {
protected:
    QtServerLine() : TOurClientAndQtServer(GetParam()) {}
    void SetUp() override { ASSERT_TRUE(Peer.Connected()) << Peer.Server().errorString().toStdString(); }
};

TEST_P(QtServerLine, ReadsAndWritesUnderTheLineSettings) { ExpectLineExchange(Our, Peer); }

INSTANTIATE_TEST_SUITE_P(Lines, QtServerLine, ::testing::ValuesIn(LineCases, LineCases + LineCaseCount), LineName);
// Our side in fast mode under the same settings, paced and unpaced.
INSTANTIATE_TEST_SUITE_P(FastLines, QtServerLine, ::testing::ValuesIn(FastLineCases()), LineName);

}  // namespace
}  // namespace quelvan::interop
