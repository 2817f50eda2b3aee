// The virtual null-modem's relay controls, seen from two serial devices on its ends.

#include <gtest/gtest.h>

#include <bitset>
#include <chrono>
#include <vector>

#include "platform/posix_serial_device.h"
#include "platform/virtual_null_modem.h"
#include "serial_test_util.h"

using namespace quelvan::platform;
using quelvan::test::ElapsedMs;
using quelvan::test::ReadBytes;
using quelvan::test::WaitUntil;
using Bytes = std::vector<uint8_t>;
using Side = TNullModemSide;

namespace {

// Counts up from First and wraps past 255 through the cast, so Sequence(3, 254) is 254, 255, 0 and
// Sequence(256) holds every byte value once.
Bytes Sequence(size_t Count, uint8_t First = 0) {
    Bytes b(Count);
    for (size_t i = 0; i < Count; ++i) b[i] = static_cast<uint8_t>(First + i);
    return b;
}

class NullModem : public ::testing::Test {
protected:
    // The fixture always uses seed 1; NullModemSeed shows that an equal seed gives equal random
    // losses.
    explicit NullModem(uint64_t Seed = 1) : cable_(Seed) {}
    // Both ends are opened and given default line settings before each test.
    void SetUp() override {
        a_.Open(cable_.PortA());
        b_.Open(cable_.PortB());
        a_.Configure(TLineSettings{});
        b_.Configure(TLineSettings{});
    }
    void Send(TPosixSerialDevice& From, const Bytes& Frame) {
        ASSERT_EQ(From.Write(Frame.data(), Frame.size(), 5000), TWriteResult::Complete);
    }
    // Waits until the relay has read Count bytes from From and delivered what survives.
    bool Settled(Side From, uint64_t Count) {
        // Both conditions are needed because Received can reach Count while bytes are still held
        // in the relay, as the lifetime test shows.
        return WaitUntil([&] { return cable_.Counters(From).Received >= Count && cable_.Idle(); });
    }

    TVirtualNullModem cable_;
    TPosixSerialDevice a_, b_;
};

}  // namespace

TEST_F(NullModem, RelaysBothWaysUnchangedByDefault) {
    EXPECT_NE(cable_.PortA(), cable_.PortB());
    EXPECT_EQ(cable_.Port(Side::A), cable_.PortA());
    const Bytes all = Sequence(256);
    Send(a_, all);
    EXPECT_EQ(ReadBytes(b_, all.size()), all);
    Send(b_, all);
    EXPECT_EQ(ReadBytes(a_, all.size()), all);
    const TRelayCounters c = cable_.Counters(Side::A);
    EXPECT_EQ(c.Received, 256u);
    EXPECT_EQ(c.Delivered, 256u);
    // Default controls change, drop, echo and inject nothing.
    EXPECT_EQ(c.Dropped + c.Corrupted + c.Echoed + c.Injected, 0u);
}

TEST_F(NullModem, PacesBytesAtTheBaudRate) {
    TRelayControls c;
    c.BaudRate = 9600;
    c.BitsPerChar = 10;
    cable_.SetControls(Side::A, c);
    EXPECT_EQ(cable_.Controls(Side::A), c);
    const Bytes frame = Sequence(96);  // 96 * 10 bits at 9600 baud: 100 ms on the line
    const auto start = std::chrono::steady_clock::now();
    Send(a_, frame);
    EXPECT_EQ(ReadBytes(b_, frame.size()), frame);
    EXPECT_GE(ElapsedMs(start), 100);  // a lower bound: the line cannot be faster
}

TEST_F(NullModem, SplitsWritesIntoChunksWithPauses) {
    TRelayControls c;
    c.ChunkSize = 3;
    c.ChunkDelayMs = 20;
    cable_.SetControls(Side::A, c);
    // Ten bytes in chunks of 3 split as 3, 3, 3, 1.
    const Bytes frame = Sequence(10);
    const auto start = std::chrono::steady_clock::now();
    Send(a_, frame);
    EXPECT_EQ(ReadBytes(b_, frame.size()), frame);
    EXPECT_GE(ElapsedMs(start), 60);  // three pauses between four chunks
    const TRelayCounters k = cable_.Counters(Side::A);
    EXPECT_EQ(k.Delivered, 10u);
    EXPECT_GE(k.Writes, 4u);  // never more than 3 bytes in one write
}

