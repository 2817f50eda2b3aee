// The server's optional features on a real line: the library's own client against a server
// with every feature on, over a virtual null-modem. The line's counters count what the line
// heard (frames for other addresses, a frame with a bad checksum); listen-only mode holds
// until a restart; mask writes and file records reach the application.

#include <gtest/gtest.h>

#include <map>

#include "quelvan/file_record.h"
#include "support/connection_fixtures.h"
#include "support/mode_param.h"
#include "support/pump.h"

namespace quelvan {
namespace {

using test::PumpUntil;

class ServerFeatures : public ::testing::TestWithParam<TTransmissionMode> {
protected:
    ServerFeatures() : pair(GetParam()) {
        pair.Items.Define(ikHoldingRegister, 0, 10, 0x00F0);
        pair.Server.SetFeatures(sfAll);
        pair.Server.OnReadFileRecord = [this](TModbusServer&, uint16_t File, uint16_t Record, TRegValues& Values,
                                              bool& Allow) {
            for (size_t i = 0; i < Values.size(); ++i) Values[i] = files[{File, static_cast<uint16_t>(Record + i)}];
            Allow = true;
        };
        pair.Server.OnCanWriteFileRecord = [](TModbusServer&, uint16_t File, uint16_t, const TRegValues&,
                                              TItemWriteStatus& Status) {
            Status = File == 3 ? iwsAllowWrite : iwsIllegalAddress;
        };
        pair.Server.OnWriteFileRecord = [this](TModbusServer&, uint16_t File, uint16_t Record, const TRegValues& Values) {
            for (size_t i = 0; i < Values.size(); ++i) files[{File, static_cast<uint16_t>(Record + i)}] = Values[i];
        };
        pair.ClientConnection.SetReceiveTimeout(300);
        pair.ClientConnection.SetMaxRetries(1);
        pair.Open();
        pair.Server.ClearDiagnosticCounters();  // the pair's own probe of the line is not this test's
    }
    const test::TClientEvent& Await(uint32_t ID) {
        EXPECT_TRUE(PumpUntil([&] { return pair.Log.Find(ID) != nullptr; }));
        static test::TClientEvent none;
        return pair.Log.Find(ID) ? *pair.Log.Find(ID) : none;
    }
    uint16_t Diagnose(TDiagnosticAction Action, TReplyKind Expected = rkNormalReply) {
        const test::TClientEvent& e = Await(pair.Client.Diagnostics(Action));
        EXPECT_EQ(e.Info.Reply, Expected) << DiagnosticSubFunction(Action);
        return e.Result;
    }

    test::TModbusPair pair;
    std::map<std::pair<uint16_t, uint16_t>, uint16_t> files;
};

TEST_P(ServerFeatures, CountersCountWhatTheLineHeard) {
    Diagnose(daReturnQueryData);
    TModbusClient stranger;  // nobody answers address 9, but the line hears it
    stranger.SetServerAddress(9);
    stranger.SetConnection(&pair.ClientConnection);
    bool answered = false;
    stranger.OnHoldingRegistersRead = [&](TModbusClient&, const TTransactionInfo&, uint16_t, uint16_t,
                                          const TRegValues&) { answered = true; };
    stranger.ReadHoldingRegisters(0, 1);
    ASSERT_TRUE(PumpUntil([&] { return answered; }));
    EXPECT_EQ(Await(pair.Client.ReadHoldingRegisters(50, 1)).Info.Reply, rkExceptionReply);
    EXPECT_EQ(Diagnose(daReturnBusMessageCount), 4);       // the echo, address 9's read, the refused read, this
    EXPECT_EQ(Diagnose(daReturnServerMessageCount), 4);    // the echo, the refused read, the last, this
    EXPECT_EQ(Diagnose(daReturnBusExceptionErrorCount), 1);
    EXPECT_EQ(Diagnose(daReturnBusCommErrorCount), 0);
    const TServerDiagnosticCounters c = pair.Server.DiagnosticCounters();
    EXPECT_EQ(c.BusMessages, 7);
    EXPECT_EQ(c.ServerMessages, 6);  // address 9's read was not for it
    EXPECT_EQ(c.BusExceptionErrors, 1);
    Diagnose(daClearCountersAndDiagnosticRegister);
    EXPECT_EQ(Diagnose(daReturnServerMessageCount), 1);
}

TEST_P(ServerFeatures, ListenOnlyHoldsUntilARestart) {
    Diagnose(daForceListenOnlyMode, rkNoReply);
    EXPECT_TRUE(pair.Server.ListenOnly());
    EXPECT_EQ(Await(pair.Client.WriteSingleRegister(1, 0x1234)).Info.Reply, rkNoReply);
    Diagnose(daRestartCommsOption, rkNoReply);  // heard, carried out, not answered
    EXPECT_FALSE(pair.Server.ListenOnly());
    const test::TClientEvent& read = Await(pair.Client.ReadHoldingRegisters(1, 1));
    ASSERT_EQ(read.Info.Reply, rkNormalReply);
    EXPECT_EQ(read.Regs, TRegValues{0x00F0});  // the write in listen-only mode changed nothing
    EXPECT_EQ(Diagnose(daReturnServerNoReplyCount), 0);  // counted from the restart on
}

TEST_P(ServerFeatures, MaskWritesAndFileRecordsReachTheApplication) {
    EXPECT_EQ(Await(pair.Client.MaskWriteSingleRegister(2, 0x00F0, 0x0005)).Info.Reply, rkNormalReply);
    EXPECT_EQ(pair.Items.Value(ikHoldingRegister, 2), 0x00F5);  // (0xF0 AND 0xF0) OR (5 AND NOT 0xF0)
    TModbusFileRecordList write;
    write.Add(3, 100, 2).SetRegValues(1, 0xBEEF);
    EXPECT_EQ(Await(pair.Client.WriteFileRecord(write)).Info.Reply, rkNormalReply);
    EXPECT_EQ(files[std::make_pair(uint16_t{3}, uint16_t{101})], 0xBEEF);
    TModbusFileRecordList refused;
    refused.Add(4, 0, 1);
    const test::TClientEvent& e = Await(pair.Client.WriteFileRecord(refused));
    EXPECT_EQ(e.Info.Reply, rkExceptionReply);
    EXPECT_EQ(e.Info.ExceptionCode, ecIllegalDataAddress);
    TModbusFileRecordList read;
    read.Add(3, 100, 3);
    const test::TClientEvent& r = Await(pair.Client.ReadFileRecord(read));
    ASSERT_EQ(r.Info.Reply, rkNormalReply);
    ASSERT_EQ(r.Records.size(), 1u);
    EXPECT_EQ(r.Records[0].Values, (TRegValues{0, 0xBEEF, 0}));
}

INSTANTIATE_TEST_SUITE_P(Modes, ServerFeatures, ::testing::Values(tmRTU, tmASCII), test::ModeName);

}  // namespace
}  // namespace quelvan
