// Our server on a bus it shares with another master and another device, on a null-modem
// paced at 19200 baud 8E1. A raw port plays both of them: a request to address 2, 10 ms
// later that device's reply, 10 ms later a request to our address 1. With the standard
// 3.5-character gap the server sees three frames and answers the last; with the tolerant
// 20 ms gap the three run into one frame with a bad CRC, and nothing is answered.
//
// The relay delivers each of those frames in one piece once its line time has passed, as an
// adapter with a receive FIFO does: paced byte by byte, a relay thread that the machine's
// load holds back for the 2 ms of the standard gap would split a frame itself.

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix_serial_device.h"
#include "platform/virtual_null_modem.h"
#include "quelvan/item_map.h"
#include "quelvan/modbus_connection.h"
#include "quelvan/modbus_server.h"
#include "support/frames.h"
#include "support/pump.h"

namespace quelvan {
namespace {

using platform::TNullModemSide;
using test::Bytes;
using test::Rtu;

constexpr uint32_t kBaud = 19200;
constexpr uint8_t kBitsPerChar = 11;  // 8E1 with its start bit
constexpr auto kFrameGap = std::chrono::microseconds(10000);

// Time a frame takes on the line.
std::chrono::microseconds LineTime(const Bytes& Frame) {
    return std::chrono::microseconds(Frame.size() * kBitsPerChar * 1000000 / kBaud);
}

const Bytes kRequestTo2 = Rtu({2, 0x03, 0x00, 0x00, 0x00, 0x01});
const Bytes kReplyFrom2 = Rtu({2, 0x03, 0x02, 0x12, 0x34});
const Bytes kRequestTo1 = Rtu({1, 0x03, 0x00, 0x04, 0x00, 0x02});
const Bytes kReplyFrom1 = Rtu({1, 0x03, 0x04, 0x00, 0x44, 0x00, 0x55});

Bytes Joined(std::initializer_list<Bytes> Frames) {
    Bytes all;
    for (const Bytes& f : Frames) all.insert(all.end(), f.begin(), f.end());
    return all;
}

struct TTimingCase {
    const char* Name;
    TLineTiming Timing;
    std::vector<Bytes> FramesSeen;  // by our server, in order
    bool Answered;
};

void PrintTo(const TTimingCase& K, std::ostream* S) { *S << K.Name; }

const TTimingCase kCases[] = {
    {"Standard", ltStandard, {kRequestTo2, kReplyFrom2, kRequestTo1}, true},
    {"Tolerant", ltTolerant, {Joined({kRequestTo2, kReplyFrom2, kRequestTo1})}, false},
};

// Our server at address 1 on side A; on side B a raw port for the other devices.
class TServerOnSharedBus {
protected:
    explicit TServerOnSharedBus(TLineTiming Timing) {
        platform::TRelayControls paced;
        paced.BaudRate = kBaud;
        paced.BitsPerChar = kBitsPerChar;
        modem.SetControls(TNullModemSide::A, paced);
        paced.ChunkSize = 256;  // whole frames
        modem.SetControls(TNullModemSide::B, paced);

        connection.SetConnectionMode(cmServer);
        connection.SetTransmissionMode(tmRTU);
        connection.SetBaudRate(br19200);
        connection.SetParity(psEven);
        connection.SetLineTiming(Timing);
        connection.SetPort(modem.PortA());
        server.SetAddress(1);
        server.SetConnection(&connection);
        items.Define(ikHoldingRegister, 0, 10);
        items.SetValue(ikHoldingRegister, 4, 0x44);
        items.SetValue(ikHoldingRegister, 5, 0x55);
        items.Attach(server);
        connection.OnFrameReceive = [this](TModbusConnection&, const TFrameData& D) {
            if (!D.empty()) received.emplace_back(D.begin(), D.end());
        };
        connection.OnFrameSend = [this](TModbusConnection&, const TFrameData& D) {
            if (!D.empty()) sent.emplace_back(D.begin(), D.end());
        };
        connection.Open();

        others.Open(modem.PortB());
        others.Configure(platform::TLineSettings{kBaud, 8, platform::TParityMode::Even});
    }

