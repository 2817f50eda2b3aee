// The gateway in process: Modbus TCP clients on loopback, the line on a virtual null-modem
// with a server at address 1 (and 2), or on a fake device that fails.

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "gateway.h"
#include "support/connection_fixtures.h"
#include "support/frames.h"
#include "support/mbap_client.h"
#include "support/mode_param.h"
#include "support/pump.h"
#include "support/shown_exceptions.h"

namespace quelvan::cli {
namespace {

using test::Bytes;
using test::RunBesideMainLoop;
using test::TMbapClient;
using test::TMbapReply;

constexpr uint16_t Port0 = 0;

// Fixture run once per transmission mode (see the instantiation below). Each test builds a fresh
// line pair: server 1 holds 100 holding registers at 7 and 16 coils at 0, and server 2 holds 10
// registers at 2000 (0x07D0). The client side waits 150 ms per reply with one retry, so a request
// to an absent unit ends quickly in a time-out.
class GatewayTest : public ::testing::TestWithParam<TTransmissionMode> {
protected:
    // Define takes a kind, first address, count and starting value, as the replies below show:
    // reading register 100 from server 1 is past its map and yields exception 0x02.
    GatewayTest() : pair(GetParam()) {
        pair.ClientConnection.SetReceiveTimeout(150);
        pair.ClientConnection.SetMaxRetries(1);
        pair.Items.Define(ikHoldingRegister, 0, 100, 7);
        pair.Items.Define(ikCoil, 0, 16, 0);
        second.SetAddress(2);
        // Server 2 shares the server end of the line with server 1, so one line answers both
        // addresses 1 and 2.
        second.SetConnection(&pair.ServerConnection);
        secondItems.Define(ikHoldingRegister, 0, 10, 2000);
        secondItems.Attach(second);
        // Opened only after both servers and their maps are attached, so nothing on the line
        // arrives before server 2 can answer.
        pair.Open();
    }
    // Any Listen value passed in is replaced. Port 0 lets the system pick free ports, and the real
    // ones are read back afterwards. Index 0 is the IPv4 listener and index 1 the IPv6 one, in the
    // order given here.
    void StartGateway(TGatewayOptions Options = {}) {
        Options.Listen = {"127.0.0.1:0", "[::1]:0"};
        gateway = std::make_unique<TGateway>(pair.ClientConnection, Options);
        gateway->Start();
        port = PortOf(gateway->ListeningAddresses()[0]);
        port6 = PortOf(gateway->ListeningAddresses()[1]);
    }
    static uint16_t PortOf(const std::string& Address) {
        return static_cast<uint16_t>(std::stoi(Address.substr(Address.rfind(':') + 1)));
    }
    // Runs Body with the main loop pumping, so that the gateway works meanwhile.
    void Clients(const std::function<void()>& Body) { ASSERT_TRUE(RunBesideMainLoop(Body)); }

