#include "platform/memory_null_modem.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <random>

#include "platform/detail/deadline.h"
#include "platform/detail/system_error.h"
#include "quelvan/platform/exceptions.h"

namespace quelvan::platform {

namespace {

using detail::DeadlineAfterUs;
using detail::kNoDeadline;
using detail::NowNs;
using detail::SystemErrorCode;
using detail::TSystemErrorKind;

// Deliver stops queuing once an end holds 2^20 bytes. Send counts a sent byte lost this way as
// dropped.
constexpr size_t kInputLimit = 1 << 20;
constexpr const char* kPrefix = "virtual://";

// Side A maps to Ends[0] and any other side to Ends[1].
size_t Index(TNullModemSide Side) { return Side == TNullModemSide::A ? 0 : 1; }

struct TTimedByte {
    int64_t AtNs;
    uint8_t Value;
};

}  // namespace

struct TMemoryNullModem::TState {
    struct TEnd {
        std::string Name;
        // What this side receives, each byte with the moment it arrives (in order).
        std::deque<TTimedByte> Input;
        bool Attached = false;  // a device has this side open
        bool Unplugged = false;
        TEvent Arrived{false, false};  // the I/O thread of the device on this side waits on it
        // Set on Unplug and when the cable is destroyed. WaitForHangUp waits on it.
        TEvent HungUp{true, false};
        // For what this side sends.
        TRelayControls Controls;
        TRelayCounters Counters;
        // Each byte arrives no earlier than this plus its own character time, so bytes never
        // overtake one another.
        int64_t LineFreeNs = 0;  // when the last byte this side sent has arrived
        uint64_t Sent = 0;       // bytes this side has sent (for offsets)
        // The next this-many bytes are dropped, whatever DropProbability says.
        uint32_t DropNext = 0;
        // Offsets count every byte this side has ever sent, because CorruptAt and PauseAt add
        // Sent. Each entry is used once and then erased.
        std::map<uint64_t, uint8_t> Corrupt;  // offset -> mask
        std::map<uint64_t, uint32_t> Pause;   // offset -> ms
    };

    mutable std::mutex Mutex;
    TEnd Ends[2];
    std::mt19937_64 Random;
    bool Gone = false;  // the cable was destroyed

    // Bytes for an unplugged end or a destroyed cable vanish, as do bytes past kInputLimit.
    // Counter rises only when a byte is queued, so callers can tell a delivery from a loss.
    void Deliver(TEnd& To, TTimedByte Byte, uint64_t& Counter) {
        if (To.Unplugged || Gone) return;
        if (To.Input.size() >= kInputLimit) return;
        To.Input.push_back(Byte);
        ++Counter;
    }

