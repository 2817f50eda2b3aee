#pragma once
// The gateway soak's Modbus TCP clients, each on a thread of its own until the run's end: well
// behaved pollers that write their own registers and read them back, and four that misbehave
// (a flood beyond the per-client queue, a byte a second, half a header and silence until the
// end, hanging up with requests on the line). Each keeps its own registers, values and transaction ids, so a
// reply that went to the wrong client cannot pass its checks. What a client finds wrong goes
// to Faults, read by the test once the threads have ended.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quelvan::test {

struct TSoakPlan {
    uint16_t Port = 0;
    std::chrono::steady_clock::time_point Until;  // no new request after this
    int ReplyTimeoutMs = 30000;                   // longer than any queue can take: a reply lost
    int TrickleMs = 1000;                         // the slow client's pause between bytes
    size_t FloodBurst = 64;                       // requests the flood pipelines at once
};

// How many registers each client owns, from Index * kBlock.
inline constexpr uint16_t kBlock = 8;

struct TClientFigures {
    uint64_t Normal = 0;    // normal replies, checked
    uint64_t Refused = 0;   // 0x0A
    uint64_t NoReply = 0;   // 0x0B
    uint64_t Rounds = 0;    // a poller's write and read-back, a flood's burst, another's request
    uint64_t WorstReplyMs = 0;
    std::vector<std::string> Faults;
};

class TSoakClient {
public:
    TSoakClient(std::string Name, uint16_t Index, uint8_t Unit) : name_(std::move(Name)), index_(Index), unit_(Unit) {}
    virtual ~TSoakClient() = default;
    virtual void Run(const TSoakPlan& Plan) = 0;
    const std::string& Name() const { return name_; }
    const TClientFigures& Figures() const { return figures_; }
    // Set once the client has had its first request answered (a poller: its first round).
    bool Started() const { return started_.load(); }

protected:
    void Fault(const std::string& What);
    bool Failed(const std::string& What) {
        Fault(What);
        return false;
    }
    uint16_t First() const { return static_cast<uint16_t>(index_ * kBlock); }
    // The next transaction id in this client's own 512.
    uint16_t NextTid() { return static_cast<uint16_t>(index_ * 512 + (tid_++ % 512)); }
    // A value only this client writes: its index + 1 in the high byte.
    uint16_t Value(uint32_t Serial) const { return static_cast<uint16_t>((index_ + 1) << 8 | (Serial & 0xFF)); }

    std::string name_;
    uint16_t index_;
    uint8_t unit_;
    uint32_t tid_ = 0;
    TClientFigures figures_;
    std::atomic<bool> started_{false};
};

// Pollers (at most 120) take indexes 0.. and units 1..16 in turn; the four misbehaving
// clients follow them, on unit 1.
std::vector<std::unique_ptr<TSoakClient>> MakeSoakClients(uint16_t Pollers);

}  // namespace quelvan::test
