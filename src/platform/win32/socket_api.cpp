/*
 * Wraps Windows Sockets for the line code. It starts Winsock once, opens non-blocking TCP sockets
 * that are not inherited, and offers thin connect, send and receive calls that return Winsock's
 * own results. It also tunes sockets and waits on them. A wait polls the socket alone with
 * WSAPoll, or, when caller events are given, waits on a per-thread event tied to the socket
 * together with those events. The wait ends when an event fires, the socket is ready or closed, or
 * the deadline passes. Error codes are Winsock's, so callers compare them through WouldBlock,
 * ConnectionResetError and TimedOutError.
 */
#include "platform/detail/socket_api.h"

#include <mstcpip.h>

#include <algorithm>
#include <mutex>

#include "platform/detail/deadline.h"
#include "platform/win32/wait_time.h"
#include "quelvan/platform/exceptions.h"

// Not in every SDK's headers; the option's number is Windows'.
#ifndef TCP_MAXRT
#define TCP_MAXRT 5
#endif

namespace quelvan::platform::detail {

void StartSockets() {
    static std::once_flag once;
    static int error = 0;
    std::call_once(once, [] {
        WSADATA data;
        error = WSAStartup(MAKEWORD(2, 2), &data);
    });
    // Startup runs once per process and its result is kept, so after a failed start every later
    // call raises the same error again.
    if (error != 0) RaiseOSError(error, "Cannot start Windows Sockets");
}

int LastSocketError() { return WSAGetLastError(); }
// Interrupted and in-progress results are reported as would-block too.
bool WouldBlock(int Error) { return Error == WSAEWOULDBLOCK || Error == WSAEINPROGRESS || Error == WSAEINTR; }
int ConnectionResetError() { return WSAECONNRESET; }
int TimedOutError() { return WSAETIMEDOUT; }

TSocketHandle OpenStreamSocket(int Family) {
    StartSockets();
    const SOCKET s = WSASocketW(Family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    // On failure the caller gets INVALID_SOCKET, and the reason stays in WSAGetLastError.
    if (s == INVALID_SOCKET) return s;
    u_long nonBlocking = 1;
    // Non-blocking, so connect returns at once, and StartConnect reports WSAEWOULDBLOCK while the
    // connection is still being made.
    ioctlsocket(s, FIONBIO, &nonBlocking);
    return s;
}

void CloseSocket(TSocketHandle Socket) { closesocket(Socket); }

int StartConnect(TSocketHandle Socket, const sockaddr* Address, int Length) {
    // Returns 0 on immediate success, otherwise the Winsock error code, such as WSAEWOULDBLOCK for
    // a connect still in progress.
    return connect(Socket, Address, Length) == 0 ? 0 : WSAGetLastError();
}

long ReceiveNow(TSocketHandle Socket, uint8_t* Dest, size_t Count) {
    // The count is capped at 2^30 to fit recv's int length. The result is recv's: bytes read, 0
    // when the peer closed, SOCKET_ERROR on failure.
    return recv(Socket, reinterpret_cast<char*>(Dest), static_cast<int>(std::min<size_t>(Count, 1 << 30)), 0);
}

long SendNow(TSocketHandle Socket, const uint8_t* Data, size_t Count) {
    return send(Socket, reinterpret_cast<const char*>(Data), static_cast<int>(std::min<size_t>(Count, 1 << 30)), 0);
}

// SO_ERROR reads and clears the socket's pending error; this is how the outcome of a non-blocking
// connect is learned.
int PendingSocketError(TSocketHandle Socket) {
    int error = 0;
    int length = sizeof error;
    getsockopt(Socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
    return error;
}

void TuneLineSocket(TSocketHandle Socket, int UserTimeoutMs, int KeepIdleS, int KeepIntervalS, int KeepCount) {
    const BOOL on = TRUE;
    setsockopt(Socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    // TCP_MAXRT: how long unacknowledged data is retransmitted, in seconds.
    const DWORD maxRetransmitS = static_cast<DWORD>((UserTimeoutMs + 999) / 1000);
    // The millisecond timeout is rounded up to whole seconds: 1500 gives 2 and 2000 gives 2.
    setsockopt(Socket, IPPROTO_TCP, TCP_MAXRT, reinterpret_cast<const char*>(&maxRetransmitS), sizeof maxRetransmitS);
    // Windows probes ten times; the interval is chosen so that the whole takes as long.
    tcp_keepalive keepAlive{};
    keepAlive.onoff = 1;
    keepAlive.keepalivetime = static_cast<ULONG>(KeepIdleS) * 1000;
    // Example: 3 probes 5 s apart take 15 s in all, so Windows' ten probes are set 1500 ms apart.
    keepAlive.keepaliveinterval = static_cast<ULONG>(KeepIntervalS * KeepCount * 1000 / 10);
    DWORD returned = 0;
    WSAIoctl(Socket, SIO_KEEPALIVE_VALS, &keepAlive, sizeof keepAlive, nullptr, 0, &returned, nullptr, nullptr);
}

namespace {
// One event object per thread for the socket waits, made on first use.
struct TThreadSocketEvent {
    WSAEVENT Event = WSACreateEvent();
    ~TThreadSocketEvent() { WSACloseEvent(Event); }
};
}  // namespace

namespace {
// Without events to watch: WSAPoll, whose readiness holds as long as the condition does (an
// event selection reports room to send only after a send was refused).
TSocketWait PollSocket(TSocketHandle Socket, bool Read, bool Write, int64_t DeadlineNs) {
    TSocketWait result;
    for (;;) {
        WSAPOLLFD p{};
        p.fd = Socket;
        p.events = static_cast<short>((Read ? POLLRDNORM : 0) | (Write ? POLLWRNORM : 0));
        const DWORD ms = MillisecondsUntil(DeadlineNs);
        // A deadline that maps to INFINITE becomes WSAPoll's -1, a wait without limit.
        const int r = WSAPoll(&p, 1, ms == INFINITE ? -1 : static_cast<int>(ms));
        if (r < 0) return result.Error = WSAGetLastError(), result;
        result.Ended = (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        result.Ready = (p.revents & (POLLRDNORM | POLLWRNORM)) != 0;
        // The loop repeats only when the poll returned with nothing to report before the deadline.
        // A timeout (r == 0) returns with neither Ready nor Ended set.
        if (result.Ended || result.Ready || r == 0 || NowNs() >= DeadlineNs) return result;
    }
}
}  // namespace

TSocketWait WaitForSocket(TSocketHandle Socket, bool Read, bool Write, TEvent* const* Events, size_t Count,
                          int64_t DeadlineNs) {
    if (Count == 0) return PollSocket(Socket, Read, Write, DeadlineNs);
    // Made once per thread and reused by each wait on that thread, so waits on different threads
    // never share an event object.
    thread_local TThreadSocketEvent socketEvent;
    TSocketWait result;
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    // Slot 0 holds the socket's event, so at most MAXIMUM_WAIT_OBJECTS - 1 caller events fit.
    if (Count + 1 > MAXIMUM_WAIT_OBJECTS || socketEvent.Event == WSA_INVALID_EVENT)
        return result.Error = WSA_INVALID_PARAMETER, result;
    handles[0] = socketEvent.Event;
    for (size_t i = 0; i < Count; ++i) handles[i + 1] = Events[i]->Handle();
    // Selecting records at once what already holds (data waiting, closed).
    const long interest = FD_CLOSE | (Read ? FD_READ : 0) | (Write ? FD_WRITE : 0);
    for (;;) {
        // Each round re-arms the event, and the selection is undone after the wait, so no
        // selection stays on the socket between calls.
        WSAResetEvent(socketEvent.Event);
        if (WSAEventSelect(Socket, socketEvent.Event, interest) != 0) return result.Error = WSAGetLastError(), result;
        const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(Count + 1), handles, FALSE, MillisecondsUntil(DeadlineNs));
        WSANETWORKEVENTS happened{};
        // Network events are read before the selection is undone, even when a caller event won;
        // reading them also resets the socket's event.
        const bool enumerated = WSAEnumNetworkEvents(Socket, socketEvent.Event, &happened) == 0;
        WSAEventSelect(Socket, nullptr, 0);
        if (r == WAIT_FAILED) return result.Error = static_cast<int>(GetLastError()), result;
        // A caller event reports its index in Events: WAIT_OBJECT_0 + 3 means Events[2]. The
        // socket's own slot falls through to the network events.
        if (r > WAIT_OBJECT_0 && r <= WAIT_OBJECT_0 + Count) return result.Event = static_cast<int>(r - WAIT_OBJECT_0 - 1), result;
        if (enumerated) {
            result.Ended = (happened.lNetworkEvents & FD_CLOSE) != 0;
            result.Ready = (happened.lNetworkEvents & (FD_READ | FD_WRITE)) != 0;
        }
        // Otherwise the socket's event fired with nothing to report, and the wait starts over
        // against the same deadline.
        if (result.Ended || result.Ready || r == WAIT_TIMEOUT) return result;
    }
}

}  // namespace quelvan::platform::detail
