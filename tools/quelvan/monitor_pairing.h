#pragma once
// Judges the frames heard on a line: which are requests and which replies, which reply
// answers which request, and the verdict on each. A serial line has one client, so at most
// one request waits for its reply: a reply that fits it answers it; a new request, or its
// time-out, ends it unanswered.
//
// The direction is a guess. A frame that fits the waiting request is its reply; otherwise an
// exception reply is a reply, a frame of the waiting request's command shaped as its reply is
// an unmatched reply, and anything shaped as a request is one. A write's reply repeats its
// request, so a client that repeats a request within the time-out is taken for its reply.
//
// Frames are handed on in line order, each once its verdict is final: a request is held (and
// what follows it) until its reply comes or its time-out passes. Pure: time is what the
// frames and Tick say.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "monitor_decoder.h"
#include "monitor_splitter.h"

namespace quelvan::cli {

enum class TDirection : uint8_t { Unknown, Request, Reply };

enum class TVerdict : uint8_t {
    Ok,
    ChecksumError,  // CRC (RTU) or LRC (ASCII)
    Noise,
    TooLong,
    LineError,      // parity, framing or overrun
    Malformed,      // the checksum holds, but the PDU is neither a request nor a reply of its command
    Unmatched,      // a reply no waiting request asked for
    NoReply,        // a request that got no reply within the time-out
    Pending,        // a request still waiting when the monitor stopped
};

struct TMonitoredFrame {
    uint64_t Number = 0;  // 1, 2, ... in line order
    TLineFrame Line;
    uint64_t GapUs = 0;   // silence before it, since the previous frame's end (or since the start)
    TDirection Direction = TDirection::Unknown;
    bool Addressed = false;  // the checksum holds: Address, Pdu, Command and Fields mean something
    uint8_t Address = 0;
    std::vector<uint8_t> Pdu;
    std::string Command;
    TFields Fields;
    std::optional<uint8_t> ExceptionCode;
    TVerdict Verdict = TVerdict::Ok;
    uint64_t Pair = 0;        // the request's number in its reply, the reply's in its request
    uint64_t ResponseUs = 0;  // a paired reply: from the request's last byte to the reply's first

    bool Broadcast() const { return Addressed && Address == 0 && Direction == TDirection::Request; }
};

class TFramePairing {
public:
    using TSink = std::function<void(const TMonitoredFrame&)>;

    // Frames held back at most (a flood behind a waiting request): beyond that the request is
    // judged at once, as the time-out would.
    static constexpr size_t kMaxHeld = 4096;

    TFramePairing(TTransmissionMode Mode, uint64_t TimeoutUs, TSink Sink);

    // The next frame on the line.
    void Add(TLineFrame Frame);
    // Time has passed until NowUs: a waiting request whose time-out has passed has no reply.
    void Tick(uint64_t NowUs);
    // When Tick would end the waiting request; UINT64_MAX when none waits.
    uint64_t DeadlineUs() const;
    // The monitor stops: a request still waiting is Pending; everything held is handed on.
    void Finish();

private:
    TMonitoredFrame Judge(TLineFrame Frame);
    void Classify(TMonitoredFrame& F);
    void EndWaiting(TVerdict Verdict);
    void Release();

    TTransmissionMode mode_;
    uint64_t timeoutUs_;
    TSink sink_;
    std::deque<TMonitoredFrame> held_;
    std::optional<uint64_t> waiting_;  // the number of the request waiting for its reply
    uint64_t count_ = 0;
    uint64_t lastEndUs_ = 0;
};

}  // namespace quelvan::cli
