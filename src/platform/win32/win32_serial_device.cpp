#include "platform/win32/win32_serial_device.h"

#include <algorithm>

#include "platform/win32/windows_api.h"
#include "platform/detail/deadline.h"
#include "platform/detail/line_bits.h"
#include "platform/win32/wait_time.h"
#include "quelvan/platform/exceptions.h"

namespace quelvan::platform {

using detail::CharBits;
using detail::DeadlineAfterUs;
using detail::MillisecondsUntil;
using detail::NowNs;
using detail::DescribeSettings;
using detail::WireNs;

// One overlapped operation with its own manual-reset event.
struct TWin32SerialDevice::TOverlapped {
    OVERLAPPED Ov{};
    TOverlapped() {
        Ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!Ov.hEvent) RaiseLastOSError("Cannot create event");
    }
    ~TOverlapped() { CloseHandle(Ov.hEvent); }
    void Reset() {
        HANDLE event = Ov.hEvent;
        Ov = OVERLAPPED{};
        Ov.hEvent = event;
        ResetEvent(event);
    }
};

namespace {

// Driver input and output queue sizes asked for at open (the driver may choose others).
constexpr DWORD kQueueSize = 4096;
// How long Close waits for unsent output before discarding it.
constexpr DWORD kCloseDrainMs = 1000;



// The driver has no such operation (a virtual port, a pseudo-terminal under wine).
bool Unsupported(DWORD Error) {
    return Error == ERROR_NOT_SUPPORTED || Error == ERROR_INVALID_FUNCTION || Error == ERROR_INVALID_PARAMETER ||
           Error == ERROR_CALL_NOT_IMPLEMENTED;
}


}  // namespace

TWin32SerialDevice::TWin32SerialDevice()
    : read_(std::make_unique<TOverlapped>()),
      write_(std::make_unique<TOverlapped>()),
      comm_(std::make_unique<TOverlapped>()) {}

TWin32SerialDevice::~TWin32SerialDevice() { Close(); }

bool TWin32SerialDevice::Fail(int Error) {
    lastError_.store(Error);
    return false;
}

void TWin32SerialDevice::Open(const std::string& PortName) {
    Close();
    const std::string path = MapPortName(PortName);
    if (path.empty()) RaiseOSError(ERROR_FILE_NOT_FOUND, "Cannot open serial port: no port name given");
    // No sharing: a port is open in one place at a time.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            RaiseOSError(static_cast<int>(error), "Cannot open serial port " + path + ": it is already open elsewhere");
        RaiseOSError(static_cast<int>(error), "Cannot open serial port " + path);
    }
    auto failOpen = [&](const std::string& What) {
        const DWORD error = GetLastError();
        CloseHandle(h);
        RaiseOSError(static_cast<int>(error), What);
    };
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // Only a communications device has a device control block: refuse files and pipes.
    if (!GetCommState(h, &dcb)) failOpen("Cannot open serial port " + path + ": not a serial port");
    (void)SetupComm(h, kQueueSize, kQueueSize);  // a hint the driver may ignore
    // Reads return at once with what the driver holds; waits are WaitCommEvent's.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    if (!SetCommTimeouts(h, &timeouts)) failOpen("Cannot set the time-outs of serial port " + path);
    if (!SetCommMask(h, EV_RXCHAR | EV_ERR | EV_BREAK)) failOpen("Cannot set the events of serial port " + path);
    (void)PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    DWORD errors = 0;
    (void)ClearCommError(h, &errors, nullptr);  // errors from before us are not ours

    handle_ = h;
    path_ = path;
    lastError_.store(0);
    commPending_ = false;
    hungUp_ = false;
    errors_ = {};
    txEndNs_ = 0;
    std::lock_guard<std::mutex> g(configLock_);
    settings_ = TLineSettings{};
    toggleByHand_ = false;
}

void TWin32SerialDevice::Close() {
    if (!handle_) return;
    HANDLE h = handle_;
    // Unsent output gets a second to leave, then is discarded, so a line that flow control
    // stopped cannot hold the close.
    const DWORD start = ::GetTickCount();
    for (;;) {
        COMSTAT stat{};
        DWORD errors = 0;
        if (!ClearCommError(h, &errors, &stat) || stat.cbOutQue == 0 || ::GetTickCount() - start >= kCloseDrainMs) break;
        ::Sleep(10);
    }
    (void)PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    if (commPending_) {
        // Changing the mask ends a pending WaitCommEvent; its OVERLAPPED must outlive it.
        (void)SetCommMask(h, 0);
        DWORD n = 0;
        (void)GetOverlappedResult(h, &comm_->Ov, &n, TRUE);
        commPending_ = false;
    }
    CloseHandle(h);
    handle_ = nullptr;
}

