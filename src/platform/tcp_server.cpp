/*
 * A poll-based TCP server. One worker thread owns the listening and connection sockets, accepts,
 * reads and writes, and posts accept, receive, close and refuse notes to a message window. That
 * window's handler calls the user's events on the main thread. TShared is held by both sides
 * through a shared_ptr and guarded by its Mutex. The main thread queues output and close requests
 * there and signals Wake, which the worker polls along with the sockets. InBacklog counts bytes
 * posted but not yet delivered: at MaxInputBacklog the worker stops polling that connection for
 * input, and delivery on the main thread wakes it again once the count drops below.
 */
#include "platform/tcp_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <netdb.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/message_window.h"
#include "platform/network_port.h"
#include "platform/thread.h"
#include "quelvan/platform/detail/sync.h"
#include "quelvan/platform/exceptions.h"

namespace quelvan::platform {

namespace {

// Four consecutive message ids, starting at WM_USER + 40.
enum : uint32_t { WM_TCPACCEPT = WM_USER + 40, WM_TCPRECEIVE, WM_TCPCLOSE, WM_TCPREFUSE };

// Read per call: a Modbus TCP frame is at most 260 bytes, so this takes many at once.
constexpr size_t kReadChunk = 16 * 1024;
// After the system refused an accept for lack of descriptors, the listeners rest this long
// instead of waking the thread again at once for the same pending connection.
constexpr int kAcceptPauseMs = 100;

// Turns an errno value into the close reason given to OnClose.
std::string ErrorText(int Error) { return std::strerror(Error); }

std::string PeerOf(const sockaddr_storage& Address, socklen_t Length) {
    TSocketAddress a;
    a.Address = Address;
    a.Length = Length;
    return DescribeAddress(a);
}

}  // namespace

struct TTcpServer::TShared {
    // One accepted socket, shared by the connection map, the worker's poll list and every posted
    // receive note.
    struct TConnection {
        TTcpConnectionId Id = 0;
        int Fd = -1;
        // Guarded by TShared::Mutex.
        std::vector<uint8_t> Out;
        // Offset of the first unsent byte in Out. Out is emptied only once everything has been
        // sent.
        size_t OutHead = 0;
        // Set by Close with AfterSending: the worker flushes Out and then ends the connection.
        bool CloseAfterSending = false;
        // Set by Close without AfterSending, or by Send when the output limit would be exceeded.
        // The next poll pass ends the connection and discards anything unsent.
        bool CloseNow = false;
        std::string RequestedReason;  // why the main thread closed it
        // The worker's own.
        std::string CloseReason;
        // Received, posted, and not yet delivered to the main thread.
        std::atomic<size_t> InBacklog{0};
    };
    // Holds the connection itself, so the main thread can return its backlog even after the worker
    // has dropped the connection from the map.
    struct TReceived : TMessagePayload {
        std::shared_ptr<TConnection> Connection;
        std::vector<uint8_t> Data;
    };
    struct TNote : TMessagePayload {
        TTcpConnectionId Id = 0;
        std::string Text;
    };

    TTcpServerLimits Limits;
    std::mutex Mutex;
    std::map<TTcpConnectionId, std::shared_ptr<TConnection>> Connections;
    // Listening sockets, added by Listen and closed by the worker or by the main thread when no
    // worker runs.
    std::vector<int> Listeners;
    bool StopListening = false;
    // Notified by the worker once it has closed the listeners after StopListening.
    std::condition_variable ListenersClosed;
    TEvent Wake{false, false};
    TWindowHandle Window = 0;
};

class TTcpServer::TWorker : public TThread {
public:
    explicit TWorker(std::shared_ptr<TShared> Shared) : s_(std::move(Shared)) {}
    // Terminate alone does not end a blocking poll, so Wake is signalled before joining. Execute
    // then closes every socket on its way out.
    ~TWorker() override {
        Terminate();
        s_->Wake.SetEvent();
        WaitFor();
    }

protected:
    void Execute() override;

private:
    using TConnection = TShared::TConnection;
    void Accept(int Listener);
    // False when the connection ended.
    bool Receive(const std::shared_ptr<TConnection>& C);
    bool Flush(TConnection& C);
    void Post(uint32_t Msg, TTcpConnectionId Id, std::string Text);
    void End(const std::shared_ptr<TConnection>& C, const std::string& Reason);
    void CloseListeners();

