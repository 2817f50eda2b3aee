#pragma once
// What the thread class needs from the operating system beyond std::thread: the id by which
// a running thread's priority can be changed from another thread, and the priority itself.

#include <cstdint>

#include "quelvan/platform/thread_priority.h"

namespace quelvan::platform::detail {

// The kernel's thread id on Linux, the thread id on Windows; never 0 for a running thread.
using TNativeThreadId = uint64_t;
TNativeThreadId CurrentNativeThreadId();

// Best effort: a refusal (an unprivileged process raising a priority) is not an error, and
// the thread keeps what it has.
void ApplyThreadPriority(TThreadPriority Priority, TNativeThreadId Thread);

// Asks the system for timed waits that end as close to their deadlines as it can.
void RequestPreciseTimers();

}  // namespace quelvan::platform::detail