    // Declared before the gateway so that the gateway, which uses the client connection, is
    // destroyed first.
    test::TModbusPair pair;
    TModbusServer second;
    TModbusItemMap secondItems;
    std::unique_ptr<TGateway> gateway;
    uint16_t port = 0, port6 = 0;
};

Bytes Exception(uint8_t Function, uint8_t Code) { return {static_cast<uint8_t>(Function | 0x80), Code}; }

// Units 255 and 100 are mapped to servers 2 and 1. Unit 250 has no mapping and is refused. Unit 9
// is passed to the line, where nothing answers.
TEST_P(GatewayTest, PassesRequestsAndRepliesThroughUnderTheirOwnIds) {
    TGatewayOptions options;
    options.UnitMap = {{255, 2}, {100, 1}};
    StartGateway(options);
    struct Case {
        const char* What;
        uint8_t Unit;
        Bytes Request;
        Bytes Reply;
    } cases[] = {
        {"read", 1, test::ReadHoldingPdu(0, 2), {0x03, 4, 0, 7, 0, 7}},
        {"write", 1, test::WriteSinglePdu(3, 0x1234), test::WriteSinglePdu(3, 0x1234)},
        {"read back", 1, test::ReadHoldingPdu(3, 1), {0x03, 2, 0x12, 0x34}},
        {"second server", 2, test::ReadHoldingPdu(0, 1), {0x03, 2, 0x07, 0xD0}},
        {"mapped unit 255", 255, test::ReadHoldingPdu(0, 1), {0x03, 2, 0x07, 0xD0}},
        {"mapped unit 100", 100, test::ReadHoldingPdu(0, 1), {0x03, 2, 0, 7}},
        {"device's exception passes through", 1, test::ReadHoldingPdu(100, 1), Exception(0x03, 0x02)},
        {"vendor code: the device's answer", 1, {0x41, 1, 2}, Exception(0x41, 0x01)},
        {"no device at the unit", 9, test::ReadHoldingPdu(0, 1), Exception(0x03, exGatewayTargetFailed)},
        {"reserved unit without a map", 250, test::ReadHoldingPdu(0, 1), Exception(0x03, exGatewayPathUnavailable)},
        {"an exception code as function", 1, {0x83, 0}, Exception(0x83, exIllegalFunction)},
    };
    // One connection carries every case in turn, each waiting for its reply before the next is
    // sent.
    Clients([&] {
        TMbapClient client("127.0.0.1", port);
        uint16_t tid = 0xFFF0;  // crosses the wrap of the 16-bit id
        for (const Case& k : cases) {
            SCOPED_TRACE(k.What);
            ASSERT_TRUE(client.Send(++tid, k.Unit, k.Request));
            const std::optional<TMbapReply> r = client.Receive();
            ASSERT_TRUE(r);
            EXPECT_EQ(r->TransactionId, tid);
            EXPECT_EQ(r->Protocol, 0);
            // The reply carries the client's unit (255, not the mapped 2), so the mapping is
            // invisible to the client.
            EXPECT_EQ(r->Unit, k.Unit);
            EXPECT_EQ(test::Hex(r->PDU), test::Hex(k.Reply));
        }
    });
    const TGatewayCounts& total = gateway->Counters().Total;
    // The expected counts account for all eleven cases: six replies, two device exceptions, one
    // time-out (unit 9), and two refusals (unit 250 and the 0x83 function).
    EXPECT_EQ(total.Requests, std::size(cases));
    EXPECT_EQ(total.Replies, 6u);
    EXPECT_EQ(total.Exceptions, 2u);
    EXPECT_EQ(total.Timeouts, 1u);
    EXPECT_EQ(total.Refused, 2u);
    // Per-unit counters are keyed by the unit the client used, not the unit the request was mapped
    // to.
    EXPECT_EQ(gateway->Counters().Units.at(255).Replies, 1u);
}

// Several clients, each pipelining, over IPv4 and IPv6: every reply carries its own request's
// id and data, in the order the line answered.
TEST_P(GatewayTest, PipelinedRequestsOfSeveralClientsKeepTheirIdsAndData) {
    StartGateway();
    // Registers 0..39 hold 1000+r, so every reply shows which request it answered.
    for (uint16_t r = 0; r < 40; ++r) pair.Items.SetValue(ikHoldingRegister, r, static_cast<uint16_t>(1000 + r));
    Clients([&] {
        // Client b connects over IPv6 to the second listener.
        TMbapClient a("127.0.0.1", port), b("::1", port6);
        for (uint16_t i = 0; i < 10; ++i) {
            ASSERT_TRUE(a.Send(static_cast<uint16_t>(100 + i), 1, test::ReadHoldingPdu(i, 1)));
            ASSERT_TRUE(b.Send(static_cast<uint16_t>(200 + i), 1, test::ReadHoldingPdu(static_cast<uint16_t>(20 + i), 1)));
        }
        // Replies are taken alternately from a and b, but each client's own replies must come back
        // in its sending order.
        for (uint16_t i = 0; i < 10; ++i) {
            for (auto [client, base, start] : {std::tuple{&a, 100, 0}, std::tuple{&b, 200, 20}}) {
                const std::optional<TMbapReply> r = client->Receive();
                ASSERT_TRUE(r);
                EXPECT_EQ(r->TransactionId, base + i);
                const uint16_t value = static_cast<uint16_t>(1000 + start + i);
                // For example, b's fourth reply (i = 3) reads register 23, which holds 1023 =
                // 0x03FF, so the expected PDU is 03 02 03 FF.
                EXPECT_EQ(test::Hex(r->PDU), test::Hex({0x03, 2, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)}));
            }
        }
    });
}

TEST_P(GatewayTest, ABroadcastIsSentAndNeverAnswered) {
    StartGateway();
    Clients([&] {
        TMbapClient client("127.0.0.1", port);
        ASSERT_TRUE(client.Send(1, 0, test::WriteSinglePdu(5, 4321)));
        ASSERT_TRUE(client.Send(2, 1, test::ReadHoldingPdu(5, 1)));
        const std::optional<TMbapReply> r = client.Receive();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->TransactionId, 2);  // nothing came for the broadcast
        // 4321 is 0x10E1. Reading it back proves the broadcast write reached the server even
        // though it got no reply.
        EXPECT_EQ(test::Hex(r->PDU), test::Hex({0x03, 2, 0x10, 0xE1}));
    });
    EXPECT_EQ(gateway->Counters().Total.Broadcasts, 1u);
    // One that cannot go is not answered either.
    gateway->SetLineAvailable(false);
    Clients([&] {
        TMbapClient client("127.0.0.1", port);
        ASSERT_TRUE(client.Send(3, 0, test::WriteSinglePdu(5, 1)));
        ASSERT_TRUE(client.Send(4, 1, test::ReadHoldingPdu(5, 1)));
        const std::optional<TMbapReply> r = client.Receive();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->TransactionId, 4);
        EXPECT_EQ(test::Hex(r->PDU), test::Hex(Exception(0x03, exGatewayPathUnavailable)));
    });
    // Both the broadcast and the read are counted as refused.
    EXPECT_EQ(gateway->Counters().Total.Refused, 2u);
}

