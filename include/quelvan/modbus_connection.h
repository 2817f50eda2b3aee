#pragma once
// TModbusConnection: one serial port, its line settings and timing, and the transaction thread
// that does all traffic on the line while the connection is open.
//
// Every public call and every event runs on the main thread (the thread that first used
// platform::Application()). Results reach the main thread as messages to the connection's
// hidden window and are delivered while the application processes messages.
// Threads, shared state and the deferred close: docs/threads.md.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "quelvan/platform/atomic_event.h"
#include "quelvan/platform/component.h"
#include "quelvan/platform/serial_device.h"
#include "quelvan/platform/detail/sync.h"
#include "quelvan/connection_defaults.h"
#include "quelvan/connection_types.h"
#include "quelvan/detail/frame_codec.h"
#include "quelvan/frame_drop.h"
#include "quelvan/item_values.h"
#include "quelvan/detail/line_settings.h"
#include "quelvan/modbus_buffer.h"
#include "quelvan/transaction.h"

namespace quelvan {

class TModbusClient;
class TModbusRawClient;
class TModbusServer;
class TTransactionThread;
class TSerialPortDriver;
namespace platform {
class TMessageWindow;
struct TMessage;
}  // namespace platform
namespace detail {
class TConnectionInternals;
}  // namespace detail

class TModbusConnection : public platform::TComponent {
public:
    explicit TModbusConnection(platform::TComponent* Owner = nullptr);
    ~TModbusConnection() override;

    // Published properties -----------------------------------------------------------------
    bool Active() const { return active_; }
    // Closing inside a call the transaction thread waits for (a bound server's handlers, or
    // the display of an error raised on that thread) takes effect as soon as that call
    // returns, since the thread cannot stop before: Active stays True until then, and the
    // request in hand gets no reply. An Open after it in the same call opens again then.
    void SetActive(bool Value);
    TBaudRate BaudRate() const { return line_.BaudRate; }
    void SetBaudRate(TBaudRate Value);
    TConnectionMode ConnectionMode() const { return connectionMode_; }
    void SetConnectionMode(TConnectionMode Value);
    uint32_t CustomBaudRate() const { return line_.CustomBaudRate; }
    void SetCustomBaudRate(uint32_t Value);  // also selects brCustom
    TDataBits DataBits() const { return line_.DataBits; }
    void SetDataBits(TDataBits Value);
    bool DTREnabled() const { return line_.DTREnabled; }
    void SetDTREnabled(bool Value);
    bool EchoQueryBeforeReply() const { return echoQueryBeforeReply_.load(); }
    void SetEchoQueryBeforeReply(bool Value);
    TFlowControl FlowControl() const { return line_.FlowControl; }
    void SetFlowControl(TFlowControl Value);
    TMaxRetries MaxRetries() const;
    void SetMaxRetries(TMaxRetries Value);  // 0 is refused
    TParityScheme Parity() const { return line_.Parity; }
    void SetParity(TParityScheme Value);
    TSerialPort Port() const { return port_; }
    void SetPort(const TSerialPort& Value);
    uint32_t ReceiveTimeout() const;
    void SetReceiveTimeout(uint32_t Value);
    uint32_t RefetchDelay() const;
    void SetRefetchDelay(uint32_t Value);
    bool RTSEnabled() const { return line_.RTSEnabled; }
    void SetRTSEnabled(bool Value);
    uint32_t SendTimeout() const;
    void SetSendTimeout(uint32_t Value);
    uint32_t SilentInterval() const { return silentInterval_; }
    void SetSilentInterval(uint32_t Value);
    TStopBits StopBits() const { return line_.StopBits; }
    void SetStopBits(TStopBits Value);
    TThreadPriority ThreadPriority() const { return threadPriority_; }
    void SetThreadPriority(TThreadPriority Value);
    TTransmissionMode TransmissionMode() const { return transmissionMode_; }
    void SetTransmissionMode(TTransmissionMode Value);
    uint32_t TurnaroundDelay() const;
    void SetTurnaroundDelay(uint32_t Value);

    std::function<void(TModbusConnection& Sender)> OnAfterClose, OnAfterOpen, OnBeforeClose,
        OnBeforeOpen;
    // The transaction thread checks from its own thread whether these are assigned.
    platform::TAtomicEvent<void(TModbusConnection& Sender, const TFrameData& Data)> OnFrameReceive,
        OnFrameSend;

    // Application calls --------------------------------------------------------------------
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    int GetPendingTransactionCount(const TModbusClient* Client = nullptr);
    void DiscardPendingTransactions(const TModbusClient* Client = nullptr);

    uint32_t BroadcastWriteMultipleCoils(uint16_t StartBit, const TBitValues& BitValues,
                                         void* UserData = nullptr);
    uint32_t BroadcastWriteMultipleRegisters(uint16_t StartReg, const TRegValues& RegValues,
                                             void* UserData = nullptr);
    uint32_t BroadcastWriteSingleCoil(uint16_t BitAddr, bool BitValue, void* UserData = nullptr);
    uint32_t BroadcastWriteSingleRegister(uint16_t RegAddr, uint16_t RegValue,
                                          void* UserData = nullptr);

