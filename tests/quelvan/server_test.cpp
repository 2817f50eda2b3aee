// The server component's request processing, called directly as the connection would:
// the order of checks and events, the presets, all-or-nothing writes, broadcasts.

#include <gtest/gtest.h>

#include "quelvan/errors.h"
#include "quelvan/connection_internals.h"
#include "support/connection_fixtures.h"
#include "support/frames.h"

namespace quelvan {
namespace {

using test::Bytes;

class ServerTest : public ::testing::Test {
protected:
    ServerTest() {
        // The fake line is installed before Open, so opening the connection touches no real port.
        line = test::UseFakeLine(connection);
        connection.SetConnectionMode(cmServer);
        server.SetConnection(&connection);
        server.SetAddress(5);
        // The connection must be open, since ProcessRequest throws once it is closed (see the last
        // test).
        connection.Open();
    }
    // Processes Request (address and PDU) and returns the reply (address and PDU), empty for
    // none.
    Bytes Process(const Bytes& Request) {
        TModbusTransaction t(detail::Internals(connection).MaxFrameSize());
        const Bytes frame = test::Rtu(Request);
        // The request goes through the connection's own codec, just as a received frame would, to
        // fill the transaction's request buffer.
        detail::Internals(connection).Codec().DecodeFrame(frame.data(), t.RequestBuffer(), static_cast<int32_t>(frame.size()));
        // A first byte of 0 makes the request a broadcast, which tests expect to build no reply
        // for writes.
        t.Info().ServerAddress = Request[0];
        server.ProcessRequest(t);
        const TModbusBuffer& r = t.ReplyBuffer();
        if (r.Size() == 0) return {};
        return test::FromLine(tmRTU, Bytes(r.Data(), r.Data() + r.Size()));
    }
    void Trace() {
        // Each handler logs its call, so tests can check both which callbacks ran and in what
        // order.
        server.OnAcceptCommand = [this](TModbusServer&, uint8_t c, bool& a) { events.push_back("accept " + std::to_string(c)); a = true; };
        server.OnCanReadHoldingRegister = [this](TModbusServer&, uint16_t r, bool& a) {
            events.push_back("canread " + std::to_string(r));
            // refuse starts at -1, which no register matches, so every read is allowed until a
            // test sets it.
            a = r != refuse;
        };
        server.OnGetHoldingRegisterValue = [this](TModbusServer&, uint16_t r, uint16_t& v) {
            events.push_back("get " + std::to_string(r));
            // Register r reads as r * 2. For example, registers 10 and 11 give 20 and 22, which
            // appear as bytes 0, 20, 0, 22 in the reply.
            v = static_cast<uint16_t>(r * 2);
        };
        server.OnCanWriteHoldingRegister = [this](TModbusServer&, uint16_t r, uint16_t v, TItemWriteStatus& s) {
            events.push_back("canwrite " + std::to_string(r) + "=" + std::to_string(v));
            // A refused write reports refuseAs, so a test picks 02 or 03 by setting it before the
            // request.
            s = r == refuse ? refuseAs : iwsAllowWrite;
        };
        server.OnSetHoldingRegisterValue = [this](TModbusServer&, uint16_t r, uint16_t v) {
            events.push_back("set " + std::to_string(r) + "=" + std::to_string(v));
        };
        server.OnCanWriteCoil = [this](TModbusServer&, uint16_t b, bool v, TItemWriteStatus& s) {
            events.push_back("canwritecoil " + std::to_string(b) + (v ? "+" : "-"));
            s = iwsAllowWrite;
        };
        server.OnSetCoilValue = [this](TModbusServer&, uint16_t b, bool v) {
            events.push_back("setcoil " + std::to_string(b) + (v ? "+" : "-"));
        };
    }

