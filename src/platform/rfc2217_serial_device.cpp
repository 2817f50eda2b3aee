/*
 * Drives a serial device server over Telnet with the COM port control option, on top of the plain
 * socket line. Connected resets the decoder, the negotiation and the stored answers, sends the
 * opening negotiation and reads until the option is accepted or refused. Decode runs on every
 * incoming chunk: it answers option negotiations at once and files each COM port reply in answers_
 * by command. Configure, SetModemLines and Purge build COM port commands and send them through
 * SendRaw, and Request waits for the matching answers. stateLock_ guards negotiation_ and
 * answers_, because replies may be taken either by the I/O thread or by the thread that is waiting
 * for them.
 */
#include "platform/rfc2217_serial_device.h"

#include "platform/detail/socket_api.h"
#include "platform/detail/system_error.h"

#include <string>

#include "platform/detail/deadline.h"
#include "quelvan/platform/exceptions.h"

namespace quelvan::platform {

using namespace telnet;

namespace {

// How long one wait for the server's answers lasts at most: the I/O thread may take them, so
// a caller looks again this often.
constexpr int64_t kAnswerStepNs = 20000000;

// Used as the value a one-byte setting must be answered with.
std::vector<uint8_t> Byte(uint8_t Value) { return {Value}; }

// Four bytes, most significant first: 19200 (0x4B00) becomes {0x00, 0x00, 0x4B, 0x00}, both in the
// command and in the expected answer.
std::vector<uint8_t> Rate(uint32_t Baud) {
    return {static_cast<uint8_t>(Baud >> 24), static_cast<uint8_t>(Baud >> 16), static_cast<uint8_t>(Baud >> 8),
            static_cast<uint8_t>(Baud)};
}

// Maps the line's parity mode onto the option's parity values.
uint8_t ParityValue(TParityMode Parity) {
    switch (Parity) {
    case TParityMode::Odd: return cpParityOdd;
    case TParityMode::Even: return cpParityEven;
    // None, and any value not listed above, falls through to cpParityNone.
    case TParityMode::None: break;
    }
    return cpParityNone;
}

}  // namespace

// The reset happens under stateLock_ so that a reopened device starts a fresh negotiation with no
// answers left over from the last connection.
void TRfc2217SerialDevice::Connected(int64_t DeadlineNs) {
    std::vector<uint8_t> start;
    {
        std::lock_guard<std::mutex> g(stateLock_);
        decoder_.Reset();
        negotiation_ = TTelnetNegotiation{};
        answers_.clear();
        start = negotiation_.Start();
    }
    if (!SendRaw(start, DeadlineNs)) RaiseOSError(LastError(), "Cannot open serial port " + DevicePath());
    // Each pass rereads the option state. It changes only when ReceiveSome feeds incoming bytes
    // through Decode, which updates negotiation_.
    for (;;) {
        TTelnetNegotiation::TComPort state;
        {
            std::lock_guard<std::mutex> g(stateLock_);
            state = negotiation_.ComPort();
        }
        if (state == TTelnetNegotiation::TComPort::Accepted) return;
        if (state == TTelnetNegotiation::TComPort::Refused)
            RaiseOSError(detail::SystemErrorCode(detail::TSystemErrorKind::NotSupported),
                         "Cannot open serial port " + DevicePath() + ": the server refuses COM port control (RFC 2217)");
        // ReceiveSome sets the timed-out error when the deadline passes with nothing read, and
        // only then does the message explain that the server never answered.
        if (!ReceiveSome(DeadlineNs)) {
            const int error = LastError();
            RaiseOSError(error, "Cannot open serial port " + DevicePath() +
                                    (error == detail::TimedOutError() ? ": no answer to COM port control (RFC 2217)" : ""));
        }
    }
}

// Called by the base class with its receive lock held, so events_ and decoder_ are used by one
// thread at a time. events_ is cleared on each call, so it holds only this chunk's events.
void TRfc2217SerialDevice::Decode(const uint8_t* In, size_t Count, std::vector<uint8_t>& Data) {
    events_.clear();
    decoder_.Feed(In, Count, Data, events_);
    for (const TTelnetEvent& e : events_) {
        if (e.Kind == TTelnetEvent::TKind::Negotiation) {
            std::vector<uint8_t> answer;
            {
                std::lock_guard<std::mutex> g(stateLock_);
                answer = negotiation_.Answer(e);
            }
            // Answered at once: a server may hold the data until the options are settled.
            if (!answer.empty()) SendRaw(answer, detail::NowNs() + int64_t{1000000000});
        } else if (e.Kind == TTelnetEvent::TKind::Subnegotiation) {
            // Replies that do not parse are skipped. A later reply to the same command replaces
            // the earlier one.
            const std::optional<TComPortReply> reply = ParseComPortReply(e);
            if (!reply) continue;
            std::lock_guard<std::mutex> g(stateLock_);
            answers_[reply->Command] = reply->Value;
        }
        // Other commands (NOP, GA) carry nothing for the line.
    }
}

void TRfc2217SerialDevice::Encode(const uint8_t* Data, size_t Count, std::vector<uint8_t>& Out) {
    EscapeData(Data, Count, Out);
}

// Every request gets one deadline, the open time-out from now. Old answers to these commands are
// erased first, so a reply left over from an earlier call cannot pass for this one. All the
// commands then go out in a single SendRaw.
void TRfc2217SerialDevice::Request(const std::vector<TRequest>& Requests, const std::string& Context) {
    const int64_t deadline = detail::DeadlineAfterUs(MillisecondsToMicroseconds(OpenTimeoutMs()));
    {
        std::lock_guard<std::mutex> g(stateLock_);
        for (const TRequest& r : Requests) answers_.erase(r.Command);
    }
    std::vector<uint8_t> bytes;
    for (const TRequest& r : Requests) bytes.insert(bytes.end(), r.Bytes.begin(), r.Bytes.end());
    if (!SendRaw(bytes, deadline)) RaiseOSError(LastError(), Context);
    for (;;) {
        {
            std::lock_guard<std::mutex> g(stateLock_);
            bool all = true;
            for (const TRequest& r : Requests) {
                const auto answer = answers_.find(r.Command);
                if (answer == answers_.end()) {
                    all = false;
                    continue;
                }
                // With Expected empty any answer is accepted. A mismatch raises at once, naming
                // the refused setting, even while other answers are still outstanding.
                if (r.Expected && answer->second != *r.Expected)
                    RaiseOSError(detail::SystemErrorCode(detail::TSystemErrorKind::InvalidArgument), Context + ": the server does not take " + r.What);
            }
            if (all) return;
        }
        // The deadline is checked only after a full pass over the requests, so answers that
        // arrived just in time still count.
        const int64_t now = detail::NowNs();
        if (now >= deadline) RaiseOSError(detail::TimedOutError(), Context + ": no answer from the server");
        // Either this thread takes the answers or the I/O thread does: look again soon.
        if (!ReceiveSome(std::min(deadline, now + kAnswerStepNs)) && LastError() != detail::TimedOutError())
            RaiseOSError(LastError(), Context);
    }
}

// Stop bits other than 2 are sent as one stop bit. Any flow mode other than RtsCts is sent as no
// flow control; DtrDsr then takes effect only by forcing DTR on below.
void TRfc2217SerialDevice::Configure(const TLineSettings& S) {
    if (!IsOpen()) RaiseOSError(detail::SystemErrorCode(detail::TSystemErrorKind::NotOpen), "Cannot configure serial port " + DevicePath());
    const uint8_t parity = ParityValue(S.Parity);
    const uint8_t stop = S.StopBits == 2 ? cpStopTwo : cpStopOne;
    const uint8_t flow = S.Flow == TFlowMode::RtsCts ? cpFlowHardware : cpFlowNone;
    std::vector<TRequest> requests = {
        {SetBaudRate(S.BaudRate), cpSetBaudRate, Rate(S.BaudRate), std::to_string(S.BaudRate) + " baud"},
        {SetDataSize(S.DataBits), cpSetDataSize, Byte(S.DataBits), std::to_string(S.DataBits) + " data bits"},
        {SetParity(parity), cpSetParity, Byte(parity), "the parity"},
        {SetStopSize(stop), cpSetStopSize, Byte(stop), std::to_string(S.StopBits) + " stop bits"},
        {SetControl(flow), cpSetControl, Byte(flow), "the flow control"},
    };
    // The five settings are sent in one batch and their answers are awaited together.
    Request(requests, "Cannot configure serial port " + DevicePath());
    // The lines after the flow control, which may own RTS. Not every server answers for
    // them (ser2net does not when its port has no modem lines, as a pseudo-terminal has
    // none), so they are only sent, as a local port sets what it can.
    if (!S.KeepModemLines &&
        !SetModemLines(S.Flow == TFlowMode::DtrDsr || S.DtrOn, S.Flow == TFlowMode::RtsCts || S.RtsOn))
        RaiseOSError(LastError(), "Cannot configure serial port " + DevicePath());
}

// Two control commands, DTR first and then RTS, are joined and sent in one write, and no answer is
// awaited.
bool TRfc2217SerialDevice::SetModemLines(bool Dtr, bool Rts) {
    if (!IsOpen()) return Fail(detail::SystemErrorCode(detail::TSystemErrorKind::NotOpen));
    std::vector<uint8_t> bytes = SetControl(Dtr ? cpDtrOn : cpDtrOff);
    const std::vector<uint8_t> rts = SetControl(Rts ? cpRtsOn : cpRtsOff);
    bytes.insert(bytes.end(), rts.begin(), rts.end());
    return SendRaw(bytes, detail::DeadlineAfterUs(MillisecondsToMicroseconds(OpenTimeoutMs())));
}

// The base class first discards the input already decoded. When neither side is chosen, nothing
// goes to the server.
bool TRfc2217SerialDevice::Purge(bool Input, bool Output) {
    if (!TSocketSerialDevice::Purge(Input, Output)) return false;
    if (!Input && !Output) return true;
    // The server's buffers too; its answer is not waited for (a purge must not stall the line).
    const uint8_t which = Input && Output ? cpPurgeBoth : Input ? cpPurgeReceive : cpPurgeTransmit;
    return SendRaw(PurgeData(which), detail::DeadlineAfterUs(MillisecondsToMicroseconds(OpenTimeoutMs())));
}

}  // namespace quelvan::platform