    // Where the port comes from: the POSIX device unless a test or an application supplies
    // another (used at the next open).
    void SetSerialDeviceFactory(platform::TSerialDeviceFactory Factory);

    // Line timing (not published: not streamed, not in the settings dialog) ---------------
    // ltTolerant (the default) ends an RTU frame at a gap of SilentInterval character times,
    // never below 20 ms. ltStandard times the line as the Modbus serial-line standard does:
    // a frame ends at 3.5 character times of silence (1.75 ms above 19200 baud) and a
    // client leaves that silence after the last byte it heard before it sends a request.
    // Faster, and a server on a busy shared bus tells other devices' frames from its own;
    // but a USB adapter that delivers a frame in bursts further apart than the gap splits
    // it (see docs/performance.md). ASCII frames end at their CR LF either way; ltStandard
    // only drops the 20 ms floor of their character gap. May change while open.
    TLineTiming LineTiming() const { return lineTiming_.load(); }
    void SetLineTiming(TLineTiming Value);
    // Client mode: reExpectedLength ends a reply as soon as the length the request calls for
    // (or an exception reply's 5 bytes) has arrived from the addressed server with a valid
    // CRC, instead of at the frame-end gap. Anything else (a foreign frame, noise, a short or
    // long reply, an echo) still ends at the gap. RTU only; may change while open.
    TReplyEnd ReplyEnd() const { return replyEnd_.load(); }
    void SetReplyEnd(TReplyEnd Value);

    // Diagnostics (not published) ----------------------------------------------------------
    // Frames the receiving side discarded (see TFrameDropReason), counted per reason since
    // the last open; kept after a close. A frame is counted once, for the first fault found.
    uint32_t DroppedFrameCount(TFrameDropReason Reason) const { return frameDrops_.Count(Reason); }
    uint32_t DroppedFrameCount() const { return frameDrops_.Total(); }
    // Server mode: valid frames heard since the last open, for any address (main thread).
    uint32_t BusMessageCount() const { return busMessages_; }
    // Each discarded frame: its line bytes as received (empty when the port threw them away
    // unread, on a line error) and why. Delivered on the main thread like OnFrameReceive, after
    // the OnFrameReceive of the same frame when there is one; only posted while assigned.
    platform::TAtomicEvent<void(TModbusConnection& Sender, const TFrameData& Data, TFrameDropReason Reason)>
        OnFrameDrop;
    // Once per open, when the transaction thread has prepared the line (purged it and, in
    // RTU, seen one silent interval): from then on a server hears every request. A close
    // before delivery cancels it.
    std::function<void(TModbusConnection& Sender)> OnLineReady;

    const platform::TClassInfo& ClassInfo() const override;
    static const platform::TClassInfo& StaticClassInfo();

protected:
    void Loaded() override;
    // A bound client or server that is going leaves the lists, whichever order an owner
    // destroys them in.
    void Notification(platform::TComponent* AComponent, platform::TOperation Operation) override;
    virtual void DoAfterClose();
    virtual void DoAfterOpen();
    virtual void DoBeforeClose();
    virtual void DoBeforeOpen();
    virtual void DoFrameReceive(const TFrameData& Data);
    virtual void DoFrameSend(const TFrameData& Data);
    virtual void DoFrameDrop(const TFrameData& Data, TFrameDropReason Reason);
    virtual void DoLineReady();

private:
    friend class TModbusClient;
    friend class TModbusRawClient;
    friend class TModbusServer;
    friend class TTransactionThread;
    friend class detail::TConnectionInternals;

    // The library's own plumbing: the role components, the transaction thread and the
    // library's internal helpers use these; applications do not.
    void CheckActive() const;
    void CheckInactive() const;
    uint32_t NextTransactionID() { return nextTransactionID_++; }
    int32_t MaxFrameSize() const { return quelvan::MaxFrameSize(transmissionMode_); }
    int32_t MaxRawFrameSize() const { return quelvan::MaxRawFrameSize(transmissionMode_); }
    int32_t SerialQueueSize() const { return quelvan::SerialQueueSize(transmissionMode_); }
    static constexpr int32_t PDUOffset = quelvan::PDUOffset;

    void WriteRequestAddress(const TModbusClient* Client, TModbusBuffer& Buffer) const;
    void WriteReplyAddress(const TModbusServer& Server, TModbusBuffer& Buffer) const;
    const TFrameCodec& Codec() const { return codec_; }
    void WriteChecksum(TModbusBuffer& Buffer) const { codec_.WriteChecksum(Buffer); }
    uint8_t PeekAddress(TModbusBuffer& Buffer) const { return codec_.PeekAddress(Buffer); }
    uint8_t PeekFunctionCode(TModbusBuffer& Buffer) const { return codec_.PeekFunctionCode(Buffer); }

