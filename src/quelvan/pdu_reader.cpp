/*
 * Reads a received frame's PDU field by field. Each read first checks that it stays before the
 * checksum, so a short or truncated PDU raises an error instead of returning checksum bytes.
 */
#include "quelvan/pdu_reader.h"

#include "quelvan/bit_packing.h"
#include "quelvan/errors.h"
#include "quelvan/detail/frame_codec.h"

namespace quelvan {

TPduReader::TPduReader(TModbusBuffer& Buffer, TTransmissionMode Mode)
    : buffer_(Buffer), end_(Buffer.Size() - ChecksumSize(Mode)) {
    // Starts one byte past PDUOffset, so the first read returns the field after the function code.
    // A buffer shorter than that starts at its end, and then every read fails.
    buffer_.SetPosition(buffer_.Size() < PDUOffset + 1 ? buffer_.Size() : PDUOffset + 1);
}

int32_t TPduReader::Remaining() const {
    const int32_t left = end_ - buffer_.Position();
    // Negative when the position lies past the checksum start of a very short frame, so it is
    // clamped to 0.
    return left > 0 ? left : 0;
}

void TPduReader::Need(int32_t Bytes) const {
    if (Remaining() < Bytes) RaiseInternalError();
}

uint8_t TPduReader::ReadByte() {
    Need(1);
    const uint8_t v = buffer_.PeekByte();
    buffer_.Seek(bmNextByte);
    return v;
}

uint16_t TPduReader::ReadWord() {
    Need(2);
    const uint16_t v = buffer_.PeekWord();
    buffer_.Seek(bmNextWord);
    return v;
}

void TPduReader::ReadBits(TBitValues& Values) {
    Need(BitByteCount(static_cast<int32_t>(Values.size())));
    UnpackBits(buffer_, Values);
}

}  // namespace quelvan