void TWin32SerialDevice::Configure(const TLineSettings& Settings) {
    const std::string what = "Cannot configure serial port " + (path_.empty() ? std::string("(none)") : path_) +
                             " (" + DescribeSettings(Settings) + ")";
    if (!handle_) RaiseOSError(ERROR_INVALID_HANDLE, what + ": the port is not open");
    if (Settings.BaudRate == 0) RaiseOSError(ERROR_INVALID_PARAMETER, what + ": the baud rate must not be 0");
    if (Settings.DataBits < 5 || Settings.DataBits > 8)
        RaiseOSError(ERROR_INVALID_PARAMETER, what + ": data bits must be 5..8");
    if (Settings.StopBits < 1 || Settings.StopBits > 2)
        RaiseOSError(ERROR_INVALID_PARAMETER, what + ": stop bits must be 1 or 2");

    std::lock_guard<std::mutex> g(configLock_);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle_, &dcb)) RaiseLastOSError(what);
    dcb.BaudRate = Settings.BaudRate;  // any rate: the driver takes or refuses it
    dcb.ByteSize = Settings.DataBits;
    dcb.Parity = Settings.Parity == TParityMode::None  ? NOPARITY
                 : Settings.Parity == TParityMode::Odd ? ODDPARITY
                                                       : EVENPARITY;
    dcb.StopBits = Settings.StopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = Settings.Parity != TParityMode::None && Settings.ParityCheck;
    dcb.fOutxCtsFlow = Settings.Flow == TFlowMode::RtsCts;
    dcb.fOutxDsrFlow = Settings.Flow == TFlowMode::DtrDsr;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;  // errors are collected, not allowed to stop the I/O
    if (!Settings.KeepModemLines) {
        dcb.fDtrControl = Settings.Flow == TFlowMode::DtrDsr ? DTR_CONTROL_HANDSHAKE
                          : Settings.DtrOn                   ? DTR_CONTROL_ENABLE
                                                             : DTR_CONTROL_DISABLE;
        dcb.fRtsControl = Settings.Flow == TFlowMode::RtsToggle ? RTS_CONTROL_TOGGLE
                          : Settings.Flow == TFlowMode::RtsCts  ? RTS_CONTROL_HANDSHAKE
                          : Settings.RtsOn                      ? RTS_CONTROL_ENABLE
                                                                : RTS_CONTROL_DISABLE;
    }
    bool byHand = false;
    if (!SetCommState(handle_, &dcb)) {
        DWORD error = GetLastError();
        // A driver without RTS toggle: RTS is then raised and lowered around each write.
        if (dcb.fRtsControl == RTS_CONTROL_TOGGLE && Unsupported(error)) {
            dcb.fRtsControl = RTS_CONTROL_DISABLE;
            byHand = true;
            if (SetCommState(handle_, &dcb)) error = 0;
            else error = GetLastError();
        }
        // Wine on a pseudo-terminal refuses to set a parity over the same parity already set,
        // and takes it from no parity: pass through that once before giving up.
        if (error) {
            DCB plain = dcb;
            plain.Parity = NOPARITY;
            plain.fParity = FALSE;
            if (error != ERROR_INVALID_PARAMETER || dcb.Parity == NOPARITY || !SetCommState(handle_, &plain) ||
                !SetCommState(handle_, &dcb))
                RaiseOSError(static_cast<int>(error), what);
        }
    }
    settings_ = Settings;
    toggleByHand_ = byHand;
}

bool TWin32SerialDevice::Escape(uint32_t Function) {
    if (EscapeCommFunction(handle_, Function)) return true;
    const DWORD error = GetLastError();
    return Unsupported(error) ? true : Fail(static_cast<int>(error));
}

bool TWin32SerialDevice::SetModemLines(bool Dtr, bool Rts) {
    if (!handle_) return Fail(ERROR_INVALID_HANDLE);
    return Escape(Dtr ? SETDTR : CLRDTR) && Escape(Rts ? SETRTS : CLRRTS);
}

bool TWin32SerialDevice::PollStatus(uint32_t& InQueue, uint32_t* OutQueue) {
    if (!handle_) return Fail(ERROR_INVALID_HANDLE);
    if (hungUp_) return Fail(ERROR_DEVICE_NOT_CONNECTED);
    DWORD flags = 0;
    COMSTAT stat{};
    if (!ClearCommError(handle_, &flags, &stat)) {
        hungUp_ = true;
        return Fail(static_cast<int>(GetLastError()));
    }
    if (flags & CE_FRAME) ++errors_.Framing;
    if (flags & (CE_OVERRUN | CE_RXOVER)) ++errors_.Overrun;
    if (flags & CE_RXPARITY) ++errors_.Parity;
    if (flags & CE_BREAK) ++errors_.Break;
    InQueue = stat.cbInQue;
    if (OutQueue) *OutQueue = stat.cbOutQue;
    return true;
}