    void Send(size_t From, const uint8_t* Data, size_t Count) {
        TEnd& from = Ends[From];
        TEnd& to = Ends[1 - From];
        const TRelayControls& c = from.Controls;
        const int64_t now = NowNs();
        // Character time: at 9600 baud with 10 bits per character, 1e9*10/9600 = 1041666 ns. A
        // zero BaudRate takes no line time.
        const int64_t charNs = c.BaudRate ? int64_t{1000000000} * c.BitsPerChar / c.BaudRate : 0;
        std::uniform_real_distribution<double> chance(0, 1);
        const uint64_t writesBefore = from.Counters.Delivered;
        for (size_t i = 0; i < Count; ++i, ++from.Sent) {
            ++from.Counters.Received;
            uint8_t value = Data[i];
            // Arrival is max(now + DelayMs, LineFreeNs) + charNs. Three bytes at 9600 baud with no
            // delay arrive about 1.04, 2.08 and 3.12 ms from now.
            int64_t at = std::max(now + int64_t{c.DelayMs} * 1000000, from.LineFreeNs) + charNs;
            // Adds a gap before a byte whose overall offset is a multiple of ChunkSize, except the
            // first byte of this write. With ChunkSize 4, a gap comes before offsets 4 and 8 in a
            // 10-byte write.
            if (c.ChunkSize && from.Sent % c.ChunkSize == 0 && i > 0) at += int64_t{c.ChunkDelayMs} * 1000000;
            if (auto p = from.Pause.find(from.Sent); p != from.Pause.end()) {
                at += int64_t{p->second} * 1000000;
                from.Pause.erase(p);
            }
            from.LineFreeNs = at;
            // LineFreeNs is already advanced, so a dropped byte still uses its line time. DropNext
            // is used up before any random drop is tried.
            const bool dropped = from.DropNext ? (--from.DropNext, true)
                                               : (c.DropProbability > 0 && chance(Random) < c.DropProbability);
            if (dropped || to.Unplugged) {
                ++from.Counters.Dropped;
                continue;
            }
            // A scheduled corruption replaces the random one for that byte. A random corruption
            // flips a single bit.
            if (auto k = from.Corrupt.find(from.Sent); k != from.Corrupt.end()) {
                value ^= k->second;
                from.Corrupt.erase(k);
                ++from.Counters.Corrupted;
            } else if (c.CorruptProbability > 0 && chance(Random) < c.CorruptProbability) {
                value ^= static_cast<uint8_t>(1u << std::uniform_int_distribution<int>(0, 7)(Random));
                ++from.Counters.Corrupted;
            }
            const uint64_t before = from.Counters.Delivered;
            Deliver(to, {at, value}, from.Counters.Delivered);
            // A byte lost at the receiving end is also counted as dropped.
            if (from.Counters.Delivered == before) ++from.Counters.Dropped;
            // Echo returns the byte as written, before corruption, with the same arrival time. A
            // dropped byte is not echoed.
            if (c.Echo) Deliver(from, {at, Data[i]}, from.Counters.Echoed);
        }
        // Writes counts only calls that queued at least one byte.
        if (from.Counters.Delivered != writesBefore) ++from.Counters.Writes;
        // Signalled even when nothing was queued. Waiters always recheck the queue, so an extra
        // wake only costs a loop.
        to.Arrived.SetEvent();
        if (c.Echo) from.Arrived.SetEvent();
    }
};

namespace {

// Live cables by name, for the devices that open their ports.
struct TRegistry {
    std::mutex Mutex;
    uint64_t LastNumber = 0;
    // Maps a port name to its cable's state and the end's index. The pointer is weak, so the
    // registry never keeps a destroyed cable's state alive.
    std::map<std::string, std::pair<std::weak_ptr<TMemoryNullModem::TState>, size_t>> Ports;

