#pragma once
// TModbusRawClient: sends any request PDU to any server on a connection and hands back the
// reply PDU as it arrived. For gateways, vendor commands (0x41, 0x2B, ...) and tools that must
// pass a request through without understanding it.
//
// A raw request takes the same road as a TModbusClient call: the connection's queue (one
// queue for both, in calling order), its retries, time-outs, echo handling and line timing.
// Only the decoding differs: nothing is checked beyond the frame itself, its address and its
// function code, so the reply's length is whatever the server sent.
//
// Every request is reported exactly once by OnReply, broadcasts included (once sent), unless
// it is discarded first: by DiscardPendingRequests, by the connection's
// DiscardPendingTransactions() without a client, or by closing the connection, which frees
// queued requests without a report. Main thread only.

#include <cstdint>
#include <functional>
#include <vector>

#include "quelvan/platform/component.h"
#include "quelvan/transaction.h"

namespace quelvan {

class TModbusConnection;
class TModbusRawClient;

// The largest request or reply PDU a serial line carries (function code and data).
inline constexpr int32_t MaxPDUSize = 253;

struct TRawReply {
    // ID, ServerAddress, UserData, Attempts and Reply as for any transaction. Reply is
    // rkNormalReply for a broadcast that was sent, rkNoReply for one that was not.
    TTransactionInfo Info{};
    // The reply PDU as received, function code first: the whole normal reply, or the
    // exception reply's two bytes (code | 0x80, exception code). Empty without a reply.
    std::vector<uint8_t> PDU;
    // The port had failed when the request ended: it may never have reached the line. The
    // connection's own report of the failure goes to the application's exception display.
    bool PortFailed = false;
};

using TRawReplyEvent = std::function<void(TModbusRawClient& Sender, const TRawReply& Reply)>;

class TModbusRawClient : public platform::TComponent {
public:
    explicit TModbusRawClient(platform::TComponent* Owner = nullptr);
    ~TModbusRawClient() override;

    TModbusConnection* Connection() const { return connection_; }
    void SetConnection(TModbusConnection* Value);

    TRawReplyEvent OnReply;

    // Queues PDU (function code first, 1 to MaxPDUSize bytes) for ServerAddress (0 broadcasts,
    // 1 to 247 a server) and returns the ID that reappears as Reply.Info.ID. Raises, before
    // anything is queued, for no active connection, an address above 247, a PDU of the wrong
    // size, or a function code outside 1..127.
    uint32_t SendRequest(uint8_t ServerAddress, const uint8_t* PDU, int32_t Count, void* UserData = nullptr);
    uint32_t SendRequest(uint8_t ServerAddress, const std::vector<uint8_t>& PDU, void* UserData = nullptr) {
        return SendRequest(ServerAddress, PDU.data(), static_cast<int32_t>(PDU.size()), UserData);
    }

    // This client's requests still waiting in the queue (not the one on the line).
    int GetPendingRequestCount() const;
    // Frees this client's queued requests without a report; returns their IDs in calling
    // order (the request on the line, if any, is not among them and is reported as usual).
    std::vector<uint32_t> DiscardPendingRequests();

    // Called by the connection for each finished request of this client.
    void ProcessReply(TModbusTransaction& Transaction);

    const platform::TClassInfo& ClassInfo() const override;
    static const platform::TClassInfo& StaticClassInfo();

protected:
    void Notification(platform::TComponent* AComponent, platform::TOperation Operation) override;
    virtual void DoReply(const TRawReply& Reply);

private:
    friend class TModbusConnection;
    TModbusConnection* connection_ = nullptr;
    const uint32_t origin_;  // marks this client's transactions; never 0, never reused
};

}  // namespace quelvan
