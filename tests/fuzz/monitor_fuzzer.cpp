// Arbitrary line traffic through the bus monitor's splitter, pairing, summary and text: chunks
// of bytes with arrival times, in RTU or ASCII. Every byte must come out in exactly one frame,
// frames numbered in line order; a pair must name each other, the reply within the time-out;
// and reading the same bytes one at a time, at the same times, must give the same frames.
//
// Input: a first byte (bit 0: ASCII; bit 1: each record is a frame, given its checksum, so
// that the decoding is reached; the rest: the frame-end gap in 100 us steps), then records of
// [time step in 100 us, length, bytes].

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quelvan/crc16.h"
#include "monitor_pairing.h"
#include "monitor_summary.h"
#include "monitor_text.h"

using namespace quelvan;
using namespace quelvan::cli;

namespace {

constexpr uint64_t kTimeoutUs = 20000;

void Require(bool condition) {
    if (!condition) std::abort();
}

struct TChunk {
    uint64_t AtUs;
    std::vector<uint8_t> Bytes;
};

struct TRun {
    std::vector<TMonitoredFrame> Frames;
    std::vector<std::string> Lines;
    uint64_t Counted = 0;
};

TRun Listen(TTransmissionMode Mode, uint64_t GapUs, const std::vector<TChunk>& Chunks, bool ByteByByte) {
    TRun run;
    TMonitorSummary summary;
    const TMonitorTextOptions text{Mode, kTimeoutUs, true};
    TLineSplitter splitter(Mode, GapUs);
    TFramePairing pairing(Mode, kTimeoutUs, [&](const TMonitoredFrame& F) {
        run.Frames.push_back(F);
        run.Lines.push_back(FrameLine(F, text));
        summary.Count(F);
    });
    std::vector<TLineFrame> frames;
    auto pass = [&] {
        for (TLineFrame& f : frames) pairing.Add(std::move(f));
        frames.clear();
    };
    uint64_t now = 0;
    for (const TChunk& c : Chunks) {
        now = c.AtUs;
        if (c.Bytes.empty()) {
            splitter.Idle(now, frames);
            pass();
            pairing.Tick(now);
            continue;
        }
        if (ByteByByte) {
            for (const uint8_t b : c.Bytes) splitter.Feed(&b, 1, now, false, frames);
        } else {
            splitter.Feed(c.Bytes.data(), c.Bytes.size(), now, false, frames);
        }
        pass();
    }
    splitter.Finish(frames);
    pass();
    pairing.Finish();
    for (const std::string& l : SummaryLines(summary, now)) run.Lines.push_back(l);
    run.Counted = summary.Line().Frames;
    return run;
}

// Address and PDU -> a whole frame of Mode.
std::vector<uint8_t> Sealed(TTransmissionMode Mode, std::vector<uint8_t> Frame) {
    if (Mode == tmRTU) {
        const uint16_t crc = Crc16(Frame);
        Frame.push_back(static_cast<uint8_t>(crc & 0xFF));
        Frame.push_back(static_cast<uint8_t>(crc >> 8));
        return Frame;
    }
    Frame.push_back(Lrc(Frame));
    std::vector<uint8_t> line = {':'};
    for (const uint8_t b : Frame) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", b);
        line.insert(line.end(), pair, pair + 2);
    }
    line.push_back('\r');
    line.push_back('\n');
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 1) return 0;
    const TTransmissionMode mode = (Data[0] & 1) ? tmASCII : tmRTU;
    const bool sealed = (Data[0] & 2) != 0;
    const uint64_t gapUs = 100 * (1 + (Data[0] >> 2));
    std::vector<TChunk> chunks;
    uint64_t at = 0, total = 0;
    for (size_t i = 1; i + 1 < Size;) {
        at += 100 * uint64_t{Data[i]};
        const size_t n = std::min<size_t>(Data[i + 1], Size - i - 2);
        std::vector<uint8_t> bytes(Data + i + 2, Data + i + 2 + n);
        if (sealed && n > 0) bytes = Sealed(mode, std::move(bytes));
        total += bytes.size();
        chunks.push_back({at, std::move(bytes)});
        i += 2 + n;
    }
    if (chunks.empty()) return 0;

    const TRun whole = Listen(mode, gapUs, chunks, false);
    uint64_t carried = 0;
    for (size_t i = 0; i < whole.Frames.size(); ++i) {
        const TMonitoredFrame& f = whole.Frames[i];
        Require(f.Number == i + 1);
        Require(f.Line.Length > 0 && f.Line.Bytes.size() <= f.Line.Length);
        carried += f.Line.Length;
        Require(f.Addressed || f.Direction == TDirection::Unknown || f.Verdict != TVerdict::Ok);
        if (f.Pair != 0) {
            Require(f.Pair <= whole.Frames.size() && whole.Frames[f.Pair - 1].Pair == f.Number);
            if (f.Direction == TDirection::Reply) Require(f.Pair < f.Number && f.ResponseUs <= kTimeoutUs);
        }
    }
    Require(carried == total);
    Require(whole.Counted == whole.Frames.size());

    const TRun bytes = Listen(mode, gapUs, chunks, true);
    Require(bytes.Lines == whole.Lines);
    return 0;
}
