// Frames the receiving side discards: each reason counted and reported, in client and server
// mode, RTU and ASCII (scripted line); on a real line, a clean exchange counts nothing and an
// open starts from zero.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/connection_fixtures.h"
#include "support/frames.h"
#include "support/mode_param.h"
#include "support/pump.h"

namespace quelvan {
namespace {

using test::Bytes;
using test::PumpUntil;

struct TDrop {
    TFrameDropReason Reason;
    TFrameData Data;
};

// Records what OnFrameDrop delivers.
void RecordDrops(TModbusConnection& C, std::vector<TDrop>& Drops) {
    C.OnFrameDrop = [&Drops](TModbusConnection&, const TFrameData& Data, TFrameDropReason Reason) {
        Drops.push_back({Reason, Data});
    };
}

Bytes Text(const std::string& S) { return Bytes(S.begin(), S.end()); }

// A valid line frame with one checksum character or byte changed (still a hex digit in ASCII).
Bytes WithBadChecksum(TTransmissionMode Mode, const Bytes& Frame) {
    Bytes line = test::LineFrame(Mode, Frame);
    uint8_t& c = line[line.size() - (Mode == tmRTU ? 1 : 3)];
    c = Mode == tmRTU ? c ^ 0x40 : (c == '0' ? '1' : '0');
    return line;
}

enum TRole : uint8_t { Client = 1, Server = 2, Both = 3 };

struct TDropCase {
    const char* Name;
    TRole Roles;
    TFrameDropReason Reason;
    // What arrives: for a client in place of the reply to "read holding 0, 1 @1", for a
    // server in place of a request (its own address is 1).
    Bytes (*Arrives)(TTransmissionMode Mode, TRole Role);
    platform::TLineErrors Errors;
    bool Reported;  // OnFrameDrop carries those bytes (otherwise nothing: thrown away unread)
    bool AsciiOnly;
};

const Bytes ReadRequest{0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
const Bytes ReadReply{0x01, 0x03, 0x02, 0x00, 0x07};
Bytes Valid(TRole Role) { return Role == Server ? ReadRequest : ReadReply; }
Bytes FromAddress(TRole Role, uint8_t Address) {
    Bytes f = Valid(Role);
    f[0] = Address;
    return f;
}

const TDropCase DropCases[] = {
    {"BadChecksum", Both, drBadChecksum,
     [](TTransmissionMode M, TRole R) { return WithBadChecksum(M, Valid(R)); }, {}, true, false},
    {"ForeignAddress", Both, drForeignAddress,
     [](TTransmissionMode M, TRole R) { return test::LineFrame(M, FromAddress(R, 7)); }, {}, true, false},
    {"OtherCommand", Client, drUnmatched,
     [](TTransmissionMode M, TRole) { return test::LineFrame(M, {0x01, 0x04, 0x02, 0x00, 0x07}); }, {}, true, false},
    {"TooShort", Both, drNoise,
     [](TTransmissionMode M, TRole) { return M == tmRTU ? Bytes{0x01, 0x03} : Text(":0103\r\n"); }, {}, true, false},
    {"Junk", Both, drNoise, [](TTransmissionMode M, TRole) { return M == tmRTU ? Bytes{0xFF} : Text("zz~"); }, {},
     true, false},
    {"NotHexadecimal", Both, drNoise, [](TTransmissionMode, TRole) { return Text(":01G3000000FC\r\n"); }, {}, true,
     true},
    {"CarriageReturnWithoutLineFeed", Both, drNoise, [](TTransmissionMode, TRole) { return Text(":010300\rX"); }, {},
     true, true},
    {"TooLong", Both, drTooLong,
     [](TTransmissionMode M, TRole) { return M == tmRTU ? Bytes(300, 0x55) : Text(":" + std::string(600, 'A')); },
     {}, false, false},
    {"LineError", Both, drLineError,
     [](TTransmissionMode M, TRole R) { return test::LineFrame(M, Valid(R)); }, {0, 0, 1, 0}, false, false},
};

struct TDropParam {
    TTransmissionMode Mode;
    TRole Role;
    const TDropCase* Case;
};

void PrintTo(const TDropParam& P, std::ostream* Os) {
    *Os << (P.Mode == tmRTU ? "RTU " : "ASCII ") << (P.Role == Server ? "server " : "client ") << P.Case->Name;
}

std::vector<TDropParam> DropParams() {
    std::vector<TDropParam> params;
    for (TTransmissionMode mode : {tmRTU, tmASCII})
        for (TRole role : {Client, Server})
            for (const TDropCase& c : DropCases)
                if ((c.Roles & role) && !(c.AsciiOnly && mode == tmRTU)) params.push_back({mode, role, &c});
    return params;
}

std::string DropName(const ::testing::TestParamInfo<TDropParam>& P) {
    return std::string(P.param.Mode == tmRTU ? "RTU" : "ASCII") + (P.param.Role == Server ? "Server" : "Client") +
           P.param.Case->Name;
}

class FrameDropTest : public ::testing::TestWithParam<TDropParam> {
protected:
    void ExpectOneDrop(const TModbusConnection& C) {
        const TDropCase& c = *GetParam().Case;
        EXPECT_EQ(C.DroppedFrameCount(c.Reason), 1u);
        EXPECT_EQ(C.DroppedFrameCount(), 1u);
        ASSERT_EQ(drops.size(), 1u);
        EXPECT_EQ(drops[0].Reason, c.Reason);
        if (c.Reported) EXPECT_EQ(drops[0].Data, arrives);
        else EXPECT_TRUE(drops[0].Data.empty()) << test::Hex(drops[0].Data);
    }

    Bytes arrives = GetParam().Case->Arrives(GetParam().Mode, GetParam().Role);
    std::vector<TDrop> drops;
};

// What arrives is counted once, for its reason, and reported with its bytes. A client: it came
// instead of the reply, and the transaction ends without a normal reply. A server: a good
// request after it is still answered.
TEST_P(FrameDropTest, CountedOnceAndReported) {
    const TDropParam& p = GetParam();
    if (p.Role == Server) {
        TModbusConnection connection;
        auto line = test::UseFakeLine(connection);
        connection.SetTransmissionMode(p.Mode);
        connection.SetConnectionMode(cmServer);
        TModbusServer server;
        server.SetAddress(1);
        server.SetConnection(&connection);
        TModbusItemMap items;
        items.Define(ikHoldingRegister, 0, 10, 7);
        items.Attach(server);
        RecordDrops(connection, drops);
        std::vector<Bytes> replies;
        connection.OnFrameSend = [&](TModbusConnection&, const TFrameData& Data) {
            if (!Data.empty()) replies.push_back(test::FromLine(p.Mode, Data));
        };
        bool ready = false;
        connection.OnLineReady = [&](TModbusConnection&) { ready = true; };
        connection.Open();
        ASSERT_TRUE(PumpUntil([&] { return ready; }));
        // Then, after a pause, a good request: it is answered, and counts nothing. (A receive
        // forgets line errors seen before it began: the first chunk leaves the thread time.)
        line->QueueReceive(arrives, 100, p.Case->Errors);
        line->QueueReceive(test::LineFrame(p.Mode, ReadRequest), 200);
        // A request nobody serves leaves an empty send.
        ASSERT_TRUE(PumpUntil([&] { return !replies.empty(); }));
        EXPECT_EQ(replies, std::vector<Bytes>{ReadReply});
        ASSERT_TRUE(PumpUntil([&] { return !drops.empty(); }));
        ExpectOneDrop(connection);
        return;
    }
    test::TFakeClient f(p.Mode);
    RecordDrops(f.Connection, drops);
    f.Line->SetOnWrite([&](const std::vector<uint8_t>&) { f.Line->QueueReceive(arrives, 5, p.Case->Errors); });
    f.Connection.Open();
    f.Client.ReadHoldingRegisters(0, 1);
    ASSERT_TRUE(PumpUntil([&] { return f.Log.Count() == 1; }));
    EXPECT_NE(f.Log.Last().Info.Reply, rkNormalReply);
    ASSERT_TRUE(PumpUntil([&] { return !drops.empty(); }));
    ExpectOneDrop(f.Connection);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameDropTest, ::testing::ValuesIn(DropParams()), DropName);

// On a real line: a request sent the moment both lines are ready is answered; a clean exchange
// counts nothing on either side; a frame corrupted on the way is counted by the server, kept
// after a close, and forgotten by the next open.
class FrameDropLineTest : public ::testing::TestWithParam<TTransmissionMode> {};

TEST_P(FrameDropLineTest, CleanExchangeCountsNothingAndOpenResets) {
    test::TModbusPair p(GetParam());
    p.Items.Define(ikHoldingRegister, 0, 10, 7);
    std::vector<TDrop> clientDrops, serverDrops;
    RecordDrops(p.ClientConnection, clientDrops);
    RecordDrops(p.ServerConnection, serverDrops);
    // The first request goes out as soon as both lines are ready, with no second attempt.
    int ready = 0;
    p.ServerConnection.OnLineReady = [&](TModbusConnection&) { ++ready; };
    p.ClientConnection.OnLineReady = [&](TModbusConnection&) { ++ready; };
    p.ServerConnection.Open();
    p.ClientConnection.Open();
    ASSERT_TRUE(PumpUntil([&] { return ready == 2; }));
    p.Client.SetServerAddress(1);
    p.Client.ReadHoldingRegisters(0, 2);
    ASSERT_TRUE(PumpUntil([&] { return p.Log.Count() == 1; }));
    EXPECT_EQ(p.Log.Last().Info.Reply, rkNormalReply);
    EXPECT_EQ(p.ClientConnection.DroppedFrameCount(), 0u);
    EXPECT_EQ(p.ServerConnection.DroppedFrameCount(), 0u);

    // Flips a bit of a data byte (in ASCII a '0' becomes '1'): the checksum no longer holds.
    p.Modem.CorruptAt(platform::TNullModemSide::A, 3);
    p.ClientConnection.SetReceiveTimeout(300);
    p.Client.ReadHoldingRegisters(0, 2);
    ASSERT_TRUE(PumpUntil([&] { return p.Log.Count() == 2; }));
    EXPECT_EQ(p.Log.Last().Info.Reply, rkNoReply);
    ASSERT_TRUE(PumpUntil([&] { return !serverDrops.empty(); }));
    EXPECT_EQ(serverDrops[0].Reason, drBadChecksum);
    EXPECT_EQ(p.ServerConnection.DroppedFrameCount(drBadChecksum), 1u);
    EXPECT_EQ(p.ServerConnection.DroppedFrameCount(), 1u);
    EXPECT_TRUE(clientDrops.empty());

    p.ServerConnection.Close();
    EXPECT_EQ(p.ServerConnection.DroppedFrameCount(drBadChecksum), 1u);
    p.ServerConnection.Open();
    EXPECT_EQ(p.ServerConnection.DroppedFrameCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, FrameDropLineTest, ::testing::Values(tmRTU, tmASCII), test::ModeName);

}  // namespace
}  // namespace quelvan
