// Sessions heard on a line, through the splitter and the pairing: which frame is a request,
// which reply answers it, and the verdict on each; then what the summary counts.

#include <gtest/gtest.h>

#include "monitor_pairing.h"
#include "monitor_summary.h"
#include "monitor_text.h"
#include "support/frames.h"
#include "support/hex_frames.h"

namespace quelvan::cli {
namespace {

using test::Bytes;

// A 2 ms silence ends an RTU frame, and a reply later than 100 ms after its request no longer
// answers it.
constexpr uint64_t kGapUs = 2000;
constexpr uint64_t kTimeoutUs = 100000;
constexpr uint64_t ms = 1000;

struct Heard {
    uint64_t AtUs;
    Bytes Line;
};

// R and A frame a hex address-plus-PDU as RTU with CRC or as ASCII with LRC.
Bytes R(const std::string& Hex) { return test::Rtu(test::FromHex(Hex)); }
Bytes A(const std::string& Hex) { return test::Ascii(test::FromHex(Hex)); }
// B is taken by value, so flipping a bit never alters the shared constants.
Bytes Flipped(Bytes B, size_t At) {
    B[At] ^= 0x01;
    return B;
}
Bytes Part(const Bytes& B, size_t From, size_t To) { return Bytes(B.begin() + From, B.begin() + To); }

struct TSession {
    std::vector<TMonitoredFrame> Frames;
    TMonitorSummary Summary;
};

// Feeds each line piece at its time, lets time run to StopUs, and stops.
TSession Listen(TTransmissionMode Mode, const std::vector<Heard>& Line, uint64_t StopUs) {
    // Every frame shown by the pairing is both recorded and counted in the summary, in the order
    // shown.
    TSession s;
    TLineSplitter splitter(Mode, kGapUs);
    TFramePairing pairing(Mode, kTimeoutUs, [&](const TMonitoredFrame& F) {
        s.Frames.push_back(F);
        s.Summary.Count(F);
    });
    std::vector<TLineFrame> frames;
    // Frames are moved into the pairing right after each Feed, and the vector is cleared so no
    // frame is added twice.
    auto pass = [&] {
        for (TLineFrame& f : frames) pairing.Add(std::move(f));
        frames.clear();
    };
    for (const Heard& h : Line) {
        splitter.Feed(h.Line.data(), h.Line.size(), h.AtUs, false, frames);
        pass();
    }
    // Idle cuts off the frame still in hand. Tick then expires waits older than the time-out
    // before Finish reports what is left. So a request at 0 stopped at 50 ms stays pending, but at
    // 500 ms it becomes no_reply.
    splitter.Idle(StopUs, frames);
    pass();
    pairing.Tick(StopUs);
    pairing.Finish();
    return s;
}

// "request @1 ok #2", "reply @1 ok #1 exception 2", "unknown checksum_error".
std::vector<std::string> Described(const TSession& S) {
    // Frames number from 1, and "#n" is the partner's number; a pairless frame (Pair 0) prints
    // none. The exception code comes from the frame, not from its fields.
    std::vector<std::string> out;
    for (const TMonitoredFrame& f : S.Frames) {
        std::string d = DirectionName(f.Direction);
        if (f.Addressed) d += " @" + std::to_string(f.Address);
        d += std::string(" ") + VerdictName(f.Verdict);
        if (f.Pair) d += " #" + std::to_string(f.Pair);
        if (f.ExceptionCode) d += " exception " + std::to_string(*f.ExceptionCode);
        out.push_back(d);
    }
    return out;
}

// A read of two registers at address 1, its four-byte reply, and a read to address 9 that nothing
// answers.
const Bytes kRead = R("01 03 00 00 00 02");
const Bytes kReadReply = R("01 03 04 00 07 04 D2");
const Bytes kForeignRead = R("09 03 00 00 00 01");

// A new request ends the wait of the one before without any time-out. Address 0 is a broadcast: ok
// with no partner, and a reply from it is unmatched. A reply of the wrong size or after 150 ms is
// unmatched and leaves the request no_reply. A 10 ms pause inside a request splits it into two
// halves that each fail their CRC.
TEST(MonitorPairing, RtuSessions) {
    struct Case {
        const char* What;
        std::vector<Heard> Line;
        uint64_t StopUs;
        std::vector<std::string> Frames;
    } cases[] = {
        {"a request and its reply", {{0, kRead}, {10 * ms, kReadReply}}, 500 * ms,
         {"request @1 ok #2", "reply @1 ok #1"}},
        {"an exception reply", {{0, R("01 16 00 04 00 F2 00 25")}, {10 * ms, R("01 96 01")}}, 500 * ms,
         {"request @1 ok #2", "reply @1 ok #1 exception 1"}},
        {"a foreign request nobody answers, judged by the time-out", {{0, kForeignRead}}, 500 * ms,
         {"request @9 no_reply"}},
        {"a request unanswered when the monitor stops", {{0, kForeignRead}}, 50 * ms, {"request @9 pending"}},
        {"the next request ends the wait", {{0, kForeignRead}, {50 * ms, kRead}, {60 * ms, kReadReply}}, 500 * ms,
         {"request @9 no_reply", "request @1 ok #3", "reply @1 ok #2"}},
        {"a broadcast expects no reply", {{0, R("00 06 00 05 03 09")}, {50 * ms, kRead}, {60 * ms, kReadReply}},
         500 * ms, {"request @0 ok", "request @1 ok #3", "reply @1 ok #2"}},
        {"a reply from the broadcast address", {{0, R("00 06 00 05 03 09")}, {10 * ms, R("00 03 02 00 07")}},
         500 * ms, {"request @0 ok", "reply @0 unmatched"}},
        {"a reply nobody asked for", {{0, kReadReply}}, 500 * ms, {"reply @1 unmatched"}},
        {"an exception nobody asked for", {{0, R("01 83 02")}}, 500 * ms, {"reply @1 unmatched exception 2"}},
        {"a reply from another server, then the right one",
         {{0, kRead}, {10 * ms, R("02 03 04 00 07 04 D2")}, {30 * ms, kReadReply}}, 500 * ms,
         {"request @1 ok #3", "reply @2 unmatched", "reply @1 ok #1"}},
        {"a reply of the wrong length", {{0, kRead}, {10 * ms, R("01 03 02 00 07")}}, 500 * ms,
         {"request @1 no_reply", "reply @1 unmatched"}},
        {"a reply after the time-out", {{0, kRead}, {150 * ms, kReadReply}}, 500 * ms,
         {"request @1 no_reply", "reply @1 unmatched"}},
        {"a corrupted reply", {{0, kRead}, {10 * ms, Flipped(kReadReply, 4)}}, 500 * ms,
         {"request @1 no_reply", "unknown checksum_error"}},
        {"a request split by a pause", {{0, Part(kRead, 0, 4)}, {10 * ms, Part(kRead, 4, 8)}}, 500 * ms,
         {"unknown checksum_error", "unknown checksum_error"}},
        {"noise between a request and its reply", {{0, kRead}, {5 * ms, Bytes{0xFF}}, {10 * ms, kReadReply}},
         500 * ms, {"request @1 ok #3", "unknown noise", "reply @1 ok #1"}},
        {"a request and its reply read together", {{0, [] {
                                                        // Request and reply arrive in one read, so the
                                                        // splitter must part them by their CRCs.
                                                        Bytes b = kRead;
                                                        b.insert(b.end(), kReadReply.begin(), kReadReply.end());
                                                        return b;
                                                    }()}},
         500 * ms, {"request @1 ok #2", "reply @1 ok #1"}},
        {"a write's reply repeats it", {{0, R("01 06 00 01 00 03")}, {10 * ms, R("01 06 00 01 00 03")}}, 500 * ms,
         {"request @1 ok #2", "reply @1 ok #1"}},
        {"the same write again after the time-out is a new request",
         {{0, R("01 06 00 01 00 03")}, {150 * ms, R("01 06 00 01 00 03")}}, 200 * ms,
         {"request @1 no_reply", "request @1 pending"}},
        {"a frame of no shape", {{0, R("01 03 00")}}, 500 * ms, {"unknown @1 malformed"}},
        {"a vendor command and its reply", {{0, R("01 41 01")}, {10 * ms, R("01 41 05 06")}}, 500 * ms,
         {"request @1 ok #2", "reply @1 ok #1"}},
    };
    // Each case runs through a fresh splitter and pairing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(Described(Listen(tmRTU, c.Line, c.StopUs)), c.Frames);
    }
}

// Index 13 of the ASCII write reply is the first LRC digit, so the reply fails its checksum and
// the write before it gets no_reply.
TEST(MonitorPairing, AsciiSession) {
    const Bytes noise = {'x', 'y'};
    const TSession s = Listen(tmASCII,
                              {{0, A("01 03 00 00 00 02")},
                               {10 * ms, A("01 03 04 00 07 04 D2")},
                               {20 * ms, noise},
                               {30 * ms, A("01 10 00 01 00 01 02 00 0A")},
                               {40 * ms, Flipped(A("01 10 00 01 00 01"), 13)}},
                              500 * ms);
    EXPECT_EQ(Described(s), (std::vector<std::string>{"request @1 ok #2", "reply @1 ok #1", "unknown noise",
                                                      "request @1 no_reply", "unknown checksum_error"}));
    ASSERT_EQ(s.Frames.size(), 5u);
    // The reply's fields are read against its request.
    EXPECT_EQ(FieldsText(s.Frames[1].Fields), "values 7 1234");
}

// GapUs is each frame's time minus the previous one's, the first counted from 0: 1000, 5000-1000,
// 50000-5000, 62000-50000. ResponseUs is 62000 - 50000, from the paired request.
TEST(MonitorPairing, FramesComeOutInLineOrderWithTheirTimes) {
    const TSession s = Listen(tmRTU, {{1000, kForeignRead}, {5000, Bytes{0xFF}}, {50 * ms, kRead}, {62 * ms, kReadReply}},
                              500 * ms);
    ASSERT_EQ(s.Frames.size(), 4u);
    const uint64_t expected[][2] = {{1, 1000}, {2, 4000}, {3, 45000}, {4, 12000}};  // number, gap
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(s.Frames[i].Number, expected[i][0]);
        EXPECT_EQ(s.Frames[i].GapUs, expected[i][1]);
    }
    EXPECT_EQ(s.Frames[3].ResponseUs, 12000u);
}

