/*
 * Bridges Modbus TCP clients to one serial line. Bytes from each TCP connection pass through that
 * client's MBAP framer, and each whole frame is checked and then sent on the line by the raw
 * client. pending_ maps the line's transaction ID back to the TCP client, its MBAP transaction ID,
 * unit and function. However a line request ends (reply, failure, abandonment or discarding), its
 * pending entry is removed, the client's Outstanding drops, and the client is either answered or
 * the answer is counted as orphaned. lineAvailable_ and stopping_ gate new requests, and CloseIdle
 * returns how long to wait before its next call.
 */
#include "gateway.h"

#include <algorithm>

#include "quelvan/errors.h"

namespace quelvan::cli {

TGateway::TGateway(TModbusConnection& Line, TGatewayOptions Options, TGatewayEvents Events)
    : line_(Line), options_(std::move(Options)), events_(std::move(Events)) {
    raw_.SetConnection(&line_);
    raw_.OnReply = [this](TModbusRawClient&, const TRawReply& Reply) { LineReplied(Reply); };
    platform::TTcpServerEvents tcp;
    tcp.OnAccept = [this](uint64_t Id, const std::string& Peer) { Accepted(Id, Peer); };
    tcp.OnReceive = [this](uint64_t Id, const uint8_t* Data, size_t Count) { Received(Id, Data, Count); };
    tcp.OnClose = [this](uint64_t Id, const std::string& Reason) { Closed(Id, Reason); };
    tcp.OnRefuse = [this](const std::string& Peer) {
        ++counters_.RefusedConnections;
        if (events_.OnRefuseConnection) events_.OnRefuseConnection(Peer);
    };
    platform::TTcpServerLimits limits;
    limits.MaxConnections = options_.MaxConnections;
    server_ = std::make_unique<platform::TTcpServer>(std::move(tcp), limits);
}

TGateway::~TGateway() {
    // The server is reset first so that no TCP callback reaches this object while the rest is torn
    // down. The raw client is then detached from the line, which this class does not own.
    server_.reset();  // no TCP event after this
    raw_.SetConnection(nullptr);
}

void TGateway::Start() {
    for (const std::string& address : options_.Listen) server_->Listen(address);
    server_->Start();
}

const std::vector<std::string>& TGateway::ListeningAddresses() const { return server_->ListeningAddresses(); }

void TGateway::SetLineAvailable(bool Value) {
    lineAvailable_ = Value;
    // Making the line available again re-arms the single OnLineFailed report for the next failure.
    if (Value) lineFailureReported_ = false;
}

void TGateway::BeginStop() {
    // From now on, new requests are refused, but open connections and their outstanding requests
    // go on until answered or closed.
    stopping_ = true;
    server_->StopListening();
}

void TGateway::CloseAll() {
    // Clients already closing are skipped so that their first reason is kept. The others close
    // after sending, unlike the immediate close for a malformed stream.
    for (auto& [id, client] : clients_)
        if (!client.Closing) CloseClient(id, client, true, "gateway stopping");
}

void TGateway::CloseClient(uint64_t Id, TClient& Client, bool AfterSending, const std::string& Reason) {
    // Closing makes Received and Answer leave the client alone while the server finishes the
    // close; Closed erases the client later.
    Client.Closing = true;
    Client.CloseReason = Reason;
    server_->Close(Id, AfterSending);
}

std::string TGateway::CurrentLabel() const {
    if (pending_.empty()) return "";
    // pending_ is ordered by line ID, so this labels the entry with the lowest ID: "c4#17" means
    // client 4, MBAP transaction 17.
    const TPending& p = pending_.begin()->second;
    return "c" + std::to_string(p.Client) + "#" + std::to_string(p.TransactionId);
}

// TCP side -----------------------------------------------------------------------------------

void TGateway::Accepted(uint64_t Id, const std::string& Peer) {
    TClient& c = clients_[Id];
    c.Peer = Peer;
    c.LastActivity = TClock::now();
    ++counters_.Connections;
    counters_.Clients[Id].Peer = Peer;
    if (events_.OnConnect) events_.OnConnect(Id, Peer);
}

void TGateway::Closed(uint64_t Id, const std::string& Reason) {
    auto it = clients_.find(Id);
    if (it == clients_.end()) return;
    // A reason recorded by CloseClient wins over the server's own, so an idle or malformed close
    // is reported as such.
    const std::string reason = it->second.CloseReason.empty() ? Reason : it->second.CloseReason;
    clients_.erase(it);
    // Its counts join those of every closed client: the map holds open connections only.
    auto counts = counters_.Clients.find(Id);
    if (counts != counters_.Clients.end()) {
        TGatewayCounts& closed = counters_.ClosedClients;
        const TGatewayCounts& c = counts->second.Counts;
        // Every counter field must be listed here; a field left out is lost when its client
        // closes.
        for (auto field : {&TGatewayCounts::Requests, &TGatewayCounts::Replies, &TGatewayCounts::Exceptions,
                           &TGatewayCounts::Timeouts, &TGatewayCounts::Refused, &TGatewayCounts::Broadcasts,
                           &TGatewayCounts::Orphaned})
            closed.*field += c.*field;
        counters_.Clients.erase(counts);
    }
    if (events_.OnDisconnect) events_.OnDisconnect(Id, reason);
}

void TGateway::Received(uint64_t Id, const uint8_t* Data, size_t Count) {
    auto it = clients_.find(Id);
    if (it == clients_.end() || it->second.Closing) return;
    TClient& client = it->second;
    client.LastActivity = TClock::now();
    client.Framer.Feed(Data, Count);
    TMbapFrame frame;
    while (!client.Closing && client.Framer.Next(frame)) Request(Id, client, frame);
    if (!client.Framer.Error().empty() && !client.Closing) {
        // Nothing after a broken header can be trusted to start a frame.
        ++counters_.MalformedStreams;
        CloseClient(Id, client, false, "malformed MBAP frame: " + client.Framer.Error());
    }
}

std::optional<uint8_t> TGateway::AddressOf(uint8_t Unit) const {
    auto mapped = options_.UnitMap.find(Unit);
    if (mapped != options_.UnitMap.end()) return mapped->second;
    // The unit map comes first. Without an entry, units 0-247 pass through unchanged and 248-255
    // get nothing, so unit 250 is refused unless mapped.
    if (Unit <= 247) return Unit;
    return std::nullopt;
}

void TGateway::Request(uint64_t Id, TClient& Client, TMbapFrame& Frame) {
    Count(Id, Frame.Unit, &TGatewayCounts::Requests);
    if (events_.OnRequest) events_.OnRequest(Id, Frame);
    const uint8_t function = Frame.PDU[0];
    const std::optional<uint8_t> address = AddressOf(Frame.Unit);
    // A broadcast that cannot go is counted, and answered no more than one that went.
    const auto refuse = [&](uint8_t Code) {
        if (address == uint8_t{0}) return Count(Id, Frame.Unit, &TGatewayCounts::Refused);
        AnswerException(Id, Frame.TransactionId, Frame.Unit, function, Code);
    };
    // Function 0 and codes with the high bit set (which marks exceptions) are not requests, so
    // they get Illegal Function.
    if (function == 0 || function > 0x7F) return refuse(exIllegalFunction);
    // Any of these answers Gateway Path Unavailable: stopping, a failed line, an unmapped unit,
    // this client's queue full, or the whole gateway's queue full. With ClientQueue 4, a client's
    // fifth outstanding request is refused.
    if (stopping_ || !lineAvailable_ || !address || Client.Outstanding >= options_.ClientQueue ||
        pending_.size() >= options_.QueueLimit)
        return refuse(exGatewayPathUnavailable);
    uint32_t lineId;
    try {
        lineId = raw_.SendRequest(*address, Frame.PDU);
    } catch (const EQuelvanError&) {
        // The line is closed (between a failure and its reopening).
        return refuse(exGatewayPathUnavailable);
    }
    // The entry is keyed by the raw client's line ID, which LineReplied and RefuseQueued use to
    // find the TCP side again.
    pending_[lineId] = TPending{Id, Frame.TransactionId, Frame.Unit, *address, function};
    ++Client.Outstanding;
}

// Line side ----------------------------------------------------------------------------------

void TGateway::LineReplied(const TRawReply& Reply) {
    auto it = pending_.find(Reply.Info.ID);
    // An unknown ID belongs to a request already abandoned or refused, so its reply is dropped
    // without counting.
    if (it == pending_.end()) return;
    const TPending p = it->second;
    pending_.erase(it);
    auto client = clients_.find(p.Client);
    // The check keeps Outstanding from going below zero when AbandonOutstanding has already set it
    // to 0.
    if (client != clients_.end() && client->second.Outstanding > 0) --client->second.Outstanding;

    if (Reply.PortFailed) {
        // The line then stays unavailable, and new requests are refused, until
        // SetLineAvailable(true).
        lineAvailable_ = false;
        if (!lineFailureReported_ && events_.OnLineFailed) {
            lineFailureReported_ = true;
            events_.OnLineFailed();
        }
    }
    if (p.Address == 0) {  // a broadcast: counted once sent, never answered
        // A broadcast that failed to go is counted as refused. One that went is counted and
        // reported with an empty PDU.
        if (Reply.Info.Reply != rkNormalReply) return Count(p.Client, p.Unit, &TGatewayCounts::Refused);
        Count(p.Client, p.Unit, &TGatewayCounts::Broadcasts);
        if (events_.OnReply) events_.OnReply(p.Client, TMbapFrame{p.TransactionId, p.Unit, {}}, "broadcast");
        return;
    }
    if (Reply.Info.Reply == rkNormalReply)
        return Answer(p.Client, p.TransactionId, p.Unit, Reply.PDU, "reply", &TGatewayCounts::Replies);
    if (Reply.Info.Reply == rkExceptionReply)
        return Answer(p.Client, p.TransactionId, p.Unit, Reply.PDU, "exception", &TGatewayCounts::Exceptions);
    // Without a reply: a failed port is the path, not the device.
    if (Reply.PortFailed) return AnswerException(p.Client, p.TransactionId, p.Unit, p.Function, exGatewayPathUnavailable);
    // With no reply on a working port, the client gets Gateway Target Failed, counted as a timeout
    // and not as a refusal.
    std::vector<uint8_t> pdu{static_cast<uint8_t>(p.Function | 0x80), exGatewayTargetFailed};
    Answer(p.Client, p.TransactionId, p.Unit, std::move(pdu), "timeout", &TGatewayCounts::Timeouts);
}

void TGateway::AbandonOutstanding() {
    std::map<uint32_t, TPending> abandoned;
    // Swapped out first so that the answers below see an empty pending_, and a later LineReplied
    // for these IDs is ignored.
    abandoned.swap(pending_);
    for (const auto& [id, p] : abandoned) {
        auto client = clients_.find(p.Client);
        // Every request of this client is in this batch, so its count drops straight to 0.
        if (client != clients_.end()) client->second.Outstanding = 0;
        if (p.Address == 0) continue;  // a broadcast waits for no answer
        AnswerException(p.Client, p.TransactionId, p.Unit, p.Function, exGatewayPathUnavailable);
    }
}

void TGateway::RefuseQueued() {
    // The raw client returns the line IDs it dropped; IDs that are not in pending_ are skipped.
    for (uint32_t id : raw_.DiscardPendingRequests()) {
        auto it = pending_.find(id);
        if (it == pending_.end()) continue;
        const TPending p = it->second;
        pending_.erase(it);
        auto client = clients_.find(p.Client);
        if (client != clients_.end() && client->second.Outstanding > 0) --client->second.Outstanding;
        if (p.Address != 0) AnswerException(p.Client, p.TransactionId, p.Unit, p.Function, exGatewayPathUnavailable);
    }
}

// Answers ------------------------------------------------------------------------------------

void TGateway::Count(uint64_t Client, uint8_t Unit, uint64_t TGatewayCounts::*Field) {
    ++(counters_.Total.*Field);
    // Units[Unit] creates the unit's counters on first use. Per-client counts exist only while the
    // connection is open.
    ++(counters_.Units[Unit].*Field);
    auto c = counters_.Clients.find(Client);
    if (c != counters_.Clients.end()) ++(c->second.Counts.*Field);
}

void TGateway::Answer(uint64_t Client, uint16_t TransactionId, uint8_t Unit, std::vector<uint8_t> PDU,
                      const std::string& Outcome, uint64_t TGatewayCounts::*Field) {
    auto it = clients_.find(Client);
    // Nothing is sent to a client that is gone or closing. The answer is counted as orphaned in
    // total and per unit, and reported with the outcome "orphaned".
    if (it == clients_.end() || it->second.Closing) {
        Count(Client, Unit, &TGatewayCounts::Orphaned);
        if (events_.OnReply) events_.OnReply(Client, TMbapFrame{TransactionId, Unit, std::move(PDU)}, "orphaned");
        return;
    }
    Count(Client, Unit, Field);
    it->second.LastActivity = TClock::now();
    // The answer reuses the client's MBAP transaction ID and unit, so the client can match it to
    // its request.
    const std::vector<uint8_t> frame = MbapFrame(TransactionId, Unit, PDU);
    server_->Send(Client, frame.data(), frame.size());
    if (events_.OnReply) events_.OnReply(Client, TMbapFrame{TransactionId, Unit, std::move(PDU)}, Outcome);
}

void TGateway::AnswerException(uint64_t Client, uint16_t TransactionId, uint8_t Unit, uint8_t Function, uint8_t Code) {
    // The exception PDU is the function with its high bit set, then the code: function 0x03 gives
    // 0x83.
    std::vector<uint8_t> pdu{static_cast<uint8_t>(Function | 0x80), Code};
    Answer(Client, TransactionId, Unit, std::move(pdu), "refused", &TGatewayCounts::Refused);
}

// Idle connections ---------------------------------------------------------------------------

std::chrono::milliseconds TGateway::CloseIdle() {
    using std::chrono::milliseconds;
    // IdleSeconds 0 turns idle closing off, and a one-minute wait is returned.
    if (options_.IdleSeconds == 0) return std::chrono::minutes(1);
    const auto idle = std::chrono::seconds(options_.IdleSeconds);
    // A connection that comes, or goes quiet, after this call is due no sooner than a whole
    // idle time from now: waiting at most that long never closes it late.
    milliseconds next = std::min<milliseconds>(idle, std::chrono::minutes(1));
    const auto now = TClock::now();
    for (auto& [id, client] : clients_) {
        // A client with requests outstanding, or already closing, is never closed for idleness
        // here.
        if (client.Closing || client.Outstanding > 0) continue;
        const auto due = client.LastActivity + idle;
        if (due <= now) {
            ++counters_.IdleClosed;
            CloseClient(id, client, true, "idle for " + std::to_string(options_.IdleSeconds) + " s");
            continue;
        }
        // Rounded up so that the wait never ends before the client is due. With 300 s idle and
        // last activity 250.4 s ago, due - now is 49.6 s, so next becomes 49,600 ms.
        next = std::min(next, std::chrono::ceil<milliseconds>(due - now));
    }
    return next;
}

}  // namespace quelvan::cli
