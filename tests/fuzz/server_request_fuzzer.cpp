// Any request frame served as a server serves it (ServeRequest), in RTU and ASCII. The reply
// must be a frame a client accepts, from this server, for this command; a normal reply must
// carry what the answers said and echo what was written; a refused write must store nothing.
//
// Input: byte 0 picks the mode, the address (this server, broadcast) and whether the answers
// come from an item map or from the policy in bytes 1-4; the rest is the PDU, to which the
// checksum is added (the thread hands over only frames whose checksum holds).

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "quelvan/errors.h"
#include "quelvan/detail/frame_codec.h"
#include "quelvan/function_catalogue.h"
#include "quelvan/item_map.h"
#include "quelvan/pdu_reader.h"
#include "quelvan/server_request.h"
#include "quelvan/transaction.h"

using namespace quelvan;

namespace {

constexpr uint8_t kAddress = 5;

void Require(bool Condition) {
    if (!Condition) std::abort();
}

// Decisions of hand-written answers: which commands are accepted, from which address items
// are refused and how, and the values items report.
struct TPolicy {
    uint8_t AcceptMask = 0xFF;    // bit i: the i-th served command
    uint16_t RefuseFrom = 0xFFFF;  // items at or above are refused
    TItemWriteStatus Refusal = iwsIllegalAddress;
    uint8_t Salt = 0;
    int Sets = 0;                  // item writes made
};

uint16_t ValueOf(uint16_t Address, uint8_t Salt) { return static_cast<uint16_t>(Address * 31 + Salt); }

int ServedIndex(uint8_t Command) {
    constexpr uint8_t served[] = {mcReadCoils, mcReadDiscreteInputs, mcReadHoldingRegisters, mcReadInputRegisters,
                                  mcWriteSingleCoil, mcWriteSingleRegister, mcWriteMultipleCoils,
                                  mcWriteMultipleRegisters};
    for (int i = 0; i < 8; ++i)
        if (served[i] == Command) return i;
    return -1;
}

bool IsBit(TItemKind Kind) { return Kind == ikCoil || Kind == ikDiscreteInput; }

// The answers: from the policy, or from a sparse item map as TModbusItemMap::Attach serves it.
struct TRig final : IServerAnswers {
    TRig() {
        items.Define(ikCoil, 0, 100);
        items.Define(ikDiscreteInput, 50, 100);
        items.Define(ikHoldingRegister, 10, 60);
        items.Define(ikInputRegister, 0xFF00, 0x100);
    }

    bool AcceptCommand(uint8_t C) override {
        const int i = ServedIndex(C);
        return UsesItems || i < 0 || (policy.AcceptMask >> i & 1);
    }
    bool CanRead(TItemKind K, uint16_t A) override { return UsesItems ? items.IsDefined(K, A) : A < policy.RefuseFrom; }
    TItemWriteStatus CanWrite(TItemKind K, uint16_t A, uint16_t) override {
        if (UsesItems) return items.IsDefined(K, A) ? iwsAllowWrite : iwsIllegalAddress;
        return A < policy.RefuseFrom ? iwsAllowWrite : policy.Refusal;
    }
    uint16_t Value(TItemKind K, uint16_t A) override {
        const uint16_t v = UsesItems ? items.Value(K, A) : ValueOf(A, policy.Salt);
        return IsBit(K) ? (UsesItems ? v != 0 : v & 1) : v;
    }
    void SetValue(TItemKind K, uint16_t A, uint16_t V) override {
        ++policy.Sets;
        if (UsesItems) items.SetValue(K, A, V);
    }

