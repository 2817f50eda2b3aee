/*
 * Turns the bytes of one frame heard on a serial line into an address and a PDU, then reads that
 * PDU as a request or a reply of its function code and returns named fields. UnwrapFrame checks
 * the RTU CRC, or the ASCII hex pairs and LRC, before it hands out the PDU. DecodeRequest and
 * DecodeReply dispatch on the function code to shape checkers in the anonymous namespace. Each
 * checker returns nullopt on any length that does not fit, before it indexes. ReplyFitsRequest
 * first requires both PDUs to decode, then compares what the request fixes: byte counts, echoed
 * bytes, sub-functions and per-record lengths. Function codes with no decoder fall through to
 * DecodeRaw, which keeps the data bytes as they are.
 */
#include "monitor_decoder.h"

#include <algorithm>

#include "quelvan/crc16.h"
#include "quelvan/detail/frame_codec.h"
#include "quelvan/function_catalogue.h"
#include "quelvan/server_features.h"
#include "line_text.h"
#include "request_text.h"

namespace quelvan::cli {

namespace {

using TPdu = std::span<const uint8_t>;

// Big-endian, high byte first: bytes 0x01 0x2C give 300. The caller must already have checked that
// At + 1 lies inside P.
uint16_t Word(TPdu P, size_t At) { return static_cast<uint16_t>(P[At] << 8 | P[At + 1]); }

TField Number(std::string Name, uint32_t Value, TFieldKind Kind = TFieldKind::Number) {
    TField f;
    f.Name = std::move(Name);
    f.Kind = Kind;
    f.Value = Value;
    return f;
}

TField Text(std::string Name, std::string Value) {
    TField f;
    f.Name = std::move(Name);
    f.Kind = TFieldKind::Text;
    f.Text = std::move(Value);
    return f;
}

// Each byte is widened into one uint16_t entry of Values. The Bytes kind tells readers to narrow
// them back.
TField Bytes(std::string Name, TPdu Data) {
    TField f;
    f.Name = std::move(Name);
    f.Kind = TFieldKind::Bytes;
    f.Values.assign(Data.begin(), Data.end());
    return f;
}

// Pairs bytes into big-endian words and drops an odd trailing byte, so 5 bytes give 2 values.
TField Words(std::string Name, TPdu Data) {
    TField f;
    f.Name = std::move(Name);
    f.Kind = TFieldKind::Numbers;
    for (size_t i = 0; i + 1 < Data.size(); i += 2) f.Values.push_back(Word(Data, i));
    return f;
}

// Count bits packed low bit first, as the bit commands carry them.
TField Bits(std::string Name, TPdu Data, size_t Count) {
    TField f;
    f.Name = std::move(Name);
    f.Kind = TFieldKind::Numbers;
    // Clamps the requested count to the bits actually present so that Data[i / 8] stays in range.
    // A count of 10 over 1 byte yields 8 values.
    Count = std::min(Count, Data.size() * 8);
    // Bit i sits in byte i / 8 at position i % 8, so bit 9 is bit 1 of the second byte.
    for (size_t i = 0; i < Count; ++i) f.Values.push_back((Data[i / 8] >> (i % 8)) & 1);
    return f;
}

TField Records(std::string Name, std::vector<TFields> Groups) {
    TField f;
    f.Name = std::move(Name);
    f.Kind = TFieldKind::Records;
    f.Records = std::move(Groups);
    return f;
}

// A byte count at Offset that covers exactly the rest of the PDU.
bool CountedToEnd(TPdu P, size_t Offset) { return P.size() > Offset && P.size() == Offset + 1 + P[Offset]; }

// A coil value that is neither the on nor the off code is still shown, as a hex number, rather
// than refused.
TField CoilValue(uint16_t Value) {
    if (Value == CoilOn) return Text("value", "on");
    if (Value == CoilOff) return Text("value", "off");
    return Number("value", Value, TFieldKind::Hex);
}

// Scans the actions in order and returns the first whose sub-function matches. The restart-comms
// sub-function is split by its data word: 0xFF00 selects the variant that also clears the event
// log. Returns nullopt when no action uses the sub-function.
std::optional<TDiagnosticAction> DiagnosticActionOf(uint16_t SubFunction, uint16_t Data) {
    for (int i = 0; i < DiagnosticActionCount; ++i) {
        const auto action = static_cast<TDiagnosticAction>(i);
        if (DiagnosticSubFunction(action) != SubFunction) continue;
        if (action == daRestartCommsOption && Data == 0xFF00) return daRestartCommsOptionAndClearEventLog;
        return action;
    }
    return std::nullopt;
}

// 0x08, both ways: the sub-function, and its data (a result in the reply of a counter).
std::optional<TFields> Diagnostics(TPdu P, bool Reply) {
    // Needs at least the function code and the two-byte sub-function. The data after them may be
    // empty.
    if (P.size() < 3) return std::nullopt;
    const uint16_t sub = Word(P, 1);
    const TPdu data = P.subspan(3);
    TFields f = {Number("sub_function", sub, TFieldKind::Hex)};
    // The data word is passed only when exactly two data bytes follow. Otherwise 0 is passed, so
    // other lengths never pick the clear-log variant.
    const auto action = DiagnosticActionOf(sub, data.size() == 2 ? Word(data, 0) : 0);
    if (action) f.push_back(Text("action", DiagnosticActionName(*action)));
    // Only in a reply of a non-echoing action are two data bytes a decimal result. Otherwise two
    // bytes are hex data, other lengths stay raw bytes, and empty data adds no field.
    if (Reply && action && !DiagnosticReplyEchoes(*action) && data.size() == 2)
        f.push_back(Number("result", Word(data, 0)));
    else if (data.size() == 2)
        f.push_back(Number("data", Word(data, 0), TFieldKind::Hex));
    else if (!data.empty())
        f.push_back(Bytes("data", data));
    return f;
}

// Sub-requests of 0x14: reference type, file, record, register count; 7 bytes each.
std::optional<std::vector<TFields>> FileReadRequests(TPdu P) {
    // The byte count must be a nonzero multiple of 7 that covers the rest of the PDU, so every
    // step of the loop has 7 bytes to read. For example, two sub-requests give count 14 and a PDU
    // of 16 bytes.
    if (!CountedToEnd(P, 1) || P[1] == 0 || P[1] % 7 != 0) return std::nullopt;
    std::vector<TFields> records;
    for (size_t at = 2; at < P.size(); at += 7) {
        TFields r = {Number("file", Word(P, at + 1)), Number("record", Word(P, at + 3)), Number("count", Word(P, at + 5))};
        // The reference type appears as a field only when it differs from the expected one.
        if (P[at] != FileRecordReferenceType) r.push_back(Number("reference_type", P[at]));
        records.push_back(std::move(r));
    }
    return records;
}

// Sub-responses of 0x14: length, reference type, registers.
std::optional<std::vector<TFields>> FileReadResponses(TPdu P) {
    if (!CountedToEnd(P, 1) || P[1] == 0) return std::nullopt;
    std::vector<TFields> records;
    for (size_t at = 2; at < P.size();) {
        const size_t length = P[at];
        // A sub-response length counts the reference type byte plus two bytes per register, so it
        // must be odd. Three registers give length 7. A length that runs past the PDU refuses the
        // whole reply.
        if (length == 0 || length % 2 == 0 || at + 1 + length > P.size()) return std::nullopt;
        // The registers start after the length byte and the reference type byte, and span length -
        // 1 bytes.
        TFields r = {Words("values", P.subspan(at + 2, length - 1))};
        if (P[at + 1] != FileRecordReferenceType) r.push_back(Number("reference_type", P[at + 1]));
        records.push_back(std::move(r));
        at += 1 + length;
    }
    return records;
}

// 0x15, a request and its echo: reference type, file, record, length, registers.
std::optional<TFields> FileWrite(TPdu P) {
    if (!CountedToEnd(P, 1) || P[1] == 0) return std::nullopt;
    std::vector<TFields> records;
    for (size_t at = 2; at < P.size();) {
        // Each sub-request needs its 7-byte header first: reference type, file, record and
        // register count.
        if (at + 7 > P.size()) return std::nullopt;
        // The register count word is turned into a byte count. A count of 3 means 6 value bytes
        // follow the header.
        const size_t bytes = size_t{Word(P, at + 5)} * 2;
        // Registers that would run past the PDU refuse the whole request or echo.
        if (at + 7 + bytes > P.size()) return std::nullopt;
        TFields r = {Number("file", Word(P, at + 1)), Number("record", Word(P, at + 3)),
                     Words("values", P.subspan(at + 7, bytes))};
        if (P[at] != FileRecordReferenceType) r.push_back(Number("reference_type", P[at]));
        records.push_back(std::move(r));
        at += 7 + bytes;
    }
    return TFields{Records("records", std::move(records))};
}

// Read codes other than 1 to 4 are named "unknown" rather than refused.
const char* IdentificationCategory(uint8_t ReadCode) {
    switch (ReadCode) {
    case 1: return "basic";
    case 2: return "regular";
    case 3: return "extended";
    case 4: return "individual";
    default: return "unknown";
    }
}

// The reply layout is function code, MEI type, read code, conformity level, more-follows flag,
// next object id, object count at index 6, then objects from index 7. Each object is an id, a
// length and that many value bytes.
std::optional<TFields> IdentificationReply(TPdu P) {
    if (P.size() < 7) return std::nullopt;
    std::vector<TFields> objects;
    size_t at = 7;
    for (int i = 0; i < P[6]; ++i) {
        // Both the object header and its declared value length are checked against the PDU end
        // before either is read.
        if (at + 2 > P.size() || at + 2 + P[at + 1] > P.size()) return std::nullopt;
        TFields o = {Number("id", P[at], TFieldKind::Hex)};
        if (const char* name = DeviceObjectName(P[at])) o.push_back(Text("name", name));
        o.push_back(Text("value", LineBytesText(tmASCII, P.subspan(at + 2, P[at + 1]))));
        objects.push_back(std::move(o));
        at += 2 + P[at + 1];
    }
    // Bytes left over after the declared objects, or a shortfall, refuse the reply.
    if (at != P.size()) return std::nullopt;
    return TFields{Number("read_code", P[2]), Text("category", IdentificationCategory(P[2])),
                   Number("conformity_level", P[3], TFieldKind::Hex), Number("more_follows", P[4], TFieldKind::Hex),
                   Number("next_object_id", P[5], TFieldKind::Hex), Records("objects", std::move(objects))};
}

std::optional<TFields> Encapsulated(TPdu P, bool Reply) {
    if (P.size() < 2) return std::nullopt;
    // Other MEI types are not decoded; their bytes after the type are kept raw.
    if (P[1] != MeiReadDeviceIdentification)
        return TFields{Number("mei_type", P[1], TFieldKind::Hex), Bytes("data", P.subspan(2))};
    if (Reply) return IdentificationReply(P);
    // A device-identification request is exactly four bytes: function code, MEI type, read code
    // and object id.
    if (P.size() != 4) return std::nullopt;
    return TFields{Number("read_code", P[2]), Text("category", IdentificationCategory(P[2])),
                   Number("object_id", P[3], TFieldKind::Hex)};
}

// The callers check that the PDU has at least 5 bytes before calling this.
TFields StartCount(TPdu P) { return {Number("start", Word(P, 1)), Number("count", Word(P, 3))}; }

// 0x05, 0x06 and 0x16 look the same both ways.
std::optional<TFields> SingleWrite(TPdu P) {
    // The callers reach this only for the single-coil, single-register and mask-write codes, so
    // the default branch is the mask write.
    switch (P[0]) {
    case mcWriteSingleCoil:
        if (P.size() != 5) return std::nullopt;
        return TFields{Number("coil", Word(P, 1)), CoilValue(Word(P, 3))};
    case mcWriteSingleRegister:
        if (P.size() != 5) return std::nullopt;
        return TFields{Number("register", Word(P, 1)), Number("value", Word(P, 3))};
    default:
        // A mask write carries the register, the AND mask and the OR mask, 7 bytes in all.
        if (P.size() != 7) return std::nullopt;
        return TFields{Number("register", Word(P, 1)), Number("and_mask", Word(P, 3), TFieldKind::Hex),
                       Number("or_mask", Word(P, 5), TFieldKind::Hex)};
    }
}

}  // namespace

TUnwrapResult UnwrapFrame(TTransmissionMode Mode, std::span<const uint8_t> Line, uint8_t& Address,
                          std::vector<uint8_t>& Pdu) {
    // Pdu is cleared first, so it stays empty on every result other than Ok.
    Pdu.clear();
    std::vector<uint8_t> frame;  // address, PDU, checksum
    if (Mode == tmRTU) {
        if (Line.size() < static_cast<size_t>(MinRequestFrameSize(tmRTU))) return TUnwrapResult::Noise;
        // Running the CRC over the frame including its trailing CRC bytes gives zero when the
        // checksum holds.
        if (Crc16(Line) != 0) return TUnwrapResult::ChecksumError;
        frame.assign(Line.begin(), Line.end());
    } else {
        const size_t chars = Line.size();
        // The frame must be a colon, an even number of characters, then CR LF. The smallest
        // accepted line is ":\r\n", which the size check further down then rejects.
        if (chars < 3 || Line[0] != ':' || Line[chars - 2] != '\r' || Line[chars - 1] != '\n' || (chars - 3) % 2 != 0)
            return TUnwrapResult::Noise;
        auto digit = [](uint8_t c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        // The loop stops before CR LF: i + 2 < chars leaves the last two characters out.
        for (size_t i = 1; i + 2 < chars; i += 2) {
            const int high = digit(Line[i]), low = digit(Line[i + 1]);
            if (high < 0 || low < 0) return TUnwrapResult::Noise;
            frame.push_back(static_cast<uint8_t>(high << 4 | low));
        }
        if (frame.size() < static_cast<size_t>(MinRequestFrameSize(tmASCII))) return TUnwrapResult::Noise;
        // The LRC is computed over every decoded byte except the last one and compared with that
        // last byte.
        if (Lrc(std::span(frame).first(frame.size() - 1)) != frame.back()) return TUnwrapResult::ChecksumError;
    }
    Address = frame[0];
    // Drops the address byte and the ChecksumSize(Mode) trailing checksum bytes. What remains is
    // the function code and its data.
    Pdu.assign(frame.begin() + 1, frame.end() - ChecksumSize(Mode));
    return TUnwrapResult::Ok;
}

std::string PduCommandName(std::span<const uint8_t> Pdu) {
    if (Pdu.empty()) return "no function code";
    // Bit 7 is masked, so an exception reply is named after its command.
    const uint8_t command = Pdu[0] & 0x7F;
    switch (command) {
    case 0x07: return "read exception status";
    case 0x0B: return "get comm event counter";
    case 0x0C: return "get comm event log";
    case 0x11: return "report server id";
    case 0x18: return "read FIFO queue";
    case mcReadWriteMultipleRegisters: return "read/write multiple registers";
    case mcEncapsulatedInterface:
        // Function code 0x2B is named by its MEI type when the PDU has one.
        return Pdu.size() >= 2 && Pdu[1] == MeiReadDeviceIdentification ? "read device identification"
                                                                      : "encapsulated interface";
    default: return CommandName(command);
    }
}

TFields DecodeRaw(std::span<const uint8_t> Pdu) {
    // A PDU holding only its function code gives no fields.
    if (Pdu.size() <= 1) return {};
    return {Bytes("data", Pdu.subspan(1))};
}

// An exception reply is exactly the flagged function code plus one code byte. Longer flagged PDUs
// do not count.
bool IsExceptionPdu(std::span<const uint8_t> Pdu) { return Pdu.size() == 2 && (Pdu[0] & 0x80) != 0; }

std::optional<TFields> DecodeRequest(std::span<const uint8_t> P) {
    // A PDU with bit 7 set is never read as a request.
    if (P.empty() || (P[0] & 0x80)) return std::nullopt;
    switch (P[0]) {
    case mcReadCoils:
    case mcReadDiscreteInputs:
    case mcReadHoldingRegisters:
    case mcReadInputRegisters:
        if (P.size() != 5) return std::nullopt;
        return StartCount(P);
    case mcWriteSingleCoil:
    case mcWriteSingleRegister:
    case mcMaskWriteRegister: return SingleWrite(P);
    case mcWriteMultipleCoils: {
        // The byte count at index 5 must cover the rest of the PDU. The coil count at index 3 sets
        // how many bits to read, and Bits clamps it to the bytes present.
        if (!CountedToEnd(P, 5)) return std::nullopt;
        TFields f = StartCount(P);
        f.push_back(Bits("values", P.subspan(6), Word(P, 3)));
        return f;
    }
    case mcWriteMultipleRegisters: {
        // Register values need an even byte count.
        if (!CountedToEnd(P, 5) || P[5] % 2 != 0) return std::nullopt;
        TFields f = StartCount(P);
        f.push_back(Words("values", P.subspan(6)));
        return f;
    }
    case mcDiagnostics: return Diagnostics(P, false);
    case mcReadFileRecord: {
        auto records = FileReadRequests(P);
        if (!records) return std::nullopt;
        return TFields{Records("records", std::move(*records))};
    }
    case mcWriteFileRecord: return FileWrite(P);
    case mcReadWriteMultipleRegisters:
        // Here the byte count sits at index 9, after the read and write start and count words, and
        // the values follow from index 10.
        if (!CountedToEnd(P, 9) || P[9] % 2 != 0) return std::nullopt;
        return TFields{Number("read_start", Word(P, 1)), Number("read_count", Word(P, 3)),
                       Number("write_start", Word(P, 5)), Number("write_count", Word(P, 7)),
                       Words("values", P.subspan(10))};
    case mcEncapsulatedInterface: return Encapsulated(P, false);
    // Unknown codes never return nullopt, so any such PDU is read as a request.
    default: return DecodeRaw(P);
    }
}

std::optional<TFields> DecodeReply(std::span<const uint8_t> P, std::span<const uint8_t> Request) {
    if (P.empty()) return std::nullopt;
    // A valid exception reply decodes to no fields. A flagged PDU of the wrong length is refused.
    if (P[0] & 0x80) return IsExceptionPdu(P) ? std::optional<TFields>(TFields{}) : std::nullopt;
    switch (P[0]) {
    case mcReadCoils:
    case mcReadDiscreteInputs: {
        if (!CountedToEnd(P, 1) || P[1] == 0) return std::nullopt;
        // Without its request the reply does not say how many of its last byte's bits count.
        size_t count = size_t{P[1]} * 8;
        // Only a 5-byte request with the same function code is trusted for the count.
        if (Request.size() == 5 && Request[0] == P[0]) count = std::min<size_t>(count, Word(Request, 3));
        return TFields{Bits("values", P.subspan(2), count)};
    }
    case mcReadHoldingRegisters:
    case mcReadInputRegisters:
    case mcReadWriteMultipleRegisters:
        // Register replies need a nonzero, even byte count that covers the rest of the PDU.
        if (!CountedToEnd(P, 1) || P[1] == 0 || P[1] % 2 != 0) return std::nullopt;
        return TFields{Words("values", P.subspan(2))};
    case mcWriteSingleCoil:
    case mcWriteSingleRegister:
    case mcMaskWriteRegister: return SingleWrite(P);
    case mcWriteMultipleCoils:
    case mcWriteMultipleRegisters:
        // A write-multiple reply is only the start and the count, 5 bytes.
        if (P.size() != 5) return std::nullopt;
        return StartCount(P);
    case mcDiagnostics: return Diagnostics(P, true);
    case mcReadFileRecord: {
        auto records = FileReadResponses(P);
        if (!records) return std::nullopt;
        return TFields{Records("records", std::move(*records))};
    }
    case mcWriteFileRecord: return FileWrite(P);
    case mcEncapsulatedInterface: return Encapsulated(P, true);
    default: return DecodeRaw(P);
    }
}

bool ReplyFitsRequest(std::span<const uint8_t> Request, std::span<const uint8_t> Reply) {
    // Requiring the request to decode also guarantees the lengths at which the command cases below
    // index it.
    if (!DecodeRequest(Request) || Reply.empty()) return false;
    const uint8_t command = Request[0];
    // An exception reply to this command fits whenever it is a proper two-byte exception.
    if (Reply[0] == (command | 0x80)) return IsExceptionPdu(Reply);
    if (Reply[0] != command || !DecodeReply(Reply, Request)) return false;
    // Both length and content must match, byte for byte.
    const auto same = [&] { return std::equal(Request.begin(), Request.end(), Reply.begin(), Reply.end()); };
    switch (command) {
    case mcReadCoils:
    // The reply's byte count must be the coil count rounded up to whole bytes: 10 coils give (10 +
    // 7) / 8 = 2.
    case mcReadDiscreteInputs: return Reply[1] == (Word(Request, 3) + 7) / 8;
    case mcReadHoldingRegisters:
    case mcReadInputRegisters:
    // For read/write, the read count sits at index 3, so the reply's byte count is twice it.
    case mcReadWriteMultipleRegisters: return Reply[1] == 2 * Word(Request, 3);
    case mcWriteSingleCoil:
    case mcWriteSingleRegister:
    case mcMaskWriteRegister:
    case mcWriteFileRecord: return same();
    case mcWriteMultipleCoils:
    // Compares the start and count bytes 1 to 4. DecodeReply already ensured the reply has exactly
    // 5 bytes.
    case mcWriteMultipleRegisters: return std::equal(Request.begin() + 1, Request.begin() + 5, Reply.begin() + 1);
    case mcDiagnostics: {
        // The sub-function must match.
        if (Word(Reply, 1) != Word(Request, 1)) return false;
        const auto action = DiagnosticActionOf(Word(Request, 1), Request.size() == 5 ? Word(Request, 3) : 0);
        // An action that echoes must repeat the request exactly. Unknown sub-functions and
        // non-echoing actions fit on the sub-function alone.
        return !action || !DiagnosticReplyEchoes(*action) || same();
    }
    case mcReadFileRecord: {
        // One sub-response per sub-request, each with the registers asked for.
        size_t at = 2;
        // Walks the request's sub-requests in step with the reply's sub-responses. Each reply
        // length must be 2 × count + 1, so a count of 4 needs 9.
        for (size_t r = 2; r < Request.size(); r += 7) {
            if (at >= Reply.size() || Reply[at] != 2 * Word(Request, r + 5) + 1) return false;
            at += 1 + Reply[at];
        }
        // Extra sub-responses after the last sub-request make the reply not fit.
        return at == Reply.size();
    }
    case mcEncapsulatedInterface:
        // The MEI type must match, and for device identification the read code as well.
        return Reply[1] == Request[1] && (Request[1] != MeiReadDeviceIdentification || Reply[2] == Request[2]);
    // Other commands fit on the function code alone.
    default: return true;
    }
}

}  // namespace quelvan::cli
