// Order of checks for a counted command: the fields, the count (03), the address rule (02),
// then every item in ascending order, stopping at the first refusal; only when all are allowed
// are values fetched or stored. Multiple writes are thus all or nothing.

#include "quelvan/server_request.h"

#include "quelvan/bit_packing.h"
#include "quelvan/errors.h"
#include "quelvan/function_catalogue.h"
#include "quelvan/pdu_reader.h"
#include "quelvan/server_refusal.h"

namespace quelvan {

namespace {

using detail::CheckWriteStatus;
using detail::ReadFields;
using detail::Refuse;
using detail::TRequestRefused;

// Turns CheckRange's verdict for the command's count limit into a refusal: a bad count gives
// exception 03 and a bad address gives 02. Refuse never returns, so the cases cannot fall through.
// FindCountLimit's result is dereferenced unchecked, so only the counted commands (the reads and
// the multiple writes) may come here.
void CheckCountedRange(uint8_t Command, uint32_t Start, uint32_t Count) {
    switch (CheckRange(*FindCountLimit(Command), Start, Count)) {
    case TRangeCheck::BadCount: Refuse(ecIllegalDataValue);
    case TRangeCheck::BadAddress: Refuse(ecIllegalDataAddress);
    case TRangeCheck::Ok: break;
    }
}

// Carries one served command from its request fields to its normal reply. It is built anew for
// each request, and any refusal leaves it as TRequestRefused for ServeRequest to catch.
class TRequestHandling {
public:
    TRequestHandling(TModbusBuffer& Request, uint8_t Command, TModbusBuffer& Reply, const TFrameCodec& Codec,
                     uint8_t Address, bool Broadcast, IServerAnswers& Answers)
        : request_(Request, Codec.TransmissionMode()), reply_(Reply), codec_(Codec), address_(Address),
          broadcast_(Broadcast), answers_(Answers), command_(Command), kind_(ItemKindOf(Command)) {}

    // ServeRequest builds this only after IsServedCommand, so every served command that is not a
    // read or a single write is one of the multiple writes.
    void Run() {
        switch (command_) {
        case mcReadCoils:
        case mcReadDiscreteInputs:
        case mcReadHoldingRegisters:
        case mcReadInputRegisters: Read(); break;
        case mcWriteSingleCoil:
        case mcWriteSingleRegister: WriteSingle(); break;
        default: WriteMultiple(); break;
        }
    }

private:
    // The two words every served command starts with (start and count, or address and value).
    std::pair<uint32_t, uint32_t> ReadTwoWords() {
        // The first word goes into a local so that the two reads happen in request order. The
        // order of arguments to the pair constructor is unspecified.
        return ReadFields([&] {
            const uint16_t first = request_.ReadWord();
            return std::pair<uint32_t, uint32_t>(first, request_.ReadWord());
        });
    }

    // Appends at Reply's current Position instead of clearing it.
    void StartNormalReply() {
        codec_.WriteAddress(address_, reply_);
        reply_.WriteByte(command_);
    }

    // The normal reply of the writes: two words of the request.
    void WriteEchoReply(uint32_t First, uint32_t Second) {
        // A broadcast write leaves the reply empty, which ServeRequest counts as no response.
        if (broadcast_) return;
        StartNormalReply();
        reply_.WriteWord(static_cast<uint16_t>(First));
        reply_.WriteWord(static_cast<uint16_t>(Second));
        codec_.WriteChecksum(reply_);
    }

    // Every address must pass CanRead before any value is fetched or any reply byte is written.
    // For example, start 10 and count 3 asks about 10, 11 and 12, and a refusal at 12 fetches
    // nothing.
    void Read() {
        const auto [start, count] = ReadTwoWords();
        CheckCountedRange(command_, start, count);
        for (uint32_t a = start; a < start + count; ++a)
            if (!answers_.CanRead(kind_, static_cast<uint16_t>(a))) Refuse(ecIllegalDataAddress);
        StartNormalReply();
        if (kind_ == ikCoil || kind_ == ikDiscreteInput) {
            // The byte count for count bits, followed by the bits packed by PackBits.
            reply_.WriteByte(static_cast<uint8_t>(BitByteCount(static_cast<int32_t>(count))));
            TBitValues values(count);
            for (uint32_t i = 0; i < count; ++i) values[i] = answers_.Value(kind_, static_cast<uint16_t>(start + i)) != 0;
            PackBits(values, reply_);
        } else {
            // Two bytes per register: count 5 gives 10.
            reply_.WriteByte(static_cast<uint8_t>(2 * count));
            for (uint32_t a = start; a < start + count; ++a) reply_.WriteWord(answers_.Value(kind_, static_cast<uint16_t>(a)));
        }
        codec_.WriteChecksum(reply_);
    }

