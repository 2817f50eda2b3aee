// Any reply to any request, decoded as the client decodes a finished transaction before it
// fires the event (DecodeClientReply), in RTU and ASCII. The outcome is for the request's own
// command, with the request's addresses and counts whatever the reply says; it is normal only
// when the reply fits, and then the values are the reply's.
//
// Input: byte 0 picks the mode, the command and the reply's shape; bytes 1-6 the request's
// fields; the rest is the reply after the address and command (the checksum is added, as the
// thread only delivers frames whose checksum holds), or, for one shape, the whole reply
// buffer as it is, with the outcome forced to normal.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "quelvan/bit_packing.h"
#include "quelvan/client_reply_decoder.h"
#include "quelvan/file_record_pdu.h"
#include "quelvan/detail/frame_codec.h"
#include "quelvan/function_catalogue.h"
#include "quelvan/pdu_reader.h"
#include "quelvan/request_builder.h"
#include "quelvan/transaction.h"

using namespace quelvan;

namespace {

void Require(bool Condition) {
    if (!Condition) std::abort();
}

constexpr uint8_t kCommands[] = {mcReadCoils, mcReadDiscreteInputs, mcReadHoldingRegisters, mcReadInputRegisters,
                                 mcWriteSingleCoil, mcWriteSingleRegister, mcDiagnostics, mcWriteMultipleCoils,
                                 mcWriteMultipleRegisters, mcReadFileRecord, mcWriteFileRecord, mcMaskWriteRegister};

// The request for Command with fields from P (6 bytes); its start and count as the event
// must report them.
void BuildRequest(TModbusBuffer& B, uint8_t Command, const uint8_t* P, uint16_t& Start, uint16_t& Count,
                  std::vector<uint16_t>& Written) {
    const auto w0 = static_cast<uint16_t>(P[0] << 8 | P[1]);
    const auto w1 = static_cast<uint16_t>(P[2] << 8 | P[3]);
    const auto w2 = static_cast<uint16_t>(P[4] << 8 | P[5]);
    Start = w0;
    switch (Command) {
    case mcReadCoils:
    case mcReadDiscreteInputs:
        Count = static_cast<uint16_t>(1 + w1 % 2000);
        WriteTwoWordRequest(B, Command, Start, Count);
        break;
    case mcReadHoldingRegisters:
    case mcReadInputRegisters:
        Count = static_cast<uint16_t>(1 + w1 % 125);
        WriteTwoWordRequest(B, Command, Start, Count);
        break;
    case mcWriteSingleCoil:
        Count = 1;
        Written = {static_cast<uint16_t>(w1 & 1)};
        WriteTwoWordRequest(B, Command, Start, (w1 & 1) ? CoilOn : CoilOff);
        break;
    case mcWriteSingleRegister:
        Count = 1;
        Written = {w1};
        WriteTwoWordRequest(B, Command, Start, w1);
        break;
    case mcDiagnostics: {
        const auto action = static_cast<TDiagnosticAction>(P[0] % DiagnosticActionCount);
        Start = action;
        WriteTwoWordRequest(B, Command, DiagnosticSubFunction(action), DiagnosticRequestData(action));
        break;
    }
    case mcWriteMultipleCoils: {
        Count = static_cast<uint16_t>(1 + w1 % 1968);
        TBitValues bits(Count);
        for (uint16_t i = 0; i < Count; ++i) bits[i] = ((w2 >> (i % 16)) & 1) != 0;
        Written.assign(bits.begin(), bits.end());
        WriteMultipleCoilsRequest(B, Start, bits);
        break;
    }
    case mcWriteMultipleRegisters: {
        Count = static_cast<uint16_t>(1 + w1 % 123);
        TRegValues regs(Count);
        for (uint16_t i = 0; i < Count; ++i) regs[i] = static_cast<uint16_t>(w2 + i);
        Written = regs;
        WriteMultipleRegistersRequest(B, Start, regs);
        break;
    }
    case mcReadFileRecord:
    case mcWriteFileRecord: {
        const int records = 1 + P[2] % 3;
        const int regs = 1 + P[3] % 4;
        Start = 0;
        Count = static_cast<uint16_t>(records);
        TModbusFileRecordList list;
        for (int r = 0; r < records; ++r) {
            TModbusFileRecord& record = list.Add(static_cast<uint16_t>(1 + r), static_cast<uint16_t>(w0 % 9000), regs);
            if (Command == mcWriteFileRecord)
                for (int k = 0; k < regs; ++k) {
                    record.SetRegValues(k, static_cast<uint16_t>(w2 + k));
                    Written.push_back(static_cast<uint16_t>(w2 + k));
                }
        }
        WriteFileRecordRequest(B, Command, list);
        break;
    }
    default:  // mask write
        Start = w0;
        Written = {w1, w2};
        B.WriteByte(Command);
        B.WriteWord(w0);
        B.WriteWord(w1);
        B.WriteWord(w2);
        break;
    }
}


// Collects what the outcome carries in one list, as the checks below compare it.
std::vector<uint16_t> ValuesOf(const TClientOutcome& O, uint16_t& Start, uint16_t& Count) {
    Start = O.Start;
    Count = O.Count;
    switch (O.Command) {
    case mcReadCoils:
    case mcReadDiscreteInputs:
    case mcWriteMultipleCoils: return {O.Bits.begin(), O.Bits.end()};
    case mcReadHoldingRegisters:
    case mcReadInputRegisters:
    case mcWriteMultipleRegisters: return O.Regs;
    case mcWriteSingleCoil: Count = 1; return {O.BitValue};
    case mcWriteSingleRegister: Count = 1; return {O.RegValue};
    case mcDiagnostics: Start = O.Action; return {O.Result};
    case mcMaskWriteRegister: return {O.AndMask, O.OrMask};
    default: {
        std::vector<uint16_t> v;
        for (const TFileRecordValues& r : O.Records) v.insert(v.end(), r.Values.begin(), r.Values.end());
        Count = static_cast<uint16_t>(O.Records.size());
        return v;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 7) return 0;
    const TTransmissionMode mode = (Data[0] & 1) ? tmASCII : tmRTU;
    const TFrameCodec codec(mode, cmClient);
    const uint8_t command = kCommands[((Data[0] >> 1) & 0x1F) % 12];
    const int shape = Data[0] >> 6;  // 0-1: a framed reply, 2: an exception reply, 3: raw bytes

    TModbusTransaction t(MaxFrameSize(mode));
    uint16_t start = 0, count = 0;
    std::vector<uint16_t> written;
    t.RequestBuffer().WriteByte(1);
    BuildRequest(t.RequestBuffer(), command, Data + 1, start, count, written);
    codec.WriteChecksum(t.RequestBuffer());

    TModbusBuffer& reply = t.ReplyBuffer();
    const uint8_t* body = Data + 7;
    const size_t bodySize = Size - 7;
    const int32_t room = reply.Capacity() - ChecksumSize(mode);
    TReplyKind verdict = rkNormalReply;
    if (shape == 3) {
        for (size_t i = 0; i < bodySize && static_cast<int32_t>(i) < reply.Capacity(); ++i) reply.WriteByte(body[i]);
    } else {
        reply.WriteByte(1);
        reply.WriteByte(shape == 2 ? static_cast<uint8_t>(command | 0x80) : command);
        for (size_t i = 0; i < bodySize && static_cast<int32_t>(i) + 2 < room; ++i) reply.WriteByte(body[i]);
        codec.WriteChecksum(reply);
        // Classified as the thread classifies (the frame is valid and matches).
        if (!codec.IsFrameValid(reply)) verdict = rkNoReply;
        else if (codec.IsExceptionReply(reply)) verdict = rkExceptionReply;
    }

    const TClientOutcome o = DecodeClientReply(t.RequestBuffer(), reply, mode, verdict);
    uint16_t eStart = 0, eCount = 0;
    const std::vector<uint16_t> values = ValuesOf(o, eStart, eCount);
    Require(o.Command == command);
    if (verdict != rkNormalReply) Require(o.Reply == verdict);
    else Require(o.Reply == rkNormalReply || o.Reply == rkUnmatchedReply);
    if (command == mcReadFileRecord || command == mcWriteFileRecord) {
        Require(eCount == count);
        if (command == mcWriteFileRecord) Require(values == written);
        return 0;
    }
    if (command == mcDiagnostics) {
        Require(eStart == start);
        return 0;
    }
    if (command == mcMaskWriteRegister) {
        Require(eStart == start && values == written);
        return 0;
    }
    Require(eStart == start && eCount == count && values.size() == count);
    if (!written.empty()) {
        Require(values == written);
        return 0;
    }
    // A read: zeros unless normal; when normal, exactly the reply's values.
    if (o.Reply != rkNormalReply) {
        for (uint16_t v : values) Require(v == 0);
        return 0;
    }
    TPduReader r(reply, mode);
    const uint8_t bytes = r.ReadByte();
    if (command == mcReadCoils || command == mcReadDiscreteInputs) {
        Require(bytes == BitByteCount(count));
        TBitValues bits(count);
        r.ReadBits(bits);
        for (uint16_t i = 0; i < count; ++i) Require(values[i] == bits[i]);
    } else {
        Require(bytes / 2 == count);
        for (uint16_t i = 0; i < count; ++i) Require(values[i] == r.ReadWord());
    }
    return 0;
}