    // Writes Frame whole and returns once the relay has put its last byte on the line.
    // Any thread.
    bool Put(const Bytes& Frame) {
        const uint64_t before = modem.Counters(TNullModemSide::B).Delivered;
        if (others.Write(Frame.data(), Frame.size(), 1000) != platform::TWriteResult::Complete) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (modem.Counters(TNullModemSide::B).Delivered < before + Frame.size()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    // The frames one after another, kFrameGap of silence between two: the next is written
    // its own line time short of that after the last arrived, since it arrives whole at its end.
    bool PutWithGaps(const std::vector<Bytes>& Frames) {
        for (size_t i = 0; i < Frames.size(); ++i) {
            if (i > 0) std::this_thread::sleep_for(kFrameGap - LineTime(Frames[i]));
            if (!Put(Frames[i])) return false;
        }
        return true;
    }

    // Bytes our server sends back within TimeoutMs, once Count have come or the line stays
    // quiet that long.
    Bytes Collect(size_t Count, uint32_t TimeoutMs) {
        Bytes got;
        while (got.size() < Count && others.WaitForData(TimeoutMs, nullptr) == platform::TWaitResult::Data) {
            const int n = others.BytesWaiting();
            if (n <= 0) break;
            const size_t at = got.size();
            got.resize(at + static_cast<size_t>(n));
            const int read = others.Read(got.data() + at, static_cast<size_t>(n));
            got.resize(at + static_cast<size_t>(read < 0 ? 0 : read));
        }
        return got;
    }

    // A server that has just opened clears the line first and discards what arrives meanwhile:
    // asks until it answers, so that the bus scene starts with a listening server.
    bool ServerListens() {
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (!Put(kRequestTo1)) return false;
            if (test::PumpUntil([&] { return !sent.empty(); }, 1000) &&
                Collect(kReplyFrom1.size(), 5000) == kReplyFrom1) {
                received.clear();
                sent.clear();
                return true;
            }
        }
        return false;
    }

    std::string Seen() const {
        std::string text = "our server saw:";
        for (const Bytes& f : received) text += " [" + test::Hex(f) + "]";
        return text;
    }

    platform::TVirtualNullModem modem;
    TModbusConnection connection;
    TModbusServer server;
    TModbusItemMap items;
    platform::TPosixSerialDevice others;  // the other master and the other device
    std::vector<Bytes> received, sent;
};

class SharedBus : public ::testing::TestWithParam<TTimingCase>, public TServerOnSharedBus {
protected:
    SharedBus() : TServerOnSharedBus(GetParam().Timing) {}
};

TEST_P(SharedBus, OurServerTellsTheFramesApartOnlyWithTheStandardGap) {
    const TTimingCase& k = GetParam();
    ASSERT_TRUE(ServerListens());

    // The other devices on their own thread, while ours delivers the server's requests.
    bool put = false;
    std::thread bus([&] { put = PutWithGaps({kRequestTo2, kReplyFrom2, kRequestTo1}); });
    const bool seen = test::PumpUntil([&] { return received.size() >= k.FramesSeen.size(); }, 5000);
    bus.join();
    ASSERT_TRUE(put) << "the relay did not deliver the frames";
    ASSERT_TRUE(seen) << Seen();
    if (k.Answered) {
        ASSERT_TRUE(test::PumpUntil([&] { return !sent.empty(); }, 5000));
        EXPECT_EQ(Collect(kReplyFrom1.size(), 5000), kReplyFrom1);
    } else {
        // Nothing to wait for: the server has had the merged frame and must stay silent.
        test::PumpFor(300);
        EXPECT_TRUE(sent.empty());
        EXPECT_EQ(Collect(1, 300), Bytes{});
    }
    EXPECT_EQ(received, k.FramesSeen) << Seen();
}

INSTANTIATE_TEST_SUITE_P(LineTimings, SharedBus, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TTimingCase>& P) { return P.param.Name; });

// Our server does not answer a request for another server; the request for ours that follows
// it must survive, also when it arrives while the main thread has yet to deliver the first.
class SharedBusBusyMainThread : public ::testing::Test, public TServerOnSharedBus {
protected:
    SharedBusBusyMainThread() : TServerOnSharedBus(ltStandard) {}
};

TEST_F(SharedBusBusyMainThread, TheRequestAfterAnotherServersIsAnswered) {
    ASSERT_TRUE(ServerListens());
    // Written from this thread, which delivers nothing meanwhile: the server's thread still
    // waits on the first request when the second arrives.
    ASSERT_TRUE(PutWithGaps({kRequestTo2, kRequestTo1}));
    ASSERT_TRUE(test::PumpUntil([&] { return !sent.empty(); }, 5000)) << Seen();
    EXPECT_EQ(Collect(kReplyFrom1.size(), 5000), kReplyFrom1);
    EXPECT_EQ(received, (std::vector<Bytes>{kRequestTo2, kRequestTo1})) << Seen();
}

}  // namespace
}  // namespace quelvan