    static TRegistry& Instance() {
        static TRegistry* registry = new TRegistry;  // devices may outlive static destruction
        return *registry;
    }
};

}  // namespace

TMemoryNullModem::TMemoryNullModem(uint64_t Seed) : state_(std::make_shared<TState>()) {
    state_->Random.seed(Seed);
    TRegistry& r = TRegistry::Instance();
    std::lock_guard<std::mutex> lock(r.Mutex);
    // The number only ever grows, so port names are not reused within a process.
    const std::string base = kPrefix + std::to_string(++r.LastNumber) + "/";
    state_->Ends[0].Name = base + "A";
    state_->Ends[1].Name = base + "B";
    for (size_t i = 0; i < 2; ++i) r.Ports[state_->Ends[i].Name] = {state_, i};
}

// The names are removed first, so no new device can open them. Gone and the events then wake any
// device still waiting, which reports Disconnected. The state lives on while devices hold it.
TMemoryNullModem::~TMemoryNullModem() {
    {
        TRegistry& r = TRegistry::Instance();
        std::lock_guard<std::mutex> lock(r.Mutex);
        for (const auto& end : state_->Ends) r.Ports.erase(end.Name);
    }
    std::lock_guard<std::mutex> lock(state_->Mutex);
    state_->Gone = true;
    for (auto& end : state_->Ends) end.HungUp.SetEvent(), end.Arrived.SetEvent();
}

const std::string& TMemoryNullModem::Port(TNullModemSide Side) const { return state_->Ends[Index(Side)].Name; }

void TMemoryNullModem::SetControls(TNullModemSide From, const TRelayControls& Controls) {
    std::lock_guard<std::mutex> lock(state_->Mutex);
    state_->Ends[Index(From)].Controls = Controls;
}

TRelayControls TMemoryNullModem::Controls(TNullModemSide From) const {
    std::lock_guard<std::mutex> lock(state_->Mutex);
    return state_->Ends[Index(From)].Controls;
}

void TMemoryNullModem::DropNext(TNullModemSide From, uint32_t Count) {
    std::lock_guard<std::mutex> lock(state_->Mutex);
    state_->Ends[Index(From)].DropNext += Count;
}

void TMemoryNullModem::CorruptAt(TNullModemSide From, uint64_t Offset, uint8_t Mask) {
    std::lock_guard<std::mutex> lock(state_->Mutex);
    auto& end = state_->Ends[Index(From)];
    // Offset counts from the bytes already sent. CorruptAt(A, 0, 0x01) flips the low bit of the
    // next byte A sends.
    end.Corrupt[end.Sent + Offset] = Mask;
}

void TMemoryNullModem::PauseAt(TNullModemSide From, uint64_t Offset, uint32_t Ms) {
    std::lock_guard<std::mutex> lock(state_->Mutex);
    auto& end = state_->Ends[Index(From)];
    end.Pause[end.Sent + Offset] = Ms;
}

void TMemoryNullModem::Inject(TNullModemSide To, std::vector<uint8_t> Bytes) {
    std::lock_guard<std::mutex> lock(state_->Mutex);
    auto& to = state_->Ends[Index(To)];
    // Injected bytes are credited to the opposite side's counters, as if that side had sent them.
    // They arrive at once, with no delay or faults.
    auto& counters = state_->Ends[1 - Index(To)].Counters;
    const int64_t now = NowNs();
    const uint64_t before = counters.Injected;
    for (uint8_t b : Bytes) state_->Deliver(to, {now, b}, counters.Injected);
    // Delivered grows by the bytes actually queued. Writes counts every Inject call, even one that
    // queued nothing.
    counters.Delivered += counters.Injected - before;
    ++counters.Writes;
    to.Arrived.SetEvent();
}

void TMemoryNullModem::Reseed(uint64_t Seed) {
    std::lock_guard<std::mutex> lock(state_->Mutex);
    state_->Random.seed(Seed);
}

TRelayCounters TMemoryNullModem::Counters(TNullModemSide From) const {
    std::lock_guard<std::mutex> lock(state_->Mutex);
    return state_->Ends[Index(From)].Counters;
}

// True when neither end's last queued byte is still in the future. Bytes already due but not read
// do not count against it.
bool TMemoryNullModem::Idle() const {
    std::lock_guard<std::mutex> lock(state_->Mutex);
    const int64_t now = NowNs();
    for (const auto& end : state_->Ends)
        if (!end.Input.empty() && end.Input.back().AtNs > now) return false;
    return true;
}

void TMemoryNullModem::Unplug(TNullModemSide Side) {
    std::lock_guard<std::mutex> lock(state_->Mutex);
    auto& end = state_->Ends[Index(Side)];
    // Unplugged is only ever set, so the end stays dead. Open refuses it and Deliver discards
    // bytes for it.
    end.Unplugged = true;
    end.Input.clear();
    end.HungUp.SetEvent();
    end.Arrived.SetEvent();
}

bool TMemoryNullModem::Unplugged(TNullModemSide Side) const {
    std::lock_guard<std::mutex> lock(state_->Mutex);
    return state_->Ends[Index(Side)].Unplugged;
}

// rfind from position 0 is a prefix test.
bool IsMemoryNullModemPort(const std::string& PortName) { return PortName.rfind(kPrefix, 0) == 0; }

namespace {

// One end of a memory cable as a serial device.
class TMemoryNullModemDevice final : public ISerialDevice {
public:
    ~TMemoryNullModemDevice() override { Close(); }

