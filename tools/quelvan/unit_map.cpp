/*
 * Turns each --unit argument into unit-to-address pairs. ParseRange reads each side of the '=' as
 * an inclusive range. ParseUnitMaps then checks the two ranges against each other and writes every
 * unit into one std::map, so a later argument replaces earlier entries for the same units.
 */
#include "unit_map.h"

#include "usage_error.h"
#include "value_parsing.h"

namespace quelvan::cli {

namespace {
struct TRange {
    uint32_t First, Last;
};

// Text without a '-' is a range of one, so "5" gives {5, 5}; "7-3" is refused.
TRange ParseRange(const std::string& Text, const std::string& What, uint32_t Max) {
    const size_t dash = Text.find('-');
    if (dash == std::string::npos) {
        const uint32_t n = ParseNumber(Text, What, 0, Max);
        return {n, n};
    }
    const TRange r{ParseNumber(Text.substr(0, dash), What, 0, Max), ParseNumber(Text.substr(dash + 1), What, 0, Max)};
    if (r.Last < r.First) throw EUsageError(What + ": the range " + Text + " runs backwards");
    return r;
}
}  // namespace

std::map<uint8_t, uint8_t> ParseUnitMaps(const std::vector<std::string>& Maps) {
    std::map<uint8_t, uint8_t> result;
    for (const std::string& map : Maps) {
        const std::string what = "--unit " + map;
        const size_t equals = map.find('=');
        if (equals == std::string::npos) throw EUsageError(what + ": UNIT=ADDRESS expected");
        const TRange units = ParseRange(map.substr(0, equals), what, 255);
        const TRange addresses = ParseRange(map.substr(equals + 1), what, 247);
        // For example, "1-3=10" sends units 1, 2 and 3 to 10, "1-3=10-12" sends them to 10, 11 and
        // 12, and "1-3=10-11" is refused.
        const bool single = addresses.First == addresses.Last;
        if (!single && addresses.Last - addresses.First != units.Last - units.First)
            throw EUsageError(what + ": the unit and address ranges differ in length");
        // The counter is 32-bit, so the loop still ends after unit 255.
        for (uint32_t u = units.First; u <= units.Last; ++u)
            result[static_cast<uint8_t>(u)] = static_cast<uint8_t>(single ? addresses.First : addresses.First + (u - units.First));
    }
    return result;
}

}  // namespace quelvan::cli
