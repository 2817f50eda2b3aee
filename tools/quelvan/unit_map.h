#pragma once
// The gateway's --unit maps: which server address a Modbus TCP unit id goes to.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quelvan::cli {

// Each map is UNIT=ADDRESS, FIRST-LAST=ADDRESS (every unit of the range to one address) or
// FIRST-LAST=FIRST-LAST (unit to address, in step; both ranges the same length). Units
// 0-255, addresses 0-247 (0 broadcasts). A later map overrides an earlier one for the units
// they share. Raises EUsageError "--unit MAP: ..." for anything else.
std::map<uint8_t, uint8_t> ParseUnitMaps(const std::vector<std::string>& Maps);

}  // namespace quelvan::cli
