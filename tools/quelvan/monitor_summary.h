#pragma once
// What a monitor counted, printed when it stops: per address (0: broadcasts) the requests,
// replies, exception replies, errors (unmatched or malformed frames), time-outs and response
// times; for the line, the frames with no address to count them under.

#include <cstdint>
#include <map>

#include "monitor_pairing.h"

namespace quelvan::cli {

// Response times in bounded memory: each is kept to three significant digits (a median
// within 0.5 %), the largest exactly.
class TResponseTimes {
public:
    void Add(uint64_t Us);
    uint64_t Count() const { return count_; }
    // The lower median; 0 when there is none.
    uint64_t MedianUs() const;
    uint64_t MaxUs() const { return max_; }

private:
    std::map<uint64_t, uint64_t> counts_;  // rounded time -> how many
    uint64_t count_ = 0;
    uint64_t max_ = 0;
};

struct TAddressCounts {
    uint64_t Requests = 0;
    uint64_t Replies = 0;
    uint64_t Exceptions = 0;
    uint64_t Errors = 0;
    uint64_t Timeouts = 0;
    TResponseTimes Times;
};

struct TLineCounts {
    uint64_t Frames = 0;  // every frame, addressed or not
    uint64_t ChecksumErrors = 0;
    uint64_t Noise = 0;
    uint64_t TooLong = 0;
    uint64_t LineErrors = 0;
};

class TMonitorSummary {
public:
    // Each frame once, with its final verdict.
    void Count(const TMonitoredFrame& F);

    const std::map<uint8_t, TAddressCounts>& Addresses() const { return addresses_; }
    const TLineCounts& Line() const { return line_; }

private:
    std::map<uint8_t, TAddressCounts> addresses_;
    TLineCounts line_;
};

}  // namespace quelvan::cli
