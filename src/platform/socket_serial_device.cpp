#include "platform/socket_serial_device.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/detail/deadline.h"
#include "platform/network_port.h"
#include "quelvan/platform/exceptions.h"

namespace quelvan::platform {

using detail::DeadlineAfterUs;
using detail::kNoDeadline;
using detail::NowNs;
using detail::PollTimeout;
using detail::PpollTimeout;

namespace {

// Decoded input kept ahead of the reader at most; the rest stays in the kernel.
constexpr size_t kRxLimit = 64 * 1024;

// A peer that stops acknowledging is given up after this long, and an idle connection is
// probed after KeepIdle s, every KeepInterval s, KeepCount times: a remote end that vanished
// (powered off, cable pulled) is then a hang-up in seconds, not in TCP's quarter of an hour.
constexpr int kUserTimeoutMs = 10000;
constexpr int kKeepIdleS = 5, kKeepIntervalS = 2, kKeepCount = 3;

// Events that end a connection.
constexpr short kEnded = POLLHUP | POLLERR | POLLNVAL | POLLRDHUP;

void SetOption(int Fd, int Level, int Name, int Value) { setsockopt(Fd, Level, Name, &Value, sizeof Value); }

}  // namespace

TSocketSerialDevice::~TSocketSerialDevice() { Close(); }

bool TSocketSerialDevice::Fail(int Error) {
    lastError_.store(Error);
    return false;
}

void TSocketSerialDevice::Open(const std::string& PortName) {
    Close();
    name_ = PortName;
    lastError_.store(0);
    const int64_t deadline = DeadlineAfterUs(MillisecondsToMicroseconds(openTimeoutMs_));
    Connect(PortName, deadline);
    try {
        Connected(deadline);
    } catch (...) {
        Close();
        throw;
    }
}

void TSocketSerialDevice::Connect(const std::string& PortName, int64_t DeadlineNs) {
    const std::optional<TNetworkPort> port = ParseNetworkPort(PortName);
    if (!port) RaiseOSError(EINVAL, "Cannot open serial port " + PortName + ": not a network port name");
    const std::string context = "Cannot open serial port " + PortName;
    std::vector<TSocketAddress> addresses;
    try {
        // The look-up and the connection share the open time-out.
        const int64_t leftMs = std::max<int64_t>((DeadlineNs - NowNs()) / 1000000, 1);
        addresses = NameResolver()(port->Host, port->Port, static_cast<uint32_t>(std::min<int64_t>(leftMs, UINT32_MAX)));
    } catch (const Exception& e) {
        throw Exception(context + ": " + e.Message());
    }
    if (addresses.empty()) throw Exception(context + ": no address for " + port->Host);
    int error = ETIMEDOUT;
    std::string tried;
    for (const TSocketAddress& address : addresses) {
        const int fd = socket(address.Address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0) {
            error = errno;
            continue;
        }
        tried = DescribeAddress(address);
        int r = connect(fd, reinterpret_cast<const sockaddr*>(&address.Address), address.Length);
        if (r < 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            do {
                r = poll(&p, 1, PollTimeout(DeadlineNs));
            } while (r < 0 && errno == EINTR);
            int soError = ETIMEDOUT;
            socklen_t length = sizeof soError;
            if (r > 0) getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length);
            r = soError == 0 ? 0 : (errno = soError, -1);
        }
        if (r == 0) {
            fd_ = fd;
            peer_ = tried;
            break;
        }
        error = errno;
        ::close(fd);
        if (NowNs() >= DeadlineNs) {
            error = ETIMEDOUT;
            break;
        }
    }
    if (fd_ < 0) RaiseOSError(error, context + (tried.empty() ? "" : " (" + tried + ")"));
    // Frames are small and each is a unit: none may wait for the next.
    SetOption(fd_, IPPROTO_TCP, TCP_NODELAY, 1);
    SetOption(fd_, IPPROTO_TCP, TCP_USER_TIMEOUT, kUserTimeoutMs);
    SetOption(fd_, SOL_SOCKET, SO_KEEPALIVE, 1);
    SetOption(fd_, IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleS);
    SetOption(fd_, IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalS);
    SetOption(fd_, IPPROTO_TCP, TCP_KEEPCNT, kKeepCount);
}

void TSocketSerialDevice::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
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

bool TSocketSerialDevice::Pull() {
    if (hungUp_) return Fail(lastError_.load() ? lastError_.load() : ECONNRESET);
    if (rxHead_ == rx_.size()) {
        rx_.clear();
        rxHead_ = 0;
    }
    uint8_t buffer[4096];
    while (rx_.size() - rxHead_ < kRxLimit) {
        const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            Decode(buffer, static_cast<size_t>(n), rx_);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        // The far end closed (0) or the connection failed.
        hungUp_ = true;
        return Fail(n == 0 ? ECONNRESET : errno);
    }
    return true;
}

TWaitResult TSocketSerialDevice::WaitForData(uint32_t Timeout, TEvent* Stop) {
    return WaitForDataUs(MillisecondsToMicroseconds(Timeout), Stop);
}

