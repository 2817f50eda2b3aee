#pragma once
// Time-outs for the Windows waits, which count whole milliseconds: rounded up, so that no wait
// ends before its time.

#include <algorithm>
#include <cstdint>

#include "platform/detail/deadline.h"
#include "platform/win32/windows_api.h"
#include "quelvan/platform/detail/sync.h"

namespace quelvan::platform::detail {

inline DWORD WaitMilliseconds(uint64_t TimeoutUs) {
    if (TimeoutUs == INFINITE_WAIT_US) return INFINITE;
    return static_cast<DWORD>(std::min<uint64_t>((TimeoutUs + 999) / 1000, INFINITE - 1));
}

// Until a deadline on the steady clock (kNoDeadline: none).
inline DWORD MillisecondsUntil(int64_t DeadlineNs) {
    if (DeadlineNs == kNoDeadline) return INFINITE;
    const int64_t left = std::max<int64_t>(DeadlineNs - NowNs(), 0);
    return WaitMilliseconds(static_cast<uint64_t>((left + 999) / 1000));
}

}  // namespace quelvan::platform::detail
