// The in-process null-modem cable, seen from the devices the port names open.

#include "platform/memory_null_modem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "quelvan/platform/exceptions.h"
#include "serial_test_util.h"

using namespace quelvan::platform;
using quelvan::test::ElapsedMs;
using quelvan::test::ReadBytes;
using Bytes = std::vector<uint8_t>;
using Side = TNullModemSide;

namespace {

// Fixture giving each test a fresh in-memory cable, with device a_ opened on PortA and b_ on
// PortB.
class MemoryCable : public ::testing::Test {
protected:
    void SetUp() override {
        a_->Open(cable_.PortA());
        b_->Open(cable_.PortB());
    }
    // On failure, ASSERT_EQ ends only this helper and the calling test goes on with its next
    // check. The Write gets a time-out of 1000 and must report Complete.
    void Send(ISerialDevice& From, const Bytes& Frame) {
        ASSERT_EQ(From.Write(Frame.data(), Frame.size(), 1000), TWriteResult::Complete);
    }

    // It is declared before a_ and b_, so it is built before their initializers call PortA and
    // PortB, and it is destroyed after both devices.
    TMemoryNullModem cable_;
    std::unique_ptr<ISerialDevice> a_ = CreateSerialDevice(cable_.PortA());
    std::unique_ptr<ISerialDevice> b_ = CreateSerialDevice(cable_.PortB());
};

}  // namespace

TEST_F(MemoryCable, CarriesBytesBothWaysAndCountsThem) {
    // A port name of the cable is recognised as a memory null-modem port, and the two ends have
    // different names.
    EXPECT_TRUE(IsMemoryNullModemPort(cable_.PortA()));
    EXPECT_NE(cable_.PortA(), cable_.PortB());
    const Bytes frame{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    Send(*a_, frame);
    EXPECT_EQ(ReadBytes(*b_, frame.size()), frame);
    Send(*b_, {0x42});
    EXPECT_EQ(ReadBytes(*a_, 1), Bytes{0x42});
    // Side A's counters cover only traffic from A toward B. They show eight bytes in one Write,
    // and B's one-byte reply is not counted here.
    EXPECT_EQ(cable_.Counters(Side::A).Delivered, frame.size());
    EXPECT_EQ(cable_.Counters(Side::A).Writes, 1u);
    // Every byte sent to B has been read, so nothing is left waiting.
    EXPECT_EQ(b_->BytesWaiting(), 0);
}

// At 9600 baud, 8E1, 96 characters take 110 ms: none may arrive early, all must arrive.
TEST_F(MemoryCable, PacesBytesAtTheLinesRate) {
    // Eleven bits per character gives the 110 ms: 96 × 11 = 1056 bits, and 1056 / 9600 s = 0.11 s.
    TRelayControls paced;
    paced.BaudRate = 9600;
    paced.BitsPerChar = 11;
    cable_.SetControls(Side::A, paced);
    const Bytes frame(96, 0x55);
    const auto start = std::chrono::steady_clock::now();
    Send(*a_, frame);
    // Checked right after Write returns, fewer than all 96 bytes may be waiting at B, so the frame
    // must not have been handed over all at once.
    EXPECT_LT(b_->BytesWaiting(), static_cast<int>(frame.size()));
    EXPECT_EQ(ReadBytes(*b_, frame.size()), frame);
    // The check allows 5 ms less than the 110 ms the frame takes.
    EXPECT_GE(ElapsedMs(start), 105);
    // The sender's line stays busy until the last character is through.
    EXPECT_EQ(a_->TransmitRemainingUs(), 0u);
}

TEST_F(MemoryCable, DropsCorruptsInjectsAndEchoesOnRequest) {
    // Of the bytes 1, 2, 3, 4 sent from A, the first is dropped and 3 is XORed with 0x80, so B
    // reads 2, 0x83, 4.
    cable_.DropNext(Side::A, 1);
    cable_.CorruptAt(Side::A, 2, 0x80);
    Send(*a_, {1, 2, 3, 4});
    EXPECT_EQ(ReadBytes(*b_, 3), (Bytes{2, 3 ^ 0x80, 4}));
    // Bytes injected toward B reach B's device as if they had been sent, and the Injected check
    // below counts them with side A's traffic.
    cable_.Inject(Side::B, {9, 9});
    EXPECT_EQ(ReadBytes(*b_, 2), (Bytes{9, 9}));
    TRelayControls echo;
    echo.Echo = true;
    // With echo on side B, B's own writes come back to B as well as reaching A.
    cable_.SetControls(Side::B, echo);
    Send(*b_, {7});
    EXPECT_EQ(ReadBytes(*b_, 1), Bytes{7});
    EXPECT_EQ(ReadBytes(*a_, 1), Bytes{7});
    const TRelayCounters c = cable_.Counters(Side::A);
    EXPECT_EQ(c.Dropped, 1u);
    EXPECT_EQ(c.Corrupted, 1u);
    EXPECT_EQ(cable_.Counters(Side::A).Injected, 2u);
}

TEST_F(MemoryCable, AStopEndsAWaitAndAPauseHoldsTheRestBack) {
    TEvent stop(false, false);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        stop.SetEvent();
    });
    // The stop event is set at about 30 ms and ends a wait of 10000 with Stopped.
    EXPECT_EQ(b_->WaitForData(10000, &stop), TWaitResult::Stopped);
    stopper.join();
    // With nothing sent and no stop event, WaitForDataUs(2000) ends in Timeout.
    EXPECT_EQ(b_->WaitForDataUs(2000, nullptr), TWaitResult::Timeout);
    // A pause of 80 after byte index 1 holds back the second byte, so reading both takes at least
    // 75 ms.
    cable_.PauseAt(Side::A, 1, 80);
    const auto start = std::chrono::steady_clock::now();
    Send(*a_, {1, 2});
    EXPECT_EQ(ReadBytes(*b_, 2), (Bytes{1, 2}));
    EXPECT_GE(ElapsedMs(start), 75);
}

