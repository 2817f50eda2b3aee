#pragma once
// Synchronisation objects: events that can wake a poll() and a multi-read exclusive-write lock.

#include <cstdint>
#include <shared_mutex>

namespace quelvan::platform {

constexpr uint32_t INFINITE_WAIT = 0xFFFFFFFFu;
// No limit, for the microsecond waits.
constexpr uint64_t INFINITE_WAIT_US = UINT64_MAX;

// A time-out in milliseconds (INFINITE_WAIT: no limit) in microseconds.
constexpr uint64_t MillisecondsToMicroseconds(uint32_t Milliseconds) {
    return Milliseconds == INFINITE_WAIT ? INFINITE_WAIT_US : uint64_t{Milliseconds} * 1000;
}

// Auto-reset (a successful wait clears it) or manual-reset event, backed by an eventfd so
// that it can be waited for together with a file descriptor. Raises EOSError when the
// eventfd cannot be created.
class TEvent {
public:
    TEvent(bool ManualReset, bool InitialState);
    ~TEvent();
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void SetEvent();
    void ResetEvent();
    // True when signalled within Timeout ms (INFINITE_WAIT: no limit).
    bool WaitFor(uint32_t Timeout);
    // For poll(): readable while signalled. An auto-reset event must then be claimed with
    // TryConsume(), which returns whether this waiter got it.
    int Fd() const { return fd_; }
    bool TryConsume();
    bool ManualReset() const { return manual_; }

private:
    int fd_;
    bool manual_;
};

class TMultiReadExclusiveWriteSynchronizer {
public:
    void BeginRead() { m_.lock_shared(); }
    void EndRead() { m_.unlock_shared(); }
    void BeginWrite() { m_.lock(); }
    void EndWrite() { m_.unlock(); }

private:
    std::shared_mutex m_;
};

}  // namespace quelvan::platform
