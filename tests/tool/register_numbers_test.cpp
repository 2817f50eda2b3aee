// The tool's value types against register images as meters store them.

#include "register_numbers.h"

#include <gtest/gtest.h>

#include <cmath>

#include "usage_error.h"

namespace quelvan::cli {
namespace {

// One row of the round-trip table: the type and order names given to ParseNumberFormat, the text
// given to EncodeValues, the registers it must produce, and the Text and Json that DecodeValues
// must give back for them. Text can differ from Value: "0xBEEF" is accepted for u16 but prints as
// "48879".
struct TImage {
    const char* Type;
    const char* Order;
    const char* Value;        // as typed
    std::vector<uint16_t> Registers;
    const char* Text;         // as printed
    nlohmann::json Json;
};

// With u32 0x12345678 the rows show what each order does: abcd gives {0x1234, 0x5678}, cdab swaps
// the two registers, badc swaps the bytes within each register, and dcba does both. For the 64-bit
// types, cdab reverses all four registers. Infinities and NaN expect a JSON string ("Infinity",
// "-Infinity", "NaN") rather than a number.
const std::vector<TImage>& Images() {
    static const std::vector<TImage> images = {
        {"u16", "abcd", "48879", {0xBEEF}, "48879", 48879},
        {"u16", "badc", "0xBEEF", {0xEFBE}, "48879", 48879},
        {"i16", "abcd", "-2", {0xFFFE}, "-2", -2},
        {"i16", "dcba", "-32768", {0x0080}, "-32768", -32768},
        {"u32", "abcd", "305419896", {0x1234, 0x5678}, "305419896", 305419896},
        {"u32", "cdab", "0x12345678", {0x5678, 0x1234}, "305419896", 305419896},
        {"u32", "badc", "305419896", {0x3412, 0x7856}, "305419896", 305419896},
        {"u32", "dcba", "305419896", {0x7856, 0x3412}, "305419896", 305419896},
        {"i32", "abcd", "-100000", {0xFFFE, 0x7960}, "-100000", -100000},
        {"i32", "cdab", "-2147483648", {0x0000, 0x8000}, "-2147483648", INT32_MIN},
        {"f32", "abcd", "123.456", {0x42F6, 0xE979}, "123.456", 123.456},
        {"f32", "cdab", "123.456", {0xE979, 0x42F6}, "123.456", 123.456},
        {"f32", "badc", "123.456", {0xF642, 0x79E9}, "123.456", 123.456},
        {"f32", "dcba", "123.456", {0x79E9, 0xF642}, "123.456", 123.456},
        {"f32", "abcd", "-1.5", {0xBFC0, 0x0000}, "-1.5", -1.5},
        {"f32", "abcd", "0.1", {0x3DCC, 0xCCCD}, "0.1", 0.1},
        {"f32", "abcd", "inf", {0x7F80, 0x0000}, "inf", "Infinity"},
        {"f32", "cdab", "-inf", {0x0000, 0xFF80}, "-inf", "-Infinity"},
        {"f32", "abcd", "nan", {0x7FC0, 0x0000}, "nan", "NaN"},
        {"u64", "abcd", "0x0102030405060708", {0x0102, 0x0304, 0x0506, 0x0708}, "72623859790382856", 72623859790382856ULL},
        {"u64", "cdab", "18446744073709551615", {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, "18446744073709551615", UINT64_MAX},
        {"u64", "cdab", "0x0102030405060708", {0x0708, 0x0506, 0x0304, 0x0102}, "72623859790382856", 72623859790382856ULL},
        {"u64", "badc", "0x0102030405060708", {0x0201, 0x0403, 0x0605, 0x0807}, "72623859790382856", 72623859790382856ULL},
        {"u64", "dcba", "0x0102030405060708", {0x0807, 0x0605, 0x0403, 0x0201}, "72623859790382856", 72623859790382856ULL},
        {"i64", "abcd", "-2", {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFE}, "-2", -2},
        {"i64", "abcd", "-9223372036854775808", {0x8000, 0, 0, 0}, "-9223372036854775808", INT64_MIN},
        {"f64", "abcd", "123.456", {0x405E, 0xDD2F, 0x1A9F, 0xBE77}, "123.456", 123.456},
        {"f64", "dcba", "123.456", {0x77BE, 0x9F1A, 0x2FDD, 0x5E40}, "123.456", 123.456},
        {"f64", "abcd", "-inf", {0xFFF0, 0, 0, 0}, "-inf", "-Infinity"},
        {"f64", "abcd", "1e-300", {0x01A5, 0x6E1F, 0xC2F8, 0xF359}, "1e-300", 1e-300},
    };
    return images;
}

// Each row's registers hold exactly one value of its type, so decoding must give back a single
// value.
TEST(RegisterNumbers, ValuesTypedBecomeTheirRegisterImageAndReadBackAsTyped) {
    for (const TImage& image : Images()) {
        // Labels any failure with the row it came from, since every row runs inside one test.
        SCOPED_TRACE(std::string(image.Type) + " " + image.Order + " " + image.Value);
        const TNumberFormat format = ParseNumberFormat(image.Type, image.Order);
        EXPECT_EQ(EncodeValues(format, {image.Value}, "VALUE"), image.Registers);
        const std::vector<TDecodedValue> decoded = DecodeValues(format, image.Registers);
        // ASSERT ends the whole test here, so decoded[0] is never read from an empty result and
        // later rows are not checked.
        ASSERT_EQ(decoded.size(), 1u);
        EXPECT_EQ(decoded[0].Text, image.Text);
        EXPECT_EQ(decoded[0].Json, image.Json);
    }
}

// Values are encoded one after another in the order given. With i32 and cdab, 1 becomes {0x0001,
// 0x0000} (low register first) and -1 becomes {0xFFFF, 0xFFFF}.
TEST(RegisterNumbers, SeveralValuesFollowEachOther) {
    const TNumberFormat format = ParseNumberFormat("i32", "cdab");
    const std::vector<uint16_t> registers = EncodeValues(format, {"1", "-1"}, "VALUE");
    EXPECT_EQ(registers, (std::vector<uint16_t>{0x0001, 0x0000, 0xFFFF, 0xFFFF}));
    const std::vector<TDecodedValue> decoded = DecodeValues(format, registers);
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[1].Text, "-1");
}

// Two NaN images that differ in their low bits, and the second also in its sign bit, both print as
// "nan" and give "NaN" in JSON.
TEST(RegisterNumbers, AnyNaNImageReadsAsNaN) {
    for (const std::vector<uint16_t>& image : {std::vector<uint16_t>{0x7FC0, 0x0001}, {0xFFFF, 0xFFFF}}) {
        const std::vector<TDecodedValue> decoded = DecodeValues(ParseNumberFormat("f32", "abcd"), image);
        EXPECT_EQ(decoded[0].Text, "nan");
        EXPECT_EQ(decoded[0].Json, "NaN");
    }
}

// Each count leaves part of a value: 3 registers for f32, which takes 2 per value; 1 for u32; 6
// for f64, which takes 4; 2 for i64. The check matches only part of the message, and that part
// must name the type.
TEST(RegisterNumbers, RegistersThatDoNotFillTheLastValueAreRefused) {
    for (const auto& [type, count] : std::vector<std::pair<const char*, size_t>>{{"f32", 3}, {"u32", 1}, {"f64", 6}, {"i64", 2}}) {
        SCOPED_TRACE(type);
        const std::vector<uint16_t> registers(count, 0);
        try {
            DecodeValues(ParseNumberFormat(type, "abcd"), registers);
            // Reached only if nothing was thrown. Any exception other than EUsageError escapes the
            // loop and fails the test.
            ADD_FAILURE() << "accepted";
        } catch (const EUsageError& e) {
            EXPECT_NE(std::string(e.what()).find("not a whole number of " + std::string(type) + " values"), std::string::npos)
                << e.what();
        }
    }
}

// The messages must match in full. They begin with the name given as EncodeValues' third argument.
// Integer types name their range, while f32 and f64 do not. "-1" for u16 is reported as not a
// number rather than out of range. Hex is refused for floats, and so are trailing characters and
// an empty string.
TEST(RegisterNumbers, ValuesOutsideTheTypeAreRefusedNamingItsRange) {
    const struct {
        const char* Type;
        const char* Value;
        const char* Message;
    } cases[] = {
        {"u16", "65536", "VALUE: 65536 is out of range for u16 (0..65535)"},
        {"u16", "-1", "VALUE: '-1' is not a number"},
        {"i16", "32768", "VALUE: 32768 is out of range for i16 (-32768..32767)"},
        {"i16", "-32769", "VALUE: -32769 is out of range for i16 (-32768..32767)"},
        {"u32", "4294967296", "VALUE: 4294967296 is out of range for u32 (0..4294967295)"},
        {"i32", "-2147483649", "VALUE: -2147483649 is out of range for i32 (-2147483648..2147483647)"},
        {"u64", "18446744073709551616", "VALUE: 18446744073709551616 is out of range for u64 (0..18446744073709551615)"},
        {"i64", "9223372036854775808", "VALUE: 9223372036854775808 is out of range for i64 (-9223372036854775808..9223372036854775807)"},
        {"f32", "1e39", "VALUE: 1e39 is out of range for f32"},
        {"f64", "1e309", "VALUE: 1e309 is out of range for f64"},
        {"f32", "0x42F6", "VALUE: '0x42F6' is not a number (f32)"},
        {"f32", "1.5x", "VALUE: '1.5x' is not a number (f32)"},
        {"f64", "", "VALUE: '' is not a number (f64)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Type) + " " + c.Value);
        try {
            EncodeValues(ParseNumberFormat(c.Type, "abcd"), {c.Value}, "VALUE");
            ADD_FAILURE() << "accepted";
        } catch (const EUsageError& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
    }
}

// Type and order names must match exactly: "float" and "big" are both refused.
TEST(RegisterNumbers, UnknownTypeAndOrderNamesAreRefused) {
    EXPECT_THROW(ParseNumberFormat("float", "abcd"), EUsageError);
    EXPECT_THROW(ParseNumberFormat("f32", "big"), EUsageError);
}

}  // namespace
}  // namespace quelvan::cli