// Over a limit a request is refused at once with 0x0A; the ones within it are still answered.
TEST_P(GatewayTest, RequestsOverTheLimitsAreRefusedAtOnce) {
    TGatewayOptions options;
    // ClientQueue 2 caps one connection's outstanding requests, including the one on the line.
    // QueueLimit 3 caps the total across all connections.
    options.ClientQueue = 2;
    options.QueueLimit = 3;
    pair.ClientConnection.SetReceiveTimeout(1000);  // the line stays busy while the test fills the queue
    StartGateway(options);
    Clients([&] {
        TMbapClient first("127.0.0.1", port), other("127.0.0.1", port);
        // Unit 9 has no device: each request holds the line for the whole time-out.
        for (uint16_t tid = 1; tid <= 3; ++tid) ASSERT_TRUE(first.Send(tid, 9, test::ReadHoldingPdu(0, 1)));
        std::optional<TMbapReply> r = first.Receive();
        ASSERT_TRUE(r);
        // Tid 3 is the first connection's third outstanding request, so it is refused immediately,
        // ahead of the replies for 1 and 2.
        EXPECT_EQ(r->TransactionId, 3);  // refused before the two ahead of it end
        EXPECT_EQ(test::Hex(r->PDU), test::Hex(Exception(0x03, exGatewayPathUnavailable)));
        // Tid 10 brings the total to three: first's two plus this one.
        ASSERT_TRUE(other.Send(10, 1, test::ReadHoldingPdu(0, 1)));  // the third place in all
        ASSERT_TRUE(other.Send(11, 1, test::ReadHoldingPdu(0, 1)));  // over the overall limit
        r = other.Receive();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->TransactionId, 11);
        EXPECT_EQ(test::Hex(r->PDU), test::Hex(Exception(0x03, exGatewayPathUnavailable)));
        for (uint16_t tid : {1, 2}) {
            r = first.Receive();
            ASSERT_TRUE(r);
            EXPECT_EQ(r->TransactionId, tid);
            // Each unit-9 request runs out its one-second time-out and ends in a time-out
            // exception, after which tid 10 gets the line.
            EXPECT_EQ(test::Hex(r->PDU), test::Hex(Exception(0x03, exGatewayTargetFailed)));
        }
        r = other.Receive();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->TransactionId, 10);
        EXPECT_EQ(test::Hex(r->PDU), test::Hex({0x03, 2, 0, 7}));
    });
}

