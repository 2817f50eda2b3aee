#pragma once
// Internal to the design library: the one writer of RegistrationLog().

#include <string>

namespace quelvan::design::detail {

// Appends one line; called after a registration has been accepted.
void LogRegistration(std::string Line);

// "A, B, C".
template <typename Range, typename ToText>
std::string JoinNames(const Range& Items, ToText Text) {
    std::string joined;
    for (const auto& item : Items) {
        if (!joined.empty()) joined += ", ";
        joined += Text(item);
    }
    return joined;
}

}  // namespace quelvan::design::detail
