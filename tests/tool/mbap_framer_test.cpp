// Cutting a Modbus TCP stream into requests, however it arrives, and refusing a broken one.

#include <gtest/gtest.h>

#include "mbap_framer.h"
#include "unit_map.h"
#include "usage_error.h"

namespace quelvan::cli {
namespace {

using Bytes = std::vector<uint8_t>;

// Appends the parts in the given order into one buffer; an empty list gives an empty buffer.
Bytes Concat(std::initializer_list<Bytes> Parts) {
    Bytes all;
    for (const Bytes& p : Parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The same 280-byte stream (12 + 8 + 260 bytes with their 7-byte MBAP headers) is fed in slices of
// 1, 2, 7, 13 bytes and whole. Next is drained after every Feed, so a frame split across Feed
// calls must be held until its last byte arrives. The third PDU has 253 bytes, the largest a
// length field of 254 (unit byte plus PDU) allows.
TEST(MbapFramer, FramesComeOutWholeWhateverTheChunking) {
    const Bytes stream = Concat({MbapFrame(0x1234, 1, {0x03, 0, 0, 0, 10}), MbapFrame(0xFFFF, 255, {0x41}),
                                 MbapFrame(7, 0, Bytes(253, 0x10))});
    // With chunks of 13 the last slice is only 7 bytes (280 = 21 × 13 + 7), which the std::min
    // below trims to.
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{7}, size_t{13}, stream.size()}) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk));
        TMbapFramer framer;
        std::vector<TMbapFrame> frames;
        for (size_t at = 0; at < stream.size(); at += chunk) {
            framer.Feed(stream.data() + at, std::min(chunk, stream.size() - at));
            TMbapFrame f;
            while (framer.Next(f)) frames.push_back(f);
        }
        // ASSERT rather than EXPECT, so the indexing below never runs past a short vector.
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[0].TransactionId, 0x1234);
        EXPECT_EQ(frames[0].Unit, 1);
        EXPECT_EQ(frames[0].PDU, (Bytes{0x03, 0, 0, 0, 10}));
        EXPECT_EQ(frames[1].TransactionId, 0xFFFF);
        EXPECT_EQ(frames[1].Unit, 255);
        EXPECT_EQ(frames[1].PDU, Bytes{0x41});
        EXPECT_EQ(frames[2].PDU.size(), 253u);
        // No bytes may stay buffered once the last whole frame has come out.
        EXPECT_EQ(framer.Pending(), 0u);
        EXPECT_TRUE(framer.Error().empty());
    }
}

// Headers read transaction id, protocol id, length, unit. Length 1 leaves room for the unit but no
// function code. In the last case the second header's protocol bytes 0x12 0x34 give 4660.
TEST(MbapFramer, ABrokenHeaderEndsTheStream) {
    struct Case {
        const char* What;
        Bytes Stream;
        const char* Error;
    } cases[] = {
        {"protocol 1", {0, 1, 0, 1, 0, 2, 1, 3}, "protocol id 1 is not Modbus (0)"},
        {"no function code", {0, 1, 0, 0, 0, 1, 1}, "length 1 is outside 2..254"},
        {"PDU beyond 253 bytes", {0, 1, 0, 0, 0, 255, 1}, "length 255 is outside 2..254"},
        {"after a good frame", Concat({MbapFrame(1, 1, {0x03, 0, 0, 0, 1}), {0, 2, 0x12, 0x34, 0, 2, 1, 3}}),
         "protocol id 4660 is not Modbus (0)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.What);
        TMbapFramer framer;
        framer.Feed(k.Stream.data(), k.Stream.size());
        TMbapFrame f;
        // The empty body drains every frame, so in the last case the good frame is taken before
        // the broken header sets the error.
        while (framer.Next(f)) {
        }
        EXPECT_EQ(framer.Error(), k.Error);
        // A valid frame fed after the error must still yield nothing: the framer stays stopped.
        const Bytes more = MbapFrame(9, 1, {0x03, 0, 0, 0, 1});
        framer.Feed(more.data(), more.size());
        EXPECT_FALSE(framer.Next(f));  // nothing after a broken header is trusted
    }
}

// Paired ranges map element by element (101→1, 102→2, 103→3), a unit range to one address maps all
// to it, and "0x10" is read as hexadecimal 16.
TEST(UnitMap, MapsUnitsToAddresses) {
    const std::map<uint8_t, uint8_t> map = ParseUnitMaps({"255=1", "101-103=1-3", "248-250=9", "0x10=0"});
    EXPECT_EQ(map, (std::map<uint8_t, uint8_t>{
                       {255, 1}, {101, 1}, {102, 2}, {103, 3}, {248, 9}, {249, 9}, {250, 9}, {16, 0}}));
    // Several expected errors end at ": ", so only their prefix is fixed. Unit 256 and address 248
    // are refused, although 248 is accepted as a unit above.
    struct Case {
        const char* Map;
        const char* Error;
    } cases[] = {
        {"255", "--unit 255: UNIT=ADDRESS expected"},
        {"256=1", "--unit 256=1: "},
        {"1=248", "--unit 1=248: "},
        {"5-3=1", "--unit 5-3=1: the range 5-3 runs backwards"},
        {"1-3=1-4", "--unit 1-3=1-4: the unit and address ranges differ in length"},
        {"x=1", "--unit x=1: "},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Map);
        try {
            ParseUnitMaps({k.Map});
            // Reached only when nothing was thrown. An exception other than EUsageError is not
            // caught here and fails the test anyway.
            ADD_FAILURE() << "accepted";
        } catch (const EUsageError& e) {
            // rfind(prefix, 0) == 0 is a starts-with test.
            EXPECT_EQ(std::string(e.what()).rfind(k.Error, 0), 0u) << e.what();
        }
    }
}

}  // namespace
}  // namespace quelvan::cli
