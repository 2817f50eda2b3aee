/*
 * Parses command-line text into numbers and bits. Parse64 does the digit work, ParseUnbounded
 * folds its overflow into UINT64_MAX, and ParseNumber and ParseWord add range checks on top, so
 * every failure surfaces as an EUsageError naming What.
 */
#include "value_parsing.h"

#include <algorithm>
#include <cctype>

#include "usage_error.h"

namespace quelvan::cli {

std::optional<uint64_t> Parse64(const std::string& Text, const std::string& What) {
    // The 0x prefix counts only with digits after it, so "0x" alone is read as decimal and
    // refused; signs such as "-5" or "+5" are not digits and are refused too.
    const bool hex = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
    const std::string digits = hex ? Text.substr(2) : Text;
    const auto isDigit = [hex](unsigned char c) { return hex ? std::isxdigit(c) != 0 : std::isdigit(c) != 0; };
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit))
        throw EUsageError(What + ": '" + Text + "' is not a number");
    const uint64_t base = hex ? 16 : 10;
    uint64_t value = 0;
    for (const char c : digits) {
        const auto d = static_cast<unsigned char>(c);
        const uint64_t digit = static_cast<uint64_t>(std::isdigit(d) ? d - '0' : std::tolower(d) - 'a' + 10);
        // Checked before multiplying so value never wraps: 18446744073709551616 (2^64) fails on
        // its last digit and gives nullopt, while 18446744073709551615 passes.
        if (value > (UINT64_MAX - digit) / base) return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

uint64_t ParseUnbounded(const std::string& Text, const std::string& What) {
    return Parse64(Text, What).value_or(UINT64_MAX);
}

uint32_t ParseNumber(const std::string& Text, const std::string& What, uint32_t Min, uint32_t Max) {
    const uint64_t value = ParseUnbounded(Text, What);
    // A number beyond 64 bits arrives here as UINT64_MAX and so fails the Max test with this same
    // message.
    if (value < Min || value > Max)
        throw EUsageError(What + ": " + Text + " is out of range (" + std::to_string(Min) + ".." +
                          std::to_string(Max) + ")");
    return static_cast<uint32_t>(value);
}

uint16_t ParseWord(const std::string& Text, const std::string& What) {
    return static_cast<uint16_t>(ParseNumber(Text, What, 0, 0xFFFF));
}

bool ParseBit(const std::string& Text, const std::string& What) {
    std::string t = Text;
    // Lowercased first, so "ON" and "True" are accepted.
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (t == "1" || t == "on" || t == "true") return true;
    if (t == "0" || t == "off" || t == "false") return false;
    throw EUsageError(What + ": '" + Text + "' is not a bit value (0, 1, on, off, true, false)");
}

}  // namespace quelvan::cli
