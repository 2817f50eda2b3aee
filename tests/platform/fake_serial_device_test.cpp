// The scriptable fake device that tests of the transport core run on.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "quelvan/platform/exceptions.h"
#include "support/fake_serial_device.h"
#include "quelvan/platform/detail/sync.h"
#include "serial_test_util.h"

using namespace quelvan::platform;
using quelvan::test::ElapsedMs;
using Bytes = std::vector<uint8_t>;

namespace {

// Each test gets a fresh shared line and a device made by the factory for that line, already
// opened on "COM2". The test scripts the line through line_ and drives the code under test through
// device_; line_ then reports what the device was asked to do.
class FakeSerial : public ::testing::Test {
protected:
    void SetUp() override {
        // The factory call returns a callable; calling it yields a device bound to line_, so every
        // later call on device_ is recorded on that same line.
        device_ = FakeSerialDeviceFactory(line_)();
        device_->Open("COM2");
    }
    // One Read of at most 64 bytes. A negative result means failure, and it becomes an empty
    // vector: a cast of -1 to size_t would wrap to a huge size.
    Bytes ReadAll() {
        Bytes got(64);
        const int n = device_->Read(got.data(), got.size());
        got.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return got;
    }

    // Shared, so a second device built on the same line (as in OnlyOneDeviceIsOpenOnALine) sees
    // the same open state and script.
    std::shared_ptr<TFakeSerialLine> line_ = std::make_shared<TFakeSerialLine>();
    std::unique_ptr<ISerialDevice> device_;
};

}  // namespace

TEST_F(FakeSerial, RecordsWhatTheCodeUnderTestDoes) {
    EXPECT_EQ(device_->DevicePath(), MapPortName("COM2"));
    EXPECT_EQ(line_->LastPortName(), "COM2");
    EXPECT_TRUE(line_->IsOpen());
    TLineSettings s;
    s.BaudRate = 9600;
    device_->Configure(s);
    EXPECT_TRUE(device_->SetModemLines(true, false));
    EXPECT_TRUE(device_->Purge(true, false));
    const Bytes frame = {1, 3, 0, 0, 0, 1};
    EXPECT_EQ(device_->Write(frame.data(), frame.size(), 100), TWriteResult::Complete);
    // The second Close has no further effect: Closes() below still counts 1.
    device_->Close();
    device_->Close();

    EXPECT_EQ(line_->Configurations(), std::vector<TLineSettings>{s});
    EXPECT_EQ(line_->ModemLineChanges(), (std::vector<TFakeModemLines>{{true, false}}));
    EXPECT_EQ(line_->Purges(), (std::vector<TFakePurge>{{true, false}}));
    ASSERT_EQ(line_->Writes().size(), 1u);
    EXPECT_EQ(line_->Writes()[0].Data, frame);
    EXPECT_EQ(line_->Opens(), 1u);
    EXPECT_EQ(line_->Closes(), 1u);
    EXPECT_FALSE(line_->IsOpen());
}

// A line admits one open device at a time. A second device fails with EBUSY while the fixture's
// device holds the line, and it succeeds once that device is closed.
TEST_F(FakeSerial, OnlyOneDeviceIsOpenOnALine) {
    TFakeSerialDevice second(line_);
    EXPECT_THROW(second.Open("COM2"), EOSError);
    EXPECT_EQ(second.LastError(), EBUSY);
    device_->Close();
    EXPECT_NO_THROW(second.Open("COM2"));
}

