// Server request processing without a connection: request frame in, reply frame out, with a
// small item table as the application's answers. Every served command with allowed, refused
// and illegal items, the range checks, short requests, unserved commands and broadcasts.

#include "quelvan/server_request.h"

#include <gtest/gtest.h>

#include "quelvan/detail/frame_codec.h"
#include "support/hex_frames.h"
#include "support/mode_param.h"

namespace quelvan {
namespace {

// Items 0-99 of every table exist. Coils and inputs are on at multiples of 3; holding register
// a holds 0x1000 + a, input register a 0x2000 + a. Coil 90 and the register value 0x0BAD are
// refused as illegal values.
class TItemTable final : public IServerAnswers {
public:
    bool AcceptCommand(uint8_t) override { return !RefuseCommands; }
    bool CanRead(TItemKind, uint16_t Address) override { return Address < 100; }
    TItemWriteStatus CanWrite(TItemKind Kind, uint16_t Address, uint16_t Value) override {
        if (Address >= 100) return iwsIllegalAddress;
        const bool bad = Kind == ikCoil ? Address == 90 : Value == 0x0BAD;
        return bad ? iwsIllegalValue : iwsAllowWrite;
    }
    uint16_t Value(TItemKind Kind, uint16_t Address) override {
        switch (Kind) {
        case ikCoil:
        case ikDiscreteInput: return Address % 3 == 0;
        case ikHoldingRegister: return static_cast<uint16_t>(0x1000 + Address);
        case ikInputRegister: break;
        }
        return static_cast<uint16_t>(0x2000 + Address);
    }
    void SetValue(TItemKind, uint16_t, uint16_t) override { ++Stores; }

