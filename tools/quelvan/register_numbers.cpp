/*
 * Converts user-typed numbers into Modbus register words and register words back into text and
 * JSON, for eight value types and four word orders. EncodeValues parses each string into a 64-bit
 * bit pattern (ParseFloat or ParseInteger), and AppendRegisters splits it into 16-bit words in the
 * chosen order. DecodeValues reverses this: BitsFromRegisters rebuilds the pattern and Decode
 * turns it into a TDecodedValue. The name lists are indexed by enum value, so FindName and the
 * *Name lookups depend on their order matching the enum declarations.
 */
#include "register_numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "usage_error.h"
#include "value_parsing.h"

namespace quelvan::cli {

namespace {
bool IsFloat(TValueType T) { return T == TValueType::F32 || T == TValueType::F64; }
bool IsSigned(TValueType T) { return T == TValueType::I16 || T == TValueType::I32 || T == TValueType::I64; }

// Reinterprets the low 32 bits (for a 4-byte T) or all 64 bits as T through memcpy, so no pointer
// of the wrong type is used to read the value.
template <typename T>
T BitCast(uint64_t Bits) {
    T value;
    if constexpr (sizeof(T) == 4) {
        const auto narrow = static_cast<uint32_t>(Bits);
        std::memcpy(&value, &narrow, sizeof value);
    } else {
        std::memcpy(&value, &Bits, sizeof value);
    }
    return value;
}

// Inverse of BitCast: a float's 32 bits come back zero-extended in the low half, so
// AppendRegisters sees a two-word value.
template <typename T>
uint64_t BitsOf(T Value) {
    if constexpr (sizeof(T) == 4) {
        uint32_t bits;
        std::memcpy(&bits, &Value, sizeof bits);
        return bits;
    } else {
        uint64_t bits;
        std::memcpy(&bits, &Value, sizeof bits);
        return bits;
    }
}

// from_chars rejects a leading '+', so it is skipped by hand; it accepts "nan" and "inf" as strtod
// does. Rejected inputs are empty text, text with trailing characters, and a number outside the
// type's range.
uint64_t ParseFloat(TValueType Type, const std::string& Text, const std::string& What) {
    const std::string name = ValueTypeName(Type);
    const char* first = Text.data() + (!Text.empty() && Text[0] == '+' ? 1 : 0);
    double value = 0;
    const auto [end, error] = std::from_chars(first, Text.data() + Text.size(), value);
    // For Text "+", first already sits at the end and from_chars reports invalid_argument with end
    // equal to first, which is also the text's end; only the errc test catches that case.
    if (Text.empty() || end != Text.data() + Text.size() || error == std::errc::invalid_argument)
        throw EUsageError(What + ": '" + Text + "' is not a number (" + name + ")");
    // "1e39" fits a double but exceeds the float maximum of about 3.4e38, so it is refused for
    // f32; infinities skip this test because of isfinite.
    if (error == std::errc::result_out_of_range ||
        (Type == TValueType::F32 && std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()))
        throw EUsageError(What + ": " + Text + " is out of range for " + name);
    return Type == TValueType::F32 ? BitsOf(static_cast<float>(value)) : BitsOf(value);
}

// bits is 16, 32 or 64. A '-' is stripped only for signed types, and an empty optional from
// Parse64 is treated as out of range.
uint64_t ParseInteger(TValueType Type, const std::string& Text, const std::string& What) {
    const uint32_t bits = 16 * RegistersPerValue(Type);
    const bool negative = IsSigned(Type) && !Text.empty() && Text[0] == '-';
    const std::optional<uint64_t> parsed = Parse64(negative ? Text.substr(1) : Text, What);
    const uint64_t magnitude = parsed.value_or(UINT64_MAX);
    // For example, i16 gives 32767 and u32 gives 4294967295. u64 is special-cased because shifting
    // a 64-bit value by 64 is undefined.
    const uint64_t max =
        IsSigned(Type) ? (uint64_t{1} << (bits - 1)) - 1 : (bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1);
    // A negative value may reach one past max: for i16, "-32768" has magnitude 32768, which equals
    // max + 1 and is accepted, while "32768" is refused.
    if (!parsed || magnitude > max + (negative ? 1 : 0)) {
        const std::string min = IsSigned(Type) ? "-" + std::to_string(max + 1) : "0";
        throw EUsageError(What + ": " + Text + " is out of range for " + ValueTypeName(Type) + " (" + min + ".." +
                          std::to_string(max) + ")");
    }
    // Two's-complement negation in 64 bits; the mask then keeps the type's width, so -1 as i16
    // becomes 0xFFFF.
    const uint64_t value = negative ? ~magnitude + 1 : magnitude;
    return bits == 64 ? value : value & ((uint64_t{1} << bits) - 1);
}

uint16_t SwapBytes(uint16_t Word) { return static_cast<uint16_t>((Word << 8) | (Word >> 8)); }
bool WordsSwapped(TWordOrder O) { return O == TWordOrder::CDAB || O == TWordOrder::DCBA; }
bool BytesSwapped(TWordOrder O) { return O == TWordOrder::BADC || O == TWordOrder::DCBA; }

// Words are emitted most significant first unless the order swaps words. For u32 0x11223344: abcd
// gives 0x1122,0x3344; cdab gives 0x3344,0x1122; badc gives 0x2211,0x4433; dcba gives
// 0x4433,0x2211. With n = 1, only the byte swap has an effect.
void AppendRegisters(const TNumberFormat& F, uint64_t Bits, std::vector<uint16_t>& To) {
    const uint32_t n = RegistersPerValue(F.Type);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t word = WordsSwapped(F.Order) ? i : n - 1 - i;  // index from the least significant
        const auto w = static_cast<uint16_t>(Bits >> (16 * word));
        To.push_back(BytesSwapped(F.Order) ? SwapBytes(w) : w);
    }
}

// Exact inverse of AppendRegisters. It reads n registers from Registers, so the caller must supply
// at least that many.
uint64_t BitsFromRegisters(const TNumberFormat& F, const uint16_t* Registers) {
    const uint32_t n = RegistersPerValue(F.Type);
    uint64_t bits = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint16_t w = BytesSwapped(F.Order) ? SwapBytes(Registers[i]) : Registers[i];
        const uint32_t word = WordsSwapped(F.Order) ? i : n - 1 - i;
        bits |= uint64_t{w} << (16 * word);
    }
    return bits;
}

