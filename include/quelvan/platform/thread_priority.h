#pragma once
// Scheduling priority of a platform thread, mapped best-effort to Linux scheduling (and to
// Windows thread priorities): a refusal to raise the priority is not an error.

#include <cstdint>

namespace quelvan::platform {

enum TThreadPriority : uint8_t {
    tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical
};

}  // namespace quelvan::platform
