// Receiving frames from the port: RTU frames end at a silent gap, ASCII frames are scanned
// for ':' ... CR LF; both across any split into chunks, with line errors and budgets. The
// fake line runs on virtual time, so gaps are exact and time-outs cost no real waiting.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/fake_serial_device.h"
#include "quelvan/serial_port_driver.h"
#include "support/frames.h"

namespace quelvan {
namespace {

using platform::TFakeSerialDevice;
using platform::TFakeSerialLine;
using test::Bytes;

class DriverTest : public ::testing::Test {
protected:
    void Make(TTransmissionMode Mode, TConnectionMode Role = cmClient) {
        line->UseVirtualTime();
        device.Open("/dev/fake");
        driver = std::make_unique<TSerialPortDriver>(device, stop, Mode, Role, [] { return uint64_t{20000}; });
    }
    Bytes Receive(uint32_t Budget = 1000) {
        uint32_t remaining = Budget;
        Bytes dest(600);
        const int32_t n = driver->ReceiveFrame(dest.data(), 513, remaining);
        dest.resize(static_cast<size_t>(n));
        return dest;
    }

    // Queues Stream in chunks ending at Cuts, 1 ms apart (well inside the 20 ms gap).
    void QueueInChunks(const Bytes& Stream, const std::vector<size_t>& Cuts) {
        size_t begin = 0;
        for (size_t end : Cuts) {
            line->QueueReceive(Bytes(Stream.begin() + begin, Stream.begin() + end), begin == 0 ? 0 : 1);
            begin = end;
        }
    }
    // Every frame received until the line has nothing more to give.
    std::vector<Bytes> ReceiveAll() {
        std::vector<Bytes> frames;
        for (int guard = 0; guard < 2000; ++guard) {
            if (Bytes f = Receive(); !f.empty())
                frames.push_back(f);
            else if (line->PendingReceive() == 0)
                break;
        }
        return frames;
    }

