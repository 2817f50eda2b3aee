// Cutting what a line carries into frames: RTU by the frame-end gap (and by CRC where frames
// came joined), ASCII by ':' ... CR LF; noise, breaks, runs that never end.

#include <gtest/gtest.h>

#include "monitor_splitter.h"
#include "support/frames.h"
#include "support/hex_frames.h"

namespace quelvan::cli {
namespace {

using test::Bytes;

// LineError marks a read in which the line itself reported a fault.
struct Chunk {
    uint64_t AtUs;
    Bytes Data;
    bool LineError = false;
};

// Appends the parts in order into one buffer.
Bytes Join(std::initializer_list<Bytes> Parts) {
    Bytes all;
    for (const Bytes& p : Parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Copies bytes [From, To) of B.
Bytes Part(const Bytes& B, size_t From, size_t To) { return Bytes(B.begin() + From, B.begin() + To); }

// "8 whole", "3 noise", ...: each frame's length and fault, in order.
std::vector<std::string> Split(TTransmissionMode Mode, uint64_t GapUs, const std::vector<Chunk>& Chunks) {
    // Idle at the last chunk's time plus the gap must cut off the frame still in hand. A
    // DeadlineUs of UINT64_MAX means no frame is pending.
    TLineSplitter splitter(Mode, GapUs);
    std::vector<TLineFrame> frames;
    for (const Chunk& c : Chunks) splitter.Feed(c.Data.data(), c.Data.size(), c.AtUs, c.LineError, frames);
    splitter.Idle(Chunks.back().AtUs + GapUs, frames);
    EXPECT_EQ(splitter.DeadlineUs(), UINT64_MAX) << "a frame is still in hand after its gap";
    std::vector<std::string> out;
    for (const TLineFrame& f : frames) {
        // Indexed by the fault's enum value, so this order must match TLineFrame's fault order.
        // Length counts every byte while at most kKeptBytes are kept.
        static const char* const faults[] = {"whole", "noise", "too long", "line error"};
        EXPECT_EQ(f.Bytes.size(), std::min<uint64_t>(f.Length, TLineSplitter::kKeptBytes));
        out.push_back(std::to_string(f.Length) + " " + faults[static_cast<int>(f.Fault)]);
    }
    return out;
}

// The request has 8 bytes and the reply 25 (address, function, count, 20 data bytes, 2 CRC bytes).
const Bytes kRequest = test::Rtu(test::FromHex("01 03 00 00 00 0A"));
const Bytes kReply = test::Rtu(test::FromHex("01 03 14 00 07 00 07 00 07 00 07 00 07 00 07 00 07 00 07 00 07 00 07"));

// The gap is inclusive: a pause of 1999 µs joins, 2000 µs splits. "Whole" here is only a judgment
// of the frame's bounds, so 10 bytes without a valid CRC stay whole. Three bytes come out as
// noise, and 300 as too long.
TEST(MonitorSplitter, RtuFramesEndAtTheGap) {
    constexpr uint64_t gap = 2000;
    struct Case {
        const char* What;
        std::vector<Chunk> Chunks;
        std::vector<std::string> Frames;
    } cases[] = {
        {"one frame", {{0, kRequest}}, {"8 whole"}},
        {"a pause shorter than the gap", {{0, Part(kRequest, 0, 3)}, {1999, Part(kRequest, 3, 8)}}, {"8 whole"}},
        {"a pause of the gap splits it", {{0, Part(kRequest, 0, 3)}, {2000, Part(kRequest, 3, 8)}}, {"3 noise", "5 whole"}},
        {"request and reply apart", {{0, kRequest}, {5000, kReply}}, {"8 whole", "25 whole"}},
        {"request and reply read together are cut by their CRCs", {{0, Join({kRequest, kReply, kRequest})}},
         {"8 whole", "25 whole", "8 whole"}},
        {"bytes that hold no CRC stay one frame", {{0, Bytes(10, 0x55)}}, {"10 whole"}},
        {"a frame and noise joined stay one frame", {{0, Join({kRequest, Bytes{0x55}})}}, {"9 whole"}},
        {"longer than any frame", {{0, Bytes(300, 0x55)}}, {"300 too long"}},
        {"a line error", {{0, kRequest, true}}, {"8 line error"}},
        {"three bytes", {{0, Bytes{1, 3, 0}}}, {"3 noise"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(Split(tmRTU, gap, c.Chunks), c.Frames);
    }
}

// Fifty reads of 100 bytes, 100 µs apart, never leave a 2000 µs silence; the 5000 bytes still come
// out as runs of 4096 and 904.
TEST(MonitorSplitter, ALineThatNeverGoesQuietGivesBoundedRuns) {
    std::vector<Chunk> chunks;
    for (uint64_t i = 0; i < 50; ++i) chunks.push_back({i * 100, Bytes(100, 0x55)});
    EXPECT_EQ(Split(tmRTU, 2000, chunks), (std::vector<std::string>{"4096 too long", "904 too long"}));
}

TEST(MonitorSplitter, AsciiFramesEndAtCrLf) {
    constexpr uint64_t gap = 20000;
    // 17 characters: ':' plus 14 hex digits for address, five PDU bytes and the LRC, then CR LF.
    const Bytes frame = test::Ascii(test::FromHex("01 03 00 00 00 0A"));  // 17 characters
    auto text = [](const std::string& S) { return Bytes(S.begin(), S.end()); };
    // A stray ':' restarts the frame. CR followed by anything but LF makes the whole run noise. A
    // 20000 µs pause splits a frame into two noise runs. The 603 characters of ':' plus 600 'A'
    // plus CR LF make one frame too long.
    struct Case {
        const char* What;
        std::vector<Chunk> Chunks;
        std::vector<std::string> Frames;
    } cases[] = {
        {"one frame", {{0, frame}}, {"17 whole"}},
        {"one character at a time", {}, {"17 whole"}},
        {"two frames in one read", {{0, Join({frame, frame})}}, {"17 whole", "17 whole"}},
        {"characters before the colon", {{0, Join({text("xy"), frame})}}, {"2 noise", "17 whole"}},
        {"a colon breaks off a frame", {{0, Join({text(":0103"), frame})}}, {"5 noise", "17 whole"}},
        {"CR without LF", {{0, Join({Part(frame, 0, 16), text("X")})}}, {"17 noise"}},
        {"a pause of the gap inside", {{0, Part(frame, 0, 5)}, {20000, Part(frame, 5, 17)}}, {"5 noise", "12 noise"}},
        {"a pause shorter than the gap", {{0, Part(frame, 0, 5)}, {19999, Part(frame, 5, 17)}}, {"17 whole"}},
        {"longer than any frame", {{0, Join({text(":"), Bytes(600, 'A'), text("\r\n")})}}, {"603 too long"}},
        {"a line error", {{0, frame, true}}, {"17 line error"}},
    };
    // The second case gets one character per read, 1000 µs apart, well under the 20000 µs gap.
    for (size_t i = 0; i < frame.size(); ++i) cases[1].Chunks.push_back({i * 1000, Bytes{frame[i]}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(Split(tmASCII, gap, c.Chunks), c.Frames);
    }
}

}  // namespace
}  // namespace quelvan::cli
