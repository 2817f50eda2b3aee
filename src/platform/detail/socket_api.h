#pragma once
// The operating system's sockets behind one small surface, for the network lines: BSD sockets
// on POSIX, Winsock on Windows. Errors are the system's codes (errno, WSAGetLastError).

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstddef>
#include <cstdint>

#include "quelvan/platform/detail/sync.h"

namespace quelvan::platform::detail {

#ifdef _WIN32
using TSocketHandle = SOCKET;
inline const TSocketHandle kNoSocket = INVALID_SOCKET;
#else
using TSocketHandle = int;
inline const TSocketHandle kNoSocket = -1;
#endif

// Starts the socket library once per process (Winsock); raises EOSError when it cannot.
void StartSockets();
int LastSocketError();
// The operation would have to wait (nothing to read, no room to send, connecting).
bool WouldBlock(int Error);
int ConnectionResetError();
int TimedOutError();

// A non-blocking stream socket that no child process inherits; kNoSocket on failure (see
// LastSocketError).
TSocketHandle OpenStreamSocket(int Family);
void CloseSocket(TSocketHandle Socket);
// Starts connecting; 0 when connected at once, else the error (WouldBlock: in progress).
int StartConnect(TSocketHandle Socket, const sockaddr* Address, int Length);
// Bytes received (> 0), 0 when the peer closed, -1 on a failure or when nothing is waiting.
long ReceiveNow(TSocketHandle Socket, uint8_t* Dest, size_t Count);
// Bytes sent (>= 0), -1 on a failure or when there is no room; never raises SIGPIPE.
long SendNow(TSocketHandle Socket, const uint8_t* Data, size_t Count);
// The error a connection has run into (SO_ERROR), 0 if none.
int PendingSocketError(TSocketHandle Socket);
// For a serial line's frames: no delay for small segments, and a peer that stops acknowledging
// or answering keep-alive probes is given up after UserTimeoutMs and KeepIdleS + KeepIntervalS
// x KeepCount. Options the system lacks are left out.
void TuneLineSocket(TSocketHandle Socket, int UserTimeoutMs, int KeepIdleS, int KeepIntervalS, int KeepCount);

struct TSocketWait {
    bool Ready = false;  // readable or writable, as asked
    bool Ended = false;  // the connection ended or failed
    int Event = -1;      // the index of the event that was signalled (and claimed)
    int Error = 0;       // the wait itself failed
};

// Waits until Socket is readable (Read) or writable (Write), the connection ends (always
// watched), one of Events is signalled, or DeadlineNs (steady clock, INT64_MAX: none) passes:
// then nothing is set.
TSocketWait WaitForSocket(TSocketHandle Socket, bool Read, bool Write, TEvent* const* Events, size_t Count,
                          int64_t DeadlineNs);

}  // namespace quelvan::platform::detail