    std::shared_ptr<TShared> s_;
    TTcpConnectionId lastId_ = 0;
    // The default value, the clock's epoch, lies in the past, so listeners are polled from the
    // start.
    std::chrono::steady_clock::time_point acceptPausedUntil_{};  // the epoch: not paused
};

void TTcpServer::TWorker::Post(uint32_t Msg, TTcpConnectionId Id, std::string Text) {
    auto note = std::make_unique<TShared::TNote>();
    note->Id = Id;
    note->Text = std::move(Text);
    PostMessage(s_->Window, Msg, 0, std::move(note));
}

// The connection leaves the map under the lock before its socket closes, so later Send and Close
// calls for this id find nothing.
void TTcpServer::TWorker::End(const std::shared_ptr<TConnection>& C, const std::string& Reason) {
    {
        std::lock_guard<std::mutex> lock(s_->Mutex);
        s_->Connections.erase(C->Id);
    }
    ::close(C->Fd);
    Post(WM_TCPCLOSE, C->Id, Reason);
}

void TTcpServer::TWorker::CloseListeners() {
    std::lock_guard<std::mutex> lock(s_->Mutex);
    for (int fd : s_->Listeners) ::close(fd);
    s_->Listeners.clear();
}

// Accepts until accept4 fails. Running out of descriptors or memory pauses the listeners for 100
// ms; otherwise the same pending connection would end every poll at once.
void TTcpServer::TWorker::Accept(int Listener) {
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(Listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                acceptPausedUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAcceptPauseMs);
            return;  // EAGAIN: nothing more pending; anything else concerns that one peer only
        }
        const std::string peerText = PeerOf(peer, length);
        auto c = std::make_shared<TConnection>();
        {
            std::lock_guard<std::mutex> lock(s_->Mutex);
            // Over MaxConnections, the socket is closed at once and a refuse note with id 0 and
            // the peer's address is posted. Ids count up from 1 per worker.
            if (s_->Connections.size() >= s_->Limits.MaxConnections) {
                c = nullptr;
            } else {
                c->Id = ++lastId_;
                c->Fd = fd;
                s_->Connections[c->Id] = c;
            }
        }
        if (!c) {
            ::close(fd);
            Post(WM_TCPREFUSE, 0, peerText);
            continue;
        }
        const int one = 1;
        // Disables Nagle's algorithm, so small replies leave at once.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Post(WM_TCPACCEPT, c->Id, peerText);
    }
}

// One recv of up to 16 KB per readiness. EAGAIN and EINTR keep the connection. A 0 means the peer
// closed, and any other error becomes the close reason.
bool TTcpServer::TWorker::Receive(const std::shared_ptr<TConnection>& C) {
    auto payload = std::make_unique<TShared::TReceived>();
    payload->Data.resize(kReadChunk);
    const ssize_t n = ::recv(C->Fd, payload->Data.data(), payload->Data.size(), 0);
    if (n == 0) {
        C->CloseReason = "closed by the peer";
        return false;
    }
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
        C->CloseReason = ErrorText(errno);
        return false;
    }
    // Trimmed to what came: the input backlog counts bytes, and a peer sending one byte at a
    // time would otherwise park a whole read buffer per byte.
    payload->Data.resize(static_cast<size_t>(n));
    payload->Data.shrink_to_fit();
    // Counted before posting, so the worker's next pass sees the new backlog even if the main
    // thread has not yet run.
    C->InBacklog += static_cast<size_t>(n);
    payload->Connection = C;
    PostMessage(s_->Window, WM_TCPRECEIVE, 0, std::move(payload));
    return true;
}

// Holds Mutex across the sends, because the main thread appends to Out under the same lock. EAGAIN
// leaves the rest for the next POLLOUT.
bool TTcpServer::TWorker::Flush(TConnection& C) {
    std::lock_guard<std::mutex> lock(s_->Mutex);
    while (C.OutHead < C.Out.size()) {
        const ssize_t n = ::send(C.Fd, C.Out.data() + C.OutHead, C.Out.size() - C.OutHead, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            if (errno == EINTR) continue;
            C.CloseReason = ErrorText(errno);
            return false;
        }
        C.OutHead += static_cast<size_t>(n);
    }
    C.Out.clear();
    C.OutHead = 0;
    // Poll asks for POLLOUT whenever CloseAfterSending is set, so this point is reached even when
    // nothing was queued.
    if (C.CloseAfterSending) {
        C.CloseReason = "closed by the server";
        return false;
    }
    return true;
}

