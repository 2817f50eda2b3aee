#pragma once
// Deadlines on the monotonic clock, in nanoseconds, for the devices' poll loops: a wait is
// given as a deadline once, so that signals and spurious wake-ups never stretch it.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>

namespace quelvan::platform::detail {

inline int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr int64_t kNoDeadline = INT64_MAX;

inline int64_t DeadlineAfterUs(uint64_t TimeoutUs) {
    // Beyond a century is as good as no limit, and keeps the sum in range.
    constexpr uint64_t kFarUs = uint64_t{100} * 365 * 24 * 3600 * 1000000;
    return TimeoutUs >= kFarUs ? kNoDeadline : NowNs() + static_cast<int64_t>(TimeoutUs) * 1000;
}

// ppoll() time-out for a deadline: null without one, else the rest in Rest.
inline const timespec* PpollTimeout(int64_t DeadlineNs, timespec& Rest) {
    if (DeadlineNs == kNoDeadline) return nullptr;
    const int64_t left = std::max<int64_t>(DeadlineNs - NowNs(), 0);
    Rest.tv_sec = static_cast<time_t>(left / 1000000000);
    Rest.tv_nsec = static_cast<long>(left % 1000000000);
    return &Rest;
}

// poll() time-out for a deadline: -1 without one, else the rest rounded up to whole
// milliseconds so that a wait never ends early.
inline int PollTimeout(int64_t DeadlineNs) {
    if (DeadlineNs == kNoDeadline) return -1;
    const int64_t left = DeadlineNs - NowNs();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<int64_t>((left + 999999) / 1000000, 24 * 3600 * 1000));
}

}  // namespace quelvan::platform::detail