TEST(MonitorPairing, AFloodBehindAWaitingRequestIsNotHeldWithoutEnd) {
    std::vector<Heard> line = {{0, kRead}};
    // The bytes are 10 µs apart and the splitter gap is 1 µs, so each byte becomes its own noise
    // frame behind the request, which waits for a reply.
    for (uint64_t i = 1; i <= TFramePairing::kMaxHeld + 10; ++i) line.push_back({i * 10, Bytes{0xFF}});
    size_t shownBeforeStop = 0;
    TLineSplitter splitter(tmRTU, 1);
    TFramePairing pairing(tmRTU, kTimeoutUs, [&](const TMonitoredFrame&) { ++shownBeforeStop; });
    std::vector<TLineFrame> frames;
    for (const Heard& h : line) splitter.Feed(h.Line.data(), h.Line.size(), h.AtUs, false, frames);
    for (TLineFrame& f : frames) pairing.Add(std::move(f));
    // No Tick or Finish runs, yet every frame handed over, the waiting request included, has
    // already been shown: past kMaxHeld frames, nothing is kept back.
    EXPECT_EQ(shownBeforeStop, frames.size());
}

TEST(MonitorSummary, CountsPerAddressAndTheLine) {
    const Bytes readOther = R("02 03 00 00 00 02"), replyOther = R("02 03 04 00 07 04 D2");
    const TSession s = Listen(tmRTU,
                              {{0, kRead},
                               {10 * ms, kReadReply},
                               {50 * ms, kRead},
                               {70 * ms, kReadReply},
                               {100 * ms, kRead},
                               {141234, kReadReply},
                               {200 * ms, R("01 83 02")},
                               {300 * ms, readOther},
                               {305 * ms, replyOther},
                               {400 * ms, kForeignRead},
                               {600 * ms, Bytes{0xFF}},
                               {700 * ms, Flipped(kRead, 2)},
                               {800 * ms, R("00 06 00 05 03 09")}},
                              900 * ms);
    // Only 0, 1, 2 and 9 get entries, so the noise and the corrupted read count only on the line.
    const auto& a = s.Summary.Addresses();
    ASSERT_EQ(a.size(), 4u);
    const TAddressCounts& one = a.at(1);
    // Address 1 has three reads answered after 10 ms, 20 ms and 41.234 ms, so the median is 20000
    // and the maximum 41234. Its four replies include the unmatched exception 83 02.
    EXPECT_EQ(one.Requests, 3u);
    EXPECT_EQ(one.Replies, 4u);
    EXPECT_EQ(one.Exceptions, 1u);
    EXPECT_EQ(one.Errors, 1u);
    EXPECT_EQ(one.Timeouts, 0u);
    EXPECT_EQ(one.Times.Count(), 3u);
    EXPECT_EQ(one.Times.MedianUs(), 20000u);
    EXPECT_EQ(one.Times.MaxUs(), 41234u);
    EXPECT_EQ(a.at(2).Times.MedianUs(), 5000u);
    EXPECT_EQ(a.at(9).Timeouts, 1u);
    EXPECT_EQ(a.at(0).Requests, 1u);
    // All 13 heard pieces count as line frames.
    EXPECT_EQ(s.Summary.Line().Frames, 13u);
    EXPECT_EQ(s.Summary.Line().Noise, 1u);
    EXPECT_EQ(s.Summary.Line().ChecksumErrors, 1u);
}

// 41234 and 41260 are the middle pair of four, and the median comes out as 41200. With 41290
// added, the middle value 41260 gives 41300. The maximum is kept exact.
TEST(MonitorSummary, TheMedianKeepsThreeSignificantDigits) {
    TResponseTimes t;
    for (const uint64_t us : {41234u, 41260u, 999999u, 7u}) t.Add(us);
    EXPECT_EQ(t.MedianUs(), 41200u);
    EXPECT_EQ(t.MaxUs(), 999999u);
    t.Add(41290);
    EXPECT_EQ(t.MedianUs(), 41300u);
}

}  // namespace
}  // namespace quelvan::cli
