// One frame broken off in the middle costs one transaction, on a null-modem paced at 9600
// baud 8E1 that pauses once inside a frame: the client keeps the line's silence before its
// next request, so the tail of a broken reply cannot run into the next reply, and the server
// follows a reply still on the line with the next one only after a gap.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <thread>
#include <vector>

#include "platform/posix_serial_device.h"
#include "quelvan/platform/application.h"
#include "quelvan/connection_internals.h"
#include "support/connection_fixtures.h"
#include "support/frames.h"
#include "support/pump.h"

namespace quelvan {
namespace {

using platform::TNullModemSide;
using test::Bytes;
using test::PumpUntil;
using test::Rtu;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kBaud = 9600;
constexpr uint8_t kBitsPerChar = 11;
constexpr double kCharMs = 1000.0 * kBitsPerChar / kBaud;
constexpr uint16_t kRegisters = 125;  // a 255-byte reply: 292 ms on the line
constexpr uint32_t kPauseMs = 60;     // longer than either timing's gap

void PaceAt9600(platform::TVirtualNullModem& Modem) {
    platform::TRelayControls paced;
    paced.BaudRate = kBaud;
    paced.BitsPerChar = kBitsPerChar;
    Modem.SetControls(TNullModemSide::A, paced);
    Modem.SetControls(TNullModemSide::B, paced);
}

struct TBreakCase {
    const char* Name;
    TLineTiming Timing;
    TNullModemSide Broken;  // A: the client's request, B: the server's reply
    uint64_t Offset;        // of the byte held back
    // Frames the broken one leaves dropped on the side that receives it.
    uint32_t ClientDrops, ServerDrops;
};

void PrintTo(const TBreakCase& K, std::ostream* S) { *S << K.Name; }

const TBreakCase kBreaks[] = {
    // The reply's head fails its CRC; its tail, heard before the next request, is one more drop.
    {"ReplyTolerant", ltTolerant, TNullModemSide::B, 100, 2, 0},
    {"ReplyStandard", ltStandard, TNullModemSide::B, 100, 2, 0},
    // The request's two halves are dropped by the server; the client hears nothing.
    {"RequestTolerant", ltTolerant, TNullModemSide::A, 4, 0, 2},
    {"RequestStandard", ltStandard, TNullModemSide::A, 4, 0, 2},
};

class BrokenFrame : public ::testing::TestWithParam<TBreakCase> {};

TEST_P(BrokenFrame, CostsOneTransaction) {
    const TBreakCase& k = GetParam();
    test::TModbusPair p;
    PaceAt9600(p.Modem);
    for (TModbusConnection* c : {&p.ClientConnection, &p.ServerConnection}) {
        c->SetBaudRate(br9600);
        c->SetLineTiming(k.Timing);
    }
    p.ClientConnection.SetReceiveTimeout(1000);
    p.Items.Define(ikHoldingRegister, 0, kRegisters);
    for (uint16_t i = 0; i < kRegisters; ++i) p.Items.SetValue(ikHoldingRegister, i, static_cast<uint16_t>(i * 3));
    p.Open();
    const uint32_t clientDropsBefore = p.ClientConnection.DroppedFrameCount();
    const uint32_t serverDropsBefore = p.ServerConnection.DroppedFrameCount();

    // Queued at once: each request goes out as soon as the one before has ended.
    p.Modem.PauseAt(k.Broken, k.Offset, kPauseMs);
    const size_t first = p.Log.Count();
    for (int i = 0; i < 3; ++i) p.Client.ReadHoldingRegisters(0, kRegisters);
    ASSERT_TRUE(PumpUntil([&] { return p.Log.Count() == first + 3; }));

    const auto& events = p.Log.Events();
    EXPECT_EQ(events[first].Info.Reply, rkNoReply);
    for (size_t i = first + 1; i < first + 3; ++i) {
        EXPECT_EQ(events[i].Info.Reply, rkNormalReply) << "transaction " << i - first;
        EXPECT_EQ(events[i].Regs[124], 124 * 3);
    }
    EXPECT_EQ(p.ClientConnection.DroppedFrameCount() - clientDropsBefore, k.ClientDrops);
    EXPECT_EQ(p.ServerConnection.DroppedFrameCount() - serverDropsBefore, k.ServerDrops);
    p.ClientConnection.Close();
    p.ServerConnection.Close();
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenFrame, ::testing::ValuesIn(kBreaks),
                         [](const ::testing::TestParamInfo<TBreakCase>& P) { return P.param.Name; });

// A master that gives up on a long reply and asks again at once (as other libraries do): our
// server's answer follows the reply still on the line only after its frame-end gap, so the
// master can tell the two apart.
class ServerBehindItsOwnReply : public ::testing::TestWithParam<TLineTiming> {};

TEST_P(ServerBehindItsOwnReply, KeepsTheGapAfterTheReplyLeft) {
    platform::TVirtualNullModem modem;
    PaceAt9600(modem);
    TModbusConnection connection;
    connection.SetConnectionMode(cmServer);
    connection.SetBaudRate(br9600);
    connection.SetLineTiming(GetParam());
    connection.SetPort(modem.PortB());
    TModbusServer server;
    server.SetConnection(&connection);
    TModbusItemMap items;
    items.Define(ikHoldingRegister, 0, kRegisters);
    items.Attach(server);
    connection.Open();
    const double gapMs = static_cast<double>(detail::Internals(connection).SilentIntervalUs()) / 1000.0;

    platform::TPosixSerialDevice master;
    master.Open(modem.PortA());
    master.Configure(platform::TLineSettings{kBaud, 8, platform::TParityMode::Even});
    const Bytes longRead = Rtu({1, 0x03, 0x00, 0x00, 0x00, kRegisters});
    const Bytes shortRead = Rtu({1, 0x03, 0x00, 0x00, 0x00, 0x01});
    constexpr size_t kBoth = 5 + 2 * kRegisters + 7;

    // Until the server listens (it clears the line when it opens), the long read alone.
    std::vector<std::pair<Clock::time_point, size_t>> reads;  // time, bytes in the read
    std::atomic<size_t> got{0};
    bool finished = false;  // main thread
    std::thread masterThread([&] {
        for (int attempt = 0; attempt < 10 && got == 0; ++attempt) {
            master.Purge(true, true);
            if (master.Write(longRead.data(), longRead.size(), 1000) != platform::TWriteResult::Complete) return;
            if (master.WaitForData(1000, nullptr) != platform::TWaitResult::Data) continue;
            // The reply has begun: ask again while it is still on the line.
            if (master.Write(shortRead.data(), shortRead.size(), 1000) != platform::TWriteResult::Complete) return;
            uint8_t buf[512];
            while (got < kBoth && master.WaitForData(2000, nullptr) == platform::TWaitResult::Data) {
                const auto at = Clock::now();
                const int n = master.Read(buf, sizeof buf);
                if (n <= 0) break;
                reads.emplace_back(at, static_cast<size_t>(n));
                got += static_cast<size_t>(n);
            }
        }
        platform::Synchronize([&] { finished = true; });
    });
    // The master's attempts are bounded well within this; the server is served meanwhile.
    ASSERT_TRUE(PumpUntil([&] { return finished; }, 120000));
    masterThread.join();
    ASSERT_EQ(got.load(), kBoth);
    // Silence on the line from the first read to the last: their distance less the time the
    // bytes after the first read took. A late reader gets bigger reads, not less silence.
    const double spanMs = std::chrono::duration<double, std::milli>(reads.back().first - reads.front().first).count();
    const double silenceMs = spanMs - static_cast<double>(got - reads.front().second) * kCharMs;
    // Without the gap the second reply follows at once (about 0 ms). The gap counts from when
    // the first reply leaves by the line's rate, and the simulated line delivers a little late
    // on a busy machine: half the gap is the margin.
    EXPECT_GE(silenceMs, gapMs / 2);
    connection.Close();
}

INSTANTIATE_TEST_SUITE_P(LineTimings, ServerBehindItsOwnReply, ::testing::Values(ltTolerant, ltStandard));

}  // namespace
}  // namespace quelvan
