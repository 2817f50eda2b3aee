#include "design/name_filter.h"

#include <cstddef>

namespace quelvan::design {

bool MatchesNameFilter(std::string_view Filter, std::string_view Name) {
    // Greedy scan: on a mismatch, let the most recent '*' swallow one more character.
    size_t f = 0, n = 0;
    size_t starAt = std::string_view::npos, resumeAt = 0;
    while (n < Name.size()) {
        if (f < Filter.size() && Filter[f] == '*') {
            starAt = f++;
            resumeAt = n;
        } else if (f < Filter.size() && Filter[f] == Name[n]) {
            ++f;
            ++n;
        } else if (starAt != std::string_view::npos) {
            f = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    while (f < Filter.size() && Filter[f] == '*') ++f;
    return f == Filter.size();
}

}  // namespace quelvan::design
