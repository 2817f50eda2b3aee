/*
 * Parses a settings-dialog integer text into an int64_t and words the message for a text it
 * refuses.
 */
#include "integer_text.h"

#include <charconv>

#include "quelvan/platform/format.h"

namespace quelvan::dialogs {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<int64_t> TextToInt64(std::string_view Text) {
    while (!Text.empty() && IsBlank(Text.front())) Text.remove_prefix(1);
    while (!Text.empty() && IsBlank(Text.back())) Text.remove_suffix(1);
    // from_chars takes '-' but not '+', and would stop at the first non-digit.
    if (!Text.empty() && Text.front() == '+') {
        Text.remove_prefix(1);
        // After a '+', from_chars would still take a '-', so a text such as "+-5" is refused here.
        if (!Text.empty() && Text.front() == '-') return std::nullopt;
    }
    if (Text.empty()) return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
    // A value out of range fails with result_out_of_range, and a partial parse fails too: for
    // "12a", from_chars stops at 'a', short of the end.
    if (error != std::errc() || end != Text.data() + Text.size()) return std::nullopt;
    return value;
}

std::string InvalidIntegerMessage(std::string_view Text) {
    return platform::Format("'%s' is not a valid integer value", {Text});
}

}  // namespace quelvan::dialogs