// The poll set is rebuilt each pass: Wake at index 0, then the listeners unless accepting is
// paused, then the connections in the order of polled. Both index loops below depend on this
// layout.
void TTcpServer::TWorker::Execute() {
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<TConnection>> polled;
    for (;;) {
        fds.clear();
        polled.clear();
        fds.push_back({s_->Wake.Fd(), POLLIN, 0});
        int timeout = -1;
        size_t listenerCount = 0;
        {
            std::lock_guard<std::mutex> lock(s_->Mutex);
            // The listeners are closed here rather than by StopListening, because this thread may
            // be polling them.
            if (s_->StopListening && !s_->Listeners.empty()) {
                for (int fd : s_->Listeners) ::close(fd);
                s_->Listeners.clear();
                s_->ListenersClosed.notify_all();
            }
            const auto now = std::chrono::steady_clock::now();
            if (now < acceptPausedUntil_) {
                // While paused, the listeners are left out and poll wakes when the pause ends,
                // rounded up: 37.2 ms left gives 38.
                timeout = static_cast<int>(
                    std::chrono::ceil<std::chrono::milliseconds>(acceptPausedUntil_ - now).count());
            } else {
                for (int fd : s_->Listeners) fds.push_back({fd, POLLIN, 0});
                listenerCount = s_->Listeners.size();
            }
            for (auto& [id, c] : s_->Connections) {
                short events = POLLRDHUP;
                // Without POLLIN, unread input stays in the kernel until delivery brings the
                // backlog below the limit, and TCP then slows the peer.
                if (c->InBacklog.load() < s_->Limits.MaxInputBacklog) events |= POLLIN;
                if (c->OutHead < c->Out.size() || c->CloseAfterSending) events |= POLLOUT;
                fds.push_back({c->Fd, events, 0});
                polled.push_back(c);
            }
        }
        // Checked both before and after poll, so a destructor's Terminate plus Wake ends the loop
        // without touching sockets again.
        if (Terminated()) break;
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (Terminated()) break;
        if (ready < 0) continue;  // EINTR
        if (fds[0].revents) s_->Wake.TryConsume();
        for (size_t i = 0; i < listenerCount; ++i)
            if (fds[1 + i].revents & POLLIN) Accept(fds[1 + i].fd);
        for (size_t i = 0; i < polled.size(); ++i) {
            const std::shared_ptr<TConnection>& c = polled[i];
            const short revents = fds[1 + listenerCount + i].revents;
            bool alive;
            {
                std::lock_guard<std::mutex> lock(s_->Mutex);
                // A close requested by the main thread is checked before any input or output, and
                // without a reason it is reported as closed by the server.
                alive = !c->CloseNow;
                if (!alive) c->CloseReason = c->RequestedReason.empty() ? "closed by the server" : c->RequestedReason;
            }
            // What the peer sent before it hung up is still read and delivered.
            if (alive && (revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR))) alive = Receive(c);
            if (alive && (revents & (POLLOUT | POLLERR))) alive = Flush(*c);
            // When POLLIN comes with a hang-up, Receive runs again on the next pass until recv
            // returns 0 or an error, so no data is lost by ending early.
            if (alive && (revents & (POLLHUP | POLLERR | POLLNVAL)) && !(revents & POLLIN)) {
                c->CloseReason = "connection lost";
                alive = false;
            }
            if (!alive) End(c, c->CloseReason);
        }
    }
    // Sockets closed on shutdown post no close notes.
    CloseListeners();
    std::lock_guard<std::mutex> lock(s_->Mutex);
    for (auto& [id, c] : s_->Connections) ::close(c->Fd);
    s_->Connections.clear();
}

// Main thread ---------------------------------------------------------------------------------

TTcpServer::TTcpServer(TTcpServerEvents Events, TTcpServerLimits Limits) : shared_(std::make_shared<TShared>()) {
    shared_->Limits = Limits;
    // Runs on the main thread for each note the worker posts. Notes whose payload has the wrong
    // type are ignored.
    window_ = std::make_unique<TMessageWindow>([this, E = std::move(Events)](TMessage& M) {
        if (M.Msg == WM_TCPRECEIVE) {
            auto* r = dynamic_cast<TShared::TReceived*>(M.Payload.get());
            if (!r) return;
            // Given back before the handler runs: the handler may close the connection.
            const size_t before = r->Connection->InBacklog.fetch_sub(r->Data.size());
            // The worker is woken only when the count crosses the limit. With a limit of 65536, a
            // backlog of 70000 and a 10000-byte payload, 70000 is at or above the limit and 60000
            // is below, so POLLIN is restored.
            if (before >= shared_->Limits.MaxInputBacklog && before - r->Data.size() < shared_->Limits.MaxInputBacklog)
                shared_->Wake.SetEvent();
            if (E.OnReceive) E.OnReceive(r->Connection->Id, r->Data.data(), r->Data.size());
            return;
        }
        auto* n = dynamic_cast<TShared::TNote*>(M.Payload.get());
        if (!n) return;
        if (M.Msg == WM_TCPACCEPT && E.OnAccept) E.OnAccept(n->Id, n->Text);
        if (M.Msg == WM_TCPCLOSE && E.OnClose) E.OnClose(n->Id, n->Text);
        if (M.Msg == WM_TCPREFUSE && E.OnRefuse) E.OnRefuse(n->Text);
    });
    // Published before Start can create the worker, which posts to this handle.
    shared_->Window = window_->Handle();
}

