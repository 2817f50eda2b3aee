#pragma once
// A TCP server whose sockets live on a thread of their own.
//
// The thread listens on one or more addresses, accepts connections, reads what they send and
// writes what the main thread gives it. What happens on a connection reaches the main thread
// as events, in the order it happened: accepted, data received (any number of times), closed
// (exactly once, whoever closed it). The main thread answers with Send and Close.
//
// Bounded everywhere: a connection's input waiting for the main thread is capped (the thread
// stops reading it until the main thread has taken it), so is its unsent output (a peer that
// does not read is closed), and so is the number of connections (one more is accepted and
// closed at once, and reported). Nothing here knows what the bytes mean.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quelvan::platform {

class TMessageWindow;
using TTcpConnectionId = uint64_t;  // never 0, never reused by one server

struct TTcpServerEvents {
    // Main thread. Peer: "127.0.0.1:40312", "[::1]:40312".
    std::function<void(TTcpConnectionId Id, const std::string& Peer)> OnAccept;
    std::function<void(TTcpConnectionId Id, const uint8_t* Data, size_t Count)> OnReceive;
    // Reason: "closed by the peer", "closed by the server", or what went wrong.
    std::function<void(TTcpConnectionId Id, const std::string& Reason)> OnClose;
    // A connection over MaxConnections, closed as soon as it was accepted.
    std::function<void(const std::string& Peer)> OnRefuse;
};

struct TTcpServerLimits {
    size_t MaxConnections = 128;
    size_t MaxInputBacklog = 64 * 1024;    // bytes received and not yet delivered, per connection
    size_t MaxOutputBacklog = 1024 * 1024;  // bytes given to Send and not yet sent, per connection
};

class TTcpServer {
public:
    // Main thread.
    TTcpServer(TTcpServerEvents Events, TTcpServerLimits Limits = {});
    // Closes every socket; no event is delivered afterwards.
    ~TTcpServer();
    TTcpServer(const TTcpServer&) = delete;
    TTcpServer& operator=(const TTcpServer&) = delete;

    // Before Start. Address: "HOST:PORT" or "[IPv6]:PORT" with a numeric host; port 0 takes
    // any free port. Raises EOSError "Cannot listen on ADDRESS" with the reason.
    void Listen(const std::string& Address);
    // The addresses listened on, as bound (the real port where 0 was asked for).
    const std::vector<std::string>& ListeningAddresses() const { return addresses_; }
    void Start();
    // Closes the listening sockets before it returns: no connection is accepted any more; open
    // ones go on.
    void StopListening();

    // Main thread. Queues Data for the connection; an id that is gone is ignored. Output over
    // the backlog closes the connection ("the peer does not read what it is sent").
    void Send(TTcpConnectionId Id, const uint8_t* Data, size_t Count);
    // Closes the connection, after what was sent to it when AfterSending.
    void Close(TTcpConnectionId Id, bool AfterSending);
    size_t ConnectionCount() const;

private:
    struct TShared;
    class TWorker;
    std::shared_ptr<TShared> shared_;
    std::unique_ptr<TMessageWindow> window_;
    std::unique_ptr<TWorker> worker_;
    std::vector<std::string> addresses_;
};

}  // namespace quelvan::platform