    std::shared_ptr<TFakeSerialLine> line = std::make_shared<TFakeSerialLine>();
    TFakeSerialDevice device{line};
    platform::TEvent stop{false, false};
    std::unique_ptr<TSerialPortDriver> driver;
};

TEST_F(DriverTest, RtuFramesAreSeparatedBySilence) {
    Make(tmRTU);
    const Bytes first = test::Rtu({0x01, 0x05, 0x00, 0x01, 0xFF, 0x00});
    const Bytes second = test::Rtu({0x02, 0x06, 0x00, 0x01, 0x12, 0x34});
    line->QueueReceive(first);
    line->QueueReceive(second, 80);  // well beyond the 20 ms gap
    EXPECT_EQ(Receive(), first);
    EXPECT_EQ(Receive(), second);
}

TEST_F(DriverTest, RtuLineErrorInALaterChunkDropsTheFrame) {
    Make(tmRTU);
    line->QueueReceive({0x01, 0x03, 0x02});
    line->QueueReceive({0x00, 0x0A}, 2, platform::TLineErrors{1, 0, 0, 0});
    EXPECT_TRUE(Receive().empty());
}

// More bytes than fit are dropped and discarded, so they cannot fail the next receive too.
TEST_F(DriverTest, OverlongInputIsDiscarded) {
    Make(tmRTU);
    line->QueueReceive(Bytes(700, 0x55));
    EXPECT_TRUE(Receive().empty());
    EXPECT_EQ(line->PendingReceive(), 0u);
}

TEST_F(DriverTest, ClientBudgetRunsOutWithoutData) {
    Make(tmRTU);
    uint32_t remaining = 60;
    Bytes dest(256);
    EXPECT_EQ(driver->ReceiveFrame(dest.data(), 256, remaining), 0);
    EXPECT_EQ(remaining, 0u);
    EXPECT_EQ(driver->ReceiveFrame(dest.data(), 256, remaining), 0);  // nothing left to spend
}

TEST_F(DriverTest, AsciiJunkBeforeTheColonIsDropped) {
    Make(tmASCII);
    line->QueueReceive({'x', 'x', ':', '0', '1', '0', '3', '\r', '\n'});
    EXPECT_EQ(Receive(), (Bytes{':', '0', '1', '0', '3', '\r', '\n'}));
}

// What the scanner throws away reaches the drop sink as noise, byte for byte, however the
// line splits it: junk, a frame broken by a CR without LF, one cut short by a new ':'.
TEST_F(DriverTest, AsciiNoiseIsReportedWholeAtEverySplit) {
    Make(tmASCII);
    std::string noise;
    driver->SetDropSink([&](TFrameDropReason Reason, const uint8_t* Data, int32_t Count) {
        EXPECT_EQ(Reason, drNoise);
        noise.append(Data, Data + Count);
    });
    const std::string junk = "ab:0103\rX:01";
    const Bytes good = test::Ascii({0x01, 0x03, 0x00, 0x00, 0x00, 0x01});
    Bytes stream(junk.begin(), junk.end());
    stream.insert(stream.end(), good.begin(), good.end());
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        noise.clear();
        line->QueueReceive(Bytes(stream.begin(), stream.begin() + cut));
        line->QueueReceive(Bytes(stream.begin() + cut, stream.end()), 2);
        EXPECT_EQ(Receive(), good) << "cut at " << cut;
        EXPECT_EQ(noise, junk) << "cut at " << cut;
    }
}

// A frame abandoned inside the chunk that started it: keep waiting for the next ':'.
TEST_F(DriverTest, AsciiFrameAbandonedWithinAChunkKeepsWaiting) {
    Make(tmASCII);
    const Bytes good = test::Ascii({0x01, 0x03, 0x00, 0x00, 0x00, 0x01});
    line->QueueReceive({':', '0', '1', '\r', 'x'});
    line->QueueReceive(good, 5);
    EXPECT_EQ(Receive(), good);
}

// A frame abandoned in a later chunk ends the receive at once.
TEST_F(DriverTest, AsciiFrameAbandonedAcrossChunksEndsTheReceive) {
    Make(tmASCII);
    const Bytes good = test::Ascii({0x01, 0x03, 0x00, 0x00, 0x00, 0x01});
    line->QueueReceive({':', '0', '1', '\r'});
    line->QueueReceive({'x'}, 2);
    line->QueueReceive(good, 50);
    EXPECT_TRUE(Receive().empty());
    EXPECT_GT(line->PendingReceive(), 0u);  // the good frame is left for the next receive
    EXPECT_EQ(Receive(), good);
}

// Two frames in one read: the second is kept for the next receive, unless the input is
// purged in between.
TEST_F(DriverTest, AsciiBytesAfterTheLineFeedStartTheNextReceive) {
    Make(tmASCII);
    const Bytes first = test::Ascii({0x01, 0x03, 0x00}), second = test::Ascii({0x01, 0x03, 0x02, 0x00, 0x07});
    Bytes chunk = first;
    chunk.insert(chunk.end(), second.begin(), second.end());
    line->QueueReceive(chunk);
    EXPECT_EQ(Receive(), first);
    EXPECT_EQ(Receive(), second);

    line->QueueReceive(chunk);
    EXPECT_EQ(Receive(), first);
    driver->PurgePort(true, false);
    EXPECT_TRUE(Receive(60).empty());
}

TEST_F(DriverTest, AsciiGapInsideAFrameLongerThanTheSilentIntervalDropsIt) {
    Make(tmASCII);
    line->QueueReceive({':', '0', '1'});
    line->QueueReceive({'0', '3', '\r', '\n'}, 100);
    EXPECT_TRUE(Receive().empty());
}

TEST_F(DriverTest, UnboundedServerWaitEndsWhenStopped) {
    Make(tmRTU, cmServer);
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        stop.SetEvent();
    });
    uint32_t remaining = platform::INFINITE_WAIT;
    Bytes dest(256);
    EXPECT_EQ(driver->ReceiveFrame(dest.data(), 256, remaining), 0);
    EXPECT_EQ(remaining, 0u);
    stopper.join();
}

TEST_F(DriverTest, AVanishedDeviceFailsEveryOperationAtOnce) {
    Make(tmRTU, cmServer);
    std::thread unplug([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        line->Vanish();
    });
    uint32_t remaining = platform::INFINITE_WAIT;
    Bytes dest(256);
    EXPECT_EQ(driver->ReceiveFrame(dest.data(), 256, remaining), 0);
    unplug.join();
    EXPECT_TRUE(driver->DeviceFailed());
    remaining = platform::INFINITE_WAIT;
    EXPECT_EQ(driver->ReceiveFrame(dest.data(), 256, remaining), 0);
    EXPECT_FALSE(driver->SendFrame(dest.data(), 4, 100));
}

