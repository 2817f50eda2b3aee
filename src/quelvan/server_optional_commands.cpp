// The commands a server answers only when the application switched them on: diagnostics
// (0x08), mask write (0x16), read/write multiple registers (0x17), file records (0x14, 0x15)
// and device identification (0x2B / 0x0E). Each checks every field and every item before it
// changes anything, so a refused request leaves the data as it was.

#include <algorithm>

#include "quelvan/pdu_reader.h"
#include "quelvan/server_refusal.h"
#include "quelvan/server_request.h"

namespace quelvan {

namespace {

using detail::CheckWriteStatus;
using detail::ReadFields;
using detail::Refuse;
using detail::TRequestRefused;

// The only data value besides 0 that a restart (sub-function 0x01) accepts; both lead to the same
// Restart here.
constexpr uint16_t RestartClearsLog = 0xFF00;
// Largest reply PDU in bytes, function code included. ReadFileRecords and DeviceIdentification
// measure their replies against it.
constexpr int32_t MaxPdu = 253;

// Handles one request of an optional command and is built anew for each one. Run dispatches on the
// command. Each handler reads and checks its fields, consults IServerAnswers and writes the reply
// into reply_. Refuse ends a handler by throwing TRequestRefused, which ServeOptionalCommand turns
// into an exception reply.
class TOptionalHandling {
public:
    // request_ reads from the same buffer as requestBuffer_, so its reads move the position that
    // KeepForEcho copies from.
    TOptionalHandling(TModbusBuffer& Request, uint8_t Command, TModbusBuffer& Reply, const TFrameCodec& Codec,
                      uint8_t Address, bool Broadcast, IServerAnswers& Answers, TServerState& State)
        : requestBuffer_(Request), request_(Request, Codec.TransmissionMode()), reply_(Reply), codec_(Codec), address_(Address),
          broadcast_(Broadcast), answers_(Answers), state_(State), command_(Command) {}

    void Run() {
        switch (command_) {
        case mcDiagnostics: Diagnostics(); break;
        case mcMaskWriteRegister: MaskWrite(); break;
        case mcReadWriteMultipleRegisters: ReadWriteMultiple(); break;
        case mcReadFileRecord: ReadFileRecords(); break;
        case mcWriteFileRecord: WriteFileRecords(); break;
        case mcEncapsulatedInterface: DeviceIdentification(); break;
        // Reached only for a command outside the six handled here, which is refused as illegal.
        default: Refuse(ecIllegalCommand);
        }
    }

private:
    uint16_t Word() {
        return ReadFields([&] { return request_.ReadWord(); });
    }
    uint8_t Byte() {
        return ReadFields([&] { return request_.ReadByte(); });
    }
    void StartReply() {
        codec_.WriteAddress(address_, reply_);
        reply_.WriteByte(command_);
    }
    void EndReply() { codec_.WriteChecksum(reply_); }
    // The request's PDU after the command byte, as the normal reply of a write repeats it.
    void EchoRequest(int32_t Bytes) {
        // A broadcast request gets no reply, only its effect.
        if (broadcast_) return;
        StartReply();
        // MaskWrite passes 6 only after three Word reads succeeded, so echo_ then holds at least 6
        // bytes.
        for (int32_t i = 0; i < Bytes; ++i) reply_.WriteByte(echo_[static_cast<size_t>(i)]);
        EndReply();
    }
    // Called before any field is read: the fields are what follows the command byte.
    void KeepForEcho() {
        const uint8_t* fields = requestBuffer_.Data() + requestBuffer_.Position();
        // Copies the PDU up to the checksum, taking nothing when Remaining is 0.
        echo_.assign(fields, fields + std::max(0, request_.Remaining()));
    }

    // 0x08 -------------------------------------------------------------------------------

