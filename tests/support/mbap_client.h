#pragma once
// A Modbus TCP client for tests: a blocking socket to a loopback port, raw MBAP frames in and
// out, so that a test can pipeline, split, stall or break the stream at will. Every wait is
// bounded; nothing ever connects off the machine.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quelvan::test {

struct TMbapReply {
    uint16_t TransactionId = 0;
    uint16_t Protocol = 0;
    uint8_t Unit = 0;
    std::vector<uint8_t> PDU;
};

class TMbapClient {
public:
    // Host: "127.0.0.1" or "::1"; anything else is refused (EXPECT failure, not connected).
    TMbapClient(const std::string& Host, uint16_t Port, int TimeoutMs = 10000);
    ~TMbapClient();
    TMbapClient(const TMbapClient&) = delete;
    TMbapClient& operator=(const TMbapClient&) = delete;

    bool Connected() const { return fd_ >= 0; }
    // Sends a request frame; false when the connection failed.
    bool Send(uint16_t TransactionId, uint8_t Unit, const std::vector<uint8_t>& PDU);
    bool SendRaw(const std::vector<uint8_t>& Bytes);
    // The next reply frame within TimeoutMs; nothing when none came whole or the peer closed.
    std::optional<TMbapReply> Receive(int TimeoutMs = 10000);
    // Up to Count bytes within TimeoutMs (fewer when the time ran out or the peer closed).
    std::vector<uint8_t> ReceiveRaw(size_t Count, int TimeoutMs = 10000);
    // Whether the server closed the connection within TimeoutMs (reading and dropping data).
    bool ClosedByPeer(int TimeoutMs = 10000);
    void Close();

private:
    // Exactly Count bytes within the deadline; false otherwise.
    bool ReadExactly(uint8_t* Dest, size_t Count, int64_t DeadlineMs);
    int fd_ = -1;
};

// Runs Body on a thread of its own while the main thread delivers messages (an in-process
// server's), and returns once Body has finished; false when that took over TimeoutMs (Body is
// still waited for: its own waits must be bounded).
bool RunBesideMainLoop(const std::function<void()>& Body, int TimeoutMs = 60000);

// Request PDUs.
std::vector<uint8_t> ReadHoldingPdu(uint16_t Start, uint16_t Count);
std::vector<uint8_t> WriteSinglePdu(uint16_t Address, uint16_t Value);

}  // namespace quelvan::test