TEST_F(DriverTest, SendFrameReportsTimeOutsAndLineErrors) {
    Make(tmRTU);
    const Bytes frame = test::Rtu({0x01, 0x03, 0x00, 0x00, 0x00, 0x01});
    const auto size = static_cast<int32_t>(frame.size());
    EXPECT_TRUE(driver->SendFrame(frame.data(), size, 100));
    line->TimeOutWrites(1);
    EXPECT_FALSE(driver->SendFrame(frame.data(), size, 100));
    EXPECT_TRUE(driver->SendFrame(frame.data(), 0, 100));  // an empty write succeeds

    // A line error from before the send is not the send's; one during it fails it.
    line->QueueReceive({}, 0, platform::TLineErrors{0, 0, 1, 0});
    EXPECT_TRUE(driver->SendFrame(frame.data(), size, 100));
    line->SetOnWrite([this](const Bytes&) { line->QueueReceive({}, 0, platform::TLineErrors{1, 0, 0, 0}); });
    EXPECT_FALSE(driver->SendFrame(frame.data(), size, 100));
    ASSERT_EQ(line->Writes().size(), 5u);
    EXPECT_EQ(line->Writes()[0].Data, frame);
    EXPECT_EQ(line->Writes()[4].Result, platform::TWriteResult::Complete);  // the bytes went out
}

// What a stream of bytes yields as frames, whichever chunks it arrives in: split once at every
// offset, and byte by byte, all within the silent interval.
struct SplitCase {
    const char* Name;
    TTransmissionMode Mode;
    Bytes Stream;
    std::vector<Bytes> Frames;
};
void PrintTo(const SplitCase& C, std::ostream* Out) { *Out << C.Name; }

Bytes Concat(std::initializer_list<Bytes> Parts) {
    Bytes all;
    for (const Bytes& p : Parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
Bytes Text(const std::string& S) { return Bytes(S.begin(), S.end()); }

const Bytes ReadTen = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
const Bytes WriteOne = {0x01, 0x06, 0x00, 0x01, 0x00, 0x03};

const SplitCase SplitCases[] = {
    {"RtuFrame", tmRTU, test::Rtu(ReadTen), {test::Rtu(ReadTen)}},
    {"RtuLargestFrame", tmRTU, test::Rtu(Bytes(254, 0xA5)), {test::Rtu(Bytes(254, 0xA5))}},
    {"AsciiFrame", tmASCII, test::Ascii(ReadTen), {test::Ascii(ReadTen)}},
    {"AsciiJunkBeforeTheColon", tmASCII, Concat({Text("x\r\n"), test::Ascii(ReadTen)}), {test::Ascii(ReadTen)}},
    {"AsciiTwoFrames", tmASCII, Concat({test::Ascii(ReadTen), test::Ascii(WriteOne)}),
     {test::Ascii(ReadTen), test::Ascii(WriteOne)}},
    {"AsciiNewColonRestartsTheFrame", tmASCII, Concat({Text(":0103"), test::Ascii(WriteOne)}), {test::Ascii(WriteOne)}},
    // Framing is the driver's work, the hex the codec's: a bad digit still makes a frame.
    {"AsciiBadHex", tmASCII, Text(":01G3\r\n"), {Text(":01G3\r\n")}},
    // More than the 513 characters the line buffer holds: dropped, nothing delivered.
    {"AsciiOverlong", tmASCII, Concat({Text(":"), Bytes(600, 'A'), Text("\r\n")}), {}},
};

class DriverSplitTest : public DriverTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(DriverSplitTest, FramesDoNotDependOnTheChunks) {
    const SplitCase& c = GetParam();
    Make(c.Mode);
    const size_t n = c.Stream.size();
    std::vector<size_t> everyByte;
    for (size_t end = 1; end <= n; ++end) everyByte.push_back(end);
    std::vector<std::vector<size_t>> splits = {{n}, everyByte};
    for (size_t cut = 1; cut < n; ++cut) splits.push_back({cut, n});
    for (const auto& cuts : splits) {
        QueueInChunks(c.Stream, cuts);
        EXPECT_EQ(ReceiveAll(), c.Frames) << cuts.size() << " chunks, the first " << cuts[0] << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, DriverSplitTest, ::testing::ValuesIn(SplitCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace quelvan
