// libmodbus as the independent peer of our side behind ser2net: our client through socket://
// and rfc2217:// against libmodbus's RTU server on the cable's far end, and libmodbus's client
// on the far end against our server behind ser2net.

#include <gtest/gtest.h>

#include <vector>

#include "interop/libmodbus_peer.h"
#include "interop/our_side.h"
#include "interop/server_checks.h"
#include "support/pump.h"
#include "support/ser2net_process.h"

namespace quelvan::interop {
namespace {

const TPump Pump = [](const std::function<bool()>& Condition, int TimeoutMs) {
    return test::PumpUntil(Condition, TimeoutMs);
};

std::string Url(const test::TSer2netProcess& Relay, bool Rfc2217) {
    return Rfc2217 ? Relay.Rfc2217Url() : Relay.SocketUrl();
}

// Our client behind ser2net on side A, libmodbus's server on side B.
struct TOurClientBehindSer2net {
    explicit TOurClientBehindSer2net(bool Rfc2217)
        : Modem(DefaultLine), Peer(Modem.PortB(), DefaultLine), Relay(Modem.PortA()),
          Our(Url(Relay, Rfc2217), DefaultLine, Pump) {}
    TPacedModem Modem;
    TLibmodbusServer Peer;
    test::TSer2netProcess Relay;
    TOurClientSide Our;
};

// Our server behind ser2net on side A, libmodbus's client on side B.
struct TOurServerBehindSer2net {
    explicit TOurServerBehindSer2net(bool Rfc2217)
        : Modem(DefaultLine), Relay(Modem.PortA()), Our(Url(Relay, Rfc2217), Modem.PortB(), DefaultLine, Pump),
          Peer(Modem.PortB(), DefaultLine) {}
    TPacedModem Modem;
    test::TSer2netProcess Relay;
    TOurServerSide Our;
    TLibmodbusClient Peer;  // opens the port once our server answers
};

class LibmodbusBehindSer2net : public ::testing::TestWithParam<bool> {};

TEST_P(LibmodbusBehindSer2net, OurClientAndItsServerRoundTripEveryCommand) {
    TOurClientBehindSer2net s(GetParam());
    ExpectEveryCommandRoundTrips(s.Our, s.Peer);
    ExpectLargestCountsPass(s.Our, s.Peer);
}

TEST_P(LibmodbusBehindSer2net, ItsClientAndOurServerRoundTrip) {
    TOurServerBehindSer2net s(GetParam());
    ASSERT_TRUE(s.Our.Ready) << "our server never answered";
    const uint16_t regs[] = {1, 0xFF, 0xFFFF, 0x8000, 0xFF00};
    const std::vector<uint8_t> bits = {1, 0, 1, 1, 0, 0, 1, 0, 1};
    EXPECT_EQ(s.Peer.Run([&](modbus_t* c) { return modbus_write_registers(c, 10, 5, regs); }).Rc, 5);
    EXPECT_EQ(s.Peer.Run([&](modbus_t* c) { return modbus_write_bits(c, 30, 9, bits.data()); }).Rc, 9);
    std::vector<uint16_t> held(125);
    EXPECT_EQ(s.Peer.Run([&](modbus_t* c) { return modbus_read_registers(c, 0, 125, held.data()); }).Rc, 125);
    EXPECT_EQ(std::vector<uint16_t>(held.begin() + 10, held.begin() + 15), std::vector<uint16_t>(regs, regs + 5));
    std::vector<uint8_t> read(9);
    EXPECT_EQ(s.Peer.Run([&](modbus_t* c) { return modbus_read_bits(c, 30, 9, read.data()); }).Rc, 9);
    EXPECT_EQ(read, bits);
    EXPECT_EQ(s.Our.Items.Value(ikHoldingRegister, 12), 0xFFFF);
}

INSTANTIATE_TEST_SUITE_P(Schemes, LibmodbusBehindSer2net, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "Rfc2217" : "Socket"; });

}  // namespace
}  // namespace quelvan::interop
