/*
 * Turns decoded fields, judged frames and the monitor summary into JSON objects, with times
 * converted from microseconds. FieldsJson maps each field kind to a JSON value and recurses into
 * records. FrameJson adds the address, command and fields only for frames whose checksum held, and
 * names a paired frame's partner. SummaryJson adds per-address counts and line-error counts.
 */
#include "monitor_json.h"

#include <cmath>

#include "line_text.h"
#include "monitor_text.h"
#include "quelvan/messages.h"

namespace quelvan::cli {

namespace {
// Seconds as a floating-point number: 1500000 µs gives 1.5.
double Seconds(uint64_t Us) { return static_cast<double>(Us) / 1e6; }
// Milliseconds rounded to tenths: 12345 µs gives 123.45, which rounds to 123, and 123 / 10 gives
// 12.3.
double Ms(uint64_t Us) { return std::round(static_cast<double>(Us) / 100.0) / 10.0; }
}  // namespace

nlohmann::json FieldsJson(const TFields& Fields) {
    nlohmann::json j = nlohmann::json::object();
    for (const TField& f : Fields) {
        switch (f.Kind) {
        case TFieldKind::Number:
        // Number and Hex fields are both written as plain JSON numbers; the Hex kind affects only
        // text output.
        case TFieldKind::Hex: j[f.Name] = f.Value; break;
        case TFieldKind::Numbers: j[f.Name] = f.Values; break;
        case TFieldKind::Bytes: {
            // The widened byte values are narrowed back to bytes and rendered with the RTU
            // line-text form, whatever the line's own mode.
            const std::vector<uint8_t> bytes(f.Values.begin(), f.Values.end());
            j[f.Name] = LineBytesText(tmRTU, bytes);
            break;
        }
        case TFieldKind::Text: j[f.Name] = f.Text; break;
        case TFieldKind::Records: {
            nlohmann::json records = nlohmann::json::array();
            for (const TFields& r : f.Records) records.push_back(FieldsJson(r));
            j[f.Name] = std::move(records);
            break;
        }
        }
    }
    return j;
}

nlohmann::json FrameJson(const TMonitoredFrame& F, TTransmissionMode Mode) {
    nlohmann::json j = {{"event", "frame"},
                        {"frame", F.Number},
                        {"time", Seconds(F.Line.StartUs)},
                        {"gap_ms", Ms(F.GapUs)},
                        {"direction", DirectionName(F.Direction)}};
    // Address, command and fields appear only for frames whose checksum held.
    if (F.Addressed) {
        j["address"] = F.Address;
        if (!F.Pdu.empty()) j["function"] = F.Pdu[0];
        j["command"] = F.Command;
        j["fields"] = FieldsJson(F.Fields);
        if (F.Broadcast()) j["broadcast"] = true;
    }
    if (F.ExceptionCode) {
        j["exception_code"] = *F.ExceptionCode;
        j["exception_text"] = ExceptionCodeText(*F.ExceptionCode);
    }
    j["verdict"] = VerdictName(F.Verdict);
    if (F.Pair != 0) {
        // The partner's key is chosen by this frame's direction, and only a reply carries the
        // response time.
        j[F.Direction == TDirection::Request ? "reply" : "request"] = F.Pair;
        if (F.Direction == TDirection::Reply) j["response_ms"] = Ms(F.ResponseUs);
    }
    j["data"] = LineBytesText(Mode, F.Line.Bytes);
    // The length is written only when the line length differs from the number of bytes kept.
    if (F.Line.Length != F.Line.Bytes.size()) j["length"] = F.Line.Length;
    return j;
}

nlohmann::json SummaryJson(const TMonitorSummary& Summary, uint64_t NowUs) {
    nlohmann::json addresses = nlohmann::json::array();
    for (const auto& [address, a] : Summary.Addresses()) {
        nlohmann::json j = {{"address", address},   {"requests", a.Requests}, {"replies", a.Replies},
                            {"exceptions", a.Exceptions}, {"errors", a.Errors},     {"timeouts", a.Timeouts}};
        // The response median and maximum appear only once at least one response time is recorded.
        if (a.Times.Count() > 0) {
            j["response_median_ms"] = Ms(a.Times.MedianUs());
            j["response_max_ms"] = Ms(a.Times.MaxUs());
        }
        addresses.push_back(std::move(j));
    }
    const TLineCounts& line = Summary.Line();
    return {{"event", "summary"},
            {"frames", line.Frames},
            {"seconds", Seconds(NowUs)},
            {"addresses", std::move(addresses)},
            {"line",
             {{"checksum_errors", line.ChecksumErrors},
              {"noise", line.Noise},
              {"too_long", line.TooLong},
              {"line_errors", line.LineErrors}}}};
}

}  // namespace quelvan::cli
