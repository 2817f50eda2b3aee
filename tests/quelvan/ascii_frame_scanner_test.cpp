// Scanning received ASCII characters for one frame: whatever the chunks the characters arrive
// in, the scanner ends in the same state with the same frame and leaves the same bytes over.

#include "quelvan/ascii_frame_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelvan {
namespace {

using Bytes = std::vector<uint8_t>;
using State = TAsciiFrameScanner::TState;

struct Outcome {
    State Final;
    std::string Frame;  // the characters collected (the whole frame when Complete)
    std::string Rest;   // what follows the frame's LF, left for the next frame
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const Outcome& O) {
    return Out << "state " << int(O.Final) << ", frame \"" << O.Frame << "\", rest \"" << O.Rest << '"';
}

// Feeds Stream in chunks ending at Cuts (ascending, the last one Stream.size()) the way the
// driver does: each chunk is read in after the characters collected so far.
Outcome ScanInChunks(const std::string& Stream, const std::vector<size_t>& Cuts) {
    TAsciiFrameScanner scanner;
    Bytes dest(Stream.size());
    int32_t total = 0;
    size_t begin = 0;
    for (size_t end : Cuts) {
        const auto length = static_cast<int32_t>(end - begin);
        std::copy(Stream.begin() + begin, Stream.begin() + end, dest.begin() + total);
        const int32_t scanned = scanner.Scan(dest.data(), total, length);
        if (scanner.State() == TAsciiFrameScanner::Complete)
            return {scanner.State(), std::string(dest.begin(), dest.begin() + total), Stream.substr(begin + scanned)};
        EXPECT_EQ(scanned, length) << "an unfinished frame must use up its chunk";
        begin = end;
    }
    return {scanner.State(), std::string(dest.begin(), dest.begin() + total), ""};
}

struct ScanCase {
    const char* Name;
    std::string Stream;
    Outcome Expected;
};
void PrintTo(const ScanCase& C, std::ostream* Out) { *Out << C.Name; }

// The scanner only frames; judging the hex is the codec's work, so "bad hex" completes.
const ScanCase Cases[] = {
    {"Good", ":01030000000AF2\r\n", {State::Complete, ":01030000000AF2\r\n", ""}},
    {"JunkBeforeTheColon", "~zz\r\n:0103F2\r\n", {State::Complete, ":0103F2\r\n", ""}},
    {"TwoFramesLeaveTheSecond", ":01\r\n:02\r\n", {State::Complete, ":01\r\n", ":02\r\n"}},
    {"NewColonAbandonsTheFrame", ":0103:0204FA\r\n", {State::Complete, ":0204FA\r\n", ""}},
    {"NewColonAfterTheCr", ":0103\r:02\r\n", {State::Complete, ":02\r\n", ""}},
    {"CrWithoutLfAbandonsThenNextFrame", ":0103\rx:02\r\n", {State::Complete, ":02\r\n", ""}},
    {"BadHexIsStillAFrame", ":0G\r\n", {State::Complete, ":0G\r\n", ""}},
    {"LfWithoutCrIsFrameContent", ":01\n02\r\n", {State::Complete, ":01\n02\r\n", ""}},
    {"MissingLfAbandons", ":0103\rzz", {State::WaitingForColon, "", ""}},
    {"CrCrLfAbandons", ":0103\r\r\n", {State::WaitingForColon, "", ""}},
    {"StillWaitingForTheLf", ":0103\r", {State::CRSeen, ":0103\r", ""}},
    {"StillInTheFrame", "zz:0103", {State::InFrame, ":0103", ""}},
    {"OnlyJunk", "zz\r\n", {State::WaitingForColon, "", ""}},
    {"Overlong", ":" + std::string(600, 'A') + "\r\n", {State::Complete, ":" + std::string(600, 'A') + "\r\n", ""}},
};

class AsciiFrameScannerSplits : public ::testing::TestWithParam<ScanCase> {};

TEST_P(AsciiFrameScannerSplits, ResultDoesNotDependOnTheChunks) {
    const ScanCase& c = GetParam();
    const size_t n = c.Stream.size();
    EXPECT_EQ(ScanInChunks(c.Stream, {n}), c.Expected) << "one chunk";
    for (size_t cut = 1; cut < n; ++cut)
        EXPECT_EQ(ScanInChunks(c.Stream, {cut, n}), c.Expected) << "two chunks cut at " << cut;
    std::vector<size_t> everyByte;
    for (size_t end = 1; end <= n; ++end) everyByte.push_back(end);
    EXPECT_EQ(ScanInChunks(c.Stream, everyByte), c.Expected) << "byte by byte";
}

INSTANTIATE_TEST_SUITE_P(Streams, AsciiFrameScannerSplits, ::testing::ValuesIn(Cases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace quelvan
