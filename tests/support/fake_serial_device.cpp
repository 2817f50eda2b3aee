/*
 * Implements the scripted line and the device that reads and writes through it. All state,
 * including each device's own fields, is guarded by the line's mutex m_. Queued chunks carry a due
 * time and move into input_ only when a device call reaches that time on the line's clock
 * (Arrive). Every countable call passes through Enter, which counts it and matches scripted
 * failures. Script changes set changed_ to wake a device blocked in a wait, and virtual time
 * advances only inside WaitForData.
 */
#include "support/fake_serial_device.h"

#include <algorithm>

#include "quelvan/platform/exceptions.h"

namespace quelvan::platform {

namespace {
// Indexes calls_. This relies on the eight enumerators of TFakeOp matching its eight slots.
size_t OpIndex(TFakeOp Op) { return static_cast<size_t>(Op); }
}  // namespace

TFakeSerialLine::TFakeSerialLine() : changed_(false, false) {}

void TFakeSerialLine::UseVirtualTime() {
    std::lock_guard<std::mutex> g(m_);
    // Calling it again leaves the virtual clock where it stands. Starting from the real now keeps
    // NowMs continuous with created_.
    if (virtual_) return;
    virtualNow_ = Clock::now();
    virtual_ = true;
}

uint32_t TFakeSerialLine::NowMs() const {
    std::lock_guard<std::mutex> g(m_);
    // Truncated to 32 bits, so it wraps after about 49.7 days.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Now() - created_).count());
}

TFakeSerialLine::Clock::time_point TFakeSerialLine::Now() const { return virtual_ ? virtualNow_ : Clock::now(); }

void TFakeSerialLine::QueueReceive(std::vector<uint8_t> Bytes, uint32_t DelayMs, TLineErrors Errors) {
    {
        std::lock_guard<std::mutex> g(m_);
        // Dues never decrease, so the deque stays ordered. For example, a chunk with delay 10
        // queued at t=0 is due at 10; one with delay 5 queued at t=2 is due at 15, not 7.
        const auto due = std::max(Now(), lastDue_) + std::chrono::milliseconds(DelayMs);
        lastDue_ = due;
        chunks_.push_back(Chunk{due, std::move(Bytes), Errors});
    }
    // Set outside the lock so a waiting device can recompute its wake time.
    changed_.SetEvent();
}

void TFakeSerialLine::SetReadCap(size_t MaxBytes) {
    std::lock_guard<std::mutex> g(m_);
    readCap_ = MaxBytes;
}

void TFakeSerialLine::FailCall(TFakeOp Op, uint32_t Nth, int Error) {
    std::lock_guard<std::mutex> g(m_);
    // Base snapshots the calls so far, and Nth 0 counts as 1. For example, after 3 reads,
    // FailCall(Read, 2) sets Base 3, and the 5th read fails because 5-3 == 2.
    failures_.push_back(Failure{Op, std::max<uint32_t>(Nth, 1), calls_[OpIndex(Op)], Error});
}

void TFakeSerialLine::StallNextWait(uint32_t StallMs) {
    std::lock_guard<std::mutex> g(m_);
    // Takes effect only under virtual time, on a wait with a finite time-out.
    stallMs_ = StallMs;
}

void TFakeSerialLine::TimeOutWrites(uint32_t Count) {
    std::lock_guard<std::mutex> g(m_);
    // Replaces any count still pending rather than adding to it.
    timeOutWrites_ = Count;
}

void TFakeSerialLine::Vanish() {
    {
        std::lock_guard<std::mutex> g(m_);
        // Nothing here clears it, so it stays set for the life of the line.
        vanished_ = true;
    }
    changed_.SetEvent();
}

void TFakeSerialLine::SetOnWrite(std::function<void(const std::vector<uint8_t>&)> Handler) {
    std::lock_guard<std::mutex> g(m_);
    onWrite_ = std::move(Handler);
}

// The record getters return copies under the lock, so a test can read them while the device's
// thread keeps writing.
std::vector<TFakeWrite> TFakeSerialLine::Writes() const {
    std::lock_guard<std::mutex> g(m_);
    return writes_;
}
std::vector<TLineSettings> TFakeSerialLine::Configurations() const {
    std::lock_guard<std::mutex> g(m_);
    return configurations_;
}
std::vector<TFakeModemLines> TFakeSerialLine::ModemLineChanges() const {
    std::lock_guard<std::mutex> g(m_);
    return modemLines_;
}
std::vector<TFakePurge> TFakeSerialLine::Purges() const {
    std::lock_guard<std::mutex> g(m_);
    return purges_;
}
uint32_t TFakeSerialLine::Opens() const {
    std::lock_guard<std::mutex> g(m_);
    return opens_;
}
uint32_t TFakeSerialLine::Closes() const {
    std::lock_guard<std::mutex> g(m_);
    return closes_;
}
uint32_t TFakeSerialLine::Calls(TFakeOp Op) const {
    std::lock_guard<std::mutex> g(m_);
    return calls_[OpIndex(Op)];
}
bool TFakeSerialLine::IsOpen() const {
    std::lock_guard<std::mutex> g(m_);
    return open_;
}
std::string TFakeSerialLine::LastPortName() const {
    std::lock_guard<std::mutex> g(m_);
    return lastPortName_;
}
size_t TFakeSerialLine::PendingReceive() const {
    std::lock_guard<std::mutex> g(m_);
    // Counts bytes that have arrived but are unread, plus chunks not yet due.
    size_t n = input_.size();
    for (const Chunk& c : chunks_) n += c.Bytes.size();
    return n;
}

bool TFakeSerialLine::WaitForWrites(size_t Count, uint32_t TimeoutMs) const {
    std::unique_lock<std::mutex> lock(m_);
    // Notified by Write. The predicate covers spurious wake-ups, and at the time-out its value is
    // the result.
    return written_.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [&] { return writes_.size() >= Count; });
}