// Each chunk is due its delay in ms after the one before it. The empty third chunk adds no bytes
// and carries only line errors, yet PendingReceive counts it as a chunk, which makes 3.
TEST_F(FakeSerial, ScriptedChunksArriveInOrderAtTheirTime) {
    line_->QueueReceive({1, 2}, 0);
    line_->QueueReceive({3}, 30);
    line_->QueueReceive({}, 0, TLineErrors{0, 0, 1, 0});  // a parity error with the last byte
    EXPECT_EQ(line_->PendingReceive(), 3u);
    ASSERT_EQ(device_->WaitForData(5000, nullptr), TWaitResult::Data);
    EXPECT_EQ(device_->BytesWaiting(), 2);
    EXPECT_EQ(ReadAll(), (Bytes{1, 2}));
    // Errors are attached to the chunk that carries them, so none show after the first chunk is
    // read.
    EXPECT_FALSE(device_->TakeLineErrors().Any());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(device_->WaitForData(5000, nullptr), TWaitResult::Data);
    // The second chunk is due 30 ms later. Checking 25 allows for rounding of the elapsed time and
    // gives only a lower bound.
    EXPECT_GE(ElapsedMs(start), 25);  // not before its time (a lower bound, with a margin for rounding)
    EXPECT_EQ(ReadAll(), (Bytes{3}));
    const TLineErrors e = device_->TakeLineErrors();
    EXPECT_EQ(e.Parity, 1u);
    EXPECT_FALSE(device_->TakeLineErrors().Any());
    EXPECT_EQ(device_->WaitForData(10, nullptr), TWaitResult::Timeout);
    EXPECT_EQ(line_->PendingReceive(), 0u);
}

// With a cap of 2, BytesWaiting still reports all 5 bytes, but each Read hands out at most 2. The
// 5 bytes arrive as 2, 2, 1, so a reader has to loop.
TEST_F(FakeSerial, CapsTheBytesEachReadReturns) {
    line_->SetReadCap(2);
    line_->QueueReceive({1, 2, 3, 4, 5});
    ASSERT_EQ(device_->WaitForData(5000, nullptr), TWaitResult::Data);
    EXPECT_EQ(device_->BytesWaiting(), 5);
    EXPECT_EQ(ReadAll(), (Bytes{1, 2}));
    EXPECT_EQ(ReadAll(), (Bytes{3, 4}));
    EXPECT_EQ(ReadAll(), (Bytes{5}));
}

// FailCall(op, n, err) makes only the nth call of op fail, with err as LastError. With no count or
// error given, the first Configure throws. A failed Read consumes no bytes yet is still counted: 3
// calls, 2 bytes read.
TEST_F(FakeSerial, FailsTheNthCallOfAnOperation) {
    line_->FailCall(TFakeOp::Read, 2, EIO);
    line_->FailCall(TFakeOp::Write, 1, ENXIO);
    line_->FailCall(TFakeOp::Configure);
    line_->QueueReceive({1, 2, 3});
    uint8_t b;
    ASSERT_EQ(device_->WaitForData(5000, nullptr), TWaitResult::Data);
    EXPECT_EQ(device_->Read(&b, 1), 1);
    EXPECT_EQ(device_->Read(&b, 1), -1);
    EXPECT_EQ(device_->LastError(), EIO);
    EXPECT_EQ(device_->Read(&b, 1), 1);
    EXPECT_EQ(device_->Write(&b, 1, 100), TWriteResult::Failed);
    EXPECT_EQ(device_->LastError(), ENXIO);
    EXPECT_EQ(device_->Write(&b, 1, 100), TWriteResult::Complete);
    EXPECT_THROW(device_->Configure(TLineSettings{}), EOSError);
    EXPECT_NO_THROW(device_->Configure(TLineSettings{}));
    EXPECT_EQ(line_->Calls(TFakeOp::Read), 3u);
}

// The write hook queues the frame reversed, due 5 ms later. TimeOutWrites(1) makes the next single
// write time out, and the hook does not run for it, so the reply exists only for the second write.
// Both results are recorded in order.
TEST_F(FakeSerial, WritesCanTimeOutAndTriggerAReply) {
    line_->SetOnWrite([this](const Bytes& Frame) { line_->QueueReceive({Frame.rbegin(), Frame.rend()}, 5); });
    line_->TimeOutWrites(1);
    const Bytes frame = {1, 2, 3};
    EXPECT_EQ(device_->Write(frame.data(), frame.size(), 100), TWriteResult::TimedOut);
    EXPECT_EQ(device_->WaitForData(0, nullptr), TWaitResult::Timeout);  // no reply to a lost frame
    EXPECT_EQ(device_->Write(frame.data(), frame.size(), 100), TWriteResult::Complete);
    ASSERT_EQ(device_->WaitForData(5000, nullptr), TWaitResult::Data);
    EXPECT_EQ(ReadAll(), (Bytes{3, 2, 1}));
    ASSERT_TRUE(line_->WaitForWrites(2, 0));
    EXPECT_EQ(line_->Writes()[0].Result, TWriteResult::TimedOut);
    EXPECT_EQ(line_->Writes()[1].Result, TWriteResult::Complete);
}