    // Takes the transaction; raises (and frees it) when the connection is not active.
    void QueueTransaction(std::unique_ptr<TModbusTransaction> Transaction);

    void AddClient(TModbusClient* Client);
    void RemoveClient(TModbusClient* Client);
    void AddServer(TModbusServer* Server);
    void RemoveServer(TModbusServer* Server);
    void AddRawClient(TModbusRawClient* Client);
    void RemoveRawClient(TModbusRawClient* Client);
    int CountRawRequests(uint32_t Origin);
    std::vector<uint32_t> DiscardRawRequests(uint32_t Origin);
    TModbusClient* FindClient(uint8_t Address) const;
    TModbusServer* FindServer(uint8_t Address) const;
    const std::vector<TModbusServer*>& Servers() const { return servers_; }

    uint32_t SilentIntervalMs() const;  // any thread
    uint64_t SilentIntervalUs() const;  // any thread: the gap that ends a received frame
    uint64_t LineGapUs() const;         // any thread: the line's own gap, kept around own frames
    uint64_t CharacterTimeUs() const;   // any thread: one character on the line, rounded up
    // Any thread: the open line is behind the network (socket://, rfc2217://).
    bool NetworkLine() const { return networkLine_.load(); }

    bool IsLive() const { return active_ && !IsLoading() && !IsDesigning(); }
    void OpenPort();
    void ClosePort();
    void ApplyLineSettings();
    void UpdateSilentInterval();
    void LineSettingChanged();
    void SetLocked(uint32_t& Field, uint32_t Value);
    uint32_t GetLocked(const uint32_t& Field) const;
    void WindowProc(platform::TMessage& Message);
    // Around each call the transaction thread makes on the main thread and waits for.
    void BeginThreadCall() { ++threadCallDepth_; }
    void EndThreadCall();
    void FinishDeferredClose();
    void DeliverTransaction(std::unique_ptr<TModbusTransaction> Transaction);

    // Published state.
    bool active_ = false;
    bool streamedActive_ = false;
    TLineProperties line_;
    TConnectionMode connectionMode_ = ConnectionDefaults::ConnectionMode;
    std::atomic<bool> echoQueryBeforeReply_{ConnectionDefaults::EchoQueryBeforeReply};
    TSerialPort port_ = ConnectionDefaults::Port;
    uint32_t silentInterval_ = ConnectionDefaults::SilentInterval;
    TThreadPriority threadPriority_ = ConnectionDefaults::ThreadPriority;
    TTransmissionMode transmissionMode_ = ConnectionDefaults::TransmissionMode;

    // Read by the transaction thread under lock_.
    mutable platform::TMultiReadExclusiveWriteSynchronizer lock_;
    uint32_t maxRetries_ = ConnectionDefaults::MaxRetries;
    uint32_t receiveTimeout_ = ConnectionDefaults::ReceiveTimeout;
    uint32_t refetchDelay_ = ConnectionDefaults::RefetchDelay;
    uint32_t sendTimeout_ = ConnectionDefaults::SendTimeout;
    uint32_t turnaroundDelay_ = ConnectionDefaults::TurnaroundDelay;
    uint64_t silentIntervalUs_ = uint64_t{MinSilentIntervalMs} * 1000;
    uint64_t lineGapUs_ = uint64_t{MinSilentIntervalMs} * 1000;
    uint64_t characterTimeUs_ = 0;
    std::atomic<TLineTiming> lineTiming_{ltTolerant};
    std::atomic<TReplyEnd> replyEnd_{reGap};
    std::atomic<bool> networkLine_{false};

    TFrameCodec codec_{ConnectionDefaults::TransmissionMode, ConnectionDefaults::ConnectionMode};
    uint32_t nextTransactionID_ = 0;
    std::vector<TModbusClient*> clients_;
    std::vector<TModbusServer*> servers_;
    std::vector<TModbusRawClient*> rawClients_;

    platform::TSerialDeviceFactory deviceFactory_;
    std::unique_ptr<platform::ISerialDevice> device_;
    std::unique_ptr<TSerialPortDriver> driver_;
    std::unique_ptr<TTransactionThread> thread_;
    platform::TEvent stopEvent_{false, false};
    std::unique_ptr<platform::TMessageWindow> window_;

    // Main thread. Calls of the transaction thread in progress (it is blocked in each), and,
    // while a close asked for inside one waits for them to return, the Active asked for last.
    int threadCallDepth_ = 0;
    std::optional<bool> deferredActive_;

    // Added to by the transaction thread (DispatchRequest: on the main thread).
    TFrameDropCounters frameDrops_;
    // Main thread: numbers the opens, so that a ready notice of an earlier one is ignored.
    uint32_t openNumber_ = 0;
    uint32_t busMessages_ = 0;  // main thread (DispatchRequest)
};

}  // namespace quelvan
