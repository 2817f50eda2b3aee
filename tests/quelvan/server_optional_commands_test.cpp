// The optional commands of a server without a connection: request frame in, reply frame out,
// on a small register table and file store. Each command's normal reply, its exceptions, its
// all-or-nothing rule, broadcasts, and the diagnostics counters and listen-only mode.

#include "quelvan/server_request.h"

#include <gtest/gtest.h>

#include <map>

#include "quelvan/detail/frame_codec.h"
#include "support/hex_frames.h"
#include "support/mode_param.h"

namespace quelvan {
namespace {

// Holding registers 0-99 hold 0x1000 + address until written; the value 0x0BAD is refused.
// File 1 has records 0-99 holding record * 10 + register index; file 2 is refused for writing.
class TStore final : public IServerAnswers {
public:
    // Every command code is accepted here, so the 01 replies in OffByDefault can only come from
    // the server state's feature set and not from the store.
    bool AcceptCommand(uint8_t) override { return true; }
    // Any item kind at 0-99 is readable. The case "0x17 an unreadable register writes nothing"
    // reads 0x63-0x64, and 100 fails here, so the whole request gets 02.
    bool CanRead(TItemKind, uint16_t Address) override { return Address < 100; }
    TItemWriteStatus CanWrite(TItemKind, uint16_t Address, uint16_t Value) override {
        // The address is checked before the value, so an out-of-range address gets 02 even when
        // the value is 0x0BAD.
        if (Address >= 100) return iwsIllegalAddress;
        return Value == 0x0BAD ? iwsIllegalValue : iwsAllowWrite;
    }
    uint16_t Value(TItemKind, uint16_t Address) override {
        // A written value overrides the default. For example, after the mask write stores 0x1005
        // at address 4, reading 3-4 returns the written 0xABCD and 0x1005 rather than 0x1003 and
        // 0x1004.
        auto it = Registers.find(Address);
        return it != Registers.end() ? it->second : static_cast<uint16_t>(0x1000 + Address);
    }
    // Every store lands in Registers, so the tests can prove afterwards which writes of the run
    // took effect and which refused requests changed nothing.
    void SetValue(TItemKind, uint16_t Address, uint16_t Value) override { Registers[Address] = Value; }
    bool ReadFileRecord(uint16_t File, uint16_t Record, TRegValues& Values) override {
        // Only file 1 is readable, and a request must end at or before record 100. Record 10000 or
        // a file other than 1 returns false.
        if (File != 1 || Record + Values.size() > 100) return false;
        // Record 2 with two registers yields 20 and 21 (0x0014, 0x0015), and record 16 yields 160
        // (0x00A0), as in the "two records" reply.
        for (size_t i = 0; i < Values.size(); ++i) Values[i] = static_cast<uint16_t>(Record * 10 + i);
        return true;
    }
    TItemWriteStatus CanWriteFileRecord(uint16_t File, uint16_t, const TRegValues&) override {
        // Writing is refused per file. In "a refused record writes nothing" the second sub-request
        // names file 2 and turns the whole request into 02.
        return File == 1 ? iwsAllowWrite : iwsIllegalAddress;
    }
    void WriteFileRecord(uint16_t File, uint16_t Record, const TRegValues& Values) override {
        Written.push_back({File, Record, Values});
    }
    // Bus-level counts come from the store and not from the server state. That is why "bus
    // messages" reports the preset 40 (0x28) rather than the requests actually served.
    TServerDiagnosticCounters BusCounters() override { return Bus; }
    void ClearBusCounters() override { Bus = {}; }
    // Only the overrun count is zeroed, so "the rest kept" still reports 40 bus messages after
    // sub-function 0x14.
    void ClearOverrunCounter() override { Bus.BusCharacterOverruns = 0; }