TEST_F(NullModem, DelaysDelivery) {
    TRelayControls c;
    // Set on B, so only bytes that B sends are delayed.
    c.DelayMs = 100;
    cable_.SetControls(Side::B, c);
    const Bytes frame = {1, 2, 3};
    const auto start = std::chrono::steady_clock::now();
    Send(b_, frame);
    EXPECT_EQ(ReadBytes(a_, frame.size()), frame);
    EXPECT_GE(ElapsedMs(start), 100);
}

// A pause at an offset holds back that byte and the rest, once, wherever the writes split.
TEST_F(NullModem, PausesOnceAtAnOffset) {
    // Offsets count every byte A sends: the first send covers offsets 0 to 2, and in the second
    // one byte 3 passes while offset 4 and byte 5 wait 300 ms.
    cable_.PauseAt(Side::A, 4, 300);
    Send(a_, Sequence(3));
    EXPECT_EQ(ReadBytes(b_, 3), Sequence(3));
    const auto second = std::chrono::steady_clock::now();
    Send(a_, Sequence(3, 3));
    EXPECT_EQ(ReadBytes(b_, 1), (Bytes{3}));  // alone: what follows is held back
    EXPECT_EQ(ReadBytes(b_, 2), (Bytes{4, 5}));
    EXPECT_GE(ElapsedMs(second), 300);
    // Used up: the same offset in later bytes is not paused again.
    const auto third = std::chrono::steady_clock::now();
    Send(a_, Sequence(6, 6));
    EXPECT_EQ(ReadBytes(b_, 6), Sequence(6, 6));
    EXPECT_LT(ElapsedMs(third), 300);
}

TEST_F(NullModem, DropsTheNextBytesOrByChance) {
    // The two bytes after this call, values 1 and 2, are dropped.
    cable_.DropNext(Side::A, 2);
    Send(a_, {1, 2, 3, 4, 5});
    EXPECT_EQ(ReadBytes(b_, 3), (Bytes{3, 4, 5}));
    EXPECT_EQ(cable_.Counters(Side::A).Dropped, 2u);

    TRelayControls c;
    c.DropProbability = 1.0;
    cable_.SetControls(Side::A, c);
    Send(a_, {6, 7, 8});
    // Received reaches 8 (5 + 3), and Dropped is 2 + 3; dropped bytes can never be read at B, so
    // the test waits on the relay instead.
    ASSERT_TRUE(Settled(Side::A, 8));
    EXPECT_EQ(cable_.Counters(Side::A).Dropped, 5u);
    // Nothing of what was dropped turns up later.
    cable_.SetControls(Side::A, TRelayControls{});
    Send(a_, {9});
    EXPECT_EQ(ReadBytes(b_, 1), (Bytes{9}));
    // No byte is left unread, so none of the dropped bytes came through.
    EXPECT_EQ(b_.BytesWaiting(), 0);
}

TEST_F(NullModem, CorruptsAtAnOffsetOrByChance) {
    // Offset 1 holds value 2, and 2 XOR 0x80 gives 0x82.
    cable_.CorruptAt(Side::A, 1, 0x80);
    Send(a_, {1, 2, 3});
    EXPECT_EQ(ReadBytes(b_, 3), (Bytes{1, 0x82, 3}));
    EXPECT_EQ(cable_.Counters(Side::A).Corrupted, 1u);

    TRelayControls c;
    c.CorruptProbability = 1.0;
    cable_.SetControls(Side::A, c);
    const Bytes frame = Sequence(64);
    Send(a_, frame);
    const Bytes got = ReadBytes(b_, frame.size());
    ASSERT_EQ(got.size(), frame.size());
    for (size_t i = 0; i < frame.size(); ++i)
        EXPECT_EQ(std::bitset<8>(got[i] ^ frame[i]).count(), 1u) << "byte " << i;
    // One corruption from CorruptAt plus one for each of the 64 bytes.
    EXPECT_EQ(cable_.Counters(Side::A).Corrupted, 65u);
}

