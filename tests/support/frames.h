#pragma once
// Building line frames in tests. The checksums come from the library's own Crc16 and Lrc, so
// these helpers agree with the codec by construction and cannot catch a wrong checksum; the
// checksum routines are checked against published values in crc16_test.cpp.

#include <cstdint>
#include <string>
#include <vector>

#include "quelvan/connection_types.h"

namespace quelvan::test {

using Bytes = std::vector<uint8_t>;

// Address and PDU -> RTU line bytes (CRC low byte first).
Bytes Rtu(Bytes Frame);
// Address and PDU -> ASCII line bytes (':' hex LRC CR LF).
Bytes Ascii(const Bytes& Frame);
Bytes LineFrame(TTransmissionMode Mode, const Bytes& Frame);
// Line bytes -> address and PDU (checksum removed); empty when not a valid frame.
Bytes FromLine(TTransmissionMode Mode, const Bytes& Line);
std::string Hex(const Bytes& B);

}  // namespace quelvan::test