bool TWin32SerialDevice::ArmCommWait() {
    if (commPending_) return true;
    comm_->Reset();
    commMask_ = 0;
    if (WaitCommEvent(handle_, &commMask_, &comm_->Ov)) {
        SetEvent(comm_->Ov.hEvent);  // finished at once; collected like a pending one
        commPending_ = true;
        return true;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
        commPending_ = true;
        return true;
    }
    hungUp_ = true;
    return Fail(static_cast<int>(error));
}

bool TWin32SerialDevice::CollectCommWait() {
    DWORD n = 0;
    commPending_ = false;
    if (GetOverlappedResult(handle_, &comm_->Ov, &n, FALSE)) return true;
    const DWORD error = GetLastError();
    // The mask changed under a pending wait (Purge does not, Close does): not a failure.
    if (error == ERROR_OPERATION_ABORTED && handle_) return true;
    hungUp_ = true;
    return Fail(static_cast<int>(error));
}

TWaitResult TWin32SerialDevice::WaitForData(uint32_t Timeout, TEvent* Stop) {
    return WaitForDataUs(MillisecondsToMicroseconds(Timeout), Stop);
}

TWaitResult TWin32SerialDevice::WaitForDataUs(uint64_t TimeoutUs, TEvent* Stop) {
    const int64_t deadline = DeadlineAfterUs(TimeoutUs);
    for (;;) {
        uint32_t waiting = 0;
        if (!PollStatus(waiting)) return TWaitResult::Failed;
        if (waiting > 0) return TWaitResult::Data;
        if (!ArmCommWait()) return TWaitResult::Failed;
        // Data that came before the wait was armed may have raised no event.
        if (!PollStatus(waiting)) return TWaitResult::Failed;
        if (waiting > 0) return TWaitResult::Data;
        HANDLE handles[2] = {comm_->Ov.hEvent, Stop ? Stop->Handle() : nullptr};
        const DWORD r = WaitForMultipleObjects(Stop ? 2 : 1, handles, FALSE, MillisecondsUntil(deadline));
        if (r == WAIT_OBJECT_0 + 1) return TWaitResult::Stopped;
        if (r == WAIT_TIMEOUT) return TWaitResult::Timeout;
        if (r != WAIT_OBJECT_0) return hungUp_ = true, Fail(static_cast<int>(GetLastError())), TWaitResult::Failed;
        if (!CollectCommWait()) return TWaitResult::Failed;
        // An event without data (an error, a break) loops: the status records it.
    }
}

TWaitResult TWin32SerialDevice::WaitForHangUp(TEvent& Wake) {
    for (;;) {
        uint32_t waiting = 0;
        if (!PollStatus(waiting) || !ArmCommWait()) return TWaitResult::Failed;
        HANDLE handles[2] = {comm_->Ov.hEvent, Wake.Handle()};
        const DWORD r = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (r == WAIT_OBJECT_0 + 1) return TWaitResult::Stopped;
        if (r != WAIT_OBJECT_0) return hungUp_ = true, Fail(static_cast<int>(GetLastError())), TWaitResult::Failed;
        // Received data does not end this wait; the next event comes with the next byte.
        if (!CollectCommWait()) return TWaitResult::Failed;
    }
}

uint64_t TWin32SerialDevice::TickCountUs() const { return static_cast<uint64_t>(NowNs() / 1000); }

int TWin32SerialDevice::BytesWaiting() {
    uint32_t waiting = 0;
    return PollStatus(waiting) ? static_cast<int>(waiting) : -1;
}

int TWin32SerialDevice::Read(uint8_t* Dest, size_t Count) {
    if (!handle_) return Fail(ERROR_INVALID_HANDLE), -1;
    if (Count == 0) return 0;
    read_->Reset();
    DWORD n = 0;
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(Count, 1u << 30));
    if (!ReadFile(handle_, Dest, ask, &n, &read_->Ov)) {
        const DWORD error = GetLastError();
        // With the port's time-outs the read finishes at once even when it is pending.
        if (error != ERROR_IO_PENDING || !GetOverlappedResult(handle_, &read_->Ov, &n, TRUE)) {
            hungUp_ = true;
            return Fail(static_cast<int>(error == ERROR_IO_PENDING ? GetLastError() : error)), -1;
        }
    }
    return static_cast<int>(n);
}

