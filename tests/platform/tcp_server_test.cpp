// The TCP server thread on loopback: events in order, bytes both ways, the limits that keep a
// bad peer from costing memory, and listen errors.

#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "platform/tcp_server.h"
#include "quelvan/platform/exceptions.h"
#include "support/mbap_client.h"
#include "support/pump.h"

namespace quelvan::platform {
namespace {

using test::PumpUntil;
using test::RunBesideMainLoop;
using test::TMbapClient;

// Records every event as text, and the bytes received per connection.
struct TRecorder {
    // Log keeps accept, close and refuse lines in the order the events came; Received appends per
    // connection id, so bytes split over several reads still join into one run.
    std::vector<std::string> Log;
    std::map<TTcpConnectionId, std::vector<uint8_t>> Received;
    // The four callbacks are given by position: accept, receive, close, refuse, which must match
    // the order TTcpServerEvents takes them in.
    TTcpServerEvents Events() {
        return {[this](TTcpConnectionId Id, const std::string& Peer) {
                    Log.push_back("accept " + std::to_string(Id) + " " + Peer.substr(0, Peer.rfind(':')));
                },
                [this](TTcpConnectionId Id, const uint8_t* Data, size_t Count) {
                    Received[Id].insert(Received[Id].end(), Data, Data + Count);
                },
                [this](TTcpConnectionId Id, const std::string& Reason) {
                    Log.push_back("close " + std::to_string(Id) + " " + Reason);
                },
                [this](const std::string& Peer) { Log.push_back("refuse " + Peer.substr(0, Peer.rfind(':'))); }};
    }
};

// Takes the digits after the last colon, so bracketed IPv6 works too: "[::1]:5020" gives 5020;
// std::stoi throws if they are not a number.
uint16_t PortOf(const std::string& Address) {
    return static_cast<uint16_t>(std::stoi(Address.substr(Address.rfind(':') + 1)));
}

TEST(TcpServer, CarriesBytesBothWaysAndReportsEachEndOnce) {
    TRecorder r;
    TTcpServer server(r.Events());
    // Port 0 lets the system pick free ports; ListeningAddresses then reports the real ones in
    // Listen order, which is why index 0 is IPv4 and index 1 is IPv6.
    server.Listen("127.0.0.1:0");
    server.Listen("[::1]:0");
    server.Start();
    ASSERT_EQ(server.ListeningAddresses().size(), 2u);
    EXPECT_EQ(server.ListeningAddresses()[1].rfind("[::1]:", 0), 0u);
    // Each pass clears Log at its start and Received at its end, so begin() always refers to that
    // pass's single connection.
    for (const auto& [host, address] : {std::pair{"127.0.0.1", 0}, std::pair{"::1", 1}}) {
        SCOPED_TRACE(host);
        r.Log.clear();
        TMbapClient client(host, PortOf(server.ListeningAddresses()[static_cast<size_t>(address)]));
        ASSERT_TRUE(client.Connected());
        ASSERT_TRUE(client.SendRaw({'h', 'e'}));
        ASSERT_TRUE(client.SendRaw({'l', 'l', 'o'}));
        // The two sends may arrive as one read or two; the condition waits for five bytes on
        // exactly one connection either way.
        ASSERT_TRUE(PumpUntil([&] { return r.Received.size() == 1 && r.Received.begin()->second.size() == 5; }));
        const TTcpConnectionId id = r.Received.begin()->first;
        EXPECT_EQ(std::string(r.Received[id].begin(), r.Received[id].end()), "hello");
        const std::vector<uint8_t> answer{'w', 'o', 'r', 'l', 'd'};
        server.Send(id, answer.data(), answer.size());
        server.Close(id, true);  // after what was sent
        ASSERT_TRUE(RunBesideMainLoop([&] {
            EXPECT_EQ(client.ReceiveRaw(5), answer);
            EXPECT_TRUE(client.ClosedByPeer());
        }));
        // Two entries: one accept and one close, each reported once.
        ASSERT_TRUE(PumpUntil([&] { return r.Log.size() == 2; }));
        const std::string peer = address == 0 ? "127.0.0.1" : "[::1]";
        EXPECT_EQ(r.Log, (std::vector<std::string>{"accept " + std::to_string(id) + " " + peer,
                                                   "close " + std::to_string(id) + " closed by the server"}));
        server.Send(id, answer.data(), answer.size());  // a connection that is gone: ignored
        r.Received.clear();
    }
    // Log still holds the last pass's two entries, so this connection's accept and close bring it
    // to four.
    TMbapClient leaving("127.0.0.1", PortOf(server.ListeningAddresses()[0]));
    ASSERT_TRUE(leaving.SendRaw({1, 2, 3}));
    leaving.Close();
    ASSERT_TRUE(PumpUntil([&] { return r.Log.size() == 4; }));
    // find(' ', 6) skips "close " and the id, so the check ignores the id: "close 3 closed by the
    // peer" leaves " closed by the peer".
    EXPECT_EQ(r.Log.back().substr(r.Log.back().find(' ', 6)), " closed by the peer");
    // Received was cleared at the end of the loop, so its only entry is this connection's.
    EXPECT_EQ(r.Received.begin()->second, (std::vector<uint8_t>{1, 2, 3}));  // what came before the end
}

// With a tiny input backlog the thread stops reading and starts again many times: every byte
// still arrives, in order.
TEST(TcpServer, ReadingPausedForTheMainThreadLosesNothing) {
    TRecorder r;
    TTcpServerLimits limits;
    // A 1024-byte input backlog against 256 KiB of data forces the reader to pause and resume many
    // times.
    limits.MaxInputBacklog = 1024;
    TTcpServer server(r.Events(), limits);
    server.Listen("127.0.0.1:0");
    server.Start();
    std::vector<uint8_t> data(256 * 1024);
    // The uint8_t counter wraps every 256 bytes, so a reordered chunk shows as a content mismatch.
    std::iota(data.begin(), data.end(), uint8_t{0});
    TMbapClient client("127.0.0.1", PortOf(server.ListeningAddresses()[0]));
    ASSERT_TRUE(RunBesideMainLoop([&] { EXPECT_TRUE(client.SendRaw(data)); }));
    ASSERT_TRUE(PumpUntil([&] { return !r.Received.empty() && r.Received.begin()->second.size() == data.size(); }));
    EXPECT_EQ(r.Received.begin()->second, data);
}

TEST(TcpServer, APeerThatDoesNotReadIsClosed) {
    TRecorder r;
    TTcpServerLimits limits;
    limits.MaxOutputBacklog = 64 * 1024;
    TTcpServer server(r.Events(), limits);
    server.Listen("127.0.0.1:0");
    server.Start();
    TMbapClient client("127.0.0.1", PortOf(server.ListeningAddresses()[0]));
    // Waits for the accept so connection id 1, which the loop below sends to, exists.
    ASSERT_TRUE(PumpUntil([&] { return r.Log.size() == 1; }));
    const std::vector<uint8_t> chunk(16 * 1024, 0x55);
    // The kernel's buffers take a few megabytes first; then the backlog fills.
    for (int i = 0; i < 8192 && r.Log.size() == 1; ++i) {
        // Stops as soon as the close is logged, or after 8192 chunks of 16 KiB, 128 MiB in all.
        server.Send(1, chunk.data(), chunk.size());
        // Pumping with no wait delivers pending events, so the loop condition sees the close.
        test::PumpFor(0);
    }
    ASSERT_TRUE(PumpUntil([&] { return r.Log.size() == 2; }));
    EXPECT_EQ(r.Log[1], "close 1 the peer does not read what it is sent");
}

TEST(TcpServer, ConnectionsOverTheLimitAreClosedAtOnce) {
    TRecorder r;
    TTcpServerLimits limits;
    limits.MaxConnections = 1;
    TTcpServer server(r.Events(), limits);
    server.Listen("127.0.0.1:0");
    server.Start();
    TMbapClient first("127.0.0.1", PortOf(server.ListeningAddresses()[0]));
    ASSERT_TRUE(PumpUntil([&] { return r.Log.size() == 1; }));
    TMbapClient second("127.0.0.1", PortOf(server.ListeningAddresses()[0]));
    // The second connection is accepted by the system but closed at once; the refuse line carries
    // its address without the port.
    EXPECT_TRUE(second.ClosedByPeer());
    ASSERT_TRUE(PumpUntil([&] { return r.Log.size() == 2; }));
    EXPECT_EQ(r.Log[1], "refuse 127.0.0.1");
    // After StopListening and the first client's close (the third log entry), the count is under
    // the limit again, yet a new client still cannot connect; ListeningAddresses still returns the
    // old address.
    server.StopListening();
    first.Close();
    ASSERT_TRUE(PumpUntil([&] { return r.Log.size() == 3; }));
    TMbapClient late("127.0.0.1", PortOf(server.ListeningAddresses()[0]));
    EXPECT_FALSE(late.Connected());
}

TEST(TcpServer, AddressesItCannotListenOnAreErrors) {
    // Kept alive through the loop so its system-chosen port stays busy for the last case.
    TTcpServer taken({});
    taken.Listen("127.0.0.1:0");
    const std::string busy = taken.ListeningAddresses()[0];
    struct Case {
        std::string Address;
        const char* Why;
    } cases[] = {
        {"localhost:502", "the host is not a numeric address"},
        {"127.0.0.1", "the port number is missing (HOST:PORT)"},
        {"127.0.0.1:65536", "the port is not a number from 0 to 65535"},
        {"::1:502", "an IPv6 address goes in brackets ([::1]:PORT)"},
        {"192.0.2.1:502", "Cannot assign requested address"},  // not this machine's
        {busy, "Address already in use"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Address);
        // A fresh server per case, so an address that did get bound cannot affect the next case.
        TTcpServer server({});
        try {
            server.Listen(k.Address);
            ADD_FAILURE() << "listened";
        } catch (const EOSError& e) {
            const std::string text = e.what();
            // rfind with position 0 only matches at the start, so this checks the message begins
            // with "Cannot listen on " and the address.
            EXPECT_EQ(text.rfind("Cannot listen on " + k.Address, 0), 0u) << text;
            EXPECT_NE(text.find(k.Why), std::string::npos) << text;
        }
    }
}

// Going away with connections open and events undelivered: nothing is delivered afterwards.
TEST(TcpServer, DestroyedWithConnectionsOpen) {
    TRecorder r;
    auto server = std::make_unique<TTcpServer>(r.Events());
    server->Listen("127.0.0.1:0");
    server->Start();
    TMbapClient client("127.0.0.1", PortOf(server->ListeningAddresses()[0]));
    ASSERT_TRUE(client.SendRaw({1, 2, 3}));
    // Gives the server thread a chance to read the bytes, so events may still be waiting when the
    // server is destroyed.
    ASSERT_TRUE(RunBesideMainLoop([&] { std::this_thread::yield(); }));
    server.reset();
    EXPECT_TRUE(client.ClosedByPeer());
    const size_t seen = r.Log.size();
    // r outlives the server, so any callback delivered late would show up as a new Log entry here.
    test::PumpFor(50);
    EXPECT_EQ(r.Log.size(), seen);
}

}  // namespace
}  // namespace quelvan::platform
