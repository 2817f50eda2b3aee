/*
 * Counts each monitored frame once. Every frame raises the line's frame total. Checksum, noise,
 * too-long and line-error frames count only on the line. Addressed frames add to their address's
 * counts, and replies paired with a request add a response time. Times are kept rounded in a
 * sorted map, so memory grows with the number of distinct rounded values rather than with the
 * number of replies.
 */
#include "monitor_summary.h"

#include <algorithm>

namespace quelvan::cli {

namespace {
// To three significant digits: 41234 -> 41200.
uint64_t Rounded(uint64_t Us) {
    // Scale grows by tens until fewer than four digits remain, then the value rounds half up at
    // that digit. 41250 gives scale 100 and 412 hundreds with remainder 50, so 41300. At scale 1
    // nothing is added.
    uint64_t scale = 1;
    while (Us / scale >= 1000) scale *= 10;
    return (Us / scale) * scale + (Us % scale >= scale / 2 && scale > 1 ? scale : 0);
}
}  // namespace

void TResponseTimes::Add(uint64_t Us) {
    ++counts_[Rounded(Us)];
    ++count_;
    max_ = std::max(max_, Us);
}

uint64_t TResponseTimes::MedianUs() const {
    uint64_t seen = 0;
    for (const auto& [us, n] : counts_) {
        seen += n;
        // Rounded times come in ascending order. The threshold (count+1)/2 picks the 2nd of 4
        // values and the 2nd of 3.
        if (seen >= (count_ + 1) / 2) return us;
    }
    return 0;
}

void TMonitorSummary::Count(const TMonitoredFrame& F) {
    ++line_.Frames;
    switch (F.Verdict) {
    case TVerdict::ChecksumError: ++line_.ChecksumErrors; return;
    case TVerdict::Noise: ++line_.Noise; return;
    case TVerdict::TooLong: ++line_.TooLong; return;
    case TVerdict::LineError: ++line_.LineErrors; return;
    default: break;
    }
    if (!F.Addressed) return;
    // operator[] creates the address's counts on its first addressed frame with a usable verdict.
    TAddressCounts& a = addresses_[F.Address];
    if (F.Direction == TDirection::Request) ++a.Requests;
    if (F.Direction == TDirection::Reply) ++a.Replies;
    // Counted for requests and replies alike, whenever a code is set.
    if (F.ExceptionCode) ++a.Exceptions;
    if (F.Verdict == TVerdict::Unmatched || F.Verdict == TVerdict::Malformed) ++a.Errors;
    if (F.Verdict == TVerdict::NoReply) ++a.Timeouts;
    if (F.Direction == TDirection::Reply && F.Pair != 0) a.Times.Add(F.ResponseUs);
}

}  // namespace quelvan::cli