TWaitResult TSocketSerialDevice::WaitForDataUs(uint64_t TimeoutUs, TEvent* Stop) {
    if (fd_ < 0) return Fail(EBADF), TWaitResult::Failed;
    const int64_t deadline = DeadlineAfterUs(TimeoutUs);
    for (;;) {
        {
            std::lock_guard<std::mutex> g(rxLock_);
            if (rxHead_ < rx_.size()) return TWaitResult::Data;
            if (hungUp_) return Pull(), TWaitResult::Failed;
        }
        pollfd fds[3] = {{fd_, POLLIN | POLLRDHUP, 0},
                         {pulledForReader_.Fd(), POLLIN, 0},
                         {Stop ? Stop->Fd() : -1, POLLIN, 0}};
        timespec rest{};
        const int r = ppoll(fds, Stop ? 3 : 2, PpollTimeout(deadline, rest), nullptr);
        if (r < 0) {
            if (errno == EINTR) continue;
            return Fail(errno), TWaitResult::Failed;
        }
        if (Stop && (fds[2].revents & POLLIN) && Stop->TryConsume()) return TWaitResult::Stopped;
        if (fds[1].revents & POLLIN) pulledForReader_.TryConsume();
        if (fds[0].revents) {
            std::lock_guard<std::mutex> g(rxLock_);
            const bool ok = Pull();
            if (rxHead_ < rx_.size()) return TWaitResult::Data;
            if (!ok) return TWaitResult::Failed;
            // Only protocol bytes arrived: keep waiting.
        }
        if (r == 0 && deadline != kNoDeadline && NowNs() >= deadline) return TWaitResult::Timeout;
    }
}

bool TSocketSerialDevice::ReceiveSome(int64_t DeadlineNs) {
    for (;;) {
        pollfd p{fd_, POLLIN | POLLRDHUP, 0};
        const int r = poll(&p, 1, PollTimeout(DeadlineNs));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return Fail(errno);
        if (r == 0) return Fail(ETIMEDOUT);
        std::lock_guard<std::mutex> g(rxLock_);
        const size_t before = rx_.size() - rxHead_;
        const bool ok = Pull();
        // Line data taken here is the I/O thread's: wake its wait.
        if (rx_.size() - rxHead_ > before) pulledForReader_.SetEvent();
        return ok;
    }
}

TWaitResult TSocketSerialDevice::WaitForHangUp(TEvent& Wake) {
    if (fd_ < 0) return Fail(EBADF), TWaitResult::Failed;
    for (;;) {
        {
            std::lock_guard<std::mutex> g(rxLock_);
            if (hungUp_) return TWaitResult::Failed;
        }
        // Data arriving must not end the wait: only the connection's end is asked for.
        pollfd fds[2] = {{fd_, POLLRDHUP, 0}, {Wake.Fd(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return Fail(errno), TWaitResult::Failed;
        }
        if ((fds[1].revents & POLLIN) && Wake.TryConsume()) return TWaitResult::Stopped;
        if (fds[0].revents & kEnded) {
            int soError = 0;
            socklen_t length = sizeof soError;
            getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soError, &length);
            std::lock_guard<std::mutex> g(rxLock_);
            hungUp_ = true;
            Fail(soError ? soError : ECONNRESET);
        }
    }
}

uint64_t TSocketSerialDevice::TickCountUs() const { return static_cast<uint64_t>(NowNs() / 1000); }

int TSocketSerialDevice::BytesWaiting() {
    if (fd_ < 0) return Fail(EBADF), -1;
    std::lock_guard<std::mutex> g(rxLock_);
    if (!Pull() && rxHead_ == rx_.size()) return -1;
    return static_cast<int>(rx_.size() - rxHead_);
}

int TSocketSerialDevice::Read(uint8_t* Dest, size_t Count) {
    if (fd_ < 0) return Fail(EBADF), -1;
    std::lock_guard<std::mutex> g(rxLock_);
    if (rxHead_ == rx_.size() && !Pull() && rxHead_ == rx_.size()) return -1;
    const size_t n = std::min(Count, rx_.size() - rxHead_);
    std::copy_n(rx_.begin() + static_cast<std::ptrdiff_t>(rxHead_), n, Dest);
    rxHead_ += n;
    return static_cast<int>(n);
}

TWriteResult TSocketSerialDevice::SendAll(const uint8_t* Bytes, size_t Count, int64_t DeadlineNs) {
    size_t done = 0;
    while (done < Count) {
        const ssize_t n = send(fd_, Bytes + done, Count - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Fail(errno), TWriteResult::Failed;
        pollfd p{fd_, POLLOUT, 0};
        const int timeout = PollTimeout(DeadlineNs);
        const int r = poll(&p, 1, timeout);
        if (r < 0 && errno != EINTR) return Fail(errno), TWriteResult::Failed;
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return Fail(ECONNRESET), TWriteResult::Failed;
        if (r == 0 && timeout == 0) return TWriteResult::TimedOut;
    }
    return TWriteResult::Complete;
}

bool TSocketSerialDevice::SendRaw(const std::vector<uint8_t>& Bytes, int64_t DeadlineNs) {
    if (fd_ < 0) return Fail(EBADF);
    std::lock_guard<std::mutex> g(sendLock_);
    const TWriteResult result = SendAll(Bytes.data(), Bytes.size(), DeadlineNs);
    if (result == TWriteResult::TimedOut) return Fail(ETIMEDOUT);
    return result == TWriteResult::Complete;
}

TWriteResult TSocketSerialDevice::Write(const uint8_t* Data, size_t Count, uint32_t Timeout) {
    if (fd_ < 0) return Fail(EBADF), TWriteResult::Failed;
    {
        std::lock_guard<std::mutex> g(rxLock_);
        if (hungUp_) return Fail(lastError_.load() ? lastError_.load() : ECONNRESET), TWriteResult::Failed;
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(Count + 8);
    Encode(Data, Count, bytes);
    std::lock_guard<std::mutex> g(sendLock_);
    return SendAll(bytes.data(), bytes.size(), DeadlineAfterUs(MillisecondsToMicroseconds(Timeout)));
}

bool TSocketSerialDevice::Purge(bool Input, bool) {
    if (fd_ < 0) return Fail(EBADF);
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
