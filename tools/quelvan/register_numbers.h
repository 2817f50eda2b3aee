#pragma once
// Numbers the way meters and drives store them: 16-, 32- and 64-bit integers and IEEE-754
// floats spread over consecutive registers, in one of four orders. The order names the bytes
// of a 32-bit value from the first register on, A being the most significant:
//   abcd  big-endian words, big-endian bytes (the Modbus default)
//   cdab  words swapped (least significant word first)
//   badc  bytes swapped within each register
//   dcba  both (fully little-endian)
// A 64-bit value follows the same rule over four registers (cdab: the last word first); a
// 16-bit value only knows the byte swap.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quelvan::cli {

enum class TValueType { U16, I16, U32, I32, F32, U64, I64, F64 };
enum class TWordOrder { ABCD, CDAB, BADC, DCBA };

struct TNumberFormat {
    TValueType Type = TValueType::U16;
    TWordOrder Order = TWordOrder::ABCD;
};

// "u16", "i16", ... and "abcd", "cdab", "badc", "dcba", in enum order.
const std::vector<std::string>& ValueTypeNames();
const std::vector<std::string>& WordOrderNames();
// A name of the lists above; raises EUsageError for another.
TNumberFormat ParseNumberFormat(const std::string& Type, const std::string& Order);
const std::string& ValueTypeName(TValueType Type);
const std::string& WordOrderName(TWordOrder Order);
// u16 in abcd: the registers as they are.
bool IsPlainRegister(const TNumberFormat& Format);

// 1, 2 or 4.
uint32_t RegistersPerValue(TValueType Type);

// Values typed by the user, as registers in Format's order. Integers are decimal (negative for
// the signed types) or 0x hex; floats decimal, "nan", "inf" or "-inf". A value out of the
// type's range raises EUsageError naming What.
std::vector<uint16_t> EncodeValues(const TNumberFormat& Format, const std::vector<std::string>& Values,
                                   const std::string& What);

// One decoded value: its text (floats in the shortest form that reads back the same) and its
// JSON (a number; NaN and the infinities as the strings "NaN", "Infinity", "-Infinity").
struct TDecodedValue {
    std::string Text;
    nlohmann::json Json;
};
// Registers read, in Format's order; a count that is not a whole number of values raises
// EUsageError.
std::vector<TDecodedValue> DecodeValues(const TNumberFormat& Format, const std::vector<uint16_t>& Registers);

}  // namespace quelvan::cli
