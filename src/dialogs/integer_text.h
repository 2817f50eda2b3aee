#pragma once
// The integer syntax of the settings dialog's edits: optional blanks (spaces or tabs) around
// an optional sign and at least one decimal digit, nothing else. No hexadecimal and no digit
// grouping, so a typed text means what it reads as. A value outside the 64-bit signed range
// is not an integer value at all (it is never clipped into range).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelvan::dialogs {

std::optional<int64_t> TextToInt64(std::string_view Text);

// The message for a text TextToInt64 refuses.
std::string InvalidIntegerMessage(std::string_view Text);

}  // namespace quelvan::dialogs
