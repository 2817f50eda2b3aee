#pragma once
// How the monitor's frames and summary read on a terminal: one line a frame,
//   TIME  +GAP  #N  DIRECTION  @ADDRESS  COMMAND: FIELDS  VERDICT
// and a few summary lines. Pure.

#include <cstdint>
#include <string>
#include <vector>

#include "monitor_pairing.h"
#include "monitor_summary.h"

namespace quelvan::cli {

struct TMonitorTextOptions {
    TTransmissionMode Mode = tmRTU;
    uint64_t TimeoutUs = 0;
    bool ShowBytes = false;  // every frame's bytes, not only those of frames without an address
};

// "start 0, count 10"; records in brackets; text with blanks quoted.
std::string FieldsText(const TFields& Fields);
// "ok", "CRC error", "no reply within 1000 ms", ...
std::string VerdictText(const TMonitoredFrame& F, const TMonitorTextOptions& Options);
std::string FrameLine(const TMonitoredFrame& F, const TMonitorTextOptions& Options);
// NowUs: the monitor's time at the end, for the time it listened.
std::vector<std::string> SummaryLines(const TMonitorSummary& Summary, uint64_t NowUs);

// "request", "reply", "unknown".
const char* DirectionName(TDirection Direction);
// Verdicts as JSON gives them: "ok", "checksum_error", "no_reply", ...
const char* VerdictName(TVerdict Verdict);

}  // namespace quelvan::cli