void TFakeSerialLine::Arrive(Clock::time_point Now) {
    // Only the front is checked: since dues are ordered, the first future chunk ends the move.
    // Errors accumulate until TakeLineErrors.
    while (!chunks_.empty() && chunks_.front().Due <= Now) {
        Chunk& c = chunks_.front();
        input_.insert(input_.end(), c.Bytes.begin(), c.Bytes.end());
        errors_.Framing += c.Errors.Framing;
        errors_.Overrun += c.Errors.Overrun;
        errors_.Parity += c.Errors.Parity;
        errors_.Break += c.Errors.Break;
        chunks_.pop_front();
    }
}

int TFakeSerialLine::Enter(TFakeOp Op) {
    // The count rises before matching, so a call that fails is still counted. Only one failure is
    // consumed per call.
    const uint32_t n = ++calls_[OpIndex(Op)];
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        if (it->Op == Op && n - it->Base == it->Nth) {
            const int e = it->Error;
            failures_.erase(it);
            return e;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------

TFakeSerialDevice::TFakeSerialDevice(std::shared_ptr<TFakeSerialLine> Line) : line_(std::move(Line)) {
    if (!line_) throw EAssertionFailed("TFakeSerialDevice needs a line");
}

// Closing releases the line's claim so that another device can open it.
TFakeSerialDevice::~TFakeSerialDevice() { Close(); }

int TFakeSerialDevice::Check(TFakeOp Op) {
    const int scripted = line_->Enter(Op);
    int e = scripted;
    // Order of precedence: a scripted error first, then EIO for a vanished line, then EBADF when
    // not open. A successful call leaves lastError_ as it was.
    if (!e && line_->vanished_) e = EIO;
    if (!e && !open_) e = EBADF;
    if (e) lastError_ = e;
    return e;
}

void TFakeSerialDevice::Open(const std::string& PortName) {
    // Called before taking the lock, since m_ is not recursive. It also releases this device's own
    // claim, so reopening does not fail with EBUSY.
    Close();
    const std::string path = MapPortName(PortName);
    std::lock_guard<std::mutex> g(line_->m_);
    int e = line_->Enter(TFakeOp::Open);
    if (!e && line_->vanished_) e = ENOENT;
    if (!e && line_->open_) e = EBUSY;
    if (!e && path.empty()) e = ENOENT;
    if (e) {
        lastError_ = e;
        // Raises, so nothing below runs on failure.
        RaiseOSError(e, "Cannot open serial port " + path);
    }
    open_ = line_->open_ = true;
    path_ = path;
    lastError_ = 0;
    ++line_->opens_;
    // Records the name as given, not the mapped path.
    line_->lastPortName_ = PortName;
}

void TFakeSerialDevice::Close() {
    std::lock_guard<std::mutex> g(line_->m_);
    // Not routed through Enter, so Close cannot be scripted to fail; closes_ counts only real
    // closes.
    if (!open_) return;
    open_ = line_->open_ = false;
    ++line_->closes_;
}

bool TFakeSerialDevice::IsOpen() const {
    std::lock_guard<std::mutex> g(line_->m_);
    return open_;
}

std::string TFakeSerialDevice::DevicePath() const {
    std::lock_guard<std::mutex> g(line_->m_);
    return path_;
}

int TFakeSerialDevice::LastError() const {
    std::lock_guard<std::mutex> g(line_->m_);
    return lastError_;
}

void TFakeSerialDevice::Configure(const TLineSettings& Settings) {
    std::lock_guard<std::mutex> g(line_->m_);
    if (int e = Check(TFakeOp::Configure)) RaiseOSError(e, "Cannot configure serial port " + path_);
    line_->configurations_.push_back(Settings);
}

bool TFakeSerialDevice::SetModemLines(bool Dtr, bool Rts) {
    std::lock_guard<std::mutex> g(line_->m_);
    if (Check(TFakeOp::SetModemLines)) return false;
    line_->modemLines_.push_back({Dtr, Rts});
    return true;
}

TWaitResult TFakeSerialDevice::WaitForData(uint32_t Timeout, TEvent* Stop) {
    using Clock = TFakeSerialLine::Clock;
    auto deadline = Clock::time_point::max();
    {
        std::lock_guard<std::mutex> g(line_->m_);
        // Only this first check counts the call and can fire a scripted failure; the loop's later
        // checks do not.
        if (Check(TFakeOp::WaitForData)) return TWaitResult::Failed;
        if (Timeout != INFINITE_WAIT) deadline = line_->Now() + std::chrono::milliseconds(Timeout);
    }
    for (;;) {
        auto wake = deadline;
        {
            std::lock_guard<std::mutex> g(line_->m_);
            if (line_->vanished_ || !open_) {
                lastError_ = line_->vanished_ ? EIO : EBADF;
                return TWaitResult::Failed;
            }
            const auto now = line_->Now();
            line_->Arrive(now);
            if (!line_->input_.empty()) return TWaitResult::Data;
            if (now >= deadline) return TWaitResult::Timeout;
            if (line_->virtual_ && line_->stallMs_ > 0 && deadline != Clock::time_point::max()) {
                // Jumps past the deadline without Arrive. For example, with a deadline of 100 and
                // a stall of 50, the clock reaches 150, and a chunk due at 120 appears on the next
                // wait.
                line_->virtualNow_ = deadline + std::chrono::milliseconds(line_->stallMs_);
                line_->stallMs_ = 0;
                return TWaitResult::Timeout;
            }
            if (!line_->chunks_.empty()) wake = std::min(wake, line_->chunks_.front().Due);
            // Under virtual time the clock jumps to the earlier of the deadline and the next
            // chunk, then loops without sleeping.
            if (line_->virtual_ && wake != Clock::time_point::max()) {
                // A stop signalled before the wait began still ends it, as on real time.
                if (Stop && Stop->TryConsume()) return TWaitResult::Stopped;
                line_->virtualNow_ = wake;
                continue;
            }
        }
        uint64_t us = INFINITE_WAIT_US;
        if (wake != Clock::time_point::max()) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(wake - Clock::now()).count();
            // A wake time already past gives a zero wait, so the loop re-evaluates at once.
            us = left <= 0 ? 0 : static_cast<uint64_t>(left);
        }
        // The stop first: when both are signalled, the wait ends stopped.
        TEvent* events[2] = {Stop, &line_->changed_};
        // Without Stop, only changed_ is waited on and index 0 means changed_, hence the test of
        // Stop. Any wake other than Stop loops and re-evaluates.
        if (platform::WaitForAnyEvent(Stop ? events : events + 1, Stop ? 2 : 1, us) == 0 && Stop)
            return TWaitResult::Stopped;
    }
}

// Not counted and not scriptable; it ends only when the line vanishes, the device closes, or Wake
// is signalled.
TWaitResult TFakeSerialDevice::WaitForHangUp(TEvent& Wake) {
    for (;;) {
        {
            std::lock_guard<std::mutex> g(line_->m_);
            if (line_->vanished_ || !open_) {
                lastError_ = line_->vanished_ ? EIO : EBADF;
                return TWaitResult::Failed;
            }
        }
        TEvent* events[2] = {&Wake, &line_->changed_};
        if (platform::WaitForAnyEvent(events, 2, INFINITE_WAIT_US) == 0) return TWaitResult::Stopped;
    }
}

int TFakeSerialDevice::BytesWaiting() {
    std::lock_guard<std::mutex> g(line_->m_);
    if (Check(TFakeOp::BytesWaiting)) return -1;
    line_->Arrive(line_->Now());
    // Counts every byte that has arrived, ignoring the read cap.
    return static_cast<int>(line_->input_.size());
}

int TFakeSerialDevice::Read(uint8_t* Dest, size_t Count) {
    std::lock_guard<std::mutex> g(line_->m_);
    if (Check(TFakeOp::Read)) return -1;
    line_->Arrive(line_->Now());
    // Never blocks: it returns 0 when nothing has arrived.
    size_t n = std::min(Count, line_->input_.size());
    if (line_->readCap_ > 0) n = std::min(n, line_->readCap_);
    std::copy_n(line_->input_.begin(), n, Dest);
    line_->input_.erase(line_->input_.begin(), line_->input_.begin() + static_cast<ptrdiff_t>(n));
    return static_cast<int>(n);
}

TWriteResult TFakeSerialDevice::Write(const uint8_t* Data, size_t Count, uint32_t /*Timeout*/) {
    std::function<void(const std::vector<uint8_t>&)> handler;
    // The time-out is ignored. Every write is recorded with its result, even a failed or timed-out
    // one.
    std::vector<uint8_t> frame(Data, Data + Count);
    TWriteResult result = TWriteResult::Complete;
    {
        std::lock_guard<std::mutex> g(line_->m_);
        if (Check(TFakeOp::Write)) {
            result = TWriteResult::Failed;
        } else if (line_->timeOutWrites_ > 0) {
            --line_->timeOutWrites_;
            result = TWriteResult::TimedOut;
        } else {
            // Copied under the lock and called outside it, so the handler may call QueueReceive,
            // which takes m_.
            handler = line_->onWrite_;
        }
        line_->writes_.push_back(TFakeWrite{frame, result});
    }
    line_->written_.notify_all();
    if (handler) handler(frame);
    return result;
}

bool TFakeSerialDevice::Purge(bool Input, bool Output) {
    std::lock_guard<std::mutex> g(line_->m_);
    if (Check(TFakeOp::Purge)) return false;
    line_->purges_.push_back({Input, Output});
    if (Input) {
        // Arrive runs first, so chunks already due are discarded too, while later chunks stay
        // queued. An output purge is only recorded.
        line_->Arrive(line_->Now());
        line_->input_.clear();
    }
    return true;
}

// Neither counted nor failing, even when closed. It reads the errors of chunks already due, then
// resets them.
TLineErrors TFakeSerialDevice::TakeLineErrors() {
    std::lock_guard<std::mutex> g(line_->m_);
    line_->Arrive(line_->Now());
    const TLineErrors e = line_->errors_;
    line_->errors_ = {};
    return e;
}

// Reads the line's clock, virtual when that is enabled.
uint32_t TFakeSerialDevice::TickCount() const { return line_->NowMs(); }

TSerialDeviceFactory FakeSerialDeviceFactory(std::shared_ptr<TFakeSerialLine> Line) {
    // Each call makes a new device on the same line; every device keeps the line alive through its
    // shared_ptr.
    return [Line]() -> std::unique_ptr<ISerialDevice> { return std::make_unique<TFakeSerialDevice>(Line); };
}

}  // namespace quelvan::platform