// A broken stream closes its own connection only; a client that leaves mid-request costs
// nobody else anything.
TEST_P(GatewayTest, ABadClientClosesOnlyItsOwnConnection) {
    // Each bad stream opens a connection of its own. The good connection must keep being served
    // after each one is closed.
    StartGateway();
    struct Case {
        const char* What;
        Bytes Stream;
    } cases[] = {
        {"protocol 1", {0, 1, 0, 1, 0, 6, 1, 3, 0, 0, 0, 1}},
        {"length 1", {0, 1, 0, 0, 0, 1, 1}},
        {"length 255", {0, 1, 0, 0, 0, 255, 1}},
    };
    Clients([&] {
        TMbapClient good("127.0.0.1", port);
        for (const Case& k : cases) {
            SCOPED_TRACE(k.What);
            TMbapClient bad("127.0.0.1", port);
            ASSERT_TRUE(bad.SendRaw(k.Stream));
            EXPECT_TRUE(bad.ClosedByPeer());
            ASSERT_TRUE(good.Send(7, 1, test::ReadHoldingPdu(0, 1)));
            const std::optional<TMbapReply> r = good.Receive();
            ASSERT_TRUE(r);
            EXPECT_EQ(r->TransactionId, 7);
        }
        {
            // The request to unit 9 occupies the line for its time-out, but this client closes
            // first. Its eventual reply has nowhere to go and is counted as orphaned.
            TMbapClient leaving("127.0.0.1", port);
            ASSERT_TRUE(leaving.Send(1, 9, test::ReadHoldingPdu(0, 1)));
        }  // gone before its time-out ends
        ASSERT_TRUE(good.Send(8, 1, test::ReadHoldingPdu(0, 1)));
        const std::optional<TMbapReply> r = good.Receive();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->TransactionId, 8);
    });
    EXPECT_EQ(gateway->Counters().MalformedStreams, 3u);
    EXPECT_TRUE(test::PumpUntil([&] { return gateway->Counters().Total.Orphaned == 1; }));
    // All clients are destroyed by now, so the gateway must drop every connection.
    EXPECT_TRUE(test::PumpUntil([&] { return gateway->ConnectionCount() == 0; }));
}

TEST_P(GatewayTest, ConnectionsOverTheLimitAndIdleOnesAreClosed) {
    TGatewayOptions options;
    // MaxConnections 2 makes the third client the one turned away.
    options.MaxConnections = 2;
    options.IdleSeconds = 1;
    StartGateway(options);
    // The returned wait until the next idle check must not exceed IdleSeconds, or a connection
    // could outlive its idle limit.
    EXPECT_LE(gateway->CloseIdle(), std::chrono::seconds(1));  // a client that comes next is not closed late
    // Held outside the lambda so that idle survives until its closed state is checked at the end.
    std::unique_ptr<TMbapClient> kept, idle;
    Clients([&] {
        kept = std::make_unique<TMbapClient>("127.0.0.1", port);
        idle = std::make_unique<TMbapClient>("127.0.0.1", port);
        ASSERT_TRUE(kept->Send(1, 1, test::ReadHoldingPdu(0, 1)));
        ASSERT_TRUE(kept->Receive());
        TMbapClient third("127.0.0.1", port);
        EXPECT_TRUE(third.ClosedByPeer());
    });
    EXPECT_TRUE(test::PumpUntil([&] { return gateway->Counters().RefusedConnections == 1; }));
    // The host's loop closes idle connections whenever CloseIdle says it is time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Each pass asks CloseIdle when the next check is due and pumps for about that long, giving up
    // after 15 s.
    while (gateway->ConnectionCount() > 0 && std::chrono::steady_clock::now() < until)
        test::PumpUntil([&] { return gateway->ConnectionCount() == 0; }, static_cast<int>(gateway->CloseIdle().count()) + 1);
    EXPECT_EQ(gateway->ConnectionCount(), 0u);
    // Both kept and idle are closed, since kept also sends nothing after its one request.
    EXPECT_EQ(gateway->Counters().IdleClosed, 2u);
    Clients([&] { EXPECT_TRUE(idle->ClosedByPeer()); });
}

