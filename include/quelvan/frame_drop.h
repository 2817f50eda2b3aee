#pragma once
// Why the receiving side of a connection discarded what arrived on the line, and the
// per-connection counts of such frames.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace quelvan {

enum TFrameDropReason : uint8_t {
    drBadChecksum,     // long enough for a frame, but the CRC (RTU) or LRC (ASCII) does not hold
    drForeignAddress,  // a valid frame for an address nobody here answers to (a server), or
                       // from another server than the one asked (a client)
    drUnmatched,       // a client: a valid reply from the server asked, for another command
    drTooLong,         // more bytes than the largest frame before the line went quiet
    drNoise,           // bytes that form no frame: too short, outside ':' ... CR LF, not
                       // hexadecimal, or an ASCII frame broken off by a gap or the time-out
    drLineError        // the port reported a parity, framing or overrun error, or lost bytes
};
inline constexpr int FrameDropReasonCount = drLineError + 1;

// "bad checksum", "foreign address", ... as the tools print it.
std::string FrameDropReasonName(TFrameDropReason Reason);

// Counts by reason. The transaction thread adds, the main thread reads and resets (the
// connection resets only while no thread runs); each count is an atomic of its own.
class TFrameDropCounters {
public:
    void Add(TFrameDropReason Reason) { counts_[Reason].fetch_add(1, std::memory_order_relaxed); }
    uint32_t Count(TFrameDropReason Reason) const { return counts_[Reason].load(std::memory_order_relaxed); }
    uint32_t Total() const;
    void Reset();

private:
    std::array<std::atomic<uint32_t>, FrameDropReasonCount> counts_{};
};

}  // namespace quelvan