    // Any end held before is released first. The registry lock is released before the state's own
    // lock is taken. Attached allows one device per end, and clearing Input means a new device
    // sees only bytes sent after it opened.
    void Open(const std::string& PortName) override {
        Close();
        std::shared_ptr<TMemoryNullModem::TState> state;
        size_t side = 0;
        {
            TRegistry& r = TRegistry::Instance();
            std::lock_guard<std::mutex> lock(r.Mutex);
            auto it = r.Ports.find(PortName);
            // lock() gives null once the cable is destroyed, which reports NotFound just like an
            // unknown name.
            if (it != r.Ports.end()) state = it->second.first.lock(), side = it->second.second;
        }
        if (!state)
            RaiseOSError(SystemErrorCode(TSystemErrorKind::NotFound),
                         "Cannot open serial port " + PortName + ": no virtual cable has this port");
        std::lock_guard<std::mutex> lock(state->Mutex);
        auto& end = state->Ends[side];
        if (end.Attached)
            RaiseOSError(SystemErrorCode(TSystemErrorKind::Busy),
                         "Cannot open serial port " + PortName + ": it is already open elsewhere");
        if (end.Unplugged)
            RaiseOSError(SystemErrorCode(TSystemErrorKind::Disconnected), "Cannot open serial port " + PortName);
        end.Attached = true;
        end.Input.clear();
        end.Arrived.ResetEvent();
        state_ = std::move(state);
        side_ = side;
        path_ = PortName;
        lastError_ = 0;
    }

    void Close() override {
        if (!state_) return;
        // The last reference may be this one: the lock must go before the state does.
        const std::shared_ptr<TMemoryNullModem::TState> state = std::move(state_);
        std::lock_guard<std::mutex> lock(state->Mutex);
        // Frees the end for another Open and drops its pending bytes.
        state->Ends[side_].Attached = false;
        state->Ends[side_].Input.clear();
    }

    bool IsOpen() const override { return state_ != nullptr; }
    std::string DevicePath() const override { return path_; }
    // Line settings are accepted and ignored. Only a device that is not open fails.
    void Configure(const TLineSettings&) override {
        if (!state_)
            RaiseOSError(SystemErrorCode(TSystemErrorKind::NotOpen),
                         "Cannot configure serial port " + path_ + ": the port is not open");
    }
    // There are no modem lines to set. The result only says whether the device is open.
    bool SetModemLines(bool, bool) override { return Usable(); }

    TWaitResult WaitForData(uint32_t Timeout, TEvent* Stop) override {
        return WaitForDataUs(MillisecondsToMicroseconds(Timeout), Stop);
    }

    // Under the lock it checks for a hang-up and whether the front byte is due. If the front byte
    // is not due, it waits on Arrived and Stop until that byte is due or the deadline comes,
    // whichever is first, then checks again.
    TWaitResult WaitForDataUs(uint64_t TimeoutUs, TEvent* Stop) override {
        if (!Usable()) return TWaitResult::Failed;
        const int64_t deadline = DeadlineAfterUs(TimeoutUs);
        TEvent& arrived = End().Arrived;
        for (;;) {
            int64_t next = kNoDeadline;
            {
                std::lock_guard<std::mutex> lock(state_->Mutex);
                if (HungUp()) return Fail(TSystemErrorKind::Disconnected), TWaitResult::Failed;
                const auto& input = End().Input;
                if (!input.empty()) {
                    if (input.front().AtNs <= NowNs()) return TWaitResult::Data;
                    next = input.front().AtNs;
                }
            }
            const int64_t now = NowNs();
            const int64_t until = std::min(next, deadline);
            // until is never later than deadline, so this is in effect "deadline passed". A front
            // byte already due is found again on the next pass.
            if (until <= now && deadline <= now) return TWaitResult::Timeout;
            // Nanoseconds are rounded up to microseconds: 1500001 ns waits 1501 µs, so the recheck
            // never comes too early.
            const uint64_t waitUs = until == kNoDeadline ? INFINITE_WAIT_US : static_cast<uint64_t>(std::max<int64_t>(until - now, 0) + 999) / 1000;
            TEvent* events[2] = {&arrived, Stop};
            // Index 1 is Stop. Any other outcome, whether Arrived or the wait running out, goes
            // round to check again.
            if (WaitForAnyEvent(events, Stop ? 2 : 1, waitUs) == 1) return TWaitResult::Stopped;
        }
    }