TEST_P(GatewayTest, StoppingAnswersTheRequestOnTheLineAndRefusesTheRest) {
    pair.ClientConnection.SetReceiveTimeout(500);
    int sent = 0;
    // Counts frames written to the line, so the wait below can tell when the first request is on
    // the line.
    pair.ClientConnection.OnFrameSend = [&](TModbusConnection&, const TFrameData&) { ++sent; };
    StartGateway();
    // The client is created outside Clients: connecting and sending work without the loop running.
    TMbapClient client("127.0.0.1", port);  // sending needs no pumping; receiving does
    for (uint16_t tid = 1; tid <= 3; ++tid) ASSERT_TRUE(client.Send(tid, 9, test::ReadHoldingPdu(0, 1)));
    // All three are outstanding, with tid 1 on the line and 2 and 3 still queued.
    ASSERT_TRUE(test::PumpUntil([&] { return gateway->Outstanding() == 3 && sent == 1; }));
    gateway->BeginStop();
    // Only the queued requests are refused. The one on the line is left to finish.
    gateway->RefuseQueued();
    EXPECT_EQ(gateway->Outstanding(), 1u);
    EXPECT_TRUE(test::PumpUntil([&] { return gateway->Outstanding() == 0; }));
    Clients([&] {
        // Refusals for 2 and 3 come first. Tid 1 answers last, with a time-out after its 500 ms
        // wait.
        for (uint16_t tid : {2, 3, 1}) {
            const std::optional<TMbapReply> r = client.Receive();
            ASSERT_TRUE(r);
            EXPECT_EQ(r->TransactionId, tid);
            EXPECT_EQ(r->PDU[1], tid == 1 ? exGatewayTargetFailed : exGatewayPathUnavailable);
        }
    });
    // Stopping: a new request is refused, a new connection is not taken.
    ASSERT_TRUE(client.Send(4, 1, test::ReadHoldingPdu(0, 1)));
    Clients([&] {
        const std::optional<TMbapReply> r = client.Receive();
        ASSERT_TRUE(r);
        // Even unit 1, which has a server, is refused once stopping has begun.
        EXPECT_EQ(r->PDU[1], exGatewayPathUnavailable);
        TMbapClient late("127.0.0.1", port);
        EXPECT_FALSE(late.Connected());
    });
}

INSTANTIATE_TEST_SUITE_P(Modes, GatewayTest, ::testing::Values(tmRTU, tmASCII), test::ModeName);

// A port that fails: the request gets 0x0A and the host hears of it once.
TEST(GatewayLine, AFailedPortIsAPathUnavailable) {
    // Fake serial device whose write calls fail with EIO, so sending a request on the line fails.
    test::TFakeClient line;
    line.Line->FailCall(platform::TFakeOp::Write, 1, EIO);
    test::TShownExceptions shown;
    line.Connection.Open();
    int failures = 0;
    TGatewayEvents events;
    events.OnLineFailed = [&] { ++failures; };
    TGatewayOptions options;
    options.Listen = {"127.0.0.1:0"};
    TGateway gateway(line.Connection, options, events);
    gateway.Start();
    const std::string address = gateway.ListeningAddresses()[0];
    // No fixture here, so the port is parsed the same way PortOf does.
    const auto port = static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
    ASSERT_TRUE(RunBesideMainLoop([&] {
        TMbapClient client("127.0.0.1", port);
        for (uint16_t tid : {1, 2}) {
            ASSERT_TRUE(client.Send(tid, 1, test::ReadHoldingPdu(0, 1)));
            const std::optional<TMbapReply> r = client.Receive();
            ASSERT_TRUE(r);
            EXPECT_EQ(test::Hex(r->PDU), test::Hex(Exception(0x03, exGatewayPathUnavailable)));
        }
    }));
    // Two failed requests, but the host is notified of the failure only once.
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(gateway.LineAvailable());
}

TEST(GatewayListen, AnAddressThatCannotBeListenedOnIsAnError) {
    test::TFakeClient line;
    // A host name rather than a numeric address, a missing port, a port above 65535, and an
    // unclosed bracket. Each must fail.
    for (const char* address : {"localhost:0", "127.0.0.1", "127.0.0.1:70000", "[::1:0"}) {
        SCOPED_TRACE(address);
        TGatewayOptions options;
        options.Listen = {address};
        TGateway gateway(line.Connection, options);
        try {
            gateway.Start();
            ADD_FAILURE() << "listened";
        } catch (const platform::EOSError& e) {
            // The message must name the address. An exception of any other type escapes the catch
            // and fails the test.
            EXPECT_NE(std::string(e.what()).find(std::string("Cannot listen on ") + address), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace quelvan::cli