    void Diagnostics() {
        KeepForEcho();
        const uint16_t sub = Word();
        // A request holding only the sub-function reads its data as 0.
        const uint16_t data = request_.Remaining() >= 2 ? Word() : 0;
        // Any sub-function but 0x00 needs exactly 4 field bytes (sub-function and data). Example:
        // sub 0x02 with 6 bytes is refused with 03. Because this runs before the switch, an
        // unknown sub-function of wrong length also gets 03, not 01.
        if (sub != 0x00 && echo_.size() != 4) Refuse(ecIllegalDataValue);
        const auto zeroData = [&] {
            if (data != 0) Refuse(ecIllegalDataValue);
        };
        TServerDiagnosticCounters& c = state_.Counters;
        const TServerDiagnosticCounters bus = answers_.BusCounters();
        // Sub-functions that set no result (0x01, 0x0A, 0x14) echo their data. A restart sent with
        // 0xFF00 is answered with 0xFF00.
        uint16_t result = data;
        switch (sub) {
        case 0x00: break;  // the query data comes back as it came
        case 0x01:
            if (data != 0 && data != RestartClearsLog) Refuse(ecIllegalDataValue);
            // The counters are cleared before the reply is written.
            Restart(state_, answers_);
            break;
        case 0x02: zeroData(); result = state_.DiagnosticRegister; break;
        case 0x04:
            zeroData();
            state_.ListenOnly = true;
            // Sets listen-only and returns without a reply, even to a directed request; from now
            // on ServeOptionalCommand answers nothing until a restart.
            return;  // never answered
        case 0x0A:
            zeroData();
            ClearCounters(state_, answers_);
            // Unlike Restart, this also clears the diagnostic register.
            state_.DiagnosticRegister = 0;
            break;
        case 0x0B: zeroData(); result = bus.BusMessages; break;
        case 0x0C: zeroData(); result = bus.BusCommunicationErrors; break;
        case 0x0D: zeroData(); result = c.BusExceptionErrors; break;
        // This request is counted already; the count includes it, as a device's would.
        case 0x0E: zeroData(); result = c.ServerMessages; break;
        case 0x0F: zeroData(); result = c.ServerNoResponses; break;
        case 0x10: zeroData(); result = c.ServerNAKs; break;
        case 0x11: zeroData(); result = c.ServerBusy; break;
        case 0x12: zeroData(); result = bus.BusCharacterOverruns; break;
        case 0x14:
            zeroData();
            // Clears only the overrun count, both the server's own copy and the application's.
            c.BusCharacterOverruns = 0;
            answers_.ClearOverrunCounter();
            break;
        // An unknown sub-function that passed the length check is refused as an illegal command.
        default: Refuse(ecIllegalCommand);
        }
        if (broadcast_) return;
        // Sub-function 0x00 returns every field byte as it came, of any length.
        if (sub == 0x00) return EchoRequest(static_cast<int32_t>(echo_.size()));
        StartReply();
        reply_.WriteWord(sub);
        reply_.WriteWord(result);
        EndReply();
    }

public:
    // Zeroes the server counters, counts the clear in Clears and asks the application to clear its
    // bus counters. Public, so ServeOptionalCommand can restart a server that is in listen-only
    // mode.
    static void ClearCounters(TServerState& State, IServerAnswers& Answers) {
        State.Counters = {};
        ++State.Clears;
        Answers.ClearBusCounters();
    }
    // The counters start again; the diagnostic register is not a counter and stays.
    static void Restart(TServerState& State, IServerAnswers& Answers) {
        ClearCounters(State, Answers);
        // A restart is the only way out of listen-only mode.
        State.ListenOnly = false;
    }

private:
    // 0x16 -------------------------------------------------------------------------------

    void MaskWrite() {
        KeepForEcho();
        const uint16_t address = Word();
        const uint16_t andMask = Word();
        const uint16_t orMask = Word();
        // The register must be readable, since the new value is built from its current one.
        if (!answers_.CanRead(ikHoldingRegister, address)) Refuse(ecIllegalDataAddress);
        const uint16_t current = answers_.Value(ikHoldingRegister, address);
        // Bits set in andMask keep the current value; the others come from orMask. Example:
        // current 0x12, and 0xF2, or 0x25 gives 0x12 | 0x05 = 0x17.
        const auto value = static_cast<uint16_t>((current & andMask) | (orMask & ~andMask));
        // The application judges the final value, not the masks.
        CheckWriteStatus(answers_.CanWrite(ikHoldingRegister, address, value));
        answers_.SetValue(ikHoldingRegister, address, value);
        // The reply repeats the address and both masks, 6 bytes.
        EchoRequest(6);
    }

