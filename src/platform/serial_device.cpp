/*
 * Default behaviour for serial devices. It provides a millisecond tick and its microsecond form,
 * microsecond waits rounded up onto the millisecond WaitForData, a hang-up wait that ends only on
 * its wake event, and error text that prefixes the device path. ElapsedMicroseconds allows for one
 * wrap of the 32-bit millisecond tick.
 */
#include "quelvan/platform/serial_device.h"

#include <algorithm>

#include "platform/detail/system_error.h"
#include "platform/thread.h"
#include "quelvan/platform/detail/sync.h"

namespace quelvan::platform {

uint32_t ISerialDevice::TickCount() const { return GetTickCount(); }

namespace {
// The 32-bit millisecond counter wraps after 2^32 ms, which is this many microseconds.
constexpr uint64_t kMillisecondClockSpanUs = (uint64_t{1} << 32) * 1000;
}

uint64_t ISerialDevice::TickCountUs() const { return uint64_t{TickCount()} * 1000; }

uint64_t ISerialDevice::TransmitRemainingUs() { return 0; }

void ISerialDevice::SetOpenTimeout(uint32_t) {}

TWaitResult ISerialDevice::WaitForDataUs(uint64_t TimeoutUs, TEvent* Stop) {
    if (TimeoutUs == INFINITE_WAIT_US) return WaitForData(INFINITE_WAIT, Stop);
    // Rounded up so the wait is never shorter than asked: 1500 µs becomes 2 ms, 1000 µs becomes 1
    // ms and 0 stays 0.
    const uint64_t ms = TimeoutUs / 1000 + (TimeoutUs % 1000 != 0 ? 1 : 0);
    // The longest bounded wait in milliseconds is one below INFINITE_WAIT.
    return WaitForData(static_cast<uint32_t>(std::min<uint64_t>(ms, INFINITE_WAIT - 1)), Stop);
}

TWaitResult ISerialDevice::WaitForHangUp(TEvent& Wake) {
    Wake.WaitFor(INFINITE_WAIT);
    return TWaitResult::Stopped;
}

// Handles a single wrap. With Start = (2^32 - 1) * 1000 and End = 1000, the result is 1000 + 2^32
// * 1000 - Start = 2000 µs.
uint64_t ElapsedMicroseconds(uint64_t StartUs, uint64_t EndUs) {
    if (EndUs >= StartUs) return EndUs - StartUs;
    return EndUs + kMillisecondClockSpanUs - StartUs;
}

std::string ISerialDevice::LastErrorText() const {
    const int code = LastError();
    // No error gives an empty text.
    if (code == 0) return {};
    return DevicePath() + ": " + detail::SystemErrorText(code);
}

}  // namespace quelvan::platform
