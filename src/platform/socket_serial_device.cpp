/*
 * Carries a serial line over TCP. Open resolves the name and connects within the open time-out,
 * then runs the Connected hook. Incoming bytes are pulled without blocking and passed through
 * Decode into rx_, and readers consume them from rxHead_. Outgoing bytes go through Encode and are
 * sent under sendLock_, so line data and protocol commands never interleave. rxLock_ guards the
 * receive buffer and hungUp_, so the I/O thread and a protocol caller in ReceiveSome can both
 * pull. pulledForReader_ wakes the I/O thread's wait when the other caller took line data.
 * lastError_ is atomic, and Fail records an error and returns false so that callers can return
 * through it.
 */
#include "platform/socket_serial_device.h"

#include <algorithm>
#include <cerrno>

#include "platform/detail/deadline.h"
#include "platform/detail/socket_api.h"
#include "platform/detail/system_error.h"
#include "platform/network_port.h"
#include "quelvan/platform/exceptions.h"

namespace quelvan::platform {

using detail::DeadlineAfterUs;
using detail::kNoDeadline;
using detail::kNoSocket;
using detail::LastSocketError;
using detail::NowNs;
using detail::SystemErrorCode;
using detail::TSocketWait;
using detail::TSystemErrorKind;
using detail::WaitForSocket;

namespace {

// Decoded input kept ahead of the reader at most; the rest stays in the kernel.
constexpr size_t kRxLimit = 64 * 1024;

// A peer that stops acknowledging is given up after this long, and an idle connection is
// probed after KeepIdle s, every KeepInterval s, KeepCount times: a remote end that vanished
// (powered off, cable pulled) is then a hang-up in seconds, not in TCP's quarter of an hour.
constexpr int kUserTimeoutMs = 10000;
// These values and kUserTimeoutMs are handed to TuneLineSocket once the connection is made.
constexpr int kKeepIdleS = 5, kKeepIntervalS = 2, kKeepCount = 3;

int NotOpen() { return SystemErrorCode(TSystemErrorKind::NotOpen); }

}  // namespace

// Closing the socket also empties the receive state.
TSocketSerialDevice::~TSocketSerialDevice() { Close(); }

// Always returns false, so a failing path can end with "return Fail(code)".
bool TSocketSerialDevice::Fail(int Error) {
    lastError_.store(Error);
    return false;
}

// Close comes first, so a reopen starts from an empty buffer and a cleared hang-up. One deadline
// covers the look-up, the connection and the protocol's negotiation.
void TSocketSerialDevice::Open(const std::string& PortName) {
    Close();
    name_ = PortName;
    lastError_.store(0);
    const int64_t deadline = DeadlineAfterUs(MillisecondsToMicroseconds(openTimeoutMs_));
    Connect(PortName, deadline);
    try {
        // If the negotiation raises, the connected socket is closed so the device is not left half
        // open. Connect sets fd_ only on success, so its own failures need no close.
        Connected(deadline);
    } catch (...) {
        Close();
        throw;
    }
}

void TSocketSerialDevice::Connect(const std::string& PortName, int64_t DeadlineNs) {
    const std::optional<TNetworkPort> port = ParseNetworkPort(PortName);
    if (!port)
        RaiseOSError(SystemErrorCode(TSystemErrorKind::InvalidArgument),
                     "Cannot open serial port " + PortName + ": not a network port name");
    const std::string context = "Cannot open serial port " + PortName;
    std::vector<TSocketAddress> addresses;
    try {
        // The look-up and the connection share the open time-out.
        const int64_t leftMs = std::max<int64_t>((DeadlineNs - NowNs()) / 1000000, 1);
        addresses = NameResolver()(port->Host, port->Port, static_cast<uint32_t>(std::min<int64_t>(leftMs, UINT32_MAX)));
    } catch (const Exception& e) {
        // The resolver's reason is kept, behind the name of the port that could not be opened.
        throw Exception(context + ": " + e.Message());
    }
    if (addresses.empty()) throw Exception(context + ": no address for " + port->Host);
    int error = detail::TimedOutError();
    std::string tried;
    // Addresses are tried in order, and the first one that connects is kept. tried holds the last
    // address attempted, for the error message.
    for (const TSocketAddress& address : addresses) {
        const detail::TSocketHandle fd = detail::OpenStreamSocket(address.Address.ss_family);
        if (fd == kNoSocket) {
            error = LastSocketError();
            continue;
        }
        tried = DescribeAddress(address);
        int r = detail::StartConnect(fd, reinterpret_cast<const sockaddr*>(&address.Address),
                                     static_cast<int>(address.Length));
        // The socket is non-blocking, so a pending connect is waited out for writability.
        // Writability or a hang-up then yields the socket's pending error, which is 0 on success;
        // a plain time-out yields the timed-out error.
        if (r != 0 && detail::WouldBlock(r)) {
            const TSocketWait w = WaitForSocket(fd, false, true, nullptr, 0, DeadlineNs);
            r = w.Error ? w.Error : (w.Ready || w.Ended) ? detail::PendingSocketError(fd) : detail::TimedOutError();
        }
        if (r == 0) {
            fd_ = fd;
            peer_ = tried;
            break;
        }
        error = r;
        detail::CloseSocket(fd);
        // Once the deadline has passed, no further address is tried and the failure is reported as
        // a time-out.
        if (NowNs() >= DeadlineNs) {
            error = detail::TimedOutError();
            break;
        }
    }
    if (fd_ == kNoSocket) RaiseOSError(error, context + (tried.empty() ? "" : " (" + tried + ")"));
    detail::TuneLineSocket(fd_, kUserTimeoutMs, kKeepIdleS, kKeepIntervalS, kKeepCount);
}

// pulledForReader_ is reset under rxLock_, so a signal left over from the old connection cannot
// wake the first wait on the next one.
void TSocketSerialDevice::Close() {
    if (fd_ != kNoSocket) detail::CloseSocket(fd_);
    fd_ = kNoSocket;
    std::lock_guard<std::mutex> g(rxLock_);
    pulledForReader_.ResetEvent();
    rx_.clear();
    rxHead_ = 0;
    hungUp_ = false;
    peer_.clear();
}

void TSocketSerialDevice::Configure(const TLineSettings&) {
    // The remote port keeps the settings it was given there.
}

bool TSocketSerialDevice::SetModemLines(bool, bool) { return true; }

void TSocketSerialDevice::Decode(const uint8_t* In, size_t Count, std::vector<uint8_t>& Data) {
    Data.insert(Data.end(), In, In + Count);
}

void TSocketSerialDevice::Encode(const uint8_t* Data, size_t Count, std::vector<uint8_t>& Out) {
    Out.insert(Out.end(), Data, Data + Count);
}

void TSocketSerialDevice::Connected(int64_t) {}

// Must be called with rxLock_ held. Once hungUp_ is set it stays set, and each later call repeats
// the recorded error, or a connection reset when none was recorded.
bool TSocketSerialDevice::Pull() {
    if (hungUp_) return Fail(lastError_.load() ? lastError_.load() : detail::ConnectionResetError());
    // When every byte has been read, the buffer is reset, so consumed data does not pile up in
    // front of rxHead_.
    if (rxHead_ == rx_.size()) {
        rx_.clear();
        rxHead_ = 0;
    }
    uint8_t buffer[4096];
    // Only unread bytes count toward the limit. With 64 KB already waiting, the loop stops and the
    // rest stays in the kernel until the reader catches up. Decode may append fewer bytes than
    // arrived, or none, when they were protocol bytes.
    while (rx_.size() - rxHead_ < kRxLimit) {
        const long n = detail::ReceiveNow(fd_, buffer, sizeof buffer);
        if (n > 0) {
            Decode(buffer, static_cast<size_t>(n), rx_);
            continue;
        }
        const int error = n < 0 ? LastSocketError() : 0;
        if (n < 0 && detail::WouldBlock(error)) return true;
        // The far end closed (0) or the connection failed.
        hungUp_ = true;
        return Fail(n == 0 ? detail::ConnectionResetError() : error);
    }
    return true;
}

TWaitResult TSocketSerialDevice::WaitForData(uint32_t Timeout, TEvent* Stop) {
    return WaitForDataUs(MillisecondsToMicroseconds(Timeout), Stop);
}

// Buffered data returns at once. A known hang-up returns Failed, and Pull runs first so that the
// hang-up's error is recorded.
TWaitResult TSocketSerialDevice::WaitForDataUs(uint64_t TimeoutUs, TEvent* Stop) {
    if (fd_ == kNoSocket) return Fail(NotOpen()), TWaitResult::Failed;
    const int64_t deadline = DeadlineAfterUs(TimeoutUs);
    for (;;) {
        {
            std::lock_guard<std::mutex> g(rxLock_);
            if (rxHead_ < rx_.size()) return TWaitResult::Data;
            if (hungUp_) return Pull(), TWaitResult::Failed;
        }
        // The stop first: when both are signalled, the wait ends stopped.
        TEvent* events[2] = {Stop, &pulledForReader_};
        // The wait covers socket readability, plus pulledForReader_ and the optional Stop. When no
        // Stop is given, pulledForReader_ alone fills the single event slot.
        const TSocketWait w = WaitForSocket(fd_, true, false, Stop ? events : events + 1, Stop ? 2 : 1, deadline);
        if (w.Error) return Fail(w.Error), TWaitResult::Failed;
        if (Stop && w.Event == 0) return TWaitResult::Stopped;
        if (w.Ready || w.Ended) {
            std::lock_guard<std::mutex> g(rxLock_);
            const bool ok = Pull();
            if (rxHead_ < rx_.size()) return TWaitResult::Data;
            if (!ok) return TWaitResult::Failed;
            // Only protocol bytes arrived: keep waiting.
        }
        // The wait times out only when nothing was signalled and the deadline has passed. An event
        // or protocol-only input goes round again, and kNoDeadline never times out.
        if (w.Event < 0 && !w.Ready && !w.Ended && deadline != kNoDeadline && NowNs() >= deadline)
            return TWaitResult::Timeout;
    }
}

// Waits for readability alone, with no events. Protocol replies go through Decode into the
// subclass's state, and only line data grows rx_.
bool TSocketSerialDevice::ReceiveSome(int64_t DeadlineNs) {
    const TSocketWait w = WaitForSocket(fd_, true, false, nullptr, 0, DeadlineNs);
    if (w.Error) return Fail(w.Error);
    if (!w.Ready && !w.Ended) return Fail(detail::TimedOutError());
    std::lock_guard<std::mutex> g(rxLock_);
    // Comparing the unread count before and after Pull tells whether line data arrived that the
    // I/O thread is waiting for.
    const size_t before = rx_.size() - rxHead_;
    const bool ok = Pull();
    // Line data taken here is the I/O thread's: wake its wait.
    if (rx_.size() - rxHead_ > before) pulledForReader_.SetEvent();
    return ok;
}

// Asks for neither read nor write readiness, so only the connection's end or Wake ends the wait.
// An end records its error and sets hungUp_, and the next pass returns Failed.
TWaitResult TSocketSerialDevice::WaitForHangUp(TEvent& Wake) {
    if (fd_ == kNoSocket) return Fail(NotOpen()), TWaitResult::Failed;
    for (;;) {
        {
            std::lock_guard<std::mutex> g(rxLock_);
            if (hungUp_) return TWaitResult::Failed;
        }
        // Data arriving must not end the wait: only the connection's end is asked for.
        TEvent* events[1] = {&Wake};
        const TSocketWait w = WaitForSocket(fd_, false, false, events, 1, kNoDeadline);
        if (w.Error) return Fail(w.Error), TWaitResult::Failed;
        if (w.Event == 0) return TWaitResult::Stopped;
        if (w.Ended) {
            const int error = detail::PendingSocketError(fd_);
            std::lock_guard<std::mutex> g(rxLock_);
            hungUp_ = true;
            Fail(error ? error : detail::ConnectionResetError());
        }
    }
}

// Taken from NowNs rather than from the millisecond tick.
uint64_t TSocketSerialDevice::TickCountUs() const { return static_cast<uint64_t>(NowNs() / 1000); }

// Returns -1 only when Pull failed and nothing is left. Data that arrived before a hang-up still
// counts.
int TSocketSerialDevice::BytesWaiting() {
    if (fd_ == kNoSocket) return Fail(NotOpen()), -1;
    std::lock_guard<std::mutex> g(rxLock_);
    if (!Pull() && rxHead_ == rx_.size()) return -1;
    return static_cast<int>(rx_.size() - rxHead_);
}

int TSocketSerialDevice::Read(uint8_t* Dest, size_t Count) {
    if (fd_ == kNoSocket) return Fail(NotOpen()), -1;
    std::lock_guard<std::mutex> g(rxLock_);
    // Pull runs only when the buffer is empty. When nothing has arrived and the connection is
    // fine, the result is 0, not -1.
    if (rxHead_ == rx_.size() && !Pull() && rxHead_ == rx_.size()) return -1;
    const size_t n = std::min(Count, rx_.size() - rxHead_);
    std::copy_n(rx_.begin() + static_cast<std::ptrdiff_t>(rxHead_), n, Dest);
    rxHead_ += n;
    return static_cast<int>(n);
}

// Callers hold sendLock_. A partial send resumes at done. A would-block, or a send of 0 bytes,
// waits for writability until DeadlineNs. The write reports TimedOut only when the socket is still
// not writable after the deadline.
TWriteResult TSocketSerialDevice::SendAll(const uint8_t* Bytes, size_t Count, int64_t DeadlineNs) {
    size_t done = 0;
    while (done < Count) {
        const long n = detail::SendNow(fd_, Bytes + done, Count - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        const int error = n < 0 ? LastSocketError() : 0;
        if (n < 0 && !detail::WouldBlock(error)) return Fail(error), TWriteResult::Failed;
        const TSocketWait w = WaitForSocket(fd_, false, true, nullptr, 0, DeadlineNs);
        if (w.Error) return Fail(w.Error), TWriteResult::Failed;
        if (w.Ended) return Fail(detail::ConnectionResetError()), TWriteResult::Failed;
        if (!w.Ready && NowNs() >= DeadlineNs) return TWriteResult::TimedOut;
    }
    return TWriteResult::Complete;
}

// Protocol bytes go out as they are, without Encode. A time-out is turned into a failure with the
// timed-out error.
bool TSocketSerialDevice::SendRaw(const std::vector<uint8_t>& Bytes, int64_t DeadlineNs) {
    if (fd_ == kNoSocket) return Fail(NotOpen());
    std::lock_guard<std::mutex> g(sendLock_);
    const TWriteResult result = SendAll(Bytes.data(), Bytes.size(), DeadlineNs);
    if (result == TWriteResult::TimedOut) return Fail(detail::TimedOutError());
    return result == TWriteResult::Complete;
}

// Encoding can add bytes, for example escapes, so a little extra room is reserved. The vector
// still grows if it needs more. The Timeout is in milliseconds.
TWriteResult TSocketSerialDevice::Write(const uint8_t* Data, size_t Count, uint32_t Timeout) {
    if (fd_ == kNoSocket) return Fail(NotOpen()), TWriteResult::Failed;
    {
        std::lock_guard<std::mutex> g(rxLock_);
        if (hungUp_)
            return Fail(lastError_.load() ? lastError_.load() : detail::ConnectionResetError()), TWriteResult::Failed;
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(Count + 8);
    Encode(Data, Count, bytes);
    std::lock_guard<std::mutex> g(sendLock_);
    return SendAll(bytes.data(), bytes.size(), DeadlineAfterUs(MillisecondsToMicroseconds(Timeout)));
}

// Nothing is held locally for output, so only input is purged. Pull first moves what the kernel
// holds, up to the limit, into rx_, and then all of it is dropped.
bool TSocketSerialDevice::Purge(bool Input, bool) {
    if (fd_ == kNoSocket) return Fail(NotOpen());
    if (Input) {
        // What has arrived so far is discarded; what is still on its way cannot be told
        // apart from what comes later.
        std::lock_guard<std::mutex> g(rxLock_);
        const bool ok = Pull();
        rx_.clear();
        rxHead_ = 0;
        if (!ok) return false;
    }
    return true;
}

}  // namespace quelvan::platform
