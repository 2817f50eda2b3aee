// Any request frame served with every optional feature on (diagnostics, mask write, read/write
// multiple, file records, device identification), in RTU and ASCII, from a state the input
// picks (listen-only or not, objects of every length). A reply must be a whole frame a client
// accepts, from this server, for this command; an exception must carry 01-03 and change
// nothing; nothing is answered in listen-only mode; the lengths a normal reply declares must
// add up to its size.
//
// Input: byte 0 picks the mode, broadcast and listen-only; byte 1 the length of the extended
// identification object; the rest is the PDU.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "quelvan/detail/frame_codec.h"
#include "quelvan/errors.h"
#include "quelvan/function_catalogue.h"
#include "quelvan/pdu_reader.h"
#include "quelvan/server_request.h"
#include "quelvan/transaction.h"

using namespace quelvan;

namespace {

constexpr uint8_t kAddress = 5;

void Require(bool Condition) {
    if (!Condition) std::abort();
}

// Registers 0-999 and files 1-9 exist; every answer is counted so that a refusal can be
// checked to have changed nothing.
struct TRig final : IServerAnswers {
    bool AcceptCommand(uint8_t) override { return true; }
    bool CanRead(TItemKind, uint16_t A) override { return A < 1000; }
    TItemWriteStatus CanWrite(TItemKind, uint16_t A, uint16_t V) override {
        if (A >= 1000) return iwsIllegalAddress;
        return V == 0xDEAD ? iwsIllegalValue : iwsAllowWrite;
    }
    uint16_t Value(TItemKind, uint16_t A) override { return static_cast<uint16_t>(A * 7); }
    void SetValue(TItemKind, uint16_t, uint16_t) override { ++Changes; }
    bool ReadFileRecord(uint16_t File, uint16_t, TRegValues& Values) override {
        for (uint16_t& v : Values) v = File;
        return File >= 1 && File <= 9;
    }
    TItemWriteStatus CanWriteFileRecord(uint16_t File, uint16_t, const TRegValues&) override {
        return File >= 1 && File <= 9 ? iwsAllowWrite : iwsIllegalAddress;
    }
    void WriteFileRecord(uint16_t, uint16_t, const TRegValues&) override { ++Changes; }
    int Changes = 0;
};

// The declared lengths of a normal reply add up to what arrived.
void CheckLengths(TModbusBuffer& Reply, TTransmissionMode Mode, uint8_t Command) {
    TPduReader r(Reply, Mode);
    if (Command == mcReadFileRecord) {
        const int32_t bytes = r.ReadByte();
        Require(bytes == r.Remaining());
        while (r.Remaining() > 0) {
            const int32_t length = r.ReadByte();
            Require(length >= 3 && length % 2 == 1 && r.ReadByte() == FileRecordReferenceType);
            for (int32_t i = 0; i < length - 1; ++i) r.ReadByte();
        }
    } else if (Command == mcEncapsulatedInterface) {
        Require(r.ReadByte() == MeiReadDeviceIdentification);
        r.ReadByte();
        r.ReadByte();
        const uint8_t more = r.ReadByte();
        Require(more == 0 || more == 0xFF);
        r.ReadByte();
        const uint8_t count = r.ReadByte();
        for (uint8_t i = 0; i < count; ++i) {
            r.ReadByte();
            const uint8_t length = r.ReadByte();
            for (uint8_t k = 0; k < length; ++k) r.ReadByte();
        }
        Require(r.Remaining() == 0);
    } else if (Command == mcReadWriteMultipleRegisters) {
        Require(r.ReadByte() == r.Remaining());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 3) return 0;
    const TTransmissionMode mode = (Data[0] & 1) ? tmASCII : tmRTU;
    const bool broadcast = (Data[0] & 2) != 0;
    const TFrameCodec codec(mode, cmServer);
    TServerState state;
    state.Features = sfAll;
    state.ListenOnly = (Data[0] & 4) != 0;
    state.Identification = {{0, "V"}, {4, std::string(Data[1] % 120, 'p')}, {0x80, std::string(Data[1], 'x')}};
    TRig rig;

    TModbusTransaction t(MaxFrameSize(mode));
    t.RequestBuffer().WriteByte(broadcast ? 0 : kAddress);
    const int32_t room = t.RequestBuffer().Capacity() - 1 - ChecksumSize(mode);
    for (size_t i = 2; i < Size && static_cast<int32_t>(i - 2) < room; ++i) t.RequestBuffer().WriteByte(Data[i]);
    codec.WriteChecksum(t.RequestBuffer());
    if (!codec.IsFrameValid(t.RequestBuffer())) return 0;
    const bool listenOnly = state.ListenOnly;
    ServeRequest(t.RequestBuffer(), t.ReplyBuffer(), codec, kAddress, broadcast, rig, state);

    TModbusBuffer& reply = t.ReplyBuffer();
    const uint8_t command = codec.PeekFunctionCode(t.RequestBuffer());
    Require(!listenOnly || reply.Size() == 0);
    // A broadcast is never sent a reply (the thread drops what a read built); nothing to check.
    if (reply.Size() == 0 || broadcast) return 0;
    const TFrameCodec client(mode, cmClient);
    Require(reply.Size() <= reply.Capacity() && client.IsFrameValid(reply) && client.PeekAddress(reply) == kAddress);
    const uint8_t answered = client.PeekFunctionCode(reply);
    if (answered & 0x80) {
        // Commands 0 and 0x80 and above do not exist: their refusal cannot look like one.
        Require(answered == (command | 0x80) && (command == 0 || command >= 0x80 || client.IsExceptionReply(reply)));
        uint8_t code = 0, raw = 0;
        client.ReadExceptionCode(reply, code, raw);
        Require(raw >= ecIllegalCommand && raw <= ecIllegalDataValue);
        if (FeatureOf(command) != 0) Require(rig.Changes == 0);  // all or nothing
        return 0;
    }
    Require(answered == command);
    try {
        CheckLengths(reply, mode, command);
    } catch (const EQuelvanError&) {
        Require(false);  // a declared length ran past the reply
    }
    return 0;
}
