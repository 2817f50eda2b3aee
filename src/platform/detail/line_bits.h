#pragma once
// Characters on the wire: how many bits a character takes and how long characters take.

#include <cstdint>
#include <string>

#include "quelvan/platform/serial_device.h"

namespace quelvan::platform::detail {

// Line bits of one character: start, data, parity, stop.
inline uint32_t CharBits(const TLineSettings& S) {
    return 1u + S.DataBits + (S.Parity != TParityMode::None ? 1u : 0u) + S.StopBits;
}

// Time on the wire of Count characters.
inline int64_t WireNs(int64_t Count, uint32_t BaudRate, uint32_t BitsPerChar) {
    return BaudRate == 0 ? 0 : Count * BitsPerChar * 1000000000 / BaudRate;
}

// "19200 8E1".
inline std::string DescribeSettings(const TLineSettings& S) {
    const char parity = S.Parity == TParityMode::None ? 'N' : S.Parity == TParityMode::Odd ? 'O' : 'E';
    return std::to_string(S.BaudRate) + " " + std::to_string(S.DataBits) + parity + std::to_string(S.StopBits);
}

}  // namespace quelvan::platform::detail
