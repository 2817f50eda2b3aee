// The library's connection on a line behind ser2net, for both schemes: transactions, a line
// setting changed while transactions run (RFC 2217 sends it from the main thread while the
// transaction thread waits on the same connection), and ser2net gone: one report, every
// transaction with its one event, no spin.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quelvan/item_map.h"
#include "support/connection_fixtures.h"
#include "support/loopback_listener.h"
#include "support/pump.h"
#include "support/ser2net_process.h"
#include "support/shown_exceptions.h"

namespace quelvan {
namespace {

using test::PumpUntil;

class NetworkConnection : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!test::TSer2netProcess::Available()) GTEST_FAIL() << "ser2net is not installed (scripts/setup.sh)";
        ser2net_ = std::make_unique<test::TSer2netProcess>(pair_.Modem.PortA());
        port_ = GetParam() ? ser2net_->Rfc2217Url() : ser2net_->SocketUrl();
        pair_.ClientConnection.SetPort(port_);
        pair_.ClientConnection.SetReceiveTimeout(1000);
        pair_.Items.Define(ikHoldingRegister, 0, 125);
        for (uint16_t i = 0; i < 125; ++i) pair_.Items.SetValue(ikHoldingRegister, i, static_cast<uint16_t>(i + 1));
    }

    // Issues Count reads at once and waits for all their events.
    std::vector<const test::TClientEvent*> Reads(int Count) {
        std::vector<uint32_t> ids;
        for (int i = 0; i < Count; ++i) ids.push_back(pair_.Client.ReadHoldingRegisters(0, 125));
        EXPECT_TRUE(PumpUntil([&] {
            for (uint32_t id : ids)
                if (!pair_.Log.Find(id)) return false;
            return true;
        }));
        std::vector<const test::TClientEvent*> events;
        for (uint32_t id : ids) events.push_back(pair_.Log.Find(id));
        return events;
    }

    test::TModbusPair pair_;
    std::unique_ptr<test::TSer2netProcess> ser2net_;
    std::string port_;
};

TEST_P(NetworkConnection, CarriesTransactionsThroughASettingChangeAndReportsTheLostLineOnce) {
    test::TShownExceptions shown;
    pair_.Open();
    ASSERT_TRUE(pair_.ClientConnection.Active());
    for (const auto* e : Reads(10)) {
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->Info.Reply, rkNormalReply);
        EXPECT_EQ(e->Regs[124], 125);
    }
    // A setting changed while transactions are on their way: sent to an RFC 2217 server at
    // once, from this thread.
    std::vector<uint32_t> during;
    for (int i = 0; i < 5; ++i) during.push_back(pair_.Client.ReadHoldingRegisters(0, 125));
    pair_.ClientConnection.SetStopBits(sb2);
    pair_.ClientConnection.SetStopBits(sb1);
    ASSERT_TRUE(PumpUntil([&] {
        for (uint32_t id : during)
            if (!pair_.Log.Find(id)) return false;
        return true;
    }));
    for (uint32_t id : during) EXPECT_EQ(pair_.Log.Find(id)->Info.Reply, rkNormalReply);
    EXPECT_TRUE(shown.Messages().empty()) << shown.Messages().front();

    // ser2net gone: the lost line is reported once, naming the port, and every transaction
    // still gets exactly one event.
    const size_t before = pair_.Log.Count();
    std::vector<uint32_t> after;
    for (int i = 0; i < 4; ++i) after.push_back(pair_.Client.ReadHoldingRegisters(0, 2));
    ser2net_.reset();
    for (int i = 0; i < 2; ++i) after.push_back(pair_.Client.ReadHoldingRegisters(0, 2));
    ASSERT_TRUE(PumpUntil([&] { return pair_.Log.Count() == before + after.size(); }));
    ASSERT_TRUE(PumpUntil([&] { return !shown.Messages().empty(); })) << "the lost line was not reported";
    test::PumpFor(300);
    ASSERT_EQ(shown.Messages().size(), 1u);
    EXPECT_NE(shown.Messages()[0].find(port_), std::string::npos) << shown.Messages()[0];
    EXPECT_EQ(pair_.Log.Count(), before + after.size()) << "an event too many";
    pair_.ClientConnection.Close();
    pair_.ServerConnection.Close();
}

// A listener that takes the connection (or leaves it in its queue) and never answers: the open
// succeeds, and each transaction ends as one with no device behind the port, within its
// time-out; nothing is reported as lost.
TEST(NetworkSilentPeer, ATransactionEndsWithoutAReplyInItsTime) {
    for (const bool accepting : {true, false}) {
        SCOPED_TRACE(accepting ? "accepts" : "never accepts");
        test::TShownExceptions shown;
        test::TLoopbackListener listener;
        TModbusConnection connection;
        TModbusClient client;
        test::TClientEventLog log{client};
        client.SetConnection(&connection);
        connection.SetPort(listener.Url());
        connection.SetReceiveTimeout(200);
        connection.SetMaxRetries(2);
        connection.Open();
        if (accepting) {
            ASSERT_TRUE(listener.Accept());
        }
        const uint32_t id = client.ReadHoldingRegisters(0, 2);
        ASSERT_TRUE(PumpUntil([&] { return log.Find(id) != nullptr; }, 10000));
        EXPECT_EQ(log.Find(id)->Info.Reply, rkNoReply);
        EXPECT_EQ(log.Find(id)->Info.Attempts, 2u);
        if (accepting) {
            EXPECT_EQ(listener.Receive(8, 1000).size(), 8u) << "the request did not arrive";
        }
        EXPECT_TRUE(connection.Active());
        EXPECT_TRUE(shown.Messages().empty()) << shown.Messages().front();
        connection.Close();
    }
}

INSTANTIATE_TEST_SUITE_P(Schemes, NetworkConnection, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "Rfc2217" : "Socket"; });

}  // namespace
}  // namespace quelvan
