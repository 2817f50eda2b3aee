#pragma once
// A serial port through the Win32 communications API: CreateFile on the port name with
// overlapped I/O, the line in a DCB, received data announced by WaitCommEvent, errors and
// queue counts from ClearCommError.
//
// Reads never block: the port's time-outs make ReadFile return what the driver holds, and
// waits for data are WaitCommEvent (EV_RXCHAR) together with the caller's stop event. A
// WaitCommEvent left pending by a stopped wait stays armed for the next one. A port the
// system takes away (an unplugged USB adapter) fails its pending operations, which is the
// hang-up. Modem-line calls the driver does not support are not errors, as on Linux. RTS
// toggle is the driver's (RTS_CONTROL_TOGGLE) where it has it, and done by hand otherwise.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "quelvan/platform/serial_device.h"

namespace quelvan::platform {

class TWin32SerialDevice final : public ISerialDevice {
public:
    TWin32SerialDevice();
    ~TWin32SerialDevice() override;
    TWin32SerialDevice(const TWin32SerialDevice&) = delete;
    TWin32SerialDevice& operator=(const TWin32SerialDevice&) = delete;

    void Open(const std::string& PortName) override;
    void Close() override;
    bool IsOpen() const override { return handle_ != nullptr; }
    std::string DevicePath() const override { return path_; }
    void Configure(const TLineSettings& Settings) override;
    bool SetModemLines(bool Dtr, bool Rts) override;
    TWaitResult WaitForData(uint32_t Timeout, TEvent* Stop) override;
    TWaitResult WaitForDataUs(uint64_t TimeoutUs, TEvent* Stop) override;
    TWaitResult WaitForHangUp(TEvent& Wake) override;
    uint64_t TickCountUs() const override;
    int BytesWaiting() override;
    int Read(uint8_t* Dest, size_t Count) override;
    TWriteResult Write(const uint8_t* Data, size_t Count, uint32_t Timeout) override;
    uint64_t TransmitRemainingUs() override;
    bool Purge(bool Input, bool Output) override;
    TLineErrors TakeLineErrors() override;
    int LastError() const override { return lastError_.load(); }

private:
    struct TOverlapped;
    bool Fail(int Error);
    // Status from the driver: the input queue's count, errors added to errors_.
    bool PollStatus(uint32_t& InQueue, uint32_t* OutQueue = nullptr);
    // Arms WaitCommEvent unless it is pending; false when the port failed.
    bool ArmCommWait();
    // Collects a finished WaitCommEvent; false when it failed (the port is gone).
    bool CollectCommWait();
    bool Escape(uint32_t Function);
    // Hands the bytes to the driver within Timeout ms.
    TWriteResult WriteQueued(const uint8_t* Data, size_t Count, uint32_t Timeout);
    // Waits until the driver's queue is empty and SentNs has passed (RTS toggled by hand).
    TWriteResult WaitUntilSent(int64_t SentNs, int64_t DeadlineNs);

    void* handle_ = nullptr;  // HANDLE; null when closed
    std::string path_;
    std::atomic<int> lastError_{0};
    std::unique_ptr<TOverlapped> read_, write_, comm_;
    unsigned long commMask_ = 0;  // DWORD: what the pending WaitCommEvent reports
    bool commPending_ = false;
    bool hungUp_ = false;
    TLineErrors errors_;

    // Configure may run on another thread than the I/O; read under the lock.
    mutable std::mutex configLock_;
    TLineSettings settings_;
    bool toggleByHand_ = false;  // RtsToggle on a driver that cannot toggle RTS itself
    int64_t txEndNs_ = 0;
};

}  // namespace quelvan::platform