    TWaitResult WaitForHangUp(TEvent& Wake) override {
        if (!Usable()) return TWaitResult::Failed;
        TEvent* events[2] = {&End().HungUp, &Wake};
        if (WaitForAnyEvent(events, 2, INFINITE_WAIT_US) == 1) return TWaitResult::Stopped;
        // HungUp was signalled, so the cable was unplugged or destroyed.
        return Fail(TSystemErrorKind::Disconnected), TWaitResult::Failed;
    }

    int BytesWaiting() override {
        if (!Usable()) return -1;
        std::lock_guard<std::mutex> lock(state_->Mutex);
        if (HungUp()) return Fail(TSystemErrorKind::Disconnected), -1;
        // Only bytes already due are counted, and bytes still on the line stay hidden.
        return static_cast<int>(Due());
    }

    int Read(uint8_t* Dest, size_t Count) override {
        if (!Usable()) return -1;
        std::lock_guard<std::mutex> lock(state_->Mutex);
        if (HungUp()) return Fail(TSystemErrorKind::Disconnected), -1;
        auto& input = End().Input;
        // Takes at most Count due bytes from the front and removes them.
        const size_t n = std::min(Count, Due());
        for (size_t i = 0; i < n; ++i) Dest[i] = input[i].Value;
        input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n));
        return static_cast<int>(n);
    }

    // The timeout is unused, because Send never blocks. An open end that is still connected always
    // reports Complete.
    TWriteResult Write(const uint8_t* Data, size_t Count, uint32_t) override {
        if (!Usable()) return TWriteResult::Failed;
        std::lock_guard<std::mutex> lock(state_->Mutex);
        if (HungUp()) return Fail(TSystemErrorKind::Disconnected), TWriteResult::Failed;
        state_->Send(side_, Data, Count);
        return TWriteResult::Complete;
    }

    // Time until the last byte this side sent arrives, rounded up to microseconds. It is answered
    // even for an unplugged end.
    uint64_t TransmitRemainingUs() override {
        if (!state_) return 0;
        std::lock_guard<std::mutex> lock(state_->Mutex);
        const int64_t left = End().LineFreeNs - NowNs();
        return left > 0 ? static_cast<uint64_t>(left + 999) / 1000 : 0;
    }

    // The output flag is ignored, because sent bytes are already in the peer's queue. Only due
    // input is discarded, and bytes still on the line survive.
    bool Purge(bool Input, bool) override {
        if (!Usable()) return false;
        std::lock_guard<std::mutex> lock(state_->Mutex);
        if (Input) {
            auto& input = End().Input;
            input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(Due()));
        }
        return true;
    }

    // A memory cable has no parity, framing or break conditions, so there are never any line
    // errors to report.
    TLineErrors TakeLineErrors() override { return {}; }
    uint64_t TickCountUs() const override { return static_cast<uint64_t>(NowNs() / 1000); }
    int LastError() const override { return lastError_; }

private:
    TMemoryNullModem::TState::TEnd& End() const { return state_->Ends[side_]; }
    // Covers both this end being unplugged and the whole cable being destroyed.
    bool HungUp() const { return End().Unplugged || state_->Gone; }
    // Bytes that have arrived by now; the lock is held.
    size_t Due() const {
        const auto& input = End().Input;
        const int64_t now = NowNs();
        size_t n = 0;
        while (n < input.size() && input[n].AtNs <= now) ++n;
        return n;
    }
    bool Usable() {
        if (state_) return true;
        // Records NotOpen as the last error and returns false.
        return Fail(TSystemErrorKind::NotOpen);
    }
    bool Fail(TSystemErrorKind Kind) {
        lastError_ = SystemErrorCode(Kind);
        return false;
    }

    std::shared_ptr<TMemoryNullModem::TState> state_;
    size_t side_ = 0;
    std::string path_;
    int lastError_ = 0;
};

}  // namespace

std::unique_ptr<ISerialDevice> CreateMemoryNullModemDevice() { return std::make_unique<TMemoryNullModemDevice>(); }

}  // namespace quelvan::platform