    bool UsesItems = false;
    TModbusItemMap items;
    TPolicy policy;
};

// The request's first two words, when it has them.
bool TwoWords(TModbusBuffer& Request, TTransmissionMode Mode, uint16_t& First, uint16_t& Second) {
    try {
        TPduReader r(Request, Mode);
        First = r.ReadWord();
        Second = r.ReadWord();
        return true;
    } catch (const EQuelvanError&) {
        return false;
    }
}

void Check(TRig& Rig, TModbusTransaction& T, TTransmissionMode Mode, bool Broadcast, bool UsesItems) {
    const TTransmissionMode mode = Mode;
    TModbusBuffer& request = T.RequestBuffer();
    TModbusBuffer& reply = T.ReplyBuffer();
    const uint8_t command = TFrameCodec(mode).PeekFunctionCode(request);
    const bool write = command == mcWriteSingleCoil || command == mcWriteSingleRegister ||
                       command == mcWriteMultipleCoils || command == mcWriteMultipleRegisters;
    if (reply.Size() == 0) {
        // Only a broadcast goes unanswered; the server builds no reply to a broadcast write.
        Require(Broadcast);
        return;
    }
    Require(!(Broadcast && write));
    const TFrameCodec client(mode, cmClient);
    Require(reply.Size() <= reply.Capacity() && client.IsFrameValid(reply));
    Require(client.PeekAddress(reply) == kAddress);
    const uint8_t answered = client.PeekFunctionCode(reply);
    if (client.IsExceptionReply(reply) || answered == (command | 0x80)) {
        // Commands 0 and 0x80 and above do not exist: their refusal cannot look like one.
        const bool real = command > 0 && command < 0x80;
        Require(!real || (client.IsExceptionReply(reply) && answered == (command | 0x80)));
        uint8_t code = 0, raw = 0;
        client.ReadExceptionCode(reply, code, raw);
        Require(raw >= ecIllegalCommand && raw <= ecIllegalDataValue);
        if (ServedIndex(command) < 0) Require(raw == ecIllegalCommand);
        if (write) Require(Rig.policy.Sets == 0);  // all or nothing
        return;
    }
    Require(answered == command && ServedIndex(command) >= 0);
    uint16_t first = 0, second = 0;
    Require(TwoWords(request, mode, first, second));
    TPduReader r(reply, mode);
    switch (command) {
    case mcReadCoils:
    case mcReadDiscreteInputs: {
        Require(second >= 1 && r.ReadByte() == (second + 7) / 8 && r.Remaining() == (second + 7) / 8);
        TBitValues bits(second);
        r.ReadBits(bits);
        for (uint16_t i = 0; i < second; ++i) {
            const auto a = static_cast<uint16_t>(first + i);
            const bool expected = UsesItems ? Rig.items.Value(command == mcReadCoils ? ikCoil : ikDiscreteInput, a) != 0
                                            : (ValueOf(a, Rig.policy.Salt) & 1) != 0;
            Require(bits[i] == expected);
        }
        break;
    }
    case mcReadHoldingRegisters:
    case mcReadInputRegisters:
        Require(second >= 1 && r.ReadByte() == 2 * second && r.Remaining() == 2 * second);
        for (uint16_t i = 0; i < second; ++i) {
            const auto a = static_cast<uint16_t>(first + i);
            const uint16_t expected =
                UsesItems ? Rig.items.Value(command == mcReadHoldingRegisters ? ikHoldingRegister : ikInputRegister, a)
                          : ValueOf(a, Rig.policy.Salt);
            Require(r.ReadWord() == expected);
        }
        break;
    default:  // the writes echo address and value, or start and count
        Require(r.ReadWord() == first && r.ReadWord() == second && r.Remaining() == 0);
        Require(Rig.policy.Sets == (command == mcWriteSingleCoil || command == mcWriteSingleRegister ? 1 : second));
        if (UsesItems && command == mcWriteSingleRegister) Require(Rig.items.Value(ikHoldingRegister, first) == second);
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static TRig rig;
    if (Size < 5) return 0;
    const TTransmissionMode mode = (Data[0] & 1) ? tmASCII : tmRTU;
    const TFrameCodec codec(mode, cmServer);
    const bool broadcast = (Data[0] & 2) != 0;
    const bool usesItems = (Data[0] & 4) != 0;
    rig.policy = TPolicy{Data[1], static_cast<uint16_t>(Data[2] << 8 | Data[3]),
                         (Data[4] & 1) ? iwsIllegalValue : iwsIllegalAddress, Data[4], 0};
    rig.UsesItems = usesItems;

    TModbusTransaction t(MaxFrameSize(mode));
    const uint8_t address = broadcast ? 0 : kAddress;
    t.RequestBuffer().WriteByte(address);
    const int32_t room = t.RequestBuffer().Capacity() - 1 - ChecksumSize(mode);
    for (size_t i = 5; i < Size && static_cast<int32_t>(i - 5) < room; ++i) t.RequestBuffer().WriteByte(Data[i]);
    codec.WriteChecksum(t.RequestBuffer());
    if (!codec.IsFrameValid(t.RequestBuffer())) return 0;  // the thread drops it before dispatch
    ServeRequest(t.RequestBuffer(), t.ReplyBuffer(), codec, kAddress, broadcast, rig);
    Check(rig, t, mode, broadcast, usesItems);
    return 0;
}
