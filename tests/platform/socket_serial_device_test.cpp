// The serial device of a line behind the network, against a listener of the test's own on a
// loopback address: data both ways, the far end's close and reset, a refused connection, a
// name that does not resolve (through a resolver of the test's own: nothing is looked up).

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "platform/network_port.h"
#include "platform/socket_serial_device.h"
#include "quelvan/platform/exceptions.h"
#include "support/loopback_listener.h"

namespace quelvan::platform {
namespace {

using test::TLoopbackListener;

// Puts a resolver in place while it lives.
class TResolverOverride {
public:
    explicit TResolverOverride(TNameResolver Resolver) : previous_(NameResolver()) {
        NameResolver() = std::move(Resolver);
    }
    ~TResolverOverride() { NameResolver() = previous_; }

private:
    TNameResolver previous_;
};

std::string OpenError(TSocketSerialDevice& Device, const std::string& Name) {
    try {
        Device.Open(Name);
    } catch (const Exception& e) {
        EXPECT_FALSE(Device.IsOpen());
        return e.Message();
    }
    ADD_FAILURE() << "opened " << Name;
    return {};
}

class SocketDevice : public ::testing::TestWithParam<bool> {};

TEST_P(SocketDevice, CarriesTheLineBothWaysAndReportsTheFarEndsClose) {
    TLoopbackListener listener(GetParam());
    TSocketSerialDevice device;
    device.SetOpenTimeout(5000);
    device.Open(listener.Url());
    ASSERT_TRUE(listener.Accept());
    EXPECT_EQ(device.DevicePath(), listener.Url());
    // Settings stay the remote port's: accepted, and nothing is sent for them.
    device.Configure(TLineSettings{});
    EXPECT_TRUE(device.SetModemLines(true, false));
    const std::vector<uint8_t> request = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD, 0xFF};
    ASSERT_EQ(device.Write(request.data(), request.size(), 1000), TWriteResult::Complete);
    EXPECT_EQ(listener.Receive(request.size()), request);

    EXPECT_EQ(device.WaitForData(50, nullptr), TWaitResult::Timeout);
    const std::vector<uint8_t> reply = {0x01, 0x83, 0x02, 0xC0, 0xF1, 0xFF};
    ASSERT_TRUE(listener.Send(reply));
    ASSERT_EQ(device.WaitForData(5000, nullptr), TWaitResult::Data);
    std::vector<uint8_t> got;
    while (got.size() < reply.size() && device.WaitForData(5000, nullptr) == TWaitResult::Data) {
        uint8_t buffer[16];
        const int n = device.Read(buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        got.insert(got.end(), buffer, buffer + n);
    }
    EXPECT_EQ(got, reply);
    // A purge drops what has arrived.
    ASSERT_TRUE(listener.Send({1, 2, 3}));
    ASSERT_EQ(device.WaitForData(5000, nullptr), TWaitResult::Data);
    EXPECT_TRUE(device.Purge(true, true));
    EXPECT_EQ(device.BytesWaiting(), 0);

    // Bytes sent just before the close are still read; then the line is gone, every time asked.
    ASSERT_TRUE(listener.Send({7, 8}));
    listener.Drop();
    ASSERT_EQ(device.WaitForData(5000, nullptr), TWaitResult::Data);
    uint8_t last[4];
    EXPECT_EQ(device.Read(last, sizeof last), 2);
    EXPECT_EQ(device.WaitForData(5000, nullptr), TWaitResult::Failed);
    EXPECT_EQ(device.WaitForData(5000, nullptr), TWaitResult::Failed);
    EXPECT_NE(device.LastErrorText().find(listener.Url()), std::string::npos) << device.LastErrorText();
    EXPECT_EQ(device.Write(request.data(), request.size(), 1000), TWriteResult::Failed);
}

INSTANTIATE_TEST_SUITE_P(Families, SocketDevice, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "IPv6" : "IPv4"; });

// An idle line learns of the far end's close or reset without waiting for anything else.
TEST(SocketDeviceIdle, AHangUpEndsTheIdleWaitAndAWakeDoesNot) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "close");
        TLoopbackListener listener;
        TSocketSerialDevice device;
        device.Open(listener.Url());
        ASSERT_TRUE(listener.Accept());
        TEvent wake(false, false);
        wake.SetEvent();
        EXPECT_EQ(device.WaitForHangUp(wake), TWaitResult::Stopped);
        // Data does not end the wait; the close does.
        ASSERT_TRUE(listener.Send({1}));
        std::thread closer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            listener.Drop(reset);
        });
        EXPECT_EQ(device.WaitForHangUp(wake), TWaitResult::Failed);
        closer.join();
        EXPECT_NE(device.LastError(), 0);
    }
}

TEST(SocketDeviceOpen, ARefusalAnUnknownHostAndASlowResolverFailWithTheirReasons) {
    TSocketSerialDevice device;
    device.SetOpenTimeout(300);
    const uint16_t unused = test::UnusedLoopbackPort();
    std::string message = OpenError(device, "socket://127.0.0.1:" + std::to_string(unused));
    EXPECT_NE(message.find("Connection refused"), std::string::npos) << message;
    EXPECT_NE(message.find("socket://127.0.0.1:" + std::to_string(unused)), std::string::npos) << message;

    TResolverOverride resolver([](const std::string& Host, uint16_t Port, uint32_t TimeoutMs) -> std::vector<TSocketAddress> {
        if (Host == "slow.test") {
            std::this_thread::sleep_for(std::chrono::milliseconds(TimeoutMs));
            throw Exception("Cannot look up " + Host + ": no answer within " + std::to_string(TimeoutMs) + " ms");
        }
        if (Host == "loop.test") return SystemResolve("127.0.0.1", Port, TimeoutMs);
        throw Exception("Cannot look up " + Host + ": Name or service not known");
    });
    message = OpenError(device, "socket://nowhere.test:502");
    EXPECT_NE(message.find("Cannot look up nowhere.test: Name or service not known"), std::string::npos) << message;
    message = OpenError(device, "socket://slow.test:502");
    EXPECT_NE(message.find("no answer within "), std::string::npos) << message;
    // A name the resolver knows reaches the listener.
    TLoopbackListener listener;
    device.Open("socket://loop.test:" + std::to_string(listener.Port()));
    EXPECT_TRUE(listener.Accept());
    EXPECT_EQ(device.PeerAddress(), "127.0.0.1:" + std::to_string(listener.Port()));
    // A malformed name fails before anything is looked up.
    message = OpenError(device, "socket://loop.test");
    EXPECT_NE(message.find("the port number is missing"), std::string::npos) << message;
}

}  // namespace
}  // namespace quelvan::platform
