#pragma once
// Numbers and values typed on the command line or in a map file. Every parser raises
// EUsageError naming the argument (What) and quoting the text it could not use.

#include <cstdint>
#include <optional>
#include <string>

namespace quelvan::cli {

// A whole number, decimal or 0x-hexadecimal, of at most 64 bits; nullopt for a larger one.
std::optional<uint64_t> Parse64(const std::string& Text, const std::string& What);
// A whole number, decimal or 0x-hexadecimal, of any size: one beyond 64 bits is UINT64_MAX, so
// that the caller's own range check gives the message.
uint64_t ParseUnbounded(const std::string& Text, const std::string& What);
// A whole number, decimal or 0x-hexadecimal, from Min to Max.
uint32_t ParseNumber(const std::string& Text, const std::string& What, uint32_t Min, uint32_t Max);
// A register value or address: 0 to 65535.
uint16_t ParseWord(const std::string& Text, const std::string& What);
// A bit: 1, on, true or 0, off, false.
bool ParseBit(const std::string& Text, const std::string& What);

}  // namespace quelvan::cli