// JSON has no NaN or infinity, so these get fixed texts and string JSON. Other values use
// to_chars' shortest round-trip form.
template <typename T>
TDecodedValue DecodeFloat(T Value) {
    if (std::isnan(Value)) return {"nan", "NaN"};
    if (std::isinf(Value)) return {Value > 0 ? "inf" : "-inf", Value > 0 ? "Infinity" : "-Infinity"};
    char buf[64];
    const auto end = std::to_chars(buf, buf + sizeof buf, Value).ptr;
    const std::string text(buf, end);
    // JSON keeps the shortest text's value: a float widened to double would print its binary tail.
    return {text, std::strtod(text.c_str(), nullptr)};
}

// Signed types take the low 16, 32 or 64 bits through a narrowing cast, so 0xFFFF as i16 reads -1.
// Unsigned types fall through and keep the bits unchanged, since the registers carry only n×16
// bits.
TDecodedValue Decode(TValueType Type, uint64_t Bits) {
    switch (Type) {
    case TValueType::I16: return {std::to_string(static_cast<int16_t>(Bits)), static_cast<int16_t>(Bits)};
    case TValueType::I32: return {std::to_string(static_cast<int32_t>(Bits)), static_cast<int32_t>(Bits)};
    case TValueType::I64: return {std::to_string(static_cast<int64_t>(Bits)), static_cast<int64_t>(Bits)};
    case TValueType::F32: return DecodeFloat(BitCast<float>(Bits));
    case TValueType::F64: return DecodeFloat(BitCast<double>(Bits));
    case TValueType::U16:
    case TValueType::U32:
    case TValueType::U64: break;
    }
    return {std::to_string(Bits), Bits};
}

// The enum value is the name's index in Names. The error message lists every accepted name, joined
// with ", ".
template <typename E>
E FindName(const std::vector<std::string>& Names, const std::string& Name, const std::string& What) {
    const auto it = std::find(Names.begin(), Names.end(), Name);
    if (it == Names.end()) {
        std::string all;
        for (const std::string& n : Names) all += (all.empty() ? "" : ", ") + n;
        throw EUsageError(What + ": '" + Name + "' is not one of " + all);
    }
    return static_cast<E>(it - Names.begin());
}
}  // namespace

const std::vector<std::string>& ValueTypeNames() {
    static const std::vector<std::string> names = {"u16", "i16", "u32", "i32", "f32", "u64", "i64", "f64"};
    return names;
}

const std::vector<std::string>& WordOrderNames() {
    static const std::vector<std::string> names = {"abcd", "cdab", "badc", "dcba"};
    return names;
}

// at() throws std::out_of_range for an enum value past the list rather than reading beyond it.
const std::string& ValueTypeName(TValueType Type) { return ValueTypeNames().at(static_cast<size_t>(Type)); }
const std::string& WordOrderName(TWordOrder Order) { return WordOrderNames().at(static_cast<size_t>(Order)); }

bool IsPlainRegister(const TNumberFormat& F) { return F.Type == TValueType::U16 && F.Order == TWordOrder::ABCD; }

TNumberFormat ParseNumberFormat(const std::string& Type, const std::string& Order) {
    return {FindName<TValueType>(ValueTypeNames(), Type, "--type"),
            FindName<TWordOrder>(WordOrderNames(), Order, "--order")};
}

// The 64-bit types break out of the switch to the shared return of 4.
uint32_t RegistersPerValue(TValueType Type) {
    switch (Type) {
    case TValueType::U16:
    case TValueType::I16: return 1;
    case TValueType::U32:
    case TValueType::I32:
    case TValueType::F32: return 2;
    case TValueType::U64:
    case TValueType::I64:
    case TValueType::F64: break;
    }
    return 4;
}

// Registers are concatenated in the order of Values. The first bad value throws, so nothing
// partial is returned; empty Values yields no registers.
std::vector<uint16_t> EncodeValues(const TNumberFormat& F, const std::vector<std::string>& Values,
                                   const std::string& What) {
    std::vector<uint16_t> registers;
    for (const std::string& v : Values)
        AppendRegisters(F, IsFloat(F.Type) ? ParseFloat(F.Type, v, What) : ParseInteger(F.Type, v, What), registers);
    return registers;
}

// For example, 5 registers read as f32 (2 each) are refused, while 0 registers decode to an empty
// list.
std::vector<TDecodedValue> DecodeValues(const TNumberFormat& F, const std::vector<uint16_t>& Registers) {
    const uint32_t n = RegistersPerValue(F.Type);
    if (Registers.size() % n != 0)
        throw EUsageError(std::to_string(Registers.size()) + " registers are not a whole number of " +
                          ValueTypeName(F.Type) + " values (" + std::to_string(n) + " registers each)");
    std::vector<TDecodedValue> values;
    for (size_t i = 0; i < Registers.size(); i += n) values.push_back(Decode(F.Type, BitsFromRegisters(F, &Registers[i])));
    return values;
}

}  // namespace quelvan::cli
