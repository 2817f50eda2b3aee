/*
 * Wraps POSIX TCP socket calls: sockets open non-blocking, so connect, send and receive return at
 * once, and WaitForSocket polls the socket alongside up to seven events until a deadline. Errors
 * are plain errno values.
 */
#include "platform/detail/socket_api.h"

#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/detail/deadline.h"

namespace quelvan::platform::detail {

void StartSockets() {}
int LastSocketError() { return errno; }
// EINPROGRESS from connect and EINTR count as try-again cases too.
bool WouldBlock(int Error) { return Error == EAGAIN || Error == EWOULDBLOCK || Error == EINPROGRESS || Error == EINTR; }
int ConnectionResetError() { return ECONNRESET; }
int TimedOutError() { return ETIMEDOUT; }

TSocketHandle OpenStreamSocket(int Family) {
    return socket(Family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
}

void CloseSocket(TSocketHandle Socket) { ::close(Socket); }

int StartConnect(TSocketHandle Socket, const sockaddr* Address, int Length) {
    // Returns 0 or the errno, such as EINPROGRESS while the connection is still being made.
    return connect(Socket, Address, static_cast<socklen_t>(Length)) == 0 ? 0 : errno;
}

long ReceiveNow(TSocketHandle Socket, uint8_t* Dest, size_t Count) {
    for (;;) {
        // Returns the bytes read, 0 when the peer has closed, or -1 with errno set; only EINTR is
        // retried.
        const ssize_t n = recv(Socket, Dest, Count, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

long SendNow(TSocketHandle Socket, const uint8_t* Data, size_t Count) {
    for (;;) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE rather than a process-ending SIGPIPE.
        const ssize_t n = send(Socket, Data, Count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

int PendingSocketError(TSocketHandle Socket) {
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR gives and clears the pending error, such as the outcome of a non-blocking connect.
    getsockopt(Socket, SOL_SOCKET, SO_ERROR, &error, &length);
    return error;
}

namespace {
void SetOption(int Fd, int Level, int Name, int Value) { setsockopt(Fd, Level, Name, &Value, sizeof Value); }
}  // namespace

// Disables Nagle, drops a connection whose data stays unacknowledged past UserTimeoutMs, and sends
// keepalive probes; failures to set options are ignored.
void TuneLineSocket(TSocketHandle Socket, int UserTimeoutMs, int KeepIdleS, int KeepIntervalS, int KeepCount) {
    SetOption(Socket, IPPROTO_TCP, TCP_NODELAY, 1);
    SetOption(Socket, IPPROTO_TCP, TCP_USER_TIMEOUT, UserTimeoutMs);
    SetOption(Socket, SOL_SOCKET, SO_KEEPALIVE, 1);
    SetOption(Socket, IPPROTO_TCP, TCP_KEEPIDLE, KeepIdleS);
    SetOption(Socket, IPPROTO_TCP, TCP_KEEPINTVL, KeepIntervalS);
    SetOption(Socket, IPPROTO_TCP, TCP_KEEPCNT, KeepCount);
}

TSocketWait WaitForSocket(TSocketHandle Socket, bool Read, bool Write, TEvent* const* Events, size_t Count,
                          int64_t DeadlineNs) {
    constexpr short kEnded = POLLHUP | POLLERR | POLLNVAL;
    pollfd fds[8];
    TSocketWait result;
    // fds[0] holds the socket, which leaves seven slots for events.
    if (Count > 7) return result.Error = EINVAL, result;
    // A peer that only stopped sending (half close) may still take what is sent.
    const short readEnd = Write ? 0 : POLLRDHUP;
    fds[0] = {Socket, static_cast<short>(readEnd | (Read ? POLLIN : 0) | (Write ? POLLOUT : 0)), 0};
    for (size_t i = 0; i < Count; ++i) fds[i + 1] = {Events[i]->Fd(), POLLIN, 0};
    for (;;) {
        timespec rest{};
        const int r = ppoll(fds, Count + 1, PpollTimeout(DeadlineNs, rest), nullptr);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return result.Error = errno, result;
        // Events are checked before the socket, so a consumed event wins over a ready socket and
        // its index is returned.
        for (size_t i = 0; i < Count; ++i)
            if ((fds[i + 1].revents & POLLIN) && Events[i]->TryConsume()) return result.Event = static_cast<int>(i), result;
        // Ended covers hang-ups and errors and, when not writing, the peer's half close.
        result.Ended = (fds[0].revents & (kEnded | readEnd)) != 0;
        result.Ready = (fds[0].revents & ((Read ? POLLIN : 0) | (Write ? POLLOUT : 0))) != 0;
        // An expired deadline returns the result with neither Ended nor Ready set.
        if (result.Ended || result.Ready || r == 0 || NowNs() >= DeadlineNs) return result;
        // An event another waiter claimed first: wait on.
    }
}

}  // namespace quelvan::platform::detail