    // 0x17 -------------------------------------------------------------------------------

    static void CheckRange(uint32_t Start, uint32_t Count, uint32_t MaxCount) {
        // A count outside 1..MaxCount is refused with 03.
        if (Count < 1 || Count > MaxCount) Refuse(ecIllegalDataValue);
        // The sum is computed in 32 bits, so start 0xFFF0 with count 0x20 (0x10010) is refused
        // with 02 instead of wrapping to low addresses.
        if (Start + Count > 0x10000) Refuse(ecIllegalDataAddress);
    }

    void ReadWriteMultiple() {
        const uint16_t readStart = Word();
        const uint16_t readCount = Word();
        const uint16_t writeStart = Word();
        const uint16_t writeCount = Word();
        const uint8_t bytes = Byte();
        // Read counts run to 125 and write counts to 121.
        CheckRange(readStart, readCount, 125);
        CheckRange(writeStart, writeCount, 121);
        // The byte count must be twice the write count: 3 registers need 6.
        if (bytes != 2 * writeCount) Refuse(ecIllegalDataValue);
        TRegValues values(writeCount);
        for (uint16_t& v : values) v = Word();
        // Every write is checked, then every read, before any value changes, so a refusal leaves
        // the registers untouched.
        for (uint32_t i = 0; i < writeCount; ++i)
            CheckWriteStatus(answers_.CanWrite(ikHoldingRegister, static_cast<uint16_t>(writeStart + i), values[i]));
        for (uint32_t a = readStart; a < uint32_t{readStart} + readCount; ++a)
            if (!answers_.CanRead(ikHoldingRegister, static_cast<uint16_t>(a))) Refuse(ecIllegalDataAddress);
        // Writes happen before the reads below, so a register in both ranges is answered with its
        // new value. A broadcast still writes.
        for (uint32_t i = 0; i < writeCount; ++i)
            answers_.SetValue(ikHoldingRegister, static_cast<uint16_t>(writeStart + i), values[i]);
        if (broadcast_) return;
        StartReply();
        // At most 250 bytes, since readCount is at most 125.
        reply_.WriteByte(static_cast<uint8_t>(2 * readCount));
        for (uint32_t a = readStart; a < uint32_t{readStart} + readCount; ++a)
            reply_.WriteWord(answers_.Value(ikHoldingRegister, static_cast<uint16_t>(a)));
        EndReply();
    }

    // 0x14, 0x15 -------------------------------------------------------------------------

    struct TSubRequest {
        uint16_t File, Record;
        TRegValues Values;
    };

    // The sub-requests of a file-record request; exception 03 for a byte count out of range
    // or not matching them, 02 for a reference type other than 6 or a record past 9999.
    std::vector<TSubRequest> SubRequests(bool Write) {
        // The byte count is checked against the bytes actually present before any sub-request is
        // parsed.
        const uint8_t bytes = Byte();
        const uint8_t lowest = Write ? 9 : 7;
        // A write needs at least 9 bytes (one 7-byte header and one word) and a read at least 7.
        // Read sub-requests are exactly 7 bytes each, so their total must divide by 7.
        if (bytes < lowest || bytes > (Write ? 0xFB : 0xF5) || request_.Remaining() != bytes ||
            (!Write && bytes % 7 != 0))
            Refuse(ecIllegalDataValue);
        std::vector<TSubRequest> subs;
        while (request_.Remaining() > 0) {
            // Every sub-request needs its 7-byte header: type, file, record and length.
            if (request_.Remaining() < 7) Refuse(ecIllegalDataValue);
            const uint8_t type = Byte();
            // A braced list evaluates its items left to right, so File is read before Record.
            TSubRequest s{Word(), Word(), {}};
            const uint16_t length = Word();
            // The end is summed in 32 bits: record 9998 with length 3 reaches 10001 and is refused
            // with 02.
            if (type != FileRecordReferenceType || s.Record > 9999 || uint32_t{s.Record} + length > 10000)
                Refuse(ecIllegalDataAddress);
            // A zero length passes the address check and is then refused with 03.
            if (length == 0) Refuse(ecIllegalDataValue);
            s.Values.resize(length);
            if (Write)
                for (uint16_t& v : s.Values) v = Word();
            subs.push_back(std::move(s));
        }
        return subs;
    }

