#include "quelvan/serial_port_driver.h"

#include <algorithm>

#include "quelvan/ascii_frame_scanner.h"
#include "quelvan/detail/frame_codec.h"
#include "quelvan/expected_reply.h"

namespace quelvan {

using platform::INFINITE_WAIT;
using platform::TWaitResult;

TSerialPortDriver::TSerialPortDriver(platform::ISerialDevice& Device, platform::TEvent& StopEvent,
                                     TTransmissionMode TransmissionMode,
                                     TConnectionMode ConnectionMode,
                                     std::function<uint64_t()> SilentIntervalUs,
                                     std::function<uint64_t()> OwnGapUs)
    : device_(Device),
      stopEvent_(StopEvent),
      transmissionMode_(TransmissionMode),
      connectionMode_(ConnectionMode),
      silentIntervalUs_(std::move(SilentIntervalUs)),
      ownGapUs_(OwnGapUs ? std::move(OwnGapUs) : silentIntervalUs_) {}

void TSerialPortDriver::PurgePort(bool Receive, bool Transmit) {
    if (Receive) carried_.clear();
    if (Receive || Transmit) device_.Purge(Receive, Transmit);
}

void TSerialPortDriver::PrepareLine(const std::function<bool()>& ShouldStop) {
    PurgePort(true, true);
    if (transmissionMode_ != tmRTU) return;
    while (!ShouldStop() && WaitUs(silentIntervalUs_(), true)) PurgePort(true, false);
}

bool TSerialPortDriver::WaitForRxChar(uint32_t Timeout, bool Interruptible) {
    return WaitUs(platform::MillisecondsToMicroseconds(Timeout), Interruptible);
}

bool TSerialPortDriver::WaitUs(uint64_t TimeoutUs, bool Interruptible) {
    if (deviceFailed_) return false;
    // Closing must not wait for a wait that can last long: an unbounded one, any wait of a
    // server, or one outside a transaction. A client's bounded waits inside a transaction
    // run to their end, so the transaction in progress finishes as it would have.
    const bool stoppable = Interruptible || TimeoutUs == platform::INFINITE_WAIT_US || connectionMode_ == cmServer;
    const TWaitResult r = device_.WaitForDataUs(TimeoutUs, stoppable ? &stopEvent_ : nullptr);
    if (r == TWaitResult::Failed) deviceFailed_ = true;
    // The connection is closing: keep the signal, so every later stoppable wait of this
    // thread (the next attempt of a transaction, say) ends at once too.
    if (r == TWaitResult::Stopped) {
        stopped_ = true;
        stopEvent_.SetEvent();
    }
    return r == TWaitResult::Data;
}

bool TSerialPortDriver::WaitIdle(platform::TEvent& Wake) {
    if (deviceFailed_) return Wake.WaitFor(INFINITE_WAIT);
    if (device_.WaitForHangUp(Wake) == TWaitResult::Stopped) return true;
    deviceFailed_ = true;
    return false;
}

bool TSerialPortDriver::ReadAvailable(uint8_t* Dest, int32_t Room, int32_t& Count) {
    Count = 0;
    const bool lineError = device_.TakeLineErrors().Any();
    const int waiting = device_.BytesWaiting();
    if (waiting < 0) {
        deviceFailed_ = true;
        return false;
    }
    const bool tooLong = waiting > Room;
    // Why a failed read drops what it had: a short read lost bytes, as a line error does.
    readFailure_ = tooLong && !lineError ? drTooLong : drLineError;
    bool ok = !lineError && !tooLong;
    if (ok) {
        const int got = waiting > 0 ? device_.Read(Dest, static_cast<size_t>(waiting)) : 0;
        if (got < 0) {
            deviceFailed_ = true;
            return false;
        }
        Count = got;
        ok = got == waiting && !device_.TakeLineErrors().Any();
        if (got > 0) {
            lastHeardUs_ = device_.TickCountUs();
            heard_ = true;
        }
    }
    if (!ok) PurgePort(true, false);
    return ok;
}

bool TSerialPortDriver::SendFrame(const uint8_t* Data, int32_t Count, uint32_t Timeout) {
    if (deviceFailed_) return false;
    device_.TakeLineErrors();
    const auto r = device_.Write(Data, static_cast<size_t>(Count < 0 ? 0 : Count), Timeout);
    if (r == platform::TWriteResult::Failed) deviceFailed_ = true;
    if (r == platform::TWriteResult::Complete) {
        sentAtUs_ = device_.TickCountUs();
        sentRemainingUs_ = device_.TransmitRemainingUs();
        sent_ = true;
    }
    const bool lineError = device_.TakeLineErrors().Any();
    return r == platform::TWriteResult::Complete && !lineError;
}

uint64_t TSerialPortDriver::UntilOwnGapUs(uint64_t NowUs, uint64_t GapUs) const {
    if (!sent_) return 0;
    const uint64_t since = platform::ElapsedMicroseconds(sentAtUs_, NowUs);
    const uint64_t due = sentRemainingUs_ + GapUs;
    return since >= due ? 0 : due - since;
}

void TSerialPortDriver::KeepSilenceBeforeSend(uint64_t BudgetUs, uint64_t OwedUs) {
    if (deviceFailed_) return;
    const uint64_t start = device_.TickCountUs();
    uint64_t waitUs = 0;  // first a look at what already waits: someone talked just now
    std::vector<uint8_t> tail;  // what is heard meanwhile, for the drop report: a frame's worth
    const auto tailRoom = static_cast<size_t>(MaxRawFrameSize(transmissionMode_));
    bool lost = false;          // a read threw bytes away
    for (;;) {
        // Not cut short by a close: like the rest of the transaction, it runs to its end.
        if (WaitUs(waitUs, false)) {
            // What arrives is no reply of ours. Bytes the read throws away (a line error, more
            // than fit) were heard all the same: someone is talking.
            int32_t count = 0;
            uint8_t sink[256];
            OwedUs = 0;  // the rest has begun to come
            if (ReadAvailable(sink, sizeof sink, count)) {
                const size_t keep = std::min<size_t>(static_cast<size_t>(count), tailRoom - tail.size());
                tail.insert(tail.end(), sink, sink + keep);
            } else {
                if (deviceFailed_) return;
                lost = true;
                lastHeardUs_ = device_.TickCountUs();
                heard_ = true;
            }
        } else if (deviceFailed_) {
            return;
        }
        const uint64_t now = device_.TickCountUs();
        const uint64_t gap = ownGapUs_();
        const uint64_t quiet = heard_ ? platform::ElapsedMicroseconds(lastHeardUs_, now) : gap + OwedUs;
        const uint64_t wanted = gap + OwedUs;
        const uint64_t needed = std::max(quiet >= wanted ? 0 : wanted - quiet, UntilOwnGapUs(now, gap));
        const uint64_t spent = platform::ElapsedMicroseconds(start, now);
        if (needed == 0 || spent >= BudgetUs) break;
        waitUs = std::min(needed, BudgetUs - spent);
    }
    // The tail of a frame broken off earlier: counted once, never glued to the next frame.
    if (lost || !tail.empty()) Drop(lost ? readFailure_ : drNoise, tail.data(), static_cast<int32_t>(tail.size()));
}

void TSerialPortDriver::KeepGapAfterOwnFrame() {
    if (deviceFailed_) return;
    const uint64_t gap = transmissionMode_ == tmRTU ? ownGapUs_() : 0;
    const uint64_t waitUs = UntilOwnGapUs(device_.TickCountUs(), gap);
    if (waitUs == 0) return;
    // A plain sleep that the stop event ends: received bytes must stay for the next receive.
    if (stopEvent_.WaitFor(static_cast<uint32_t>(std::min<uint64_t>((waitUs + 999) / 1000, UINT32_MAX - 1)))) {
        stopped_ = true;
        stopEvent_.SetEvent();  // kept, as every stoppable wait keeps it
    }
}

// One wait, charged to RemainingUs: by the time it took in client mode; in server mode a wait
// that sees nothing ends the budget.
bool TSerialPortDriver::TimedWait(uint64_t TimeoutUs, uint64_t& RemainingUs) {
    if (connectionMode_ == cmServer) {
        const bool got = WaitUs(TimeoutUs, false);
        if (!got) RemainingUs = 0;
        return got;
    }
    // A wait never outlasts the budget (a silent interval longer than the budget would).
    if (TimeoutUs > RemainingUs) TimeoutUs = RemainingUs;
    // Measured on the device's clock, the one its time-outs run on.
    const uint64_t start = device_.TickCountUs();
    const bool got = WaitUs(TimeoutUs, false);
    if (RemainingUs != platform::INFINITE_WAIT_US) {
        const uint64_t spent = platform::ElapsedMicroseconds(start, device_.TickCountUs());
        RemainingUs = spent >= RemainingUs ? 0 : RemainingUs - spent;
    }
    if (deviceFailed_) RemainingUs = 0;
    return got;
}

// The wait for a frame-end gap, charged to RemainingUs like TimedWait. A gap is silence on the
// line, not on our clock: when the wait ended well past its time (the machine stalled: a busy
// host, a virtual machine descheduled), bytes the line carried meanwhile may not have been
// handed to us yet, so we look once more for one more gap before calling the frame ended.
bool TSerialPortDriver::WaitOutGap(uint64_t GapUs, uint64_t& RemainingUs) {
    const uint64_t start = device_.TickCountUs();
    uint64_t budget = RemainingUs;
    const bool got = TimedWait(GapUs, budget);
    constexpr uint64_t kStallUs = 1000;  // far beyond a timer's usual lateness
    const bool stalled = !got && platform::ElapsedMicroseconds(start, device_.TickCountUs()) >
                                     GapUs + std::max(GapUs / 2, kStallUs);
    // A server's budget is not time: a wait that saw nothing ended it, and the look once more
    // starts from it again.
    const uint64_t lookBudget = connectionMode_ == cmServer ? RemainingUs : budget;
    RemainingUs = budget;
    if (!stalled || deviceFailed_ || stopped_ || lookBudget == 0) return got;
    RemainingUs = lookBudget;
    return TimedWait(GapUs, RemainingUs);
}

int32_t TSerialPortDriver::ReceiveFrame(uint8_t* Dest, int32_t Room, uint32_t& Remaining) {
    uint64_t us = platform::MillisecondsToMicroseconds(Remaining);
    const int32_t n = ReceiveFrameUs(Dest, Room, us);
    Remaining = us == platform::INFINITE_WAIT_US ? INFINITE_WAIT : static_cast<uint32_t>(us / 1000);
    return n;
}

int32_t TSerialPortDriver::ReceiveFrameUs(uint8_t* Dest, int32_t Room, uint64_t& RemainingUs,
                                          const TExpectedReply* Expected) {
    if (RemainingUs == 0) return 0;
    device_.TakeLineErrors();
    return transmissionMode_ == tmRTU ? ReceiveRTU(Dest, Room, RemainingUs, Expected)
                                      : ReceiveASCII(Dest, Room, RemainingUs);
}

void TSerialPortDriver::Drop(TFrameDropReason Reason, const uint8_t* Data, int32_t Count) {
    // What a closing connection cuts off is not the line's doing.
    if (dropSink_ && !stopped_ && !deviceFailed_) dropSink_(Reason, Data, Count);
}

int32_t TSerialPortDriver::ReceiveRTU(uint8_t* Dest, int32_t Room, uint64_t& RemainingUs,
                                      const TExpectedReply* Expected) {
    if (!TimedWait(RemainingUs, RemainingUs)) return 0;
    int32_t total = 0;
    if (!ReadAvailable(Dest, Room, total)) {
        Drop(readFailure_, Dest, 0);
        return 0;
    }
    // The frame ends at the first silent gap, or as soon as it is known to be whole; the
    // budget bounds a line that never goes quiet.
    while (RemainingUs > 0) {
        if (Expected && Expected->IsComplete(Dest, total)) return total;
        if (!WaitOutGap(silentIntervalUs_(), RemainingUs)) return deviceFailed_ ? 0 : total;
        int32_t count = 0;
        if (!ReadAvailable(Dest + total, Room - total, count)) {
            Drop(readFailure_, Dest, total);
            return 0;
        }
        total += count;
    }
    return total;
}

int32_t TSerialPortDriver::ReceiveASCII(uint8_t* Dest, int32_t Room, uint64_t& Remaining) {
    TAsciiFrameScanner scanner;
    int32_t total = 0;
    // Scans Count bytes at Dest + total; keeps what follows a completed frame.
    auto scan = [&](int32_t count) {
        uint8_t* chunk = Dest + total;
        const int32_t scanned = scanner.Scan(Dest, total, count);
        carried_.assign(chunk + scanned, chunk + count);
        const std::vector<uint8_t> noise = scanner.TakeDiscarded();
        if (!noise.empty()) Drop(drNoise, noise.data(), static_cast<int32_t>(noise.size()));
    };
    auto inFrame = [&] {
        return scanner.State() == TAsciiFrameScanner::InFrame || scanner.State() == TAsciiFrameScanner::CRSeen;
    };
    auto readAndScan = [&](uint64_t timeout, bool gap) {
        if (!(gap ? WaitOutGap(timeout, Remaining) : TimedWait(timeout, Remaining))) {
            // A frame broken off by a gap or by the end of the budget.
            if (inFrame()) Drop(drNoise, Dest, total);
            return false;
        }
        int32_t count = 0;
        if (!ReadAvailable(Dest + total, Room - total, count)) {
            Drop(readFailure_, Dest, inFrame() ? total : 0);
            return false;
        }
        scan(count);
        return true;
    };
    // Bytes that arrived with the previous frame come first (an echo and the start of the
    // reply in one read, say); dropping them would lose that frame.
    if (!carried_.empty()) {
        const auto count = static_cast<int32_t>(std::min<size_t>(carried_.size(), static_cast<size_t>(Room)));
        std::copy(carried_.begin(), carried_.begin() + count, Dest);
        scan(count);
    }
    // Waiting for ':' may take the whole budget; inside a frame the gap between characters
    // may not exceed the silent interval.
    while (scanner.State() == TAsciiFrameScanner::WaitingForColon && Remaining > 0)
        if (!readAndScan(Remaining, false)) return 0;
    while (inFrame() && Remaining > 0)
        if (!readAndScan(silentIntervalUs_(), true)) return 0;
    if (inFrame()) Drop(drNoise, Dest, total);
    return scanner.State() == TAsciiFrameScanner::Complete ? total : 0;
}

}  // namespace quelvan
