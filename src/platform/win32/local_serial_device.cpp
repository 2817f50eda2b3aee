/*
 * Supplies the local serial device on Windows: each call makes a new Win32 serial device.
 */
#include "platform/detail/local_serial_device.h"

#include "platform/win32/win32_serial_device.h"

namespace quelvan::platform::detail {

std::unique_ptr<ISerialDevice> CreateLocalSerialDevice() { return std::make_unique<TWin32SerialDevice>(); }

}  // namespace quelvan::platform::detail
