#include "platform/detail/native_thread.h"

#include <mutex>

#include "platform/win32/windows_api.h"

#include <timeapi.h>

namespace quelvan::platform::detail {

namespace {
// The Win32 level of each of ours, in enumeration order.
constexpr int kLevels[] = {THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_LOWEST,  THREAD_PRIORITY_BELOW_NORMAL,
                           THREAD_PRIORITY_NORMAL,       THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
                           THREAD_PRIORITY_TIME_CRITICAL};
}  // namespace

TNativeThreadId CurrentNativeThreadId() { return GetCurrentThreadId(); }

void ApplyThreadPriority(TThreadPriority Priority, TNativeThreadId Thread) {
    HANDLE handle = OpenThread(THREAD_SET_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(Thread));
    if (!handle) return;
    (void)SetThreadPriority(handle, kLevels[Priority]);
    CloseHandle(handle);
}

// The system timer ticks every 15.6 ms unless a process asks for 1 ms; the request lasts as
// long as the process.
void RequestPreciseTimers() {
    static std::once_flag once;
    std::call_once(once, [] { timeBeginPeriod(1); });
}

}  // namespace quelvan::platform::detail
