#pragma once
// The monitor's frames and summary as JSON objects, one a line (--json).

#include <nlohmann/json.hpp>

#include "monitor_pairing.h"
#include "monitor_summary.h"

namespace quelvan::cli {

// {"event":"frame","frame":N,"time":s,"gap_ms":...,"direction":...,"address":...,"command":...,
//  "fields":{...},"verdict":...,"data":...}; a paired frame names its partner ("request" or
// "reply") and a reply has "response_ms".
nlohmann::json FrameJson(const TMonitoredFrame& F, TTransmissionMode Mode);
nlohmann::json FieldsJson(const TFields& Fields);
nlohmann::json SummaryJson(const TMonitorSummary& Summary, uint64_t NowUs);

}  // namespace quelvan::cli