TEST_F(NullModem, InjectsBytesTowardASide) {
    cable_.Inject(Side::A, {0xAA, 0xBB});
    EXPECT_EQ(ReadBytes(a_, 2), (Bytes{0xAA, 0xBB}));
    cable_.Inject(Side::B, {0xCC});
    EXPECT_EQ(ReadBytes(b_, 1), (Bytes{0xCC}));
    // An empty injection adds nothing, leaving the counts at 2 and 1.
    cable_.Inject(Side::B, {});
    EXPECT_EQ(cable_.Counters(Side::B).Injected, 2u);  // toward A
    EXPECT_EQ(cable_.Counters(Side::A).Injected, 1u);
}

TEST_F(NullModem, EchoesASidesBytesBackToIt) {
    TRelayControls c;
    c.Echo = true;
    cable_.SetControls(Side::A, c);
    cable_.CorruptAt(Side::A, 0, 0x01);  // the echo is what was sent, not what arrived
    const Bytes frame = {0x10, 0x20, 0x30};
    Send(a_, frame);
    EXPECT_EQ(ReadBytes(a_, 3), frame);
    // Only B sees the corruption: 0x10 XOR 0x01 is 0x11.
    EXPECT_EQ(ReadBytes(b_, 3), (Bytes{0x11, 0x20, 0x30}));
    EXPECT_EQ(cable_.Counters(Side::A).Echoed, 3u);
    // B sends without echo.
    Send(b_, {0x40});
    EXPECT_EQ(ReadBytes(a_, 1), (Bytes{0x40}));
    // Nothing came back to B, since its controls have no echo.
    EXPECT_EQ(b_.BytesWaiting(), 0);
}

TEST(NullModemSeed, TheSameSeedGivesTheSameLosses) {
    // Each run builds a new cable and devices, so only the seed links the two results.
    auto run = [](uint64_t Seed) {
        TVirtualNullModem cable(Seed);
        TPosixSerialDevice a, b;
        a.Open(cable.PortA());
        b.Open(cable.PortB());
        a.Configure(TLineSettings{});
        b.Configure(TLineSettings{});
        TRelayControls c;
        c.DropProbability = 0.3;
        c.CorruptProbability = 0.3;
        cable.SetControls(Side::A, c);
        const Bytes frame = Sequence(200);
        EXPECT_EQ(a.Write(frame.data(), frame.size(), 5000), TWriteResult::Complete);
        EXPECT_TRUE(WaitUntil([&] { return cable.Counters(Side::A).Received == 200 && cable.Idle(); }));
        // Only the bytes that survived are read; asking for 200 would wait for bytes that never
        // come.
        const uint64_t kept = 200 - cable.Counters(Side::A).Dropped;
        return ReadBytes(b, kept);
    };
    const Bytes first = run(42);
    // Loose bounds: some bytes were dropped, but not all.
    EXPECT_GT(first.size(), 50u);
    EXPECT_LT(first.size(), 200u);
    EXPECT_EQ(run(42), first);
}

TEST_F(NullModem, UnpluggingOneSideDropsWhatIsSentToIt) {
    cable_.Unplug(Side::A);
    cable_.Unplug(Side::A);  // once is enough
    EXPECT_TRUE(cable_.Unplugged(Side::A));
    EXPECT_FALSE(cable_.Unplugged(Side::B));
    // On the unplugged side WaitForData reports Failed.
    EXPECT_EQ(a_.WaitForData(60000, nullptr), TWaitResult::Failed);
    Send(b_, {1, 2, 3});
    // Bytes B sends toward the unplugged side count as B's drops, and so does the byte injected
    // toward A.
    EXPECT_TRUE(WaitUntil([&] { return cable_.Counters(Side::B).Dropped == 3; }));
    cable_.Inject(Side::A, {4});
    EXPECT_TRUE(WaitUntil([&] { return cable_.Counters(Side::B).Dropped == 4; }));
}

