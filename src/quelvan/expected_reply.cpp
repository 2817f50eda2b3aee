/*
 * Works out, from an RTU request frame, the size of the reply that will answer it, and checks
 * received bytes against that expectation. NormalReplySize reads the command byte and, where it
 * needs them, the quantity or the sub-requests in the request. TExpectedReply keeps the address,
 * the command and that size. IsComplete and SizeOfReplyBegunBy compare incoming bytes against
 * these three values.
 */
#include "quelvan/expected_reply.h"

#include "quelvan/crc16.h"
#include "quelvan/function_catalogue.h"

namespace quelvan {

namespace {

constexpr int32_t kExceptionReplySize = 5;  // address, command | 0x80, code, CRC
constexpr int32_t kEnvelope = 4;            // address, command, CRC
constexpr int32_t kSubRequestSize = 7;      // reference type, file, record, length

// Reads a big-endian 16-bit field, the byte order of Modbus data.
uint16_t Word(const uint8_t* P) { return static_cast<uint16_t>(P[0] << 8 | P[1]); }

// A read file record reply: its byte count, then per sub-request a length byte, the
// reference type and the record words.
int32_t FileReadReplySize(const uint8_t* Request, int32_t Count) {
    // Returns 0 unless the request is exactly address, command, byte count, whole 7-byte
    // sub-requests and CRC. A 0 means the request fixes no reply size.
    if (Count < 3) return 0;
    const int32_t requestBytes = Request[2];
    if (requestBytes % kSubRequestSize != 0 || 3 + requestBytes + 2 != Count) return 0;
    // The total is the envelope plus the reply's byte count, then per sub-request 2 bytes (length
    // and reference type) and 2 per record word read from offset 5. For example, one sub-request
    // for 3 words gives 4 + 1 + 2 + 6 = 13.
    int32_t size = kEnvelope + 1;
    for (int32_t at = 3; at < 3 + requestBytes; at += kSubRequestSize)
        size += 2 + 2 * Word(Request + at + 5);
    return size;
}

int32_t NormalReplySize(const uint8_t* Request, int32_t Count) {
    if (Count < kEnvelope) return 0;
    const uint8_t command = Request[1];
    switch (command) {
    case mcReadCoils:
    case mcReadDiscreteInputs:
        // The reply carries one bit per coil, rounded up to whole bytes. For example, 10 coils
        // give (10 + 7) / 8 = 2 data bytes, so 4 + 1 + 2 = 7. A request that is not exactly 8
        // bytes fixes nothing.
        return Count == 8 ? kEnvelope + 1 + (Word(Request + 4) + 7) / 8 : 0;
    case mcReadHoldingRegisters:
    case mcReadInputRegisters:
        // Two bytes per register; for example, 3 registers give 4 + 1 + 6 = 11.
        return Count == 8 ? kEnvelope + 1 + 2 * Word(Request + 4) : 0;
    case mcWriteSingleCoil:
    case mcWriteSingleRegister:
    case mcWriteMultipleCoils:
    case mcWriteMultipleRegisters:
        return 8;  // address, command, two words, CRC
    case mcMaskWriteRegister:
        return 10;
    case mcDiagnostics:
    case mcWriteFileRecord:
        return Count;  // the reply has the request's shape
    case mcReadFileRecord:
        return FileReadReplySize(Request, Count);
    default:
        return 0;
    }
}

bool CrcValid(const uint8_t* Data, int32_t Count) {
    // Modbus RTU sends the CRC low byte first. Callers reach this only with at least 5 bytes, so
    // Count - 2 is never negative.
    const uint16_t crc = Crc16({Data, static_cast<size_t>(Count - 2)});
    return Data[Count - 2] == (crc & 0xFF) && Data[Count - 1] == (crc >> 8);
}

}  // namespace

TExpectedReply::TExpectedReply(const uint8_t* Request, int32_t Count) {
    if (Count < kEnvelope) return;
    address_ = Request[0];
    command_ = Request[1];
    normalSize_ = NormalReplySize(Request, Count);
}

bool TExpectedReply::IsComplete(const uint8_t* Data, int32_t Count) const {
    // A request under 4 bytes leaves the address and command at 0, and so does a broadcast's
    // address. Neither kind of request ever accepts a reply.
    if (address_ == 0 || command_ == 0 || Count < kExceptionReplySize || Data[0] != address_) return false;
    // An exception reply is recognised only at exactly 5 bytes, whatever normalSize_ is.
    const bool exception = Count == kExceptionReplySize && Data[1] == (command_ | 0x80);
    const bool normal = normalSize_ > 0 && Count == normalSize_ && Data[1] == command_;
    return (exception || normal) && CrcValid(Data, Count);
}

int32_t TExpectedReply::SizeOfReplyBegunBy(const uint8_t* Data, int32_t Count) const {
    if (address_ == 0 || command_ == 0 || Count < 2 || Data[0] != address_) return 0;
    // An exception reply is sized without normalSize_, so even a command of unknown reply length
    // gets 5 here.
    if (Data[1] == (command_ | 0x80)) return kExceptionReplySize;
    return Data[1] == command_ ? normalSize_ : 0;
}

}  // namespace quelvan
