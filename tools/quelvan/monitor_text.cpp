/*
 * Turns monitored frames and the end summary into terminal text. FrameLine builds a fixed-width
 * head from the start time, gap, frame number and direction. It then adds either the address,
 * command and decoded fields (an exception code replaces the fields) or, for frames without an
 * address, their bytes, and ends with VerdictText. FieldsText renders fields and reaches itself
 * again through FieldText for nested records. SummaryLines prints the counts a TMonitorSummary
 * gathered.
 */
#include "monitor_text.h"

#include <cinttypes>
#include <cstdio>

#include "line_text.h"
#include "quelvan/messages.h"
#include "request_text.h"

namespace quelvan::cli {

namespace {

// Bytes of a frame shown in its line; a run of noise can be far longer.
constexpr size_t kShownBytes = 64;

std::string Milliseconds(uint64_t Us) {
    char buf[32];
    // One decimal: 1234 µs prints as "1.2 ms".
    std::snprintf(buf, sizeof buf, "%.1f ms", static_cast<double>(Us) / 1000.0);
    return buf;
}

// Underscores become blanks, so verdict and field names read as words: "checksum_error" gives
// "checksum error".
std::string Name(const std::string& SnakeCase) {
    std::string s = SnakeCase;
    for (char& c : s)
        if (c == '_') c = ' ';
    return s;
}

std::string FieldText(const TField& F) {
    std::string s = Name(F.Name) + " ";
    switch (F.Kind) {
    case TFieldKind::Number: return s + std::to_string(F.Value);
    case TFieldKind::Hex: return s + Hex4(static_cast<uint16_t>(F.Value));
    case TFieldKind::Numbers:
        for (size_t i = 0; i < F.Values.size(); ++i) s += (i ? " " : "") + std::to_string(F.Values[i]);
        return s;
    // Each value is narrowed to a byte and always shown as RTU hex, whatever mode the line runs
    // in.
    case TFieldKind::Bytes: {
        const std::vector<uint8_t> bytes(F.Values.begin(), F.Values.end());
        return s + LineBytesText(tmRTU, bytes);
    }
    case TFieldKind::Text:
        // Quoting an empty text or one with a blank keeps it apart from the comma-separated fields
        // around it.
        if (F.Text.empty() || F.Text.find(' ') != std::string::npos) return s + "\"" + F.Text + "\"";
        return s + F.Text;
    case TFieldKind::Records:
        // Records nest through FieldsText, one bracket pair per record: "[a 1, b 2] [a 3, b 4]".
        for (size_t i = 0; i < F.Records.size(); ++i) s += (i ? " [" : "[") + FieldsText(F.Records[i]) + "]";
        return s;
    }
    // Reached only for a kind the switch does not list; the name alone is returned.
    return s;
}

std::string ShownBytes(const TMonitoredFrame& F, TTransmissionMode Mode) {
    const std::vector<uint8_t>& b = F.Line.Bytes;
    // At most kShownBytes of the kept bytes are printed.
    std::string s = LineBytesText(Mode, std::span(b).first(std::min(b.size(), kShownBytes)));
    // " ..." marks bytes left out, either beyond the kept prefix (Length exceeds Bytes) or beyond
    // the 64 shown.
    if (F.Line.Length > b.size() || b.size() > kShownBytes) s += " ...";
    return s;
}

}  // namespace

std::string FieldsText(const TFields& Fields) {
    std::string s;
    // Joins with ", " only after the first non-empty text, so there is no leading separator.
    for (const TField& f : Fields) s += (s.empty() ? "" : ", ") + FieldText(f);
    return s;
}

const char* DirectionName(TDirection D) {
    switch (D) {
    case TDirection::Request: return "request";
    case TDirection::Reply: return "reply";
    case TDirection::Unknown: break;
    }
    return "unknown";
}

const char* VerdictName(TVerdict V) {
    switch (V) {
    case TVerdict::Ok: return "ok";
    case TVerdict::ChecksumError: return "checksum_error";
    case TVerdict::Noise: return "noise";
    case TVerdict::TooLong: return "too_long";
    case TVerdict::LineError: return "line_error";
    case TVerdict::Malformed: return "malformed";
    case TVerdict::Unmatched: return "unmatched";
    case TVerdict::NoReply: return "no_reply";
    case TVerdict::Pending: return "pending";
    }
    return "?";
}

std::string VerdictText(const TMonitoredFrame& F, const TMonitorTextOptions& O) {
    switch (F.Verdict) {
    case TVerdict::Ok:
        // A paired request points ahead to its reply number. A paired reply gives the time since
        // its request. An unpaired ok frame stays plain "ok".
        if (F.Broadcast()) return "ok, broadcast (no reply expected)";
        if (F.Pair == 0) return "ok";
        if (F.Direction == TDirection::Request) return "ok, reply #" + std::to_string(F.Pair);
        return "ok, " + Milliseconds(F.ResponseUs) + " after #" + std::to_string(F.Pair);
    case TVerdict::ChecksumError: return O.Mode == tmRTU ? "CRC error" : "LRC error";
    case TVerdict::TooLong: return "too long (" + std::to_string(F.Line.Length) + " bytes)";
    // Integer division: a time-out of 1500 µs reads "1 ms".
    case TVerdict::NoReply: return "no reply within " + std::to_string(O.TimeoutUs / 1000) + " ms";
    case TVerdict::Pending: return "no reply yet when the monitor stopped";
    // Other verdicts use their JSON name with blanks: "unmatched", "line error".
    default: return Name(VerdictName(F.Verdict));
    }
}

std::string FrameLine(const TMonitoredFrame& F, const TMonitorTextOptions& O) {
    char head[96];
    // Start time in seconds to the millisecond, the signed gap in ms, the frame number, and the
    // direction padded to 7 columns ("?" when unknown). snprintf cuts anything past the 96-byte
    // buffer.
    std::snprintf(head, sizeof head, "%10.3f %+9.1f ms  #%" PRIu64 "  %-7s  ", static_cast<double>(F.Line.StartUs) / 1e6,
                  static_cast<double>(F.GapUs) / 1000.0, F.Number,
                  F.Direction == TDirection::Unknown ? "?" : DirectionName(F.Direction));
    std::string s = head;
    if (F.Addressed) {
        s += "@" + std::to_string(F.Address) + "  " + F.Command;
        std::string fields = FieldsText(F.Fields);
        if (F.ExceptionCode)
            fields = "exception " + std::to_string(*F.ExceptionCode) + " (" + ExceptionCodeText(*F.ExceptionCode) + ")";
        if (!fields.empty()) s += ": " + fields;
    }
    // Frames without an address always show their bytes, bare. Addressed frames show them only
    // with ShowBytes, in brackets after the fields.
    if (!F.Addressed || O.ShowBytes) s += (F.Addressed ? "  [" : "") + ShownBytes(F, O.Mode) + (F.Addressed ? "]" : "");
    return s + "  " + VerdictText(F, O);
}

std::vector<std::string> SummaryLines(const TMonitorSummary& Summary, uint64_t NowUs) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(NowUs) / 1e6);
    const TLineCounts& line = Summary.Line();
    std::vector<std::string> lines = {"summary: " + std::to_string(line.Frames) + " frames in " + buf};
    // One line per address, in ascending address order from the map. A median and max are added
    // only once a response time has been counted.
    for (const auto& [address, a] : Summary.Addresses()) {
        std::string s = "  @" + std::to_string(address) + ": requests " + std::to_string(a.Requests) + ", replies " +
                        std::to_string(a.Replies) + ", exceptions " + std::to_string(a.Exceptions) + ", errors " +
                        std::to_string(a.Errors) + ", time-outs " + std::to_string(a.Timeouts);
        if (a.Times.Count() > 0)
            s += ", response median " + Milliseconds(a.Times.MedianUs()) + ", max " + Milliseconds(a.Times.MaxUs());
        lines.push_back(s);
    }
    lines.push_back("  line: checksum errors " + std::to_string(line.ChecksumErrors) + ", noise " +
                    std::to_string(line.Noise) + ", too long " + std::to_string(line.TooLong) + ", line errors " +
                    std::to_string(line.LineErrors));
    return lines;
}

}  // namespace quelvan::cli
