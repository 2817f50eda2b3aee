/*
 * A TCP listener bound to a loopback address at port 0, so the system picks the port, which
 * getsockname then reads back. It holds at most one accepted peer at a time, and Accept closes the
 * previous one first. Send, Receive and Drop act on that peer and do nothing once it is gone.
 * UnusedLoopbackPort binds the same way and releases the socket at once.
 */
#include "loopback_listener.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace quelvan::test {

namespace {

// The zeroed address leaves the port at 0, and the chosen port is written to Port. On a bind
// failure the socket is closed before throwing.
int Bound(bool Ipv6, uint16_t& Port) {
    const int fd = socket(Ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_storage address{};
    socklen_t length;
    if (Ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&address);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *a;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind to loopback failed");
    }
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    Port = ntohs(Ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                      : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    return fd;
}

// After EINTR, poll is retried with the full timeout again. The result is true only when the
// descriptor is ready, and false on timeout or error.
bool Ready(int Fd, short Events, int TimeoutMs) {
    pollfd p{Fd, Events, 0};
    int r;
    do {
        r = poll(&p, 1, TimeoutMs);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

}  // namespace

TLoopbackListener::TLoopbackListener(bool Ipv6) : ipv6_(Ipv6) {
    listener_ = Bound(Ipv6, port_);
    listen(listener_, 4);
}

TLoopbackListener::~TLoopbackListener() {
    Drop();
    Stop();
}

std::string TLoopbackListener::Url(const std::string& Scheme) const {
    return Scheme + "://" + (ipv6_ ? "[::1]" : "127.0.0.1") + ":" + std::to_string(port_);
}

bool TLoopbackListener::Accept(int TimeoutMs) {
    if (listener_ < 0 || !Ready(listener_, POLLIN, TimeoutMs)) return false;
    Drop();
    peer_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return peer_ >= 0;
}

bool TLoopbackListener::Send(const std::vector<uint8_t>& Bytes) {
    size_t done = 0;
    while (peer_ >= 0 && done < Bytes.size()) {
        // MSG_NOSIGNAL makes a closed peer fail with an error instead of raising SIGPIPE. A
        // partial send loops for the rest.
        const ssize_t n = send(peer_, Bytes.data() + done, Bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return peer_ >= 0;
}

std::vector<uint8_t> TLoopbackListener::Receive(size_t Count, int TimeoutMs) {
    std::vector<uint8_t> bytes;
    // Each round waits up to TimeoutMs. Each read asks only for the bytes still missing, so
    // nothing past Count is taken from the socket.
    while (peer_ >= 0 && bytes.size() < Count && Ready(peer_, POLLIN, TimeoutMs)) {
        uint8_t buffer[4096];
        const ssize_t n = recv(peer_, buffer, std::min(sizeof buffer, Count - bytes.size()), 0);
        if (n <= 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

void TLoopbackListener::Drop(bool Reset) {
    if (peer_ < 0) return;
    if (Reset) {
        // A linger time of zero makes close discard unsent data and send RST instead of FIN.
        const linger abort{1, 0};
        setsockopt(peer_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    ::close(peer_);
    peer_ = -1;
}

void TLoopbackListener::Stop() {
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
}

uint16_t UnusedLoopbackPort() {
    uint16_t port = 0;
    ::close(Bound(false, port));
    return port;
}

}  // namespace quelvan::test
