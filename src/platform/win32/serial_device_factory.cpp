// The port name chooses the device.

#include "platform/detail/system_error.h"
#include "platform/memory_null_modem.h"
#include "platform/win32/win32_serial_device.h"
#include "quelvan/platform/exceptions.h"
#include "quelvan/platform/serial_device.h"

namespace quelvan::platform {

namespace {
// A line behind the network: not in this build yet. Opening it says so.
class TUnavailableNetworkDevice final : public ISerialDevice {
public:
    // Always fails with the system's not-supported code and names the port, so the caller learns
    // why the line cannot be used.
    void Open(const std::string& PortName) override {
        RaiseOSError(detail::SystemErrorCode(detail::TSystemErrorKind::NotSupported),
                     "Cannot open serial port " + PortName + ": network lines are not available on Windows yet");
    }
    void Close() override {}
    bool IsOpen() const override { return false; }
    std::string DevicePath() const override { return {}; }
    // Configuring fails the same way as Open; DevicePath is empty, so that message names no port.
    void Configure(const TLineSettings&) override { Open(DevicePath()); }
    bool SetModemLines(bool, bool) override { return false; }
    TWaitResult WaitForData(uint32_t, TEvent*) override { return TWaitResult::Failed; }
    int BytesWaiting() override { return -1; }
    int Read(uint8_t*, size_t) override { return -1; }
    TWriteResult Write(const uint8_t*, size_t, uint32_t) override { return TWriteResult::Failed; }
    bool Purge(bool, bool) override { return false; }
    TLineErrors TakeLineErrors() override { return {}; }
    // The other calls fail without raising, and the last error reads as not open.
    int LastError() const override { return detail::SystemErrorCode(detail::TSystemErrorKind::NotOpen); }
};
}  // namespace

std::unique_ptr<ISerialDevice> CreateSerialDevice(const std::string& PortName) {
    if (PortName.rfind("socket://", 0) == 0 || PortName.rfind("rfc2217://", 0) == 0)
        return std::make_unique<TUnavailableNetworkDevice>();
    if (IsMemoryNullModemPort(PortName)) return CreateMemoryNullModemDevice();
    return std::make_unique<TWin32SerialDevice>();
}

}  // namespace quelvan::platform
