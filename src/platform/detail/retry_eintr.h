#pragma once
// Repeats a system call that a signal interrupted, so callers only see real failures.

#include <cerrno>

namespace quelvan::platform::detail {

// Call returns a negative value and sets errno on failure (ioctl, flock, ...). Returns 0 on
// success, else the errno of the first failure that was not EINTR.
template <typename SystemCall>
int RetryOnEintr(SystemCall&& Call) {
    for (;;) {
        if (Call() >= 0) return 0;
        if (errno != EINTR) return errno;
    }
}

}  // namespace quelvan::platform::detail
