#pragma once
// A TCP listener on a loopback address and a free port the system picks, for tests of network
// devices: it accepts one connection at a time and lets the test send, receive and close.
// Nothing ever leaves the machine. Every wait is bounded.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quelvan::test {

class TLoopbackListener {
public:
    // Ipv6: [::1], otherwise 127.0.0.1. Backlog 0 with Accepting false: connections are
    // left in the queue and never taken.
    explicit TLoopbackListener(bool Ipv6 = false);
    ~TLoopbackListener();
    TLoopbackListener(const TLoopbackListener&) = delete;
    TLoopbackListener& operator=(const TLoopbackListener&) = delete;

    uint16_t Port() const { return port_; }
    // "socket://127.0.0.1:PORT" or "socket://[::1]:PORT" (Scheme replaces "socket").
    std::string Url(const std::string& Scheme = "socket") const;

    // Waits (up to TimeoutMs) for a connection; false when none came.
    bool Accept(int TimeoutMs = 10000);
    // To the accepted connection; false when it failed.
    bool Send(const std::vector<uint8_t>& Bytes);
    // Up to Count bytes within TimeoutMs (fewer when the time ran out or the peer closed).
    std::vector<uint8_t> Receive(size_t Count, int TimeoutMs = 10000);
    // Closes the accepted connection: with Reset, abortively (RST), else in order (FIN).
    void Drop(bool Reset = false);
    // Stops listening (further connections are refused).
    void Stop();

private:
    int listener_ = -1;
    int peer_ = -1;
    uint16_t port_ = 0;
    bool ipv6_ = false;
};

// A port on 127.0.0.1 nothing listens on (bound, then released).
uint16_t UnusedLoopbackPort();

}  // namespace quelvan::test
