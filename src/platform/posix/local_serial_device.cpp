/*
 * Gives the POSIX build its local serial device: each call returns a new TPosixSerialDevice.
 */
#include "platform/detail/local_serial_device.h"

#include "platform/posix_serial_device.h"

namespace quelvan::platform::detail {

std::unique_ptr<ISerialDevice> CreateLocalSerialDevice() { return std::make_unique<TPosixSerialDevice>(); }

}  // namespace quelvan::platform::detail