TEST(NullModemLifetime, StopsWithBytesStillOnTheLine) {
    // Three seconds of paced bytes are pending when the cable goes away.
    TVirtualNullModem cable;
    TPosixSerialDevice a;
    a.Open(cable.PortA());
    a.Configure(TLineSettings{});
    TRelayControls c;
    c.BaudRate = 300;
    cable.SetControls(Side::A, c);
    const Bytes frame = Sequence(100);
    ASSERT_EQ(a.Write(frame.data(), frame.size(), 5000), TWriteResult::Complete);
    ASSERT_TRUE(WaitUntil([&] { return cable.Counters(Side::A).Received == 100; }));
    // Bytes are still pending when the cable is destroyed at the end of the scope; the test passes
    // if that destruction returns.
    EXPECT_FALSE(cable.Idle());
}

TEST(NullModemTap, HearsBothDirectionsOnceAndNeverTalks) {
    // The second argument adds a tap port; a cable built without it has an empty TapPort.
    TVirtualNullModem cable(1, true);
    EXPECT_TRUE(TVirtualNullModem().TapPort().empty());
    TPosixSerialDevice a, b, tap;
    for (auto [device, port] : {std::pair{&a, cable.PortA()}, {&b, cable.PortB()}, {&tap, cable.TapPort()}}) {
        device->Open(port);
        device->Configure(TLineSettings{});
    }
    TRelayControls echo;
    echo.Echo = true;  // A hears itself; the tap hears A once
    cable.SetControls(Side::A, echo);
    ASSERT_EQ(a.Write(Bytes{1, 2, 3}.data(), 3, 5000), TWriteResult::Complete);
    EXPECT_EQ(ReadBytes(b, 3), (Bytes{1, 2, 3}));
    ASSERT_EQ(b.Write(Bytes{4, 5}.data(), 2, 5000), TWriteResult::Complete);
    // A gets its own echo 1, 2, 3 first, then B's 4, 5.
    EXPECT_EQ(ReadBytes(a, 5), (Bytes{1, 2, 3, 4, 5}));
    // The echoed copy is not heard twice: the tap gets each of A's bytes only once.
    EXPECT_EQ(ReadBytes(tap, 5), (Bytes{1, 2, 3, 4, 5}));
    // What the tap sends reaches neither side: the next bytes each side gets are the other's.
    ASSERT_EQ(tap.Write(Bytes{9, 9}.data(), 2, 5000), TWriteResult::Complete);
    ASSERT_EQ(b.Write(Bytes{6}.data(), 1, 5000), TWriteResult::Complete);
    EXPECT_EQ(ReadBytes(a, 1), Bytes{6});
    ASSERT_EQ(a.Write(Bytes{7}.data(), 1, 5000), TWriteResult::Complete);
    EXPECT_EQ(ReadBytes(b, 1), Bytes{7});
    // The tap read everything it was sent, so nothing was dropped for it.
    EXPECT_EQ(cable.TapDropped(), 0u);
}

TEST(NullModemTap, ATapNobodyReadsDoesNotHoldBackTheLine) {
    TVirtualNullModem cable(1, true);
    TPosixSerialDevice a, b;
    a.Open(cable.PortA());
    b.Open(cable.PortB());
    a.Configure(TLineSettings{});
    b.Configure(TLineSettings{});
    const Bytes block = Sequence(256);
    Bytes got;
    for (int i = 0; i < 1024; ++i) {  // 256 KiB, more than a pseudo-terminal holds unread
        ASSERT_EQ(a.Write(block.data(), block.size(), 5000), TWriteResult::Complete);
        const Bytes part = ReadBytes(b, block.size());
        got.insert(got.end(), part.begin(), part.end());
    }
    EXPECT_EQ(got.size(), 1024u * 256u);
    // The tap is never read, so its bytes are dropped and counted while B still gets every byte.
    EXPECT_GT(cable.TapDropped(), 0u);
}
