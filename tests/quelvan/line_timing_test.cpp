// Line timing: the standard's 3.5-character gap beside the tolerant 20 ms floor, a reply that
// ends on its expected length, and the silence a client keeps before it sends. The fake line
// runs on virtual time, so every gap and arrival is exact.

#include <gtest/gtest.h>

#include <vector>

#include "quelvan/connection_internals.h"
#include "quelvan/platform/properties.h"
#include "quelvan/errors.h"
#include "quelvan/expected_reply.h"
#include "quelvan/serial_port_driver.h"
#include "support/connection_fixtures.h"
#include "support/fake_serial_device.h"
#include "support/frames.h"
#include "support/pump.h"

namespace quelvan {
namespace {

using test::Bytes;
using test::Rtu;

// The gap each timing gives for a line.
TEST(LineTimingTest, GapFollowsTimingAndLine) {
    struct Case {
        TLineTiming Timing;
        TTransmissionMode Mode;
        TLineProperties Line;  // baud, custom baud, data bits, parity, stop bits
        uint32_t Interval;
        uint64_t ExpectedUs;
    } cases[] = {
        {ltTolerant, tmRTU, {br19200, 0, db8, psEven, sb1}, 4, 20000},  // the floor, unchanged
        {ltTolerant, tmRTU, {br1200, 0, db8, psEven, sb1}, 4, 34000},
        {ltStandard, tmRTU, {br9600, 0, db8, psEven, sb1}, 4, 4011},    // 3.5 x 11 bits, rounded up
        {ltStandard, tmRTU, {br19200, 0, db8, psEven, sb1}, 4, 2006},
        {ltStandard, tmRTU, {br19200, 0, db8, psNone, sb1}, 4, 1823},   // 10-bit characters
        {ltStandard, tmRTU, {br1200, 0, db8, psNone, sb2}, 4, 32084},
        {ltStandard, tmRTU, {br19200, 0, db8, psEven, sb1}, 100, 2006}, // SilentInterval has no say
        {ltStandard, tmRTU, {br38400, 0, db8, psEven, sb1}, 4, 1750},   // fixed above 19200
        {ltStandard, tmRTU, {br115200, 0, db8, psNone, sb2}, 4, 1750},
        {ltStandard, tmRTU, {brCustom, 19201, db8, psEven, sb1}, 4, 1750},
        {ltStandard, tmRTU, {brCustom, 0, db8, psEven, sb1}, 4, uint64_t{UINT32_MAX} * 1000},
        {ltStandard, tmASCII, {br19200, 0, db7, psEven, sb1}, 5, 5000},  // ASCII: no floor
        {ltStandard, tmASCII, {br19200, 0, db7, psEven, sb1}, 0, 1000},  // but never no gap
    };
    for (const Case& k : cases)
        EXPECT_EQ(SilentIntervalMicroseconds(k.Timing, k.Mode, k.Interval, k.Line), k.ExpectedUs)
            << BaudRateValue(k.Line.BaudRate, k.Line.CustomBaudRate) << " " << k.Interval;
}

// The connection runs on the gap of its timing, and a change while open takes effect at once.
TEST(LineTimingTest, ConnectionSwitchesTimingWhileOpen) {
    TModbusConnection c;
    test::UseFakeLine(c);
    c.SetLineTiming(ltStandard);
    c.Open();
    EXPECT_EQ(detail::Internals(c).SilentIntervalUs(), 2006u);
    EXPECT_EQ(detail::Internals(c).SilentIntervalMs(), 3u);
    c.SetBaudRate(br9600);
    EXPECT_EQ(detail::Internals(c).SilentIntervalUs(), 4011u);
    c.SetLineTiming(ltTolerant);
    EXPECT_EQ(detail::Internals(c).SilentIntervalUs(), 20000u);
    EXPECT_EQ(detail::Internals(c).SilentIntervalMs(), 20u);
    c.Close();
}

// Opt-in only: new connections keep the tolerant timing, forms never carry the choice, and
// values outside the enumerations are refused.
TEST(LineTimingTest, DefaultsUnpublishedAndRangeChecked) {
    TModbusConnection c;
    EXPECT_EQ(c.LineTiming(), ltTolerant);
    EXPECT_EQ(c.ReplyEnd(), reGap);
    EXPECT_EQ(c.ClassInfo().FindProperty("LineTiming"), nullptr);
    EXPECT_EQ(c.ClassInfo().FindProperty("ReplyEnd"), nullptr);
    EXPECT_THROW(c.SetLineTiming(static_cast<TLineTiming>(2)), EQuelvanError);
    EXPECT_THROW(c.SetReplyEnd(static_cast<TReplyEnd>(2)), EQuelvanError);
    EXPECT_EQ(c.LineTiming(), ltTolerant);
    EXPECT_EQ(c.ReplyEnd(), reGap);
}

// The reply length each request fixes, in line bytes (0: the request does not fix it).
TEST(ExpectedReplyTest, NormalSizeFromTheRequest) {
    struct Case {
        const char* Name;
        Bytes Request;  // without CRC
        int32_t Size;
    } cases[] = {
        {"read 1 coil", {1, 0x01, 0, 0, 0, 1}, 6},
        {"read 9 inputs", {1, 0x02, 0, 0, 0, 9}, 7},
        {"read 2000 coils", {1, 0x01, 0, 0, 0x07, 0xD0}, 255},
        {"read 1 register", {1, 0x03, 0, 0, 0, 1}, 7},
        {"read 125 input registers", {1, 0x04, 0, 0, 0, 125}, 255},
        {"write coil", {1, 0x05, 0, 1, 0xFF, 0}, 8},
        {"write register", {1, 0x06, 0, 1, 0x12, 0x34}, 8},
        {"write coils", {1, 0x0F, 0, 0, 0, 3, 1, 0x05}, 8},
        {"write registers", {1, 0x10, 0, 0, 0, 1, 2, 0, 7}, 8},
        {"mask write", {1, 0x16, 0, 4, 0xF2, 0x00, 0x00, 0x25}, 10},
        {"diagnostics echo", {1, 0x08, 0, 0, 0xA5, 0x37, 0x11}, 9},
        {"write file record", {1, 0x15, 9, 6, 0, 4, 0, 1, 0, 1, 0x12, 0x34}, 14},
        // Two sub-requests of 3 and 1 records: 3 + (2 + 6) + (2 + 2) + 2.
        {"read file record", {1, 0x14, 14, 6, 0, 4, 0, 1, 0, 3, 6, 0, 5, 0, 9, 0, 1}, 17},
        {"read file record, byte count off", {1, 0x14, 13, 6, 0, 4, 0, 1, 0, 3}, 0},
        {"unknown command", {1, 0x41, 0, 0}, 0},
        {"read with a stray byte", {1, 0x03, 0, 0, 0, 1, 0}, 0},
    };
    for (const Case& k : cases) {
        const Bytes frame = Rtu(k.Request);
        EXPECT_EQ(TExpectedReply(frame.data(), static_cast<int32_t>(frame.size())).NormalSize(), k.Size) << k.Name;
    }
    EXPECT_EQ(TExpectedReply(nullptr, 0).NormalSize(), 0);
}

TEST(ExpectedReplyTest, OnlyAWholeReplyFromTheServerIsComplete) {
    const Bytes request = Rtu({0x11, 0x03, 0x00, 0x6B, 0x00, 0x02});
    const TExpectedReply expected(request.data(), static_cast<int32_t>(request.size()));
    auto complete = [&](const Bytes& B) { return expected.IsComplete(B.data(), static_cast<int32_t>(B.size())); };
    const Bytes reply = Rtu({0x11, 0x03, 0x04, 0x02, 0x2B, 0x00, 0x64});
    EXPECT_TRUE(complete(reply));
    EXPECT_TRUE(complete(Rtu({0x11, 0x83, 0x02})));  // exception reply
    EXPECT_FALSE(complete(Bytes(reply.begin(), reply.end() - 1)));  // short
    Bytes longer = reply;
    longer.push_back(0x00);
    EXPECT_FALSE(complete(longer));
    Bytes damaged = reply;
    damaged[4] ^= 0x01;
    EXPECT_FALSE(complete(damaged));
    EXPECT_FALSE(complete(Rtu({0x12, 0x03, 0x04, 0x02, 0x2B, 0x00, 0x64})));  // another server
    EXPECT_FALSE(complete(Rtu({0x11, 0x04, 0x04, 0x02, 0x2B, 0x00, 0x64})));  // another command
    EXPECT_FALSE(complete(Rtu({0x11, 0x84, 0x02})));
    EXPECT_FALSE(complete(Rtu({0x11, 0x83})));  // 4 bytes: too short for any reply
    // A broadcast expects nothing.
    const Bytes broadcast = Rtu({0x00, 0x06, 0x00, 0x01, 0x00, 0x02});
    const TExpectedReply none(broadcast.data(), static_cast<int32_t>(broadcast.size()));
    EXPECT_FALSE(none.IsComplete(broadcast.data(), static_cast<int32_t>(broadcast.size())));
}

// A head broken off by a pause tells the size of the reply it began, from its first two bytes.
TEST(ExpectedReplyTest, SizeOfTheReplyAHeadBegins) {
    const Bytes request = Rtu({0x11, 0x03, 0x00, 0x6B, 0x00, 0x7D});  // 125 registers
    const TExpectedReply expected(request.data(), static_cast<int32_t>(request.size()));
    struct Case {
        Bytes Head;
        int32_t Size;
    } cases[] = {
        {{0x11, 0x03, 0xFA, 0x00}, 255}, {{0x11, 0x83}, 5},  // normal, exception
        {{0x12, 0x03, 0xFA}, 0},         {{0x11, 0x04, 0xFA}, 0},  // another server, command
        {{0x11}, 0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(expected.SizeOfReplyBegunBy(k.Head.data(), static_cast<int32_t>(k.Head.size())), k.Size)
            << test::Hex(k.Head);
    const Bytes unknown = Rtu({0x11, 0x41, 0x00, 0x00});
    const TExpectedReply vendor(unknown.data(), static_cast<int32_t>(unknown.size()));
    EXPECT_EQ(vendor.SizeOfReplyBegunBy(unknown.data(), 4), 0);
}

// The driver on virtual time with a 20 ms gap: a whole expected reply ends on its last
// byte; everything else waits for the gap.
class EarlyEndTest : public ::testing::Test {
protected:
    EarlyEndTest() {
        line->UseVirtualTime();
        device.Open("/dev/fake");
        driver = std::make_unique<TSerialPortDriver>(device, stop, tmRTU, cmClient, [] { return uint64_t{20000}; });
    }
    // Receives one frame with the expected-length end; Spent: virtual ms the receive took.
    Bytes Receive(uint32_t& SpentMs) {
        const uint32_t start = line->NowMs();
        uint64_t remaining = 1000000;
        Bytes dest(300);
        const int32_t n = driver->ReceiveFrameUs(dest.data(), 256, remaining, &expected);
        SpentMs = line->NowMs() - start;
        EXPECT_EQ(remaining, 1000000 - uint64_t{SpentMs} * 1000);
        dest.resize(static_cast<size_t>(n));
        return dest;
    }

    std::shared_ptr<platform::TFakeSerialLine> line = std::make_shared<platform::TFakeSerialLine>();
    platform::TFakeSerialDevice device{line};
    platform::TEvent stop{false, false};
    std::unique_ptr<TSerialPortDriver> driver;
    const Bytes request = Rtu({0x01, 0x03, 0x00, 0x00, 0x00, 0x02});
    const TExpectedReply expected{request.data(), static_cast<int32_t>(request.size())};
    const Bytes reply = Rtu({0x01, 0x03, 0x04, 0x00, 0x07, 0x00, 0x08});
};

TEST_F(EarlyEndTest, WholeReplyEndsOnItsLastByte) {
    // In three chunks, the last 4 ms after the first: done then, not 20 ms later.
    line->QueueReceive(Bytes(reply.begin(), reply.begin() + 2));
    line->QueueReceive(Bytes(reply.begin() + 2, reply.begin() + 6), 2);
    line->QueueReceive(Bytes(reply.begin() + 6, reply.end()), 2);
    uint32_t spent = 0;
    EXPECT_EQ(Receive(spent), reply);
    EXPECT_EQ(spent, 4u);
}

TEST_F(EarlyEndTest, AnythingElseEndsAtTheGap) {
    Bytes damaged = reply;
    damaged[5] ^= 0x40;
    Bytes longer = reply;
    longer.push_back(0xAA);
    const Bytes foreign = Rtu({0x02, 0x03, 0x04, 0x00, 0x07, 0x00, 0x08});
    const Bytes echo = request;
    struct Case {
        const char* Name;
        Bytes Frame;
    } cases[] = {{"bad CRC", damaged}, {"long", longer}, {"foreign", foreign}, {"echo", echo}};
    for (const Case& k : cases) {
        line->QueueReceive(k.Frame);
        uint32_t spent = 0;
        EXPECT_EQ(Receive(spent), k.Frame) << k.Name;
        EXPECT_EQ(spent, 20u) << k.Name;
    }
    // The echo and the reply as one stream: the echo is not the reply, so the gap decides
    // and both come as one block, which the transaction thread takes apart.
    Bytes both = echo;
    both.insert(both.end(), reply.begin(), reply.end());
    line->QueueReceive(both);
    uint32_t spent = 0;
    EXPECT_EQ(Receive(spent), both);
    EXPECT_EQ(spent, 20u);
}

// A wait for the gap that ends far past its time (a stalled machine) does not end the frame on
// its own word: the bytes the line carried meanwhile may not have been handed over yet.
TEST_F(EarlyEndTest, AGapWaitThatOverranLooksOnceMore) {
    const Bytes head(reply.begin(), reply.begin() + 3), tail(reply.begin() + 3, reply.end());
    line->QueueReceive(head);
    line->QueueReceive(tail, 5);
    line->StallNextWait(30);
    uint32_t spent = 0;
    EXPECT_EQ(Receive(spent), reply);
    EXPECT_EQ(spent, 20u + 30u);  // the overrun gap wait, then the tail at once
    // A gap wait that ended on time ends the frame.
    line->QueueReceive(head);
    line->QueueReceive(tail, 25);
    EXPECT_EQ(Receive(spent), head);
    EXPECT_EQ(spent, 20u);
    EXPECT_EQ(Receive(spent), tail);
}

// Before sending, the line must have been quiet for a gap since the last byte heard; a byte
// heard meanwhile starts the silence again and is not kept.
TEST_F(EarlyEndTest, SilenceBeforeSendRunsFromTheLastByteHeard) {
    line->QueueReceive(reply);
    uint32_t spent = 0;
    ASSERT_EQ(Receive(spent), reply);
    const uint32_t heard = line->NowMs();
    line->QueueReceive({0x55}, 5);
    driver->KeepSilenceBeforeSend(1000000);
    EXPECT_EQ(line->NowMs() - heard, 25u);
    EXPECT_EQ(line->PendingReceive(), 0u);
    // Already quiet for long enough: no wait at all.
    driver->KeepSilenceBeforeSend(1000000);
    EXPECT_EQ(line->NowMs() - heard, 25u);
    // Bytes heard with a line error are thrown away, but start the silence again too.
    const uint32_t garbled = line->NowMs();
    line->QueueReceive({0x55, 0x55}, 0, platform::TLineErrors{1, 0, 0, 0});
    driver->KeepSilenceBeforeSend(1000000);
    EXPECT_EQ(line->NowMs() - garbled, 20u);
    EXPECT_EQ(line->PendingReceive(), 0u);
    // A line that never goes quiet holds the send only for its budget.
    for (int i = 0; i < 10; ++i) line->QueueReceive({0x55}, i == 0 ? 0 : 10);
    const uint32_t before = line->NowMs();
    driver->KeepSilenceBeforeSend(35000);
    EXPECT_EQ(line->NowMs() - before, 35u);
}

// After a reply broken off by a pause, the silence before the next request lasts as long as
// the rest of the reply would take, and the tail that comes meanwhile is one dropped frame.
TEST_F(EarlyEndTest, SilenceAfterABrokenReplyWaitsForItsTail) {
    std::vector<std::pair<TFrameDropReason, Bytes>> drops;
    driver->SetDropSink([&](TFrameDropReason Reason, const uint8_t* Data, int32_t Count) {
        drops.emplace_back(Reason, Bytes(Data, Data + Count));
    });
    const Bytes head(reply.begin(), reply.begin() + 3), tail(reply.begin() + 3, reply.end());
    line->QueueReceive(head);
    uint32_t spent = 0;
    ASSERT_EQ(Receive(spent), head);  // broken off by the gap
    // The gap has passed since the head; the rest (6 characters, owed as 6 ms here) comes 5
    // ms later: within the owed silence, so it is heard, and the silence runs from its end.
    const uint32_t ended = line->NowMs();
    line->QueueReceive(tail, 5);
    driver->KeepSilenceBeforeSend(1000000, 6000);
    EXPECT_EQ(line->NowMs() - ended, 5u + 20u);
    EXPECT_EQ(line->PendingReceive(), 0u);
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0], std::make_pair(drNoise, tail));
    // Nothing comes: the owed time and the gap, from the last byte heard, and no drop.
    const uint32_t quiet = line->NowMs();
    driver->KeepSilenceBeforeSend(1000000, 6000);
    EXPECT_EQ(line->NowMs() - quiet, 6u);  // 20 ms of the gap had passed already
    EXPECT_EQ(drops.size(), 1u);
}

// Through the transaction thread: the client with both switches gets its outcome on the
// reply's last byte, and its next request leaves the standard's silence after it.
TEST(LineTimingTest, ClientEndsOnLengthAndKeepsTheGapBeforeTheNextRequest) {
    struct Case {
        TReplyEnd End;
        uint32_t ExpectedReplyDoneMs;  // after the request was written
    } cases[] = {{reExpectedLength, 5}, {reGap, 5 + 3}};  // the 2006 us gap waits 3 whole fake ms
    for (const Case& k : cases) {
        test::TFakeClient f;
        f.Line->UseVirtualTime();
        f.Connection.SetLineTiming(ltStandard);
        f.Connection.SetReplyEnd(k.End);
        std::vector<uint32_t> writes;
        f.Line->SetOnWrite([&](const std::vector<uint8_t>& Frame) {
            writes.push_back(f.Line->NowMs());
            f.Line->QueueReceive(Rtu({Frame[0], 0x03, 0x02, 0x00, 0x2A}), 5);
        });
        f.Connection.Open();
        f.Client.ReadHoldingRegisters(0, 1);
        ASSERT_TRUE(test::PumpUntil([&] { return f.Log.Count() == 1; }));
        EXPECT_EQ(f.Log.Last().Info.Reply, rkNormalReply);
        EXPECT_EQ(f.Line->NowMs() - writes.at(0), k.ExpectedReplyDoneMs) << k.End;
        f.Client.ReadHoldingRegisters(0, 1);
        ASSERT_TRUE(test::PumpUntil([&] { return f.Log.Count() == 2; }));
        EXPECT_EQ(f.Log.Last().Info.Reply, rkNormalReply);
        // The second request left 3 fake ms (the gap) after the reply's last byte.
        EXPECT_EQ(writes.at(1) - writes.at(0), 5u + 3u) << k.End;
        f.Connection.Close();
    }
}

}  // namespace
}  // namespace quelvan