    // A coil write accepts only the words CoilOff and CoilOn (anything else is 03) and passes the
    // application 0 or 1. The echo still carries the word as it was sent.
    void WriteSingle() {
        const auto [address, word] = ReadTwoWords();
        uint16_t value = static_cast<uint16_t>(word);
        if (kind_ == ikCoil) {
            if (word != CoilOff && word != CoilOn) Refuse(ecIllegalDataValue);
            value = word == CoilOn ? 1 : 0;
        }
        CheckWriteStatus(answers_.CanWrite(kind_, static_cast<uint16_t>(address), value));
        answers_.SetValue(kind_, static_cast<uint16_t>(address), value);
        WriteEchoReply(address, word);
    }

    // The order is: read every value (a short request is 03), check every item, then store every
    // item. A refused item leaves nothing stored.
    void WriteMultiple() {
        const auto [start, count] = ReadTwoWords();
        CheckCountedRange(command_, start, count);
        TRegValues values(count);
        ReadFields([&] {
            request_.ReadByte();  // the byte count is not compared with the quantity
            if (kind_ == ikCoil) {
                TBitValues bits(values.size());
                request_.ReadBits(bits);
                for (size_t i = 0; i < bits.size(); ++i) values[i] = bits[i] ? 1 : 0;
            } else {
                for (uint16_t& v : values) v = request_.ReadWord();
            }
            return 0;
        });
        for (uint32_t i = 0; i < count; ++i)
            CheckWriteStatus(answers_.CanWrite(kind_, static_cast<uint16_t>(start + i), values[i]));
        for (uint32_t i = 0; i < count; ++i) answers_.SetValue(kind_, static_cast<uint16_t>(start + i), values[i]);
        WriteEchoReply(start, count);
    }

    // Reads the request in the codec's transmission mode. kind_ is fixed from the command when the
    // object is built.
    TPduReader request_;
    TModbusBuffer& reply_;
    const TFrameCodec& codec_;
    uint8_t address_;
    bool broadcast_;
    IServerAnswers& answers_;
    uint8_t command_;
    TItemKind kind_;
};

}  // namespace

// The default case covers reading holding registers and both register writes.
TItemKind ItemKindOf(uint8_t Command) {
    switch (Command) {
    case mcReadCoils:
    case mcWriteSingleCoil:
    case mcWriteMultipleCoils: return ikCoil;
    case mcReadDiscreteInputs: return ikDiscreteInput;
    case mcReadInputRegisters: return ikInputRegister;
    default: return ikHoldingRegister;
    }
}

// Clearing first discards any normal reply that was already begun. The function code gets its high
// bit set: 0x03 becomes 0x83.
void WriteExceptionReply(TModbusBuffer& Buffer, const TFrameCodec& Codec, uint8_t Address, uint8_t Command,
                         uint8_t ExceptionCode) {
    Buffer.SetSize(0);
    Codec.WriteAddress(Address, Buffer);
    Buffer.WriteByte(static_cast<uint8_t>(Command | 0x80));
    Buffer.WriteByte(ExceptionCode);
    Codec.WriteChecksum(Buffer);
}

// A fresh state that is dropped after the call, so nothing counted in it is kept.
void ServeRequest(TModbusBuffer& Request, TModbusBuffer& Reply, const TFrameCodec& Codec, uint8_t Address,
                  bool Broadcast, IServerAnswers& Answers) {
    TServerState plain;
    ServeRequest(Request, Reply, Codec, Address, Broadcast, Answers, plain);
}

void ServeRequest(TModbusBuffer& Request, TModbusBuffer& Reply, const TFrameCodec& Codec, uint8_t Address,
                  bool Broadcast, IServerAnswers& Answers, TServerState& State) {
    const uint8_t command = Codec.PeekFunctionCode(Request);
    const bool counting = (State.Features & sfDiagnostics) != 0;
    // A snapshot that tells whether this request cleared the counters.
    const uint32_t clears = State.Clears;
    if (counting) ++State.Counters.ServerMessages;
    // In listen-only mode every command goes to ServeOptionalCommand.
    if (State.ListenOnly || (FeatureOf(command) & State.Features) != 0) {
        ServeOptionalCommand(Request, command, Reply, Codec, Address, Broadcast, Answers, State);
    } else if (!IsServedCommand(command) || !Answers.AcceptCommand(command)) {
        if (!Broadcast) WriteExceptionReply(Reply, Codec, Address, command, ecIllegalCommand);
    } else {
        TRequestHandling handling(Request, command, Reply, Codec, Address, Broadcast, Answers);
        try {
            handling.Run();
        } catch (const TRequestRefused& refused) {
            // A refused write to a broadcast gets no reply. A refused broadcast read still builds
            // an exception reply, which the transaction thread never sends.
            if (!(IsWriteCommand(command) && Broadcast))
                WriteExceptionReply(Reply, Codec, Address, command, refused.ExceptionCode);
        }
    }
    // A request that cleared the counters starts them from nothing, itself not included.
    if (!counting || State.Clears != clears) return;
    // An empty reply counts as no response (a broadcast write, for example), and a function code
    // with its high bit set counts as an exception.
    if (Reply.Size() == 0) ++State.Counters.ServerNoResponses;
    else if (Codec.PeekFunctionCode(Reply) & 0x80) ++State.Counters.BusExceptionErrors;
}

}  // namespace quelvan