// The stop event ends an unbounded wait with Stopped once another thread sets it.
TEST_F(FakeSerial, StopEventAndVanishingEndWaitsPromptly) {
    TEvent stop(false, false);
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop.SetEvent();
    });
    EXPECT_EQ(device_->WaitForData(INFINITE_WAIT, &stop), TWaitResult::Stopped);
    t.join();

    // Vanish removes the device while a 60 s wait is running. The wait must fail long before its
    // limit, and afterwards every operation fails with EIO, including a fresh Open after Close.
    std::thread vanish([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        line_->Vanish();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device_->WaitForData(60000, &stop), TWaitResult::Failed);
    EXPECT_LT(ElapsedMs(start), 30000);
    vanish.join();
    EXPECT_EQ(device_->WaitForData(60000, nullptr), TWaitResult::Failed);
    uint8_t b = 0;
    EXPECT_EQ(device_->Read(&b, 1), -1);
    EXPECT_EQ(device_->BytesWaiting(), -1);
    EXPECT_EQ(device_->Write(&b, 1, 10), TWriteResult::Failed);
    EXPECT_FALSE(device_->Purge(true, true));
    EXPECT_EQ(device_->LastError(), EIO);
    device_->Close();
    EXPECT_THROW(device_->Open("COM2"), EOSError);
}

// On virtual time a wait costs no real time: the clock jumps to the next arrival or to the
// time-out, and stands still otherwise, so every gap a test scripts is exact.
TEST_F(FakeSerial, VirtualTimeMovesOnlyWhileADeviceWaits) {
    // Trace: the 10 ms wait times out at 10; the data wait jumps to the first chunk at 30; the
    // second is due 30 later at 60; the hour-long wait times out at 60 + 3600000. The line's clock
    // and the device's TickCount stay equal.
    line_->UseVirtualTime();
    const uint32_t start = device_->TickCount();
    line_->QueueReceive({1}, 30);
    line_->QueueReceive({2}, 30);
    EXPECT_EQ(device_->WaitForData(10, nullptr), TWaitResult::Timeout);
    EXPECT_EQ(device_->TickCount() - start, 10u);
    ASSERT_EQ(device_->WaitForData(5000, nullptr), TWaitResult::Data);
    EXPECT_EQ(device_->TickCount() - start, 30u);
    EXPECT_EQ(ReadAll(), (Bytes{1}));
    EXPECT_EQ(device_->BytesWaiting(), 0);  // the second chunk is not due: time stood still
    ASSERT_EQ(device_->WaitForData(5000, nullptr), TWaitResult::Data);
    EXPECT_EQ(device_->TickCount() - start, 60u);
    EXPECT_EQ(ReadAll(), (Bytes{2}));
    EXPECT_EQ(device_->WaitForData(3600000, nullptr), TWaitResult::Timeout);  // an hour
    EXPECT_EQ(device_->TickCount() - start, 60u + 3600000u);
    EXPECT_EQ(line_->NowMs(), device_->TickCount());

    // A stop already signalled ends a bounded wait before time moves on.
    TEvent stop(false, true);
    // The stop was created signalled (second argument true), so the wait returns Stopped at once,
    // with no virtual time passing.
    EXPECT_EQ(device_->WaitForData(1000, &stop), TWaitResult::Stopped);
    EXPECT_EQ(device_->TickCount() - start, 60u + 3600000u);
    // With neither a time-out nor a chunk to come, the wait blocks for real until stopped.
    std::thread stopper([&] { stop.SetEvent(); });
    // No chunk is queued and there is no time-out, so virtual time has nothing to jump to. The
    // wait blocks on the real event until the stopper thread sets it.
    EXPECT_EQ(device_->WaitForData(INFINITE_WAIT, &stop), TWaitResult::Stopped);
    stopper.join();
}
