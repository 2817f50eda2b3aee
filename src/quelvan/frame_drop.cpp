/*
 * Gives a text name to each frame-drop reason and totals or clears the per-reason atomic counters.
 */
#include "quelvan/frame_drop.h"

namespace quelvan {

std::string FrameDropReasonName(TFrameDropReason Reason) {
    switch (Reason) {
    case drBadChecksum: return "bad checksum";
    case drForeignAddress: return "foreign address";
    case drUnmatched: return "unmatched reply";
    case drTooLong: return "too long";
    case drNoise: return "noise";
    case drLineError: return "line error";
    }
    // Reached only for a value outside the listed reasons.
    return "unknown";
}

uint32_t TFrameDropCounters::Total() const {
    uint32_t n = 0;
    // The loads are relaxed, so the sum is not a single snapshot while other threads are still
    // counting.
    for (const auto& c : counts_) n += c.load(std::memory_order_relaxed);
    return n;
}

void TFrameDropCounters::Reset() {
    for (auto& c : counts_) c.store(0, std::memory_order_relaxed);
}

}  // namespace quelvan
