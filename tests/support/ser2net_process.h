#pragma once
// Debian's ser2net in front of one serial device, for tests of lines behind the network: a raw
// TCP accepter (socket://) and a telnet(rfc2217) accepter on free ports of 127.0.0.1, ready
// when constructed, stopped when destroyed. Nothing listens beyond loopback.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace quelvan::test {

class TSer2netProcess {
public:
    // Raises std::runtime_error when ser2net is missing or does not start within 10 s.
    explicit TSer2netProcess(const std::string& Device, uint32_t Baud = 115200);
    ~TSer2netProcess();
    TSer2netProcess(const TSer2netProcess&) = delete;
    TSer2netProcess& operator=(const TSer2netProcess&) = delete;

    std::string SocketUrl() const { return "socket://127.0.0.1:" + std::to_string(rawPort_); }
    std::string Rfc2217Url() const { return "rfc2217://127.0.0.1:" + std::to_string(rfcPort_); }
    static bool Available();

private:
    void Stop();

    pid_t pid_ = -1;
    uint16_t rawPort_ = 0, rfcPort_ = 0;
    std::string config_;
};

}  // namespace quelvan::test
