/*
 * A Modbus TCP client over a nonblocking loopback socket, with every wait measured against a
 * steady-clock deadline. Send wraps a PDU in an MBAP header, while SendRaw writes any bytes as
 * they stand. Receive reads one header and then the body its length field announces; ReceiveRaw
 * and ClosedByPeer read the stream without framing. RunBesideMainLoop runs such exchanges on a
 * worker thread while the main thread pumps messages for a server in the same process.
 */
#include "support/mbap_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "support/pump.h"

namespace quelvan::test {

namespace {
// Steady clock, so deadlines are not moved by changes to the wall clock.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

TMbapClient::TMbapClient(const std::string& Host, uint16_t Port, int TimeoutMs) {
    sockaddr_storage address{};
    socklen_t length = 0;
    if (Host == "127.0.0.1") {
        auto* a = reinterpret_cast<sockaddr_in*>(&address);
        a->sin_family = AF_INET;
        a->sin_port = htons(Port);
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof(sockaddr_in);
    } else if (Host == "::1") {
        auto* a = reinterpret_cast<sockaddr_in6*>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(Port);
        a->sin6_addr = in6addr_loopback;
        length = sizeof(sockaddr_in6);
    } else {
        ADD_FAILURE() << "tests connect to loopback only, not " << Host;
        return;
    }
    // Nonblocking, so connect and every later read or write can be bounded by poll.
    fd_ = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    // EINPROGRESS is the normal start of a nonblocking connect; any other failure leaves the
    // client unconnected.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 && errno != EINPROGRESS) {
        Close();
        return;
    }
    pollfd p{fd_, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    // Being writable within TimeoutMs means the handshake ended, and SO_ERROR tells whether it
    // succeeded. Any failure closes the socket, so Connected() is false.
    if (::poll(&p, 1, TimeoutMs) != 1 || getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
        Close();
        return;
    }
    const int one = 1;
    // Turns off Nagle's algorithm so each small frame goes out at once rather than being held
    // back.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

TMbapClient::~TMbapClient() { Close(); }

void TMbapClient::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool TMbapClient::SendRaw(const std::vector<uint8_t>& Bytes) {
    if (fd_ < 0) return false;
    size_t done = 0;
    // A fixed 10 s bound for the whole write, whatever its size.
    const int64_t deadline = NowMs() + 10000;
    while (done < Bytes.size()) {
        const ssize_t n = ::send(fd_, Bytes.data() + done, Bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // EAGAIN means the send buffer is full, so the loop waits for room until the deadline;
        // EINTR retries the same way.
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        pollfd p{fd_, POLLOUT, 0};
        if (NowMs() >= deadline || ::poll(&p, 1, static_cast<int>(deadline - NowMs())) <= 0) return false;
    }
    return true;
}

bool TMbapClient::Send(uint16_t TransactionId, uint8_t Unit, const std::vector<uint8_t>& PDU) {
    // The MBAP length counts the unit byte and the PDU. A 5-byte read request gives 6, sent as 00
    // 06 after the transaction id and a zero protocol id.
    const auto length = static_cast<uint16_t>(PDU.size() + 1);
    std::vector<uint8_t> frame{static_cast<uint8_t>(TransactionId >> 8), static_cast<uint8_t>(TransactionId & 0xFF), 0, 0,
                               static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF), Unit};
    frame.reserve(frame.size() + PDU.size());
    for (uint8_t b : PDU) frame.push_back(b);
    return SendRaw(frame);
}

bool TMbapClient::ReadExactly(uint8_t* Dest, size_t Count, int64_t DeadlineMs) {
    size_t done = 0;
    while (done < Count) {
        const ssize_t n = ::recv(fd_, Dest + done, Count - done, 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // Zero from recv means the peer closed before Count bytes came.
        if (n == 0) return false;
        if (errno != EAGAIN && errno != EINTR) return false;
        const int64_t left = DeadlineMs - NowMs();
        pollfd p{fd_, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    }
    return true;
}

std::optional<TMbapReply> TMbapClient::Receive(int TimeoutMs) {
    if (fd_ < 0) return std::nullopt;
    // One deadline covers the header and the body together.
    const int64_t deadline = NowMs() + TimeoutMs;
    uint8_t header[7];
    if (!ReadExactly(header, sizeof header, deadline)) return std::nullopt;
    TMbapReply reply;
    reply.TransactionId = static_cast<uint16_t>(header[0] << 8 | header[1]);
    reply.Protocol = static_cast<uint16_t>(header[2] << 8 | header[3]);
    const size_t length = static_cast<size_t>(header[4] << 8 | header[5]);
    reply.Unit = header[6];
    // A length of 5 leaves a 4-byte PDU. A length outside 1 to 256 ends the read with nothing, and
    // the rest of that frame stays unread in the stream.
    if (length < 1 || length > 256) return std::nullopt;
    reply.PDU.resize(length - 1);
    if (!ReadExactly(reply.PDU.data(), reply.PDU.size(), deadline)) return std::nullopt;
    return reply;
}

std::vector<uint8_t> TMbapClient::ReceiveRaw(size_t Count, int TimeoutMs) {
    std::vector<uint8_t> data(Count);
    const int64_t deadline = NowMs() + TimeoutMs;
    size_t done = 0;
    while (fd_ >= 0 && done < Count) {
        const ssize_t n = ::recv(fd_, data.data() + done, Count - done, 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // The loop ends early on a close, an error or the deadline, and the result is cut to the
        // bytes read.
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
        const int64_t left = deadline - NowMs();
        pollfd p{fd_, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    }
    data.resize(done);
    return data;
}

bool TMbapClient::ClosedByPeer(int TimeoutMs) {
    if (fd_ < 0) return true;
    const int64_t deadline = NowMs() + TimeoutMs;
    uint8_t sink[512];
    for (;;) {
        const ssize_t n = ::recv(fd_, sink, sizeof sink, 0);
        // recv returning zero is an orderly close.
        if (n == 0) return true;
        // Any error other than EAGAIN or EINTR is taken as a reset.
        if (n < 0 && errno != EAGAIN && errno != EINTR) return true;  // reset
        // Data the server still sends is dropped, so the close behind it can be seen.
        if (n > 0) continue;
        const int64_t left = deadline - NowMs();
        pollfd p{fd_, POLLIN, 0};
        // A failing poll or a passed deadline means no close was seen in time.
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) < 0) return false;
        if (left <= 0) return false;
        if (p.revents == 0 && NowMs() >= deadline) return false;
    }
}

bool RunBesideMainLoop(const std::function<void()>& Body, int TimeoutMs) {
    std::atomic<bool> done{false};
    // Body runs on its own thread. done is set before Wake, so the pumping loop finds its
    // condition true once it wakes.
    std::thread body([&] {
        Body();
        done.store(true);
        platform::Application().Wake();
    });
    PumpUntil([&] { return done.load(); }, TimeoutMs);
    const bool inTime = done.load();
    // Joined even after a timeout, because the thread refers to done and Body on this stack frame.
    body.join();
    return inTime;
}

// Function 0x03, with start and count big-endian: Start 10, Count 2 gives 03 00 0A 00 02.
std::vector<uint8_t> ReadHoldingPdu(uint16_t Start, uint16_t Count) {
    return {0x03, static_cast<uint8_t>(Start >> 8), static_cast<uint8_t>(Start & 0xFF), static_cast<uint8_t>(Count >> 8),
            static_cast<uint8_t>(Count & 0xFF)};
}

// Function 0x06, with address and value big-endian.
std::vector<uint8_t> WriteSinglePdu(uint16_t Address, uint16_t Value) {
    return {0x06, static_cast<uint8_t>(Address >> 8), static_cast<uint8_t>(Address & 0xFF),
            static_cast<uint8_t>(Value >> 8), static_cast<uint8_t>(Value & 0xFF)};
}

}  // namespace quelvan::test
