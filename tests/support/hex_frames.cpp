/*
 * Turns hex text into frame bytes and appends the mode's checksum, so protocol tests can write
 * frames as readable tables.
 */
#include "support/hex_frames.h"

#include <stdexcept>

#include "quelvan/crc16.h"

namespace quelvan::test {

Bytes FromHex(const std::string& Hex) {
    Bytes bytes;
    std::string digits;
    for (const char c : Hex)
        if (c != ' ') digits += c;
    if (digits.size() % 2 != 0) throw std::invalid_argument("odd number of hex digits: " + Hex);
    // Each pair is read in base 16: "05 03 00 0A" gives 0x05 0x03 0x00 0x0A.
    for (size_t i = 0; i < digits.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

Bytes WithChecksum(TTransmissionMode Mode, const Bytes& Frame) {
    // Any mode other than tmRTU gets the LRC as one raw byte, not in ASCII line form.
    if (Mode == tmRTU) return Rtu(Frame);
    Bytes withLrc = Frame;
    withLrc.push_back(Lrc(Frame));
    return withLrc;
}

void FillFrame(TModbusBuffer& Buffer, TTransmissionMode Mode, const std::string& Hex) {
    Buffer.SetSize(0);
    for (const uint8_t b : WithChecksum(Mode, FromHex(Hex))) Buffer.WriteByte(b);
}

}  // namespace quelvan::test
