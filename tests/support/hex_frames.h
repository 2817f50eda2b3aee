#pragma once
// Frame buffers from hex text, for the tables of the protocol tests: "05 03 00 0A 00 02" is
// an address and a PDU; the checksum of the mode is appended as a received frame holds it.

#include <string>

#include "quelvan/connection_types.h"
#include "quelvan/modbus_buffer.h"
#include "support/frames.h"

namespace quelvan::test {

// Pairs of hex digits; spaces are ignored. Raises std::invalid_argument for anything else.
Bytes FromHex(const std::string& Hex);
// Address and PDU followed by the checksum of Mode (RTU CRC low byte first, ASCII LRC).
Bytes WithChecksum(TTransmissionMode Mode, const Bytes& Frame);
// Replaces Buffer's content with WithChecksum(Mode, FromHex(Hex)).
void FillFrame(TModbusBuffer& Buffer, TTransmissionMode Mode, const std::string& Hex);

}  // namespace quelvan::test
