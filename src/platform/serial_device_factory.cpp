// The port name chooses the device.

#include "platform/detail/local_serial_device.h"
#include "platform/memory_null_modem.h"
#include "platform/rfc2217_serial_device.h"
#include "platform/socket_serial_device.h"
#include "quelvan/platform/serial_device.h"

namespace quelvan::platform {

std::unique_ptr<ISerialDevice> CreateSerialDevice(const std::string& PortName) {
    // A malformed network name is left to Open, which reports it as it opens.
    if (PortName.rfind("socket://", 0) == 0) return std::make_unique<TSocketSerialDevice>();
    if (PortName.rfind("rfc2217://", 0) == 0) return std::make_unique<TRfc2217SerialDevice>();
    if (IsMemoryNullModemPort(PortName)) return CreateMemoryNullModemDevice();
    return detail::CreateLocalSerialDevice();
}

}  // namespace quelvan::platform
