#include "platform/detail/native_thread.h"

#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace quelvan::platform::detail {

namespace {
// Nice value of each level, in enumeration order. tpIdle also asks for SCHED_IDLE and
// tpTimeCritical for SCHED_FIFO; the nice value is what is left when those are refused.
constexpr int kNice[] = {19, 10, 5, 0, -5, -10, -20};
}  // namespace

TNativeThreadId CurrentNativeThreadId() { return static_cast<TNativeThreadId>(gettid()); }

// Both calls take the kernel thread id, which on Linux addresses that one thread.
void ApplyThreadPriority(TThreadPriority Priority, TNativeThreadId Thread) {
    const pid_t tid = static_cast<pid_t>(Thread);
    sched_param param{};
    if (Priority == tpTimeCritical) {
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        if (sched_setscheduler(tid, SCHED_FIFO, &param) == 0) return;
    }
    param.sched_priority = 0;
    (void)sched_setscheduler(tid, Priority == tpIdle ? SCHED_IDLE : SCHED_OTHER, &param);
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kNice[Priority]);
}

void RequestPreciseTimers() {
    // The default slack of 50 us lets the kernel batch wake-ups; 1 ns asks for none.
    (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

}  // namespace quelvan::platform::detail