TEST_F(MemoryCable, UnpluggingASideIsAHangUpThere) {
    TEvent wake(false, false);
    std::thread unplug([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        cable_.Unplug(Side::B);
    });
    // Unplugging B about 20 ms later ends B's hang-up wait with Failed, and the wake event is
    // never set.
    EXPECT_EQ(b_->WaitForHangUp(wake), TWaitResult::Failed);
    unplug.join();
    EXPECT_TRUE(cable_.Unplugged(Side::B));
    EXPECT_EQ(b_->WaitForData(0, nullptr), TWaitResult::Failed);
    // Once the side is unplugged, even a zero-length read fails with -1, and the failure leaves
    // error text.
    EXPECT_EQ(b_->Read(nullptr, 0), -1);
    EXPECT_FALSE(b_->LastErrorText().empty());
    // What the other side sends is lost, not kept for a side that is gone.
    Send(*a_, {1});
    // The byte sent toward an unplugged B counts as dropped in side A's counters.
    EXPECT_EQ(cable_.Counters(Side::A).Dropped, 1u);
}

// Device a lives on past the cable's scope. Afterwards its waits fail, and a fresh Open by the old
// name throws.
TEST(MemoryCableLife, DevicesOutliveTheCableAndSeeAHangUp) {
    std::unique_ptr<ISerialDevice> a;
    std::string name;
    {
        TMemoryNullModem cable;
        name = cable.PortA();
        a = CreateSerialDevice(name);
        a->Open(name);
        std::unique_ptr<ISerialDevice> again = CreateSerialDevice(name);
        EXPECT_THROW(again->Open(name), EOSError);  // one device per end
    }
    // With the cable gone, the wait reports Failed rather than Timeout.
    EXPECT_EQ(a->WaitForData(1000, nullptr), TWaitResult::Failed);
    a->Close();
    try {
        // Reopening by the old name must throw an EOSError whose text says no virtual cable has
        // this port. Reaching ADD_FAILURE means the open succeeded.
        a->Open(name);
        ADD_FAILURE() << "opened a port of a cable that is gone";
    } catch (const EOSError& e) {
        EXPECT_NE(std::string(e.what()).find("no virtual cable has this port"), std::string::npos) << e.what();
    }
}
