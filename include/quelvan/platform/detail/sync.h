#pragma once
// Synchronisation objects: events that can wake a poll() (a WaitForMultipleObjects on Windows)
// and a multi-read exclusive-write lock.

#include <cstddef>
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
// that it can be waited for together with a file descriptor (on Windows by an event object,
// for the system's own waits). Raises EOSError when it cannot be created.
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
#ifdef _WIN32
    // For the system's waits, which claim an auto-reset event themselves.
    void* Handle() const { return handle_; }
#else
    // For poll(): readable while signalled. An auto-reset event must then be claimed with
    // TryConsume(), which returns whether this waiter got it.
    int Fd() const { return fd_; }
#endif
    // Claims the event without waiting; whether this caller got it (a manual-reset event
    // stays set).
    bool TryConsume();
    bool ManualReset() const { return manual_; }

private:
#ifdef _WIN32
    void* handle_;
#else
    int fd_;
#endif
    bool manual_;
};

// Waits until one of Events is signalled, claiming an auto-reset one, or TimeoutUs passes
// (INFINITE_WAIT_US: no limit). Returns the index of the event, the lowest when several are
// signalled, or -1 on time-out. At most 64 events.
int WaitForAnyEvent(TEvent* const* Events, size_t Count, uint64_t TimeoutUs);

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
