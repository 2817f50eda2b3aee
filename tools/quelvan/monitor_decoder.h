#pragma once
// What a frame heard on the line says: its address and PDU once the checksum holds, and the
// PDU read as a request or as a reply of its command, as named fields for a bus trace. A
// command with no decoding here shows its data bytes. Pure; nothing is trusted: a PDU that
// does not have its command's shape is refused (nullopt), never read past its end.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quelvan/connection_types.h"

namespace quelvan::cli {

enum class TFieldKind : uint8_t {
    Number,   // Value, in decimal
    Hex,      // Value, written 0xNNNN in text
    Numbers,  // Values
    Bytes,    // Values hold bytes, written as hex pairs
    Text,     // Text (printable: other bytes escaped as \xNN)
    Records,  // Records: groups of fields (file records, identification objects)
};

struct TField {
    std::string Name;  // snake_case: "start", "and_mask"
    TFieldKind Kind = TFieldKind::Number;
    uint32_t Value = 0;
    std::vector<uint16_t> Values;
    std::string Text;
    std::vector<std::vector<TField>> Records;
};
using TFields = std::vector<TField>;

enum class TUnwrapResult : uint8_t { Ok, ChecksumError, Noise };

// Line bytes of a whole frame (RTU bytes, or ASCII ':' hex pairs CR LF) -> Address and Pdu
// (function code and data). Noise: too short, or in ASCII not pairs of hexadecimal digits.
TUnwrapResult UnwrapFrame(TTransmissionMode Mode, std::span<const uint8_t> Line, uint8_t& Address,
                          std::vector<uint8_t>& Pdu);

// "read holding registers", "read device identification", "function 0x41".
std::string PduCommandName(std::span<const uint8_t> Pdu);

// The PDU as a request of its command; nullopt when it does not have the shape of one (an
// exception reply never does).
std::optional<TFields> DecodeRequest(std::span<const uint8_t> Pdu);
// The PDU as a normal reply of its command; nullopt when it does not have the shape of one.
// Request (may be empty) is the request it answers: it tells how many bits a read carries.
std::optional<TFields> DecodeReply(std::span<const uint8_t> Pdu, std::span<const uint8_t> Request = {});
// Whether Reply (a normal or an exception reply) answers Request, by command and by what
// the request fixes: byte counts, echoed fields, sub-functions, record lengths.
bool ReplyFitsRequest(std::span<const uint8_t> Request, std::span<const uint8_t> Reply);

// The data bytes after the function code, as they are (a PDU of a command without decoding,
// or one that fits no shape of its command).
TFields DecodeRaw(std::span<const uint8_t> Pdu);

// An exception reply: the function code with bit 7 set and one code byte.
bool IsExceptionPdu(std::span<const uint8_t> Pdu);

}  // namespace quelvan::cli