    std::map<uint16_t, uint16_t> Registers;
    std::vector<std::tuple<uint16_t, uint16_t, TRegValues>> Written;
    TServerDiagnosticCounters Bus;
};

// Hex pairs, with 'quoted text' standing for its bytes.
std::string Hexed(const std::string& Text) {
    std::string out;
    bool quoted = false;
    // Quote marks are dropped and toggle quoting. Each quoted character becomes a space and two
    // uppercase hex digits, so 'A' becomes " 41". Unquoted text is copied unchanged.
    for (char c : Text) {
        if (c == '\'') {
            quoted = !quoted;
        } else if (quoted) {
            static const char digits[] = "0123456789ABCDEF";
            out += {' ', digits[static_cast<uint8_t>(c) >> 4], digits[c & 15]};
        } else {
            out += c;
        }
    }
    return out;
}

struct TCase {
    const char* What;
    const char* Request;  // address (05 this server, 00 broadcast) and PDU
    const char* Reply;    // address and PDU; empty: no reply
};

class ServerOptionalCommands : public ::testing::TestWithParam<TTransmissionMode> {
protected:
    // With every feature on, the optional commands are served. OffByDefault replaces the whole
    // state to turn them off again.
    ServerOptionalCommands() { state.Features = sfAll; }
    // Serves Request and returns the reply (address and PDU, hex), "" for none.
    std::string Serve(const char* Request) {
        const TTransmissionMode mode = GetParam();
        const TFrameCodec codec(mode, cmServer);
        TModbusBuffer request(MaxFrameSize(mode)), reply(MaxFrameSize(mode));
        // The request text is framed in the current mode. Its first byte 00 marks a broadcast, and
        // 5 is passed as this server's own address.
        test::FillFrame(request, mode, Request);
        ServeRequest(request, reply, codec, 5, test::FromHex(Request).at(0) == 0, store, state);
        if (reply.Size() == 0) return "";
        const test::Bytes frame(reply.Data(), reply.Data() + reply.Size());
        // The checksum is cut off, and the line below checks it against what WithChecksum computes
        // for the same bytes. Each case therefore also verifies the reply's framing in both modes.
        const test::Bytes bare(frame.begin(), frame.end() - ChecksumSize(mode));
        EXPECT_EQ(test::Hex(frame), test::Hex(test::WithChecksum(mode, bare)));
        return test::Hex(bare);
    }
    // The text goes through FromHex and back, so the spacing inside a case's reply does not
    // matter. An empty reply stands for no reply at all.
    static std::string Expected(const char* Reply) { return *Reply ? test::Hex(test::FromHex(Hexed(Reply))) : ""; }
    void Run(const std::vector<TCase>& Cases) {
        // The cases share one store and one state in order, so later cases see earlier writes,
        // counters and listen-only mode.
        for (const TCase& k : Cases) EXPECT_EQ(Serve(k.Request), Expected(k.Reply)) << k.What;
    }
    TStore store;
    TServerState state;
};

TEST_P(ServerOptionalCommands, MaskWriteAndReadWriteMultiple) {
    Run({
        {"mask write: (0x1004 AND 0xF0F2) OR (0x0025 AND NOT 0xF0F2) = 0x1005", "05 16 0004 F0F2 0025", "05 16 0004 F0F2 0025"},
        {"read 3-4 after write of 3", "05 17 0003 0002 0003 0001 02 ABCD", "05 17 04 ABCD 1005"},
        {"mask write of an unknown register", "05 16 0064 FFFF 0000", "05 96 02"},
        {"mask write to a refused value", "05 16 0000 0000 0BAD", "05 96 03"},
        {"0x17 read count 0", "05 17 0000 0000 0000 0001 02 0001", "05 97 03"},
        {"0x17 read count 126", "05 17 0000 007E 0000 0001 02 0001", "05 97 03"},
        {"0x17 write count 122", "05 17 0000 0001 0000 007A F4 0001", "05 97 03"},
        {"0x17 byte count not twice the write count", "05 17 0000 0001 0000 0002 02 0001 0002", "05 97 03"},
        {"0x17 read past 65535", "05 17 FFFF 0002 0000 0001 02 0001", "05 97 02"},
        {"0x17 a refused value writes nothing", "05 17 0000 0001 0001 0002 04 0001 0BAD", "05 97 03"},
        {"0x17 an unreadable register writes nothing", "05 17 0063 0002 0001 0001 02 0077", "05 97 02"},
        {"a short request", "05 16 0004 F0F2", "05 96 03"},
    });
    // Only the mask write and the 0x17 write of register 3 stored anything. None of the refused
    // 0x17 requests stored their allowed values either.
    EXPECT_EQ(store.Registers, (std::map<uint16_t, uint16_t>{{4, 0x1005}, {3, 0xABCD}}));
    EXPECT_EQ(Serve("00 16 0005 0000 0001"), "");  // a broadcast is carried out, never answered
    // A broadcast with AND mask 0 and OR mask 1 gives (old AND 0) OR (1 AND 0xFFFF) = 1.
    EXPECT_EQ(store.Registers[5], 1);
}

TEST_P(ServerOptionalCommands, FileRecords) {
    Run({
        {"two records", "05 14 0E 06 0001 0002 0002 06 0001 0010 0001", "05 14 0A 05 06 0014 0015 03 06 00A0"},
        {"a file the store refuses", "05 14 07 06 0002 0000 0001", "05 94 02"},
        {"reference type 5", "05 14 07 05 0001 0000 0001", "05 94 02"},
        {"record 10000", "05 14 07 06 0001 2710 0001", "05 94 02"},
        {"byte count not a multiple of 7", "05 14 08 06 0001 0000 0001 00", "05 94 03"},
        {"byte count past the request", "05 14 0E 06 0001 0000 0001", "05 94 03"},
        {"a reply too long for a frame", "05 14 07 06 0001 0000 007D", "05 94 03"},
        {"write two records", "05 15 14 06 0001 0003 0002 1111 2222 06 0001 0007 0001 3333",
         "05 15 14 06 0001 0003 0002 1111 2222 06 0001 0007 0001 3333"},
        {"a refused record writes nothing", "05 15 14 06 0001 0003 0001 4444 06 0002 0000 0002 5555 6666", "05 95 02"},
        {"write with values missing", "05 15 09 06 0001 0003 0002 1111", "05 95 03"},
    });
    ASSERT_EQ(store.Written.size(), 2u);
    EXPECT_EQ(store.Written[0], std::make_tuple(uint16_t{1}, uint16_t{3}, TRegValues{0x1111, 0x2222}));
    EXPECT_EQ(store.Written[1], std::make_tuple(uint16_t{1}, uint16_t{7}, TRegValues{0x3333}));
}

TEST_P(ServerOptionalCommands, DeviceIdentification) {
    // Objects 0-2 are the basic ones and 4 is regular. Object 3 is absent, so "regular from 2"
    // skips from 2 to 4.
    state.Identification = {{0, "Quelvan"}, {1, "QV-1"}, {2, "1.0"}, {4, "Bench"}};
    Run({
        {"basic", "05 2B 0E 01 00", "05 2B 0E 01 82 00 00 03 00 07 'Quelvan' 01 04 'QV-1' 02 03 '1.0'"},
        {"regular from 2", "05 2B 0E 02 02", "05 2B 0E 02 82 00 00 02 02 03 '1.0' 04 05 'Bench'"},
        {"a missing object restarts the stream", "05 2B 0E 01 05", "05 2B 0E 01 82 00 00 03 00 07 'Quelvan' 01 04 'QV-1' 02 03 '1.0'"},
        {"one object", "05 2B 0E 04 04", "05 2B 0E 04 82 00 00 01 04 05 'Bench'"},
        {"one missing object", "05 2B 0E 04 03", "05 AB 02"},
        {"read code 5", "05 2B 0E 05 00", "05 AB 03"},
        {"another MEI type", "05 2B 0D 01 00", "05 AB 01"},
    });
    // Objects that do not fit one reply follow in the next: "more follows" and where to go on.
    state.Identification = {{0x80, std::string(200, 'a')}, {0x81, std::string(100, 'b')}};
    // The first reply carries objects 0-2 with length 0, then 0x80. It sets more-follows to FF and
    // names 0x81 as the next object.
    const std::string first = Serve("05 2B 0E 03 00");
    // The extended stream starts with the basic objects, empty when not set.
    EXPECT_EQ(first, Expected("05 2B 0E 03 83 FF 81 04 00 00 01 00 02 00 80 C8") + " " + Expected(("'" + std::string(200, 'a') + "'").c_str()).substr(0))
        << first;
    // The client continues by asking from the object the previous reply named as next.
    const std::string next = Serve("05 2B 0E 03 81");
    EXPECT_EQ(next, Expected("05 2B 0E 03 83 00 00 01 81 64") + " " + Expected(("'" + std::string(100, 'b') + "'").c_str()))
        << next;
}

TEST_P(ServerOptionalCommands, DiagnosticsCountAndListenOnly) {
    // These bus counts are what the store reports. Server-level counts such as messages,
    // exceptions and no-reply are kept in the server state.
    store.Bus = {.BusMessages = 40, .BusCommunicationErrors = 2, .BusCharacterOverruns = 1};
    // "server messages, this one too" gives 6: echo, the exception, bus messages, bus errors,
    // exceptions sent, and itself. The count of 15 before clearing adds the next eight cases,
    // including the broadcast.
    Run({
        {"echo", "05 08 0000 A537 1234", "05 08 0000 A537 1234"},
        {"an exception", "05 03 0064 0001", "05 83 02"},
        {"bus messages", "05 08 000B 0000", "05 08 000B 0028"},
        {"bus errors", "05 08 000C 0000", "05 08 000C 0002"},
        {"exceptions sent", "05 08 000D 0000", "05 08 000D 0001"},
        {"server messages, this one too", "05 08 000E 0000", "05 08 000E 0006"},
        {"overruns", "05 08 0012 0000", "05 08 0012 0001"},
        {"clear the overruns", "05 08 0014 0000", "05 08 0014 0000"},
        {"overruns cleared", "05 08 0012 0000", "05 08 0012 0000"},
        {"the rest kept", "05 08 000B 0000", "05 08 000B 0028"},
        {"data not zero", "05 08 000B 0001", "05 88 03"},
        {"an unknown sub-function", "05 08 0003 0000", "05 88 01"},
        {"a broadcast counts as not answered", "00 06 0002 0001", ""},
        {"no responses", "05 08 000F 0000", "05 08 000F 0001"},
        {"server messages before clearing, fifteen with this", "05 08 000E 0000", "05 08 000E 000F"},
        {"clear", "05 08 000A 0000", "05 08 000A 0000"},
        {"cleared", "05 08 000B 0000", "05 08 000B 0000"},
        {"listen only: no reply", "05 08 0004 0000", ""},
        {"nothing answered meanwhile", "05 03 0000 0001", ""},
        {"nor changed", "05 06 0001 0099", ""},
        {"restart ends it", "05 08 0001 FF00", ""},
        {"answered again", "05 03 0001 0001", "05 03 02 1001"},
        {"counted from the restart on, the restart not included", "05 08 000E 0000", "05 08 000E 0002"},
        {"nothing unanswered since", "05 08 000F 0000", "05 08 000F 0000"},
        {"restart out of listen only is answered", "05 08 0001 0000", "05 08 0001 0000"},
        {"restart data 0x1234", "05 08 0001 1234", "05 88 03"},
    });
    EXPECT_FALSE(state.ListenOnly);
    // The 06 write sent during listen-only mode never reached the store.
    EXPECT_EQ(store.Registers.count(1), 0u);
}

// Without the features a server stays as it was: each of these is an illegal command.
TEST_P(ServerOptionalCommands, OffByDefault) {
    state = TServerState{};
    Run({
        {"0x08", "05 08 0000 A537", "05 88 01"},
        {"0x16", "05 16 0004 F0F2 0025", "05 96 01"},
        {"0x17", "05 17 0003 0002 0003 0001 02 ABCD", "05 97 01"},
        {"0x14", "05 14 07 06 0001 0000 0001", "05 94 01"},
        {"0x2B", "05 2B 0E 01 00", "05 AB 01"},
    });
    EXPECT_TRUE(store.Registers.empty());
    // With the features off, the five refusals leave the diagnostic counters at their defaults.
    EXPECT_EQ(state.Counters, TServerDiagnosticCounters{});
}

// Every case runs once per framing mode, with the same expected address-and-PDU text.
INSTANTIATE_TEST_SUITE_P(Modes, ServerOptionalCommands, ::testing::Values(tmRTU, tmASCII), test::ModeName);

}  // namespace
}  // namespace quelvan
