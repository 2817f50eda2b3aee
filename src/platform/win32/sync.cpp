/*
 * Implements the event primitive and the multi-event wait on Win32 event objects. Each TEvent owns
 * one handle, manual- or auto-reset as asked. WaitForAnyEvent waits on several handles at once and
 * returns the index of the one signalled, or -1 on timeout. Failing to create an event or to wait
 * raises an OS error.
 */
#include "quelvan/platform/detail/sync.h"

#include "platform/win32/wait_time.h"
#include "platform/win32/windows_api.h"
#include "quelvan/platform/exceptions.h"

namespace quelvan::platform {

using detail::WaitMilliseconds;

TEvent::TEvent(bool ManualReset, bool InitialState)
    : handle_(CreateEventW(nullptr, ManualReset, InitialState, nullptr)), manual_(ManualReset) {
    if (!handle_) RaiseLastOSError("Cannot create event");
}

TEvent::~TEvent() { CloseHandle(handle_); }

void TEvent::SetEvent() { ::SetEvent(handle_); }

void TEvent::ResetEvent() { ::ResetEvent(handle_); }

// A zero-timeout wait. On an auto-reset event a success also resets it, so the signal is consumed.
bool TEvent::TryConsume() { return WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0; }

bool TEvent::WaitFor(uint32_t Timeout) {
    // INFINITE_WAIT becomes Win32's INFINITE; any other value is milliseconds.
    const DWORD r = WaitForSingleObject(handle_, Timeout == INFINITE_WAIT ? INFINITE : Timeout);
    if (r == WAIT_FAILED) RaiseLastOSError("Cannot wait for event");
    return r == WAIT_OBJECT_0;
}

int WaitForAnyEvent(TEvent* const* Events, size_t Count, uint64_t TimeoutUs) {
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    // An empty list is refused too, with the same message.
    if (Count == 0 || Count > MAXIMUM_WAIT_OBJECTS) throw EAssertionFailed("Too many events to wait for");
    for (size_t i = 0; i < Count; ++i) handles[i] = Events[i]->Handle();
    const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(Count), handles, FALSE, WaitMilliseconds(TimeoutUs));
    if (r == WAIT_FAILED) RaiseLastOSError("Cannot wait for events");
    if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + Count) return static_cast<int>(r - WAIT_OBJECT_0);
    return -1;
}

}  // namespace quelvan::platform