TTcpServer::~TTcpServer() {
    // Listeners are also closed here for a server that was never started.
    worker_.reset();  // joins the thread, which closes every socket
    std::lock_guard<std::mutex> lock(shared_->Mutex);
    for (int fd : shared_->Listeners) ::close(fd);
    shared_->Listeners.clear();
}

// Accepts only a numeric host and takes the first address it yields. SO_REUSEADDR lets a restarted
// server bind a port still held by closing connections.
void TTcpServer::Listen(const std::string& Address) {
    const std::string context = "Cannot listen on " + Address;
    const THostPort where = ParseHostPort(Address, context, true);
    // Numeric hosts only: a listener names one of this machine's own addresses.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    if (getaddrinfo(where.Host.c_str(), std::to_string(where.Port).c_str(), &hints, &found) != 0 || !found)
        RaiseOSError(EINVAL, context + ": the host is not a numeric address");
    TSocketAddress a;
    std::memcpy(&a.Address, found->ai_addr, found->ai_addrlen);
    a.Length = found->ai_addrlen;
    freeaddrinfo(found);
    const int fd = ::socket(a.Address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) RaiseOSError(errno, context);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // "[::]" and "0.0.0.0" may both be given: each takes its own family only.
    if (a.Address.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a.Address), a.Length) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        ::close(fd);
        RaiseOSError(error, context);
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    // Records the address actually bound, so port 0 shows the port the system chose.
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    addresses_.push_back(PeerOf(bound, length));
    std::lock_guard<std::mutex> lock(shared_->Mutex);
    shared_->Listeners.push_back(fd);
}

// A second call does nothing.
void TTcpServer::Start() {
    if (worker_) return;
    worker_ = std::make_unique<TWorker>(shared_);
    worker_->Start();
}

// Returns once the sockets are closed, so a connect that follows is refused. The worker may be
// polling them, so it is the one that closes them.
void TTcpServer::StopListening() {
    std::unique_lock<std::mutex> lock(shared_->Mutex);
    shared_->StopListening = true;
    // With no worker running, the listeners are closed directly. Otherwise this call blocks until
    // the worker has emptied the list, and returns at once when it is already empty.
    if (!worker_) {
        for (int fd : shared_->Listeners) ::close(fd);
        shared_->Listeners.clear();
        return;
    }
    shared_->Wake.SetEvent();
    shared_->ListenersClosed.wait(lock, [&] { return shared_->Listeners.empty(); });
}

// Data for an unknown or closing id is dropped. If the unsent bytes plus Count would exceed
// MaxOutputBacklog, nothing is queued and the connection is marked to close. For example, with a 1
// MB limit and 900 KB unsent, another 200 KB closes it.
void TTcpServer::Send(TTcpConnectionId Id, const uint8_t* Data, size_t Count) {
    {
        std::lock_guard<std::mutex> lock(shared_->Mutex);
        auto it = shared_->Connections.find(Id);
        if (it == shared_->Connections.end() || it->second->CloseNow) return;
        TShared::TConnection& c = *it->second;
        if (c.Out.size() - c.OutHead + Count > shared_->Limits.MaxOutputBacklog) {
            c.CloseNow = true;
            c.RequestedReason = "the peer does not read what it is sent";
        } else {
            c.Out.insert(c.Out.end(), Data, Data + Count);
        }
    }
    shared_->Wake.SetEvent();
}

// AfterSending lets queued output drain before the close. Otherwise the close happens on the
// worker's next pass and unsent data is dropped.
void TTcpServer::Close(TTcpConnectionId Id, bool AfterSending) {
    {
        std::lock_guard<std::mutex> lock(shared_->Mutex);
        auto it = shared_->Connections.find(Id);
        if (it == shared_->Connections.end()) return;
        if (AfterSending) it->second->CloseAfterSending = true;
        else it->second->CloseNow = true;
    }
    shared_->Wake.SetEvent();
}

size_t TTcpServer::ConnectionCount() const {
    // Counts the connections currently in the map, which the worker updates on each accept and
    // close.
    std::lock_guard<std::mutex> lock(shared_->Mutex);
    return shared_->Connections.size();
}

}  // namespace quelvan::platform
