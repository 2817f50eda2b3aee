#pragma once
// Line bytes as the tool prints them: hex pairs in RTU, the frame's characters in ASCII
// (":01030000000AF2\r\n", other bytes as \xNN).

#include <cstdint>
#include <span>
#include <string>

#include "quelvan/connection_types.h"

namespace quelvan::cli {

std::string LineBytesText(TTransmissionMode Mode, std::span<const uint8_t> Data);

}  // namespace quelvan::cli