    TModbusConnection connection;
    std::shared_ptr<platform::TFakeSerialLine> line;
    TModbusServer server;
    std::vector<std::string> events;
    int refuse = -1;
    TItemWriteStatus refuseAs = iwsIllegalAddress;
};

TEST_F(ServerTest, WithoutHandlersEverythingIsRefused) {
    // With no handlers, no command is accepted, so each gets exception 01, even the unserved ones.
    for (uint8_t command : {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x0F, 0x10, 0x08, 0x16, 0x2B})
        EXPECT_EQ(Process({5, command, 0, 0, 0, 1}), (Bytes{5, static_cast<uint8_t>(command | 0x80), 1}))
            << int(command);
    server.OnAcceptCommand = [](TModbusServer&, uint8_t, bool& a) { a = true; };
    // Once accepted, a read still fails with 02, because no item is readable without
    // OnCanReadHoldingRegister.
    EXPECT_EQ(Process({5, 3, 0, 0, 0, 1}), (Bytes{5, 0x83, 2}));  // accepted, but no item readable
}

TEST_F(ServerTest, UnservedCommandsAreRefusedWithoutAsking) {
    Trace();
    for (uint8_t command : {0x08, 0x14, 0x15, 0x16})
        EXPECT_EQ(Process({5, command, 0, 0, 0, 0}), (Bytes{5, static_cast<uint8_t>(command | 0x80), 1}));
    // These commands are refused before OnAcceptCommand is asked, since the server's optional
    // features are off by default.
    EXPECT_TRUE(events.empty());
}

TEST_F(ServerTest, ReadStopsAtTheFirstRefusedItem) {
    Trace();
    refuse = 15;
    EXPECT_EQ(Process({5, 3, 0, 10, 0, 10}), (Bytes{5, 0x83, 2}));
    // Checking stops at register 15, and no value is fetched, because every check comes before any
    // get.
    EXPECT_EQ(events, (std::vector<std::string>{"accept 3", "canread 10", "canread 11", "canread 12",
                                                "canread 13", "canread 14", "canread 15"}));
    events.clear();
    refuse = -1;
    EXPECT_EQ(Process({5, 3, 0, 10, 0, 2}), (Bytes{5, 3, 4, 0, 20, 0, 22}));
    EXPECT_EQ(events, (std::vector<std::string>{"accept 3", "canread 10", "canread 11", "get 10", "get 11"}));
}

TEST_F(ServerTest, MultipleWritesAreAllOrNothing) {
    Trace();
    refuse = 2;
    refuseAs = iwsIllegalValue;
    const Bytes request{5, 0x10, 0, 0, 0, 5, 10, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5};
    EXPECT_EQ(Process(request), (Bytes{5, 0x90, 3}));
    // Checking stops at the refused register, and no set follows, so nothing is stored.
    EXPECT_EQ(events, (std::vector<std::string>{"accept 16", "canwrite 0=1", "canwrite 1=2", "canwrite 2=3"}));
    events.clear();
    refuse = -1;
    EXPECT_EQ(Process(request), (Bytes{5, 0x10, 0, 0, 0, 5}));
    // 1 accept + 5 canwrite + 5 set. events[6] is the first set, which comes only after all five
    // checks.
    EXPECT_EQ(events.size(), 11u);
    EXPECT_EQ(events[6], "set 0=1");
}

// Counts and addresses: out-of-range counts are 03, ranges past 65535 are 02, fields that
// are missing are 03.
TEST_F(ServerTest, RangeChecksAndShortRequests) {
    server.OnAcceptCommand = [](TModbusServer&, uint8_t, bool& a) { a = true; };
    server.OnCanReadCoil = [](TModbusServer&, uint16_t, bool& a) { a = true; };
    struct Case {
        Bytes Request, Reply;
    } cases[] = {
        {{5, 1, 0, 0, 0x07, 0xD9}, {5, 0x81, 3}},                 // 2009 coils
        {{5, 1, 0xFF, 0xFF, 0, 2}, {5, 0x81, 2}},                 // past 65535
        {{5, 1, 0, 0, 0, 0}, {5, 0x81, 3}},                       // none
        {{5, 3, 0, 0, 0, 126}, {5, 0x83, 3}},                     // 126 registers
        {{5, 1, 0, 0}, {5, 0x81, 3}},                             // quantity missing
        {{5, 0x10, 0, 0, 0, 2, 4, 0, 1}, {5, 0x90, 3}},           // a value missing
        {{5, 5, 0, 1, 0x12, 0x34}, {5, 0x85, 3}},                 // coil value word
    };
    for (const Case& k : cases) EXPECT_EQ(Process(k.Request), k.Reply) << test::Hex(k.Request);
    // 2008 coils is 0x07D8, which passes the count check. 2008 / 8 gives a reply byte count of
    // 251.
    Bytes reply = Process({5, 1, 0, 0, 0x07, 0xD8});  // 2008 coils
    ASSERT_GE(reply.size(), 3u);
    EXPECT_EQ(reply[2], 251);
}

TEST_F(ServerTest, CoilWithABadValueWordAsksNothingButAcceptance) {
    Trace();
    EXPECT_EQ(Process({5, 5, 0, 1, 0x12, 0x34}), (Bytes{5, 0x85, 3}));
    // A coil value other than FF00 or 0000 is refused before any write check is asked.
    EXPECT_EQ(events, std::vector<std::string>{"accept 5"});
}

TEST_F(ServerTest, BroadcastWritesBuildNoReply) {
    Trace();
    EXPECT_EQ(Process({0, 0x0F, 0, 3, 0, 4, 1, 0x05}), Bytes{});
    // Value byte 0x05 sets bits 0 and 2, so coils 3 and 5 go on and coils 4 and 6 go off. Every
    // coil is checked before any is set.
    EXPECT_EQ(events, (std::vector<std::string>{"accept 15", "canwritecoil 3+", "canwritecoil 4-", "canwritecoil 5+",
                                                "canwritecoil 6-", "setcoil 3+", "setcoil 4-", "setcoil 5+", "setcoil 6-"}));
    events.clear();
    // A broadcast of an unserved command runs no handler and builds no reply.
    EXPECT_EQ(Process({0, 0x16, 0, 3, 0, 4, 0, 5}), Bytes{});  // unsupported broadcast: nothing
    EXPECT_TRUE(events.empty());
}

TEST_F(ServerTest, AddressRangeAndConnectionCheck) {
    try {
        server.SetAddress(0);
        FAIL();
    } catch (const EQuelvanError& e) {
        EXPECT_EQ(e.Message(), "Value must be between 1 and 247");
    }
    // The refused SetAddress leaves the address unchanged.
    EXPECT_EQ(server.Address(), 5);
    connection.Close();
    // The transaction is built fresh after Close, so the exception below comes from the closed
    // connection and not from the request's contents.
    TModbusTransaction t(256);
    try {
        server.ProcessRequest(t);
        FAIL();
    } catch (const EQuelvanError& e) {
        EXPECT_EQ(e.Message(), "There is no active connection");
    }
}

}  // namespace
}  // namespace quelvan
