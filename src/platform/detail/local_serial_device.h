#pragma once

#include <memory>

#include "quelvan/platform/serial_device.h"

namespace quelvan::platform::detail {

// A serial port of this machine: termios on POSIX, the comm API on Windows.
std::unique_ptr<ISerialDevice> CreateLocalSerialDevice();

}  // namespace quelvan::platform::detail
