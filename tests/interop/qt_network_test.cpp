// Qt SerialBus as the independent peer of our client behind ser2net: Qt's RTU server on the
// cable's far end, our client through socket:// and rfc2217://.

#include <gtest/gtest.h>

#include "interop/qt_peer.h"
#include "interop/server_checks.h"
#include "support/ser2net_process.h"

namespace quelvan::interop {
namespace {

// Our client behind ser2net on side A, Qt's server (address 1) on side B.
struct TOurClientBehindSer2netAndQtServer {
    explicit TOurClientBehindSer2netAndQtServer(bool Rfc2217)
        : Modem(DefaultLine), Peer(Modem.PortB(), DefaultLine), Relay(Modem.PortA()),
          Our(Rfc2217 ? Relay.Rfc2217Url() : Relay.SocketUrl(), DefaultLine, QtPump) {}
    TPacedModem Modem;
    TQtServer Peer;
    test::TSer2netProcess Relay;
    TOurClientSide Our;
};

class QtServerBehindSer2net : public ::testing::TestWithParam<bool> {};

TEST_P(QtServerBehindSer2net, OurClientRoundTripsEveryCommand) {
    TOurClientBehindSer2netAndQtServer s(GetParam());
    ASSERT_TRUE(s.Peer.Connected()) << s.Peer.Server().errorString().toStdString();
    ExpectEveryCommandRoundTrips(s.Our, s.Peer);
    ExpectLargestCountsPass(s.Our, s.Peer);
}

INSTANTIATE_TEST_SUITE_P(Schemes, QtServerBehindSer2net, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "Rfc2217" : "Socket"; });

}  // namespace
}  // namespace quelvan::interop
