/*
 * Writes every stdout item in one of two forms. Readable mode prints each item at once as a line.
 * JSON mode prints one object per transaction or log line and holds frames back in keptFrames_
 * until the next such object carries them. Each printed line is flushed through FlushOutput, which
 * can end the process when stdout fails. Times are seconds since this TOutput was built, and JSON
 * times are rounded to milliseconds.
 */
#include "output.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "line_text.h"
#include "output_flush.h"

namespace quelvan::cli {

namespace {
void Print(const std::string& Text) {
    std::fwrite(Text.data(), 1, Text.size(), stdout);
    std::fputc('\n', stdout);
    FlushOutput();
}

// Milliseconds, so JSON times read like the printed ones.
double Rounded(double Seconds) { return std::round(Seconds * 1000) / 1000; }
}  // namespace

// A broadcast always counts as sent. Otherwise a reply that came despite NoReplyExpected is
// reported by its own kind.
bool SentWithoutReply(const TTransactionReport& R) {
    return R.Broadcast || (R.NoReplyExpected && R.Info.Reply == rkNoReply);
}

std::string ReplyName(const TTransactionReport& R) {
    if (SentWithoutReply(R)) return "sent";
    switch (R.Info.Reply) {
    case rkNormalReply: return "normal";
    case rkExceptionReply: return "exception";
    case rkUnmatchedReply: return "unmatched";
    case rkNoReply: break;
    }
    return "none";
}

TOutput::TOutput(const TOutputOptions& Options, TTransmissionMode Mode) : options_(Options), mode_(Mode) {}

double TOutput::Elapsed() const {
    // Measured from start_, which is taken when the TOutput is constructed.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

// {0x03, 0x00, 0x01} gives "03 00 01"; an empty vector gives an empty string.
std::string HexBytes(const std::vector<uint8_t>& Data) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (const uint8_t b : Data) {
        if (!s.empty()) s += ' ';
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

std::string TOutput::FrameText(const std::vector<uint8_t>& Data) const { return LineBytesText(mode_, Data); }

void TOutput::Frame(const std::string& Label, const std::vector<uint8_t>& Data) {
    if (!options_.Frames) return;
    // An empty frame gets a fixed text in place of bytes, and that text also goes into JSON
    // "data".
    const std::string text = Data.empty() ? "(nothing received)" : FrameText(Data);
    PrintFrame(Label, text, {{"frame", Label}, {"data", text}});
}

void TOutput::FrameDropped(const std::string& Label, const std::vector<uint8_t>& Data, const std::string& Reason) {
    if (!options_.Frames) return;
    const std::string text = Data.empty() ? "(discarded unread)" : FrameText(Data);
    PrintFrame(Label + " dropped (" + Reason + ")", text, {{"frame", Label}, {"data", text}, {"dropped", Reason}});
}

void TOutput::PrintFrame(const std::string& Label, const std::string& Text, nlohmann::json Object) {
    // In JSON the frame is not printed. It waits in keptFrames_ with its own time and reaches
    // stdout only inside the next Transaction or non-empty Line object.
    if (options_.Json) {
        nlohmann::json j = {{"time", Rounded(Elapsed())}};
        // Object's keys are merged after "time".
        j.update(Object);
        keptFrames_.push_back(std::move(j));
        return;
    }
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%10.3f  ", Elapsed());
    Print(stamp + Label + "  " + Text);
}

void TOutput::Transaction(const TTransactionReport& R) {
    const TTransactionInfo& info = R.Info;
    if (options_.Json) {
        nlohmann::json j = {{"time", Rounded(Elapsed())}};
        // The request's fields come first. The keys set below overwrite any of the same name.
        j.update(R.Fields);
        j["broadcast"] = R.Broadcast;
        if (!R.Broadcast) j["server"] = info.ServerAddress;
        j["id"] = info.ID;
        j["attempts"] = info.Attempts;
        j["reply"] = ReplyName(R);
        // Exception details appear only for an exception reply to an addressed request. A
        // broadcast carries no server address either.
        if (info.Reply == rkExceptionReply && !R.Broadcast) {
            j["exception_code"] = info.RawExceptionCode;
            j["exception_text"] = R.ExceptionText;
        }
        // Values are merged only from a normal reply.
        if (info.Reply == rkNormalReply) j.update(R.Values);
        // exchange hands over the held frames and leaves an empty array, so each frame is printed
        // with exactly one object.
        if (!keptFrames_.empty()) j["frames"] = std::exchange(keptFrames_, nlohmann::json::array());
        Print(j.dump());
        return;
    }
    std::string line = R.Summary + (R.Broadcast ? " @broadcast: " : " @" + std::to_string(info.ServerAddress) + ": ");
    if (R.Broadcast) {
        line += "sent (a broadcast gets no reply)";
    } else if (SentWithoutReply(R)) {
        line += "sent (a server in listen-only mode does not reply)";
    } else {
        switch (info.Reply) {
        case rkNormalReply: line += "normal reply"; break;
        case rkExceptionReply:
            line += "exception reply, code " + std::to_string(info.RawExceptionCode) + ": " + R.ExceptionText;
            break;
        case rkUnmatchedReply: line += "unmatched reply"; break;
        case rkNoReply: line += "no reply"; break;
        }
        // Attempts are mentioned only when the request had to be retried.
        if (info.Attempts > 1) line += " (" + std::to_string(info.Attempts) + " attempts)";
    }
    Print(line);
    if (info.Reply == rkNormalReply)
        for (const std::string& v : R.ValueLines) Print("  " + v);
}

void TOutput::Line(const std::string& Text, nlohmann::json Object) {
    if (!options_.Json) {
        Print(Text);
        return;
    }
    // An empty Object also leaves any held frames waiting for the next object.
    if (Object.empty()) return;  // layout only
    nlohmann::json j = {{"time", Rounded(Elapsed())}};
    j.update(Object);
    if (!keptFrames_.empty()) j["frames"] = std::exchange(keptFrames_, nlohmann::json::array());
    Print(j.dump());
}

}  // namespace quelvan::cli
