#pragma once
// The Modbus TCP gateway: Modbus TCP clients onto one serial line.
//
// Each request a TCP client sends goes to the line as it is (unit id N to server address N,
// unit 0 as a broadcast, or as the unit map says), through the connection's one queue in
// arrival order, and its reply comes back unchanged under the request's transaction id. What
// the line cannot answer is answered by the gateway: exception 0x0B when the device did not
// respond, 0x0A when the line or the gateway cannot take the request (port failed, a limit
// reached, stopping), 0x01 for a function code that no request can have. A broken MBAP stream
// closes that client's connection and nothing else. Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gateway_counters.h"
#include "mbap_framer.h"
#include "platform/tcp_server.h"
#include "quelvan/modbus_connection.h"
#include "quelvan/modbus_raw_client.h"

namespace quelvan::cli {

inline constexpr uint8_t exIllegalFunction = 0x01;
inline constexpr uint8_t exGatewayPathUnavailable = 0x0A;
inline constexpr uint8_t exGatewayTargetFailed = 0x0B;

struct TGatewayOptions {
    std::vector<std::string> Listen;    // "HOST:PORT" each
    std::map<uint8_t, uint8_t> UnitMap;  // unit id -> server address (0 broadcasts)
    size_t ClientQueue = 16;            // requests one client may have waiting for the line
    size_t QueueLimit = 256;            // requests waiting for the line in all
    size_t MaxConnections = 128;
    uint32_t IdleSeconds = 60;          // a connection with nothing waiting and no traffic; 0: never
};

// What the gateway tells its host, for printing. Client ids are the TCP server's.
struct TGatewayEvents {
    std::function<void(uint64_t Client, const std::string& Peer)> OnConnect;
    std::function<void(uint64_t Client, const std::string& Reason)> OnDisconnect;
    std::function<void(const std::string& Peer)> OnRefuseConnection;
    std::function<void(uint64_t Client, const TMbapFrame& Request)> OnRequest;
    // Outcome: "reply", "exception", "timeout", "refused", "broadcast", "orphaned".
    std::function<void(uint64_t Client, const TMbapFrame& Reply, const std::string& Outcome)> OnReply;
    // A request ended on a failed port (once per failure, until SetLineAvailable(true)).
    std::function<void()> OnLineFailed;
};

class TGateway {
public:
    TGateway(TModbusConnection& Line, TGatewayOptions Options, TGatewayEvents Events = {});
    ~TGateway();

    // Listens on every address (raises EOSError "Cannot listen on ..."), then accepts.
    void Start();
    const std::vector<std::string>& ListeningAddresses() const;

    // While the line is unavailable every request is answered 0x0A.
    void SetLineAvailable(bool Value);
    bool LineAvailable() const { return lineAvailable_; }
    // Answers 0x0A to every request still waiting for the line: for when the line was closed,
    // which drops them.
    void AbandonOutstanding();
    // Answers 0x0A to every request still queued for the line, leaving the one on it.
    void RefuseQueued();
    // No more connections are accepted and new requests are answered 0x0A.
    void BeginStop();
    size_t Outstanding() const { return pending_.size(); }
    // Closes every connection once what was sent to it has gone.
    void CloseAll();
    size_t ConnectionCount() const { return clients_.size(); }
    // Closes connections idle for longer than the idle time; returns how long until the next
    // one can be (one that comes later included), at most a minute.
    std::chrono::milliseconds CloseIdle();

    const TGatewayCounters& Counters() const { return counters_; }
    // "c3#17" for the request on the line (the oldest one waiting), "" when none.
    std::string CurrentLabel() const;

private:
    using TClock = std::chrono::steady_clock;
    struct TClient {
        std::string Peer;
        TMbapFramer Framer;
        size_t Outstanding = 0;
        TClock::time_point LastActivity;
        bool Closing = false;
        std::string CloseReason;  // why the gateway closed it
    };
    struct TPending {
        uint64_t Client;
        uint16_t TransactionId;
        uint8_t Unit;
        uint8_t Address;
        uint8_t Function;
    };

    void Accepted(uint64_t Id, const std::string& Peer);
    void Received(uint64_t Id, const uint8_t* Data, size_t Count);
    void Closed(uint64_t Id, const std::string& Reason);
    void Request(uint64_t Id, TClient& Client, TMbapFrame& Frame);
    void LineReplied(const TRawReply& Reply);
    // Counts the fate of one request on the totals, its unit and its client (while open).
    void Count(uint64_t Client, uint8_t Unit, uint64_t TGatewayCounts::*Field);
    void CloseClient(uint64_t Id, TClient& Client, bool AfterSending, const std::string& Reason);
    void Answer(uint64_t Client, uint16_t TransactionId, uint8_t Unit, std::vector<uint8_t> PDU,
                const std::string& Outcome, uint64_t TGatewayCounts::*Field);
    void AnswerException(uint64_t Client, uint16_t TransactionId, uint8_t Unit, uint8_t Function, uint8_t Code);
    // The server address for a unit id; none for a reserved id without a mapping.
    std::optional<uint8_t> AddressOf(uint8_t Unit) const;

    TModbusConnection& line_;
    TGatewayOptions options_;
    TGatewayEvents events_;
    TModbusRawClient raw_;
    std::unique_ptr<platform::TTcpServer> server_;
    std::map<uint64_t, TClient> clients_;
    std::map<uint32_t, TPending> pending_;  // by the raw request's ID: the oldest first
    TGatewayCounters counters_;
    bool lineAvailable_ = true;
    bool lineFailureReported_ = false;
    bool stopping_ = false;
};

}  // namespace quelvan::cli