TWriteResult TWin32SerialDevice::Write(const uint8_t* Data, size_t Count, uint32_t Timeout) {
    if (!handle_) return Fail(ERROR_INVALID_HANDLE), TWriteResult::Failed;
    if (Count == 0) return TWriteResult::Complete;
    uint32_t baud, bits;
    bool byHand;
    {
        std::lock_guard<std::mutex> g(configLock_);
        baud = settings_.BaudRate;
        bits = CharBits(settings_);
        byHand = toggleByHand_;
    }
    const int64_t start = NowNs();
    if (byHand && !Escape(SETRTS)) return TWriteResult::Failed;
    TWriteResult result = WriteQueued(Data, Count, Timeout);
    // By hand, RTS stays on until the last stop bit has left: the time-out covers that too.
    if (result == TWriteResult::Complete && byHand)
        result = WaitUntilSent(start + WireNs(static_cast<int64_t>(Count), baud, bits),
                               Timeout == INFINITE_WAIT ? detail::kNoDeadline : start + int64_t{Timeout} * 1000000);
    if (byHand && !Escape(CLRRTS)) result = TWriteResult::Failed;
    txEndNs_ = result == TWriteResult::Complete
                   ? std::max(txEndNs_, start) + WireNs(static_cast<int64_t>(Count), baud, bits)
                   : NowNs();
    return result;
}

// The driver's queue drains as the line takes the bytes; what it does not say is when the
// UART's own buffer is empty, so the wire time of the whole write is waited for as well. The
// queue is asked every millisecond: the comm event for an empty queue would take the place of
// the pending wait for received data.
TWriteResult TWin32SerialDevice::WaitUntilSent(int64_t SentNs, int64_t DeadlineNs) {
    for (;;) {
        uint32_t in = 0, out = 0;
        if (!PollStatus(in, &out)) return TWriteResult::Failed;
        const int64_t now = NowNs();
        if (out == 0 && now >= SentNs) return TWriteResult::Complete;
        if (now >= DeadlineNs) {
            (void)PurgeComm(handle_, PURGE_TXABORT | PURGE_TXCLEAR);
            return TWriteResult::TimedOut;
        }
        const int64_t step = out == 0 ? SentNs - now : 1000000;
        ::Sleep(static_cast<DWORD>(std::clamp<int64_t>((step + 999999) / 1000000, 1, 1000)));
    }
}

TWriteResult TWin32SerialDevice::WriteQueued(const uint8_t* Data, size_t Count, uint32_t Timeout) {
    write_->Reset();
    DWORD n = 0;
    TWriteResult result = TWriteResult::Complete;
    if (!WriteFile(handle_, Data, static_cast<DWORD>(Count), &n, &write_->Ov)) {
        DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            const DWORD r = WaitForSingleObject(write_->Ov.hEvent, Timeout == INFINITE_WAIT ? INFINITE : Timeout);
            if (r == WAIT_TIMEOUT) {
                // Abort what has not gone out, so that a late tail cannot run into the next frame.
                (void)PurgeComm(handle_, PURGE_TXABORT | PURGE_TXCLEAR);
                result = TWriteResult::TimedOut;
            }
            if (!GetOverlappedResult(handle_, &write_->Ov, &n, TRUE) && result == TWriteResult::Complete) {
                error = GetLastError();
                result = TWriteResult::Failed;
            }
        } else {
            result = TWriteResult::Failed;
        }
        if (result == TWriteResult::Failed) return hungUp_ = true, Fail(static_cast<int>(error)), result;
    }
    if (result == TWriteResult::Complete && n < Count) result = TWriteResult::TimedOut;
    return result;
}

uint64_t TWin32SerialDevice::TransmitRemainingUs() {
    if (!handle_) return 0;
    uint32_t baud, bits;
    {
        std::lock_guard<std::mutex> g(configLock_);
        baud = settings_.BaudRate;
        bits = CharBits(settings_);
    }
    int64_t ns = txEndNs_ - NowNs();
    uint32_t in = 0, out = 0;
    if (PollStatus(in, &out) && out > 0) ns = std::max(ns, WireNs(out, baud, bits));
    return ns > 0 ? static_cast<uint64_t>(ns + 999) / 1000 : 0;
}

bool TWin32SerialDevice::Purge(bool Input, bool Output) {
    if (!handle_) return Fail(ERROR_INVALID_HANDLE);
    DWORD flags = 0;
    if (Input) flags |= PURGE_RXABORT | PURGE_RXCLEAR;
    if (Output) flags |= PURGE_TXABORT | PURGE_TXCLEAR;
    if (flags && !PurgeComm(handle_, flags)) return Fail(static_cast<int>(GetLastError()));
    if (Output) txEndNs_ = NowNs();
    return true;
}

TLineErrors TWin32SerialDevice::TakeLineErrors() {
    uint32_t waiting = 0;
    (void)PollStatus(waiting);
    const TLineErrors taken = errors_;
    errors_ = {};
    return taken;
}

}  // namespace quelvan::platform
