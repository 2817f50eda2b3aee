// Client reply decoding without a connection: request and reply frames in, the outcome its
// event reports out. The normal replies are the worked examples of the Modbus application
// protocol document; the others are the faults the content checks exist for.

#include "quelvan/client_reply_decoder.h"

#include <gtest/gtest.h>

#include <ostream>

#include "quelvan/errors.h"
#include "quelvan/detail/frame_codec.h"
#include "support/hex_frames.h"
#include "support/mode_param.h"

namespace quelvan {

// Readable failures: the fields that differ are visible at a glance.
void PrintTo(const TClientOutcome& O, std::ostream* Out) {
    *Out << "{command " << int(O.Command) << ", reply " << int(O.Reply) << ", start " << O.Start << ", count "
         << O.Count << ", bits";
    // Each bit prints as a bare '1' or '0' with no separator, so nine coils print as a
    // nine-character run such as 111111111 and a short or padded vector shows at once.
    for (const bool b : O.Bits) *Out << (b ? '1' : '0');
    *Out << ", regs";
    // Registers print in decimal, each after a space, so 0x022B appears as 555.
    for (const uint16_t v : O.Regs) *Out << ' ' << v;
    *Out << ", bit " << O.BitValue << ", reg " << O.RegValue << ", masks " << O.AndMask << '/' << O.OrMask
         << ", action " << int(O.Action) << ", result " << O.Result << ", records";
    // Each file record prints as [file:start values...], so Records {{4, 1, {0x0DFE, 0x20}}}
    // prints as [4:1 3582 32].
    for (const TFileRecordValues& r : O.Records) {
        *Out << " [" << r.FileNumber << ':' << r.StartReg;
        for (const uint16_t v : r.Values) *Out << ' ' << v;
        *Out << ']';
    }
    *Out << '}';
}

namespace {

// Items in order, '1' or '0'; spaces group them for reading.
TBitValues Bits(const std::string& Items) {
    // Any character other than '1' or ' ' counts as false, so Bits("10110011 10") yields ten
    // items, the ten coils of the write-coils row.
    TBitValues bits;
    for (const char c : Items)
        if (c != ' ') bits.push_back(c == '1');
    return bits;
}

// One decoding scenario: the raw request and reply, the verdict handed in, and the whole outcome
// expected back.
struct TDecoderCase {
    const char* What;
    const char* Request;  // address and PDU
    // An empty Reply leaves the reply buffer exactly as constructed, which models a silent line
    // for the rkNoReply row.
    const char* Reply;    // address and PDU; empty: nothing received
    // Given as input. The rows show the decoder can turn rkNormalReply into rkUnmatchedReply when
    // the content does not fit, but it never reads the reply for any other verdict.
    TReplyKind Verdict;   // the thread's classification
    TClientOutcome Expected;
};

// Parameterised on the transmission mode, so each table runs once framed as RTU and once as ASCII.
class ClientReplyDecoderTest : public ::testing::TestWithParam<TTransmissionMode> {
protected:
    // Both buffers are sized for the mode. FillFrame wraps the address and PDU in that mode's
    // framing and check, so a case never carries a checksum itself.
    TClientOutcome Decode(const std::string& Request, const std::string& Reply, TReplyKind Verdict) {
        TModbusBuffer request(MaxFrameSize(GetParam())), reply(MaxFrameSize(GetParam()));
        test::FillFrame(request, GetParam(), Request);
        if (!Reply.empty()) test::FillFrame(reply, GetParam(), Reply);
        return DecodeClientReply(request, reply, GetParam(), Verdict);
    }
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it. Each failure
    // names its row.
    void Run(const std::vector<TDecoderCase>& Cases) {
        for (const TDecoderCase& k : Cases) EXPECT_EQ(Decode(k.Request, k.Reply, k.Verdict), k.Expected) << k.What;
    }
};

// One-letter aliases keep the tables narrow.
constexpr TReplyKind N = rkNormalReply, U = rkUnmatchedReply;

// Coil bytes unpack least significant bit first. In the first row, CD = 11001101 gives 10110011,
// 6B gives 11010110, and 05 gives only 101, because 19 coils use just 3 bits of the third byte.
const std::vector<TDecoderCase> KnownAnswers = {
    {"read coils 19-37", "01 01 0013 0013", "01 01 03 CD 6B 05", N,
     {.Command = mcReadCoils, .Reply = N, .Start = 0x13, .Count = 19, .Bits = Bits("10110011 11010110 101")}},
    {"read inputs 196-217", "01 02 00C4 0016", "01 02 03 AC DB 35", N,
     {.Command = mcReadDiscreteInputs, .Reply = N, .Start = 0xC4, .Count = 22,
      .Bits = Bits("00110101 11011011 101011")}},
    {"read holding 107-109", "01 03 006B 0003", "01 03 06 022B 0000 0064", N,
     {.Command = mcReadHoldingRegisters, .Reply = N, .Start = 0x6B, .Count = 3, .Regs = {0x022B, 0, 0x64}}},
    {"read input register 8", "01 04 0008 0001", "01 04 02 000A", N,
     {.Command = mcReadInputRegisters, .Reply = N, .Start = 8, .Count = 1, .Regs = {0x0A}}},
    {"write coil 172 on", "01 05 00AC FF00", "01 05 00AC FF00", N,
     {.Command = mcWriteSingleCoil, .Reply = N, .Start = 0xAC, .BitValue = true}},
    {"write register 1", "01 06 0001 0003", "01 06 0001 0003", N,
     {.Command = mcWriteSingleRegister, .Reply = N, .Start = 1, .RegValue = 3}},
    {"write coils 19-28", "01 0F 0013 000A 02 CD 01", "01 0F 0013 000A", N,
     {.Command = mcWriteMultipleCoils, .Reply = N, .Start = 0x13, .Count = 10, .Bits = Bits("10110011 10")}},
    {"write registers 1-2", "01 10 0001 0002 04 000A 0102", "01 10 0001 0002", N,
     {.Command = mcWriteMultipleRegisters, .Reply = N, .Start = 1, .Count = 2, .Regs = {0x0A, 0x0102}}},
    {"mask write register 4", "01 16 0004 00F2 0025", "01 16 0004 00F2 0025", N,
     {.Command = mcMaskWriteRegister, .Reply = N, .Start = 4, .AndMask = 0xF2, .OrMask = 0x25}},
    {"return query data", "01 08 0000 A537", "01 08 0000 A537", N,
     {.Command = mcDiagnostics, .Reply = N, .Action = daReturnQueryData}},
    {"bus message count", "01 08 000B 0000", "01 08 000B 012C", N,
     {.Command = mcDiagnostics, .Reply = N, .Action = daReturnBusMessageCount, .Result = 0x012C}},
    {"restart and clear the log", "01 08 0001 FF00", "01 08 0001 FF00", N,
     {.Command = mcDiagnostics, .Reply = N, .Action = daRestartCommsOptionAndClearEventLog}},
    {"read two file records", "01 14 0E 06 0004 0001 0002 06 0003 0009 0002",
     "01 14 0C 05 06 0DFE 0020 05 06 33CD 0040", N,
     {.Command = mcReadFileRecord, .Reply = N, .Records = {{4, 1, {0x0DFE, 0x20}}, {3, 9, {0x33CD, 0x40}}}}},
    {"write a file record", "01 15 0D 06 0004 0007 0003 06AF 04BE 100D", "01 15 0D 06 0004 0007 0003 06AF 04BE 100D",
     N, {.Command = mcWriteFileRecord, .Reply = N, .Records = {{4, 7, {0x06AF, 0x04BE, 0x100D}}}}},
};

// Every row must decode as a normal reply with exactly the listed fields.
TEST_P(ClientReplyDecoderTest, NormalRepliesOfEveryCommand) { Run(KnownAnswers); }

// Every check that turns a reply into an unmatched one, and the few tolerances that do not.
TEST_P(ClientReplyDecoderTest, RepliesThatDoNotFitAreUnmatched) {
    // What a rejected read of two registers reports: one zero per requested register, not an empty
    // vector.
    const TRegValues none2{0, 0};
    // The rows show several rules. A quantity of 9 coils needs 2 bytes, so a count of 1 is
    // unmatched. Bytes after the declared count are ignored: FF 01 sets all nine. A register byte
    // count of 2q+1 passes. A sub-function mismatch also zeroes Result. In the file reads, the
    // first reply's count 05 is not the 4 bytes that follow.
    Run({
        {"coils: byte count", "01 01 0000 0009", "01 01 01 FF", N,
         {.Command = mcReadCoils, .Reply = U, .Count = 9, .Bits = TBitValues(9)}},
        {"coils: short", "01 01 0000 0009", "01 01 02 FF", N,
         {.Command = mcReadCoils, .Reply = U, .Count = 9, .Bits = TBitValues(9)}},
        {"coils: bytes after the values are ignored", "01 01 0000 0009", "01 01 02 FF 01 00", N,
         {.Command = mcReadCoils, .Reply = N, .Count = 9, .Bits = TBitValues(9, true)}},
        {"registers: byte count", "01 03 0000 0002", "01 03 02 0001", N,
         {.Command = mcReadHoldingRegisters, .Reply = U, .Count = 2, .Regs = none2}},
        {"registers: odd byte count 2q+1 passes", "01 03 0000 0001", "01 03 03 0001 00", N,
         {.Command = mcReadHoldingRegisters, .Reply = N, .Count = 1, .Regs = {1}}},
        {"registers: half a register", "01 04 0000 0002", "01 04 04 0001 00", N,
         {.Command = mcReadInputRegisters, .Reply = U, .Count = 2, .Regs = none2}},
        {"coil: value echo", "01 05 0003 FF00", "01 05 0003 0000", N,
         {.Command = mcWriteSingleCoil, .Reply = U, .Start = 3, .BitValue = true}},
        {"register: address echo", "01 06 0003 0009", "01 06 0004 0009", N,
         {.Command = mcWriteSingleRegister, .Reply = U, .Start = 3, .RegValue = 9}},
        {"register: value missing", "01 06 0003 0009", "01 06 0003", N,
         {.Command = mcWriteSingleRegister, .Reply = U, .Start = 3, .RegValue = 9}},
        {"write registers: quantity echo", "01 10 0003 0002 04 0001 0002", "01 10 0003 0001", N,
         {.Command = mcWriteMultipleRegisters, .Reply = U, .Start = 3, .Count = 2, .Regs = {1, 2}}},
        {"write coils: start echo", "01 0F 0003 0001 01 01", "01 0F 0004 0001", N,
         {.Command = mcWriteMultipleCoils, .Reply = U, .Start = 3, .Count = 1, .Bits = Bits("1")}},
        {"mask: OR mask echo", "01 16 0004 F0F0 0101", "01 16 0004 F0F0 0100", N,
         {.Command = mcMaskWriteRegister, .Reply = U, .Start = 4, .AndMask = 0xF0F0, .OrMask = 0x0101}},
        {"diagnostics: query data echo", "01 08 0000 A537", "01 08 0000 A536", N,
         {.Command = mcDiagnostics, .Reply = U, .Action = daReturnQueryData}},
        {"diagnostics: sub-function echo drops the result", "01 08 000B 0000", "01 08 000C 0007", N,
         {.Command = mcDiagnostics, .Reply = U, .Action = daReturnBusMessageCount}},
        {"file read: byte count", "01 14 07 06 0004 0001 0001", "01 14 05 03 06 0DFE", N,
         {.Command = mcReadFileRecord, .Reply = U, .Records = {{4, 1, {0}}}}},
        {"file read: reference type", "01 14 07 06 0004 0001 0001", "01 14 04 03 07 0DFE", N,
         {.Command = mcReadFileRecord, .Reply = U, .Records = {{4, 1, {0}}}}},
        {"file read: a later sub-response keeps the earlier values", "01 14 0E 06 0004 0001 0001 06 0003 0009 0001",
         "01 14 08 03 06 0DFE 05 06 33CD", N,
         {.Command = mcReadFileRecord, .Reply = U, .Records = {{4, 1, {0x0DFE}}, {3, 9, {0}}}}},
        {"file write: one byte differs", "01 15 09 06 0004 0007 0001 06AF", "01 15 09 06 0004 0007 0001 06AE", N,
         {.Command = mcWriteFileRecord, .Reply = U, .Records = {{4, 7, {0x06AF}}}}},
        {"file write: reply longer", "01 15 09 06 0004 0007 0001 06AF", "01 15 09 06 0004 0007 0001 06AF 00", N,
         {.Command = mcWriteFileRecord, .Reply = U, .Records = {{4, 7, {0x06AF}}}}},
    });
}

// Only a normal verdict reads the reply: the other outcomes carry the request's fields, zeros
// for what would have been read, and the values that were sent.
TEST_P(ClientReplyDecoderTest, OtherVerdictsReadOnlyTheRequest) {
    // On an exception the write row still reports the coils it sent: 05 = 00000101 unpacks as 101
    // for quantity 3. Function 0x2B yields only Command and Reply, with every other field left at
    // its default.
    Run({
        {"exception to a read", "01 03 0000 0002", "01 83 02", rkExceptionReply,
         {.Command = mcReadHoldingRegisters, .Reply = rkExceptionReply, .Count = 2, .Regs = {0, 0}}},
        {"exception to a write keeps the values sent", "01 0F 0005 0003 01 05", "01 8F 04", rkExceptionReply,
         {.Command = mcWriteMultipleCoils, .Reply = rkExceptionReply, .Start = 5, .Count = 3, .Bits = Bits("101")}},
        {"no reply", "01 01 0000 0003", "", rkNoReply,
         {.Command = mcReadCoils, .Reply = rkNoReply, .Count = 3, .Bits = TBitValues(3)}},
        {"unmatched stays unmatched", "01 06 0001 0003", "01 06 0001 0003", U,
         {.Command = mcWriteSingleRegister, .Reply = U, .Start = 1, .RegValue = 3}},
        {"result only from a normal reply", "01 08 000B 0000", "01 08 000B 012C", rkExceptionReply,
         {.Command = mcDiagnostics, .Reply = rkExceptionReply, .Action = daReturnBusMessageCount}},
        {"a command no client sends", "01 2B 0E 01 00", "01 2B 0E 01 00", N, {.Command = 0x2B, .Reply = N}},
    });
}

// A normal reply cut short anywhere, checksum recomputed, never passes: the checks read no byte
// the line did not bring.
TEST_P(ClientReplyDecoderTest, EveryTruncationOfANormalReplyIsUnmatched) {
    // Each known normal reply is tried at every length from 3 bytes (address, function and one
    // data byte) up to one short of whole. The read-coils reply of 6 bytes is tried at 3, 4 and 5.
    for (const TDecoderCase& k : KnownAnswers) {
        const test::Bytes reply = test::FromHex(k.Reply);
        for (size_t size = 3; size < reply.size(); ++size) {
            // The cut is turned back into hex so that Decode frames it afresh for the mode.
            const std::string cut = test::Hex(test::Bytes(reply.begin(), reply.begin() + static_cast<long>(size)));
            EXPECT_EQ(Decode(k.Request, cut, N).Reply, U) << k.What << " cut to " << size << " bytes";
        }
    }
}

// Sub-function 0003 has no diagnostic action, and decoding it must throw rather than return a
// default.
TEST_P(ClientReplyDecoderTest, UnknownDiagnosticSubFunctionRaises) {
    try {
        Decode("01 08 0003 0000", "01 08 0003 0000", N);
        // FAIL() returns from the test body rather than throwing, so the catch below cannot
        // swallow it.
        FAIL();
    } catch (const EQuelvanError& e) {
        EXPECT_EQ(e.Message(), "Diagnostic action was not recognized");
    }
}

// test::ModeName turns the mode into the instance name, so a failure reports which framing broke.
INSTANTIATE_TEST_SUITE_P(Modes, ClientReplyDecoderTest, ::testing::Values(tmRTU, tmASCII), test::ModeName);

}  // namespace
}  // namespace quelvan
