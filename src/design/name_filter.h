#pragma once
// Property-name filters of category registrations.

#include <string_view>

namespace quelvan::design {

// Whether Name matches Filter as a whole, case-sensitively; each '*' in Filter stands for any
// run of characters, also none ("On*Close" matches "OnBeforeClose" but not "OnClosed").
bool MatchesNameFilter(std::string_view Filter, std::string_view Name);

}  // namespace quelvan::design