    void ReadFileRecords() {
        std::vector<TSubRequest> subs = SubRequests(false);
        int32_t bytes = 0;
        // Each sub-request answers with a length byte, a type byte and its words. Two sub-requests
        // of 10 records give 2 × 22 = 44 bytes, a 46-byte PDU with the command and byte count.
        for (const TSubRequest& s : subs) bytes += 2 + 2 * static_cast<int32_t>(s.Values.size());
        if (2 + bytes > MaxPdu) Refuse(ecIllegalDataValue);  // the reply would not fit a frame
        for (TSubRequest& s : subs) {
            const size_t asked = s.Values.size();
            // The application fills Values in place; a failure or a different number of words is
            // refused with 02.
            if (!answers_.ReadFileRecord(s.File, s.Record, s.Values) || s.Values.size() != asked)
                Refuse(ecIllegalDataAddress);
        }
        if (broadcast_) return;
        StartReply();
        reply_.WriteByte(static_cast<uint8_t>(bytes));
        for (const TSubRequest& s : subs) {
            // The sub-response length counts the type byte and the data words.
            reply_.WriteByte(static_cast<uint8_t>(1 + 2 * s.Values.size()));
            reply_.WriteByte(FileRecordReferenceType);
            for (uint16_t v : s.Values) reply_.WriteWord(v);
        }
        EndReply();
    }

    void WriteFileRecords() {
        // Kept before SubRequests consumes the fields, since the reply repeats the whole request.
        KeepForEcho();
        const std::vector<TSubRequest> subs = SubRequests(true);
        // Every sub-request is checked before any is written.
        for (const TSubRequest& s : subs) CheckWriteStatus(answers_.CanWriteFileRecord(s.File, s.Record, s.Values));
        for (const TSubRequest& s : subs) answers_.WriteFileRecord(s.File, s.Record, s.Values);
        EchoRequest(static_cast<int32_t>(echo_.size()));
    }

    // 0x2B / 0x0E ------------------------------------------------------------------------

    void DeviceIdentification() {
        if (Byte() != MeiReadDeviceIdentification) Refuse(ecIllegalCommand);
        const uint8_t code = Byte();
        // The object id is read before the code is checked, so a request too short for it is
        // refused by the read.
        uint8_t first = Byte();
        if (code < 1 || code > 4) Refuse(ecIllegalDataValue);
        const TDeviceIdentification objects = Objects();
        // The last object id of the category: basic up to 0x02, regular up to 0x7F, extended up to
        // 0xFF.
        uint8_t last = code == 1 ? 0x02 : code == 2 ? 0x7F : 0xFF;
        if (code == 4) {
            // Individual access (code 4) needs an object that exists and returns only that one.
            if (objects.count(first) == 0) Refuse(ecIllegalDataAddress);
            last = first;
        } else if (objects.count(first) == 0 || first > last) {
            // Example: code 1 starting at 5 starts again at 0 and returns objects 0 to 2.
            first = 0;  // an object the device does not have: from the start of the category
        }
        if (broadcast_) return;
        StartReply();
        reply_.WriteByte(MeiReadDeviceIdentification);
        reply_.WriteByte(code);
        reply_.WriteByte(Conformity(objects));
        // More-follows and next-object-id are placeholders, overwritten if an object does not fit.
        const int32_t moreAt = reply_.Position();
        reply_.WriteByte(0x00);  // more follows, set below
        reply_.WriteByte(0x00);  // next object id
        const int32_t countAt = reply_.Position();
        reply_.WriteByte(0);
        // Command, MEI type, code, conformity, more-follows, next id and count.
        int32_t size = 7;  // the PDU so far
        uint8_t count = 0;
        for (auto it = objects.lower_bound(first); it != objects.end() && it->first <= last; ++it) {
            const std::string& value = it->second;
            // When an object does not fit, more-follows becomes 0xFF and the next id becomes that
            // object, so the client can ask again from there.
            if (size + 2 + static_cast<int32_t>(value.size()) > MaxPdu) {
                reply_.SetPosition(moreAt);
                reply_.WriteByte(0xFF);
                reply_.WriteByte(it->first);
                reply_.Seek(bmLast);
                break;
            }
            reply_.WriteByte(it->first);
            reply_.WriteByte(static_cast<uint8_t>(value.size()));
            for (char ch : value) reply_.WriteByte(static_cast<uint8_t>(ch));
            size += 2 + static_cast<int32_t>(value.size());
            ++count;
        }
        // The object count is known only after the loop, so it is written back into its
        // placeholder.
        reply_.SetPosition(countAt);
        reply_.WriteByte(count);
        reply_.Seek(bmLast);
        EndReply();
    }

