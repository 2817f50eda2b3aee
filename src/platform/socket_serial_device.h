#pragma once
// A serial line behind the network: "socket://HOST:PORT", the line's bytes unchanged on a TCP
// connection to a serial device server (a converter in transparent mode, ser2net's tcp
// accepter). The line settings stay those the remote port was given: Configure and the modem
// lines are accepted and change nothing there. A subclass may put a protocol on the
// connection (Telnet with COM port control) through the Decode/Encode hooks.
//
// A remote end that closes or resets the connection, or that stops acknowledging what is
// sent (TCP's user time-out) or its keep-alive probes, is a hang-up: WaitForData and
// WaitForHangUp report Failed, as for an unplugged adapter.
//
// Threading as for every device: one I/O thread; Configure (the subclass's) may come from
// another thread and wait for the server's answers, so what goes out is sent under one lock,
// what comes in is taken under another, and line data that such a caller took wakes the I/O
// thread's wait.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/detail/socket_api.h"
#include "quelvan/platform/detail/sync.h"
#include "quelvan/platform/serial_device.h"

namespace quelvan::platform {

class TSocketSerialDevice : public ISerialDevice {
public:
    TSocketSerialDevice() = default;
    ~TSocketSerialDevice() override;
    TSocketSerialDevice(const TSocketSerialDevice&) = delete;
    TSocketSerialDevice& operator=(const TSocketSerialDevice&) = delete;

    void SetOpenTimeout(uint32_t TimeoutMs) override { openTimeoutMs_ = TimeoutMs; }
    bool IsNetworkLine() const override { return true; }
    // Resolves and connects within the open time-out (the first address that answers); an
    // unknown host, a refusal or the time-out raise with the reason.
    void Open(const std::string& PortName) override;
    void Close() override;
    bool IsOpen() const override { return fd_ != detail::kNoSocket; }
    std::string DevicePath() const override { return name_; }
    void Configure(const TLineSettings& Settings) override;
    bool SetModemLines(bool Dtr, bool Rts) override;
    TWaitResult WaitForData(uint32_t Timeout, TEvent* Stop) override;
    TWaitResult WaitForDataUs(uint64_t TimeoutUs, TEvent* Stop) override;
    TWaitResult WaitForHangUp(TEvent& Wake) override;
    uint64_t TickCountUs() const override;
    int BytesWaiting() override;
    int Read(uint8_t* Dest, size_t Count) override;
    TWriteResult Write(const uint8_t* Data, size_t Count, uint32_t Timeout) override;
    bool Purge(bool Input, bool Output) override;
    TLineErrors TakeLineErrors() override { return {}; }
    int LastError() const override { return lastError_.load(); }

    // The address the connection reached: "127.0.0.1:4001".
    const std::string& PeerAddress() const { return peer_; }

protected:
    // The bytes that arrived, turned into line data appended to Data. Default: as they are.
    virtual void Decode(const uint8_t* In, size_t Count, std::vector<uint8_t>& Data);
    // Line data turned into the bytes to send, appended to Out. Default: as they are.
    virtual void Encode(const uint8_t* Data, size_t Count, std::vector<uint8_t>& Out);
    // Runs once connected, before Open returns (a protocol's negotiation); raising fails the
    // open. Default: nothing.
    virtual void Connected(int64_t DeadlineNs);
    // Sends protocol bytes (not line data) before DeadlineNs; false when the connection failed
    // or the time ran out (see LastError).
    bool SendRaw(const std::vector<uint8_t>& Bytes, int64_t DeadlineNs);
    // Waits until something arrives (and is decoded) or DeadlineNs passes, and takes it;
    // false on a failure or at the deadline. For a protocol's replies during Connected or
    // Configure; the I/O thread may take them first, so a caller waits in short steps.
    bool ReceiveSome(int64_t DeadlineNs);
    bool Fail(int Error);
    uint32_t OpenTimeoutMs() const { return openTimeoutMs_; }

private:
    // Receives what the kernel holds, without waiting (rxLock_ held). False when the
    // connection ended or failed (any data that came before stays readable).
    bool Pull();
    void Connect(const std::string& PortName, int64_t DeadlineNs);
    TWriteResult SendAll(const uint8_t* Bytes, size_t Count, int64_t DeadlineNs);

    detail::TSocketHandle fd_ = detail::kNoSocket;
    std::string name_;
    std::string peer_;
    uint32_t openTimeoutMs_ = 5000;
    std::mutex rxLock_;  // rx_, rxHead_, hungUp_ and Decode
    std::vector<uint8_t> rx_;
    size_t rxHead_ = 0;
    bool hungUp_ = false;
    TEvent pulledForReader_{false, false};  // line data taken by another caller is waiting
    std::mutex sendLock_;
    std::atomic<int> lastError_{0};
};

}  // namespace quelvan::platform
