// The integer syntax of the settings dialog's edits.

#include "integer_text.h"

#include <gtest/gtest.h>

#include <optional>

namespace quelvan::dialogs {
namespace {

struct TCase {
    const char* Text;
    std::optional<int64_t> Value;
};

// Accepted: one decimal number, an optional single sign, leading zeros, and spaces or tabs around
// it. A newline is not such a blank ("\n1" fails). Both 64-bit bounds convert exactly; one past
// either bound is rejected rather than clipped.
TEST(IntegerText, AcceptsSignedDecimalsWithBlanksAroundAndNothingElse) {
    const TCase cases[] = {
        {"0", 0},
        {"12", 12},
        {" 12 ", 12},
        {"\t12\t", 12},
        {"+12", 12},
        {"-1", -1},
        {"007", 7},
        {"4294967296", 4294967296},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        // Beyond 64 bits is not an integer at all, rather than a clipped one.
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"--1", std::nullopt},
        {"- 1", std::nullopt},
        {"1 2", std::nullopt},
        {"abc", std::nullopt},
        {"12abc", std::nullopt},
        {"0x10", std::nullopt},
        {"$10", std::nullopt},
        {"1e3", std::nullopt},
        {"1.0", std::nullopt},
        {"1,000", std::nullopt},
        {"\n1", std::nullopt},
        {"\xEF\xBC\x91\xEF\xBC\x92", std::nullopt},  // full-width digits: not ours
    };
    // On failure the text is streamed in quotes, so blanks around it stay visible.
    for (const TCase& c : cases) EXPECT_EQ(TextToInt64(c.Text), c.Value) << '"' << c.Text << '"';
}

// The message keeps the text exactly as typed, with its blanks or when empty, inside single
// quotes.
TEST(IntegerText, MessageQuotesTheTextAsTyped) {
    EXPECT_EQ(InvalidIntegerMessage(" a b "), "' a b ' is not a valid integer value");
    EXPECT_EQ(InvalidIntegerMessage(""), "'' is not a valid integer value");
    EXPECT_EQ(InvalidIntegerMessage("100%"), "'100%' is not a valid integer value");
}

}  // namespace
}  // namespace quelvan::dialogs