    // The application's objects, the basic ones always there, values cut to what one reply holds.
    TDeviceIdentification Objects() const {
        TDeviceIdentification objects = state_.Identification;
        // Objects 0 to 2 are always present, empty when the application set none; emplace keeps
        // any the application set.
        for (uint8_t id = 0; id <= 2; ++id) objects.emplace(id, std::string());
        for (auto& [id, value] : objects)
            if (value.size() > MaxPdu - 9) value.resize(MaxPdu - 9);
        return objects;
    }

    // Basic, regular or extended, as far as the objects go, with individual access (0x80).
    static uint8_t Conformity(const TDeviceIdentification& Objects) {
        // Never empty, since Objects always holds ids 0 to 2.
        const uint8_t highest = Objects.rbegin()->first;
        // Example: objects 0 to 2 plus 0x81 give 0x83.
        return static_cast<uint8_t>(0x80 | (highest >= 0x80 ? 3 : highest >= 3 ? 2 : 1));
    }

    TModbusBuffer& requestBuffer_;
    TPduReader request_;
    TModbusBuffer& reply_;
    const TFrameCodec& codec_;
    uint8_t address_;
    bool broadcast_;
    IServerAnswers& answers_;
    TServerState& state_;
    uint8_t command_;
    std::vector<uint8_t> echo_;
};

// Used in listen-only mode, where nothing else is parsed. A frame too short for a sub-function
// counts as no restart, and the data word is not looked at.
bool IsRestart(TModbusBuffer& Request, const TFrameCodec& Codec) {
    if (Codec.PeekFunctionCode(Request) != mcDiagnostics) return false;
    try {
        TPduReader r(Request, Codec.TransmissionMode());
        return r.ReadWord() == 0x01;
    } catch (const EQuelvanError&) {
        return false;
    }
}

}  // namespace

// Both file-record commands share one feature; any other command has none (0).
TServerFeatures FeatureOf(uint8_t Command) {
    switch (Command) {
    case mcDiagnostics: return sfDiagnostics;
    case mcMaskWriteRegister: return sfMaskWrite;
    case mcReadWriteMultipleRegisters: return sfReadWriteMultiple;
    case mcReadFileRecord:
    case mcWriteFileRecord: return sfFileRecords;
    case mcEncapsulatedInterface: return sfDeviceIdentification;
    default: return 0;
    }
}

void ServeOptionalCommand(TModbusBuffer& Request, uint8_t Command, TModbusBuffer& Reply, const TFrameCodec& Codec,
                          uint8_t Address, bool Broadcast, IServerAnswers& Answers, TServerState& State) {
    // Asked as for every command, so that the application hears of each request.
    const bool accepted = Answers.AcceptCommand(Command);
    // Listen-only mode answers no request, refused or not, broadcast or directed.
    if (State.ListenOnly) {
        // Heard and counted, never answered; a restart of communications ends the mode.
        if (IsRestart(Request, Codec)) TOptionalHandling::Restart(State, Answers);
        return;
    }
    if (!accepted) {
        // A command the application refuses gets exception 01, except when broadcast.
        if (!Broadcast) WriteExceptionReply(Reply, Codec, Address, Command, ecIllegalCommand);
        return;
    }
    TOptionalHandling handling(Request, Command, Reply, Codec, Address, Broadcast, Answers, State);
    try {
        handling.Run();
    } catch (const TRequestRefused& refused) {
        // Anything already written to the reply is dropped, so the exception reply starts from an
        // empty buffer.
        Reply.SetSize(0);
        if (!Broadcast) WriteExceptionReply(Reply, Codec, Address, Command, refused.ExceptionCode);
    }
}

}  // namespace quelvan
