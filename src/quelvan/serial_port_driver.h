#pragma once
// Frame-level port operations of an open connection: purging, waiting for received
// characters, reading what the driver holds, writing one frame within a time-out, and
// receiving one RTU or ASCII frame within a time budget. Gaps and budgets run in
// microseconds on the device's clock, so that a frame end at a high baud rate is not
// rounded up to a whole millisecond.
//
// Used only by the transaction thread once the port is open (one thread at a time).

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "quelvan/platform/serial_device.h"
#include "quelvan/platform/detail/sync.h"
#include "quelvan/connection_types.h"
#include "quelvan/frame_drop.h"

namespace quelvan {

class TExpectedReply;

class TSerialPortDriver {
public:
    // Told of what a receive throws away: a failed read (line error, too long) with the
    // frame collected so far, and in ASCII the characters that form no frame. Frames handed
    // out whole are judged by the caller. Nothing is reported once the stop event was seen.
    using TDropSink = std::function<void(TFrameDropReason Reason, const uint8_t* Data, int32_t Count)>;

    // SilentIntervalUs: the end-of-frame gap in microseconds, asked for at every use.
    // OwnGapUs: the silence kept before and after this side's own frames; by default the same.
    // They differ on a line behind the network, whose frames arrive with the network's pauses
    // while the line itself keeps its own gap.
    TSerialPortDriver(platform::ISerialDevice& Device, platform::TEvent& StopEvent,
                      TTransmissionMode TransmissionMode, TConnectionMode ConnectionMode,
                      std::function<uint64_t()> SilentIntervalUs, std::function<uint64_t()> OwnGapUs = nullptr);

    void PurgePort(bool Receive, bool Transmit);
    // Purges both sides; in RTU then waits for one full silent interval without data.
    // ShouldStop is checked between gaps so a babbling line cannot hold a closing thread.
    void PrepareLine(const std::function<bool()>& ShouldStop);
    // True when received data is present within Timeout ms (INFINITE_WAIT: no limit). The
    // stop event ends an unbounded wait, every wait in server mode, and an Interruptible one.
    bool WaitForRxChar(uint32_t Timeout, bool Interruptible = false);
    // Reads everything the driver holds. False on a line error, when more bytes wait than
    // Room, or when the read is short; the input is then discarded, so the same bytes
    // cannot fail the next receive again.
    bool ReadAvailable(uint8_t* Dest, int32_t Room, int32_t& Count);
    // True when every byte was written within Timeout ms without a line error.
    bool SendFrame(const uint8_t* Data, int32_t Count, uint32_t Timeout);
    // One frame into Dest; its length, or 0 for none. Remaining (ms) is the budget, reduced by
    // the time spent waiting in client mode; in server mode it is not reduced by time, and a
    // wait that sees nothing sets it to 0.
    int32_t ReceiveFrame(uint8_t* Dest, int32_t Room, uint32_t& Remaining);
    // The same with the budget in microseconds (INFINITE_WAIT_US: none). In RTU, a whole
    // Expected reply (when given) ends the frame without waiting for the gap.
    int32_t ReceiveFrameUs(uint8_t* Dest, int32_t Room, uint64_t& RemainingUs,
                           const TExpectedReply* Expected = nullptr);
    // Waits until the line has been silent for one gap since the last byte received and since
    // our own last frame left, so that every device on the bus sees the next frame begin.
    // Bytes arriving meanwhile (the tail of a broken reply, say) start the silence again and
    // are reported as one dropped frame; BudgetUs bounds a line that never goes quiet.
    // OwedUs: how long the rest of a frame broken off after the last byte heard would take;
    // until a byte is heard, the silence must last that much longer.
    void KeepSilenceBeforeSend(uint64_t BudgetUs, uint64_t OwedUs = 0);
    // Waits, without reading, until our own last frame has left the port and then, in RTU, a
    // gap has passed: a frame that follows ours may not run into it, and purging the output
    // before then would cut it off. Ends early when the connection closes.
    void KeepGapAfterOwnFrame();
    // A valid reply to our last frame came: that frame has left the line, whatever the line's
    // nominal rate says (a virtual line may be far faster).
    void OwnFrameAnswered() { sent_ = false; }
    // Before the first receive.
    void SetDropSink(TDropSink Sink) { dropSink_ = std::move(Sink); }

    // Idle: waits until Wake is signalled (true) or the device hangs up (false, and it has
    // failed). Data arriving meanwhile stays for the next purge.
    bool WaitIdle(platform::TEvent& Wake);

    // The device failed (e.g. it was unplugged); every later operation fails at once.
    bool DeviceFailed() const { return deviceFailed_.load(); }
    int DeviceError() const { return device_.LastError(); }

private:
    bool WaitUs(uint64_t TimeoutUs, bool Interruptible);
    bool TimedWait(uint64_t TimeoutUs, uint64_t& RemainingUs);
    bool WaitOutGap(uint64_t GapUs, uint64_t& RemainingUs);
    int32_t ReceiveRTU(uint8_t* Dest, int32_t Room, uint64_t& RemainingUs, const TExpectedReply* Expected);
    int32_t ReceiveASCII(uint8_t* Dest, int32_t Room, uint64_t& RemainingUs);
    void Drop(TFrameDropReason Reason, const uint8_t* Data, int32_t Count);

    platform::ISerialDevice& device_;
    platform::TEvent& stopEvent_;
    TTransmissionMode transmissionMode_;
    TConnectionMode connectionMode_;
    std::function<uint64_t()> silentIntervalUs_;
    std::function<uint64_t()> ownGapUs_;
    std::atomic<bool> deviceFailed_{false};
    // ASCII: bytes read after the LF of the last frame, scanned first by the next receive.
    std::vector<uint8_t> carried_;
    TDropSink dropSink_;
    TFrameDropReason readFailure_ = drLineError;  // why the last ReadAvailable returned false
    bool stopped_ = false;                        // a wait saw the stop event
    uint64_t lastHeardUs_ = 0;                    // device clock when bytes were last read
    bool heard_ = false;                          // lastHeardUs_ is set
    // Our last frame: device clock when its write returned, and how long it then still had to go.
    uint64_t sentAtUs_ = 0;
    uint64_t sentRemainingUs_ = 0;
    bool sent_ = false;

    // Microseconds until the line has been quiet for GapUs since our own last frame left.
    uint64_t UntilOwnGapUs(uint64_t NowUs, uint64_t GapUs) const;
};

}  // namespace quelvan