    bool RefuseCommands = false;
    int Stores = 0;
};

struct TServeCase {
    const char* What;
    const char* Request;  // address (05 this server, 00 broadcast) and PDU
    const char* Reply;    // address and PDU; empty: no reply
    int Stores;           // values stored
};

class ServerRequestTest : public ::testing::TestWithParam<TTransmissionMode> {
protected:
    void Run(const std::vector<TServeCase>& Cases) {
        const TTransmissionMode mode = GetParam();
        const TFrameCodec codec(mode, cmServer);
        for (const TServeCase& k : Cases) {
            TModbusBuffer request(MaxFrameSize(mode)), reply(MaxFrameSize(mode));
            test::FillFrame(request, mode, k.Request);
            items.Stores = 0;
            const bool broadcast = test::FromHex(k.Request).at(0) == 0;
            ServeRequest(request, reply, codec, 5, broadcast, items);
            const test::Bytes expected = *k.Reply ? test::WithChecksum(mode, test::FromHex(k.Reply)) : test::Bytes{};
            EXPECT_EQ(test::Hex(test::Bytes(reply.Data(), reply.Data() + reply.Size())), test::Hex(expected))
                << k.What;
            EXPECT_EQ(items.Stores, k.Stores) << k.What;
        }
    }
    TItemTable items;
};

TEST_P(ServerRequestTest, Reads) {
    Run({
        {"coils 0-9", "05 01 0000 000A", "05 01 02 49 02", 0},
        {"inputs 3-5", "05 02 0003 0003", "05 02 01 01", 0},
        {"holding 10-11", "05 03 000A 0002", "05 03 04 100A 100B", 0},
        {"input register 99", "05 04 0063 0001", "05 04 02 2063", 0},
        {"a refused item", "05 03 0062 0003", "05 83 02", 0},
        {"2008 coils pass the count check", "05 01 0000 07D8", "05 81 02", 0},
        {"2009 coils", "05 01 0000 07D9", "05 81 03", 0},
        {"no coils", "05 02 0000 0000", "05 82 03", 0},
        {"126 registers", "05 04 0000 007E", "05 84 03", 0},
        {"past 65535", "05 01 FFFF 0002", "05 81 02", 0},
        {"quantity missing", "05 03 0000", "05 83 03", 0},
        {"half a quantity", "05 03 0000 00", "05 83 03", 0},
        {"no fields", "05 04", "05 84 03", 0},
    });
}

TEST_P(ServerRequestTest, SingleWrites) {
    Run({
        {"coil on", "05 05 0003 FF00", "05 05 0003 FF00", 1},
        {"coil off", "05 05 0003 0000", "05 05 0003 0000", 1},
        {"coil value word", "05 05 0003 1234", "05 85 03", 0},
        {"coil refused: address", "05 05 0064 FF00", "05 85 02", 0},
        {"coil refused: value", "05 05 005A FF00", "05 85 03", 0},
        {"register", "05 06 0001 0003", "05 06 0001 0003", 1},
        {"register refused: value", "05 06 0001 0BAD", "05 86 03", 0},
        {"register refused: address", "05 06 0064 0003", "05 86 02", 0},
        {"register value missing", "05 06 0001", "05 86 03", 0},
    });
}

// All or nothing: a refusal anywhere stores no value.
TEST_P(ServerRequestTest, MultipleWrites) {
    Run({
        {"coils 19-28", "05 0F 0013 000A 02 CD 01", "05 0F 0013 000A", 10},
        {"coils: byte count is not compared", "05 0F 0000 0002 09 03", "05 0F 0000 0002", 2},
        {"coils: a value byte missing", "05 0F 0000 0010 02 FF", "05 8F 03", 0},
        {"coils: one refused as a value", "05 0F 0058 0004 01 0F", "05 8F 03", 0},
        {"coils: none", "05 0F 0000 0000 00", "05 8F 03", 0},
        {"coils: 1977", "05 0F 0000 07B9 F7", "05 8F 03", 0},
        {"coils: past 65535", "05 0F FFFF 0002 01 03", "05 8F 02", 0},
        {"registers 1-2", "05 10 0001 0002 04 000A 0102", "05 10 0001 0002", 2},
        {"registers: half a value", "05 10 0000 0002 04 0001 00", "05 90 03", 0},
        {"registers: second refused as a value", "05 10 0000 0002 04 0001 0BAD", "05 90 03", 0},
        {"registers: last refused as an address", "05 10 0063 0002 04 0001 0002", "05 90 02", 0},
        {"registers: 124", "05 10 0000 007C 00", "05 90 03", 0},
    });
}

TEST_P(ServerRequestTest, CommandsNotServedOrRefused) {
    Run({
        {"diagnostics", "05 08 0000 A537", "05 88 01", 0},
        {"read file record", "05 14 07 06 0004 0001 0001", "05 94 01", 0},
        {"write file record", "05 15 09 06 0004 0007 0001 06AF", "05 95 01", 0},
        {"mask write", "05 16 0004 00F2 0025", "05 96 01", 0},
        {"unknown", "05 2B 0E 01 00", "05 AB 01", 0},
        {"command 0", "05 00", "05 80 01", 0},
    });
    items.RefuseCommands = true;
    Run({
        {"refused read", "05 03 0000 0001", "05 83 01", 0},
        {"refused write", "05 06 0001 0003", "05 86 01", 0},
    });
}

// A broadcast is served like an addressed request but writes are never answered; a read's
// reply (never sent) comes from this server's own address.
TEST_P(ServerRequestTest, Broadcasts) {
    Run({
        {"coil", "00 05 0003 FF00", "", 1},
        {"coils", "00 0F 0003 0004 01 05", "", 4},
        {"registers", "00 10 0001 0002 04 000A 0102", "", 2},
        {"refused write", "00 06 0064 0003", "", 0},
        {"bad quantity", "00 10 0000 0000 00", "", 0},
        {"unserved", "00 16 0004 00F2 0025", "", 0},
        {"read", "00 03 000A 0001", "05 03 02 100A", 0},
        {"refused read", "00 03 0063 0002", "05 83 02", 0},
    });
    items.RefuseCommands = true;
    Run({{"refused command", "00 06 0001 0003", "", 0}});
}

INSTANTIATE_TEST_SUITE_P(Modes, ServerRequestTest, ::testing::Values(tmRTU, tmASCII), test::ModeName);

}  // namespace
}  // namespace quelvan
