// The raw client against a scripted server: any PDU out unchanged, the reply PDU back as it
// came, every outcome reported once, the shared queue with the client component, and the
// checks made before anything is queued.

#include <gtest/gtest.h>

#include <map>

#include "quelvan/errors.h"
#include "quelvan/modbus_raw_client.h"
#include "support/connection_fixtures.h"
#include "support/frames.h"
#include "support/mode_param.h"
#include "support/pump.h"
#include "support/shown_exceptions.h"

namespace quelvan {
namespace {

using test::Bytes;
using test::PumpUntil;

// The fixture is run once per transmission mode. It allows 2 attempts and a 50 ms receive timeout,
// attaches the raw client to the fake client's connection and records each reply under its request
// ID. The connection is opened last, after all these settings are in place.
class RawClientTest : public ::testing::TestWithParam<TTransmissionMode> {
protected:
    RawClientTest() : f(GetParam()) {
        f.Connection.SetMaxRetries(2);
        f.Connection.SetReceiveTimeout(50);
        Raw.SetConnection(&f.Connection);
        // Replies is keyed by ID, so Await's count check sees at most one entry per request.
        Raw.OnReply = [this](TModbusRawClient&, const TRawReply& R) { Replies[R.Info.ID] = R; };
        f.Connection.Open();
    }
    // The scripted line answers each request (address and PDU) with Reply(request); an empty
    // answer sends nothing.
    void Serve(std::function<Bytes(const Bytes&)> Reply) {
        // Each written frame is decoded into address and PDU for the current mode. A non-empty
        // answer is framed the same way and arrives 2 ms after the write.
        f.Line->SetOnWrite([this, Reply](const std::vector<uint8_t>& line) {
            const Bytes answer = Reply(test::FromLine(GetParam(), line));
            if (!answer.empty()) f.Line->QueueReceive(test::LineFrame(GetParam(), answer), 2);
        });
    }
    // This pumps until the reply for ID is recorded. It returns a reference into the map, which
    // stays valid while the entry is not erased.
    const TRawReply& Await(uint32_t ID) {
        EXPECT_TRUE(PumpUntil([&] { return Replies.count(ID) == 1; }));
        return Replies[ID];
    }
    test::TFakeClient f;
    TModbusRawClient Raw;
    std::map<uint32_t, TRawReply> Replies;
};

// With no answer, a request uses both attempts allowed by the fixture, so Attempts is 2 and the
// PDU is empty. A reply from another function counts as no answer as well.
TEST_P(RawClientTest, PassesAnyRequestAndReplyThroughUnchanged) {
    struct Case {
        const char* What;
        uint8_t Address;
        Bytes Request;  // PDU
        Bytes Answer;   // address and PDU the line sends back, or nothing
        TReplyKind Reply;
        Bytes PDU;
        uint8_t RawException;
        uint32_t Attempts;
    } cases[] = {
        {"vendor code, reply longer than any request", 7, {0x41, 0x01}, {7, 0x41, 1, 2, 3, 4, 5, 6, 7, 8}, rkNormalReply,
         {0x41, 1, 2, 3, 4, 5, 6, 7, 8}, 0, 1},
        {"read holding registers", 1, {0x03, 0, 0, 0, 2}, {1, 0x03, 4, 0, 10, 0, 20}, rkNormalReply,
         {0x03, 4, 0, 10, 0, 20}, 0, 1},
        {"device identification", 9, {0x2B, 0x0E, 0x01, 0x00}, {9, 0x2B, 0x0E, 1, 1, 0, 0, 1, 0, 3, 'Q', 'L', 'V'},
         rkNormalReply, {0x2B, 0x0E, 1, 1, 0, 0, 1, 0, 3, 'Q', 'L', 'V'}, 0, 1},
        {"exception, code beyond the known ones", 1, {0x41}, {1, 0xC1, 0x0B}, rkExceptionReply, {0xC1, 0x0B}, 0x0B, 1},
        {"no reply: every attempt used", 3, {0x03, 0, 0, 0, 1}, {}, rkNoReply, {}, 0, 2},
        {"another function's reply answers nothing", 1, {0x03, 0, 0, 0, 1}, {1, 0x04, 2, 0, 1}, rkNoReply, {}, 0, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.What);
        Bytes sent;
        Serve([&](const Bytes& Request) {
            sent = Request;
            return k.Answer;
        });
        const TRawReply& r = Await(Raw.SendRequest(k.Address, k.Request));
        // The line must carry the address followed by the PDU, byte for byte unchanged.
        Bytes expectedRequest = k.Request;
        expectedRequest.insert(expectedRequest.begin(), k.Address);
        EXPECT_EQ(test::Hex(sent), test::Hex(expectedRequest));
        EXPECT_EQ(r.Info.Reply, k.Reply);
        EXPECT_EQ(test::Hex(r.PDU), test::Hex(k.PDU));
        EXPECT_EQ(r.Info.RawExceptionCode, k.RawException);
        EXPECT_EQ(r.Info.Attempts, k.Attempts);
        EXPECT_EQ(r.Info.ServerAddress, k.Address);
        EXPECT_FALSE(r.PortFailed);
    }
}

// Address 0 is a broadcast. It is reported as a normal reply with an empty PDU after one attempt,
// and the user-data pointer is passed through. A single write shows it was never retried.
TEST_P(RawClientTest, ABroadcastIsReportedOnceSent) {
    Serve([](const Bytes&) { return Bytes{}; });
    int marker = 0;
    const TRawReply& r = Await(Raw.SendRequest(0, {0x06, 0, 1, 0, 5}, &marker));
    EXPECT_EQ(r.Info.Reply, rkNormalReply);
    EXPECT_EQ(r.Info.Attempts, 1u);
    EXPECT_EQ(r.Info.UserData, &marker);
    EXPECT_TRUE(r.PDU.empty());
    ASSERT_EQ(f.Line->Writes().size(), 1u);
}

// Raw requests and client calls share one queue in calling order; each side counts and
// discards only its own.
TEST_P(RawClientTest, SharesTheQueueWithTheClientComponent) {
    // This records the function code of each request in the order the requests reach the line.
    std::vector<uint8_t> order;
    Serve([&](const Bytes& Request) {
        order.push_back(Request[1]);
        if (Request[1] == 0x03) return Bytes{1, 0x03, 2, 0, 7};
        return Bytes{1, 0x41, 0};
    });
    const uint32_t first = f.Client.ReadHoldingRegisters(0, 1);
    const uint32_t raw = Raw.SendRequest(1, {0x41});
    const uint32_t clientAgain = f.Client.ReadHoldingRegisters(0, 1);
    ASSERT_TRUE(PumpUntil([&] { return f.Log.Find(clientAgain) && Replies.count(raw); }));
    EXPECT_EQ(order, (std::vector<uint8_t>{0x03, 0x41, 0x03}));
    ASSERT_NE(f.Log.Find(first), nullptr);
    // The log holds only the two client outcomes, showing the raw reply went to the raw client
    // alone.
    EXPECT_EQ(f.Log.Count(), 2u);  // the raw reply reached the raw client only

    // Hold the line with a request nobody answers, then queue one of each behind it.
    Serve([](const Bytes&) { return Bytes{}; });
    // One attempt with a 1000 ms timeout keeps the blocker on the line while the next two requests
    // wait in the queue.
    f.Connection.SetReceiveTimeout(1000);
    f.Connection.SetMaxRetries(1);
    const uint32_t blocker = Raw.SendRequest(5, {0x41});
    // The three earlier requests make 3 writes, so a fourth write means the blocker has been sent.
    ASSERT_TRUE(f.Line->WaitForWrites(4, 5000));  // the blocker is on the line
    const uint32_t queuedClient = f.Client.ReadHoldingRegisters(0, 1);
    const uint32_t queuedRaw = Raw.SendRequest(1, {0x41});
    // Pending counts are kept per owner: one for the client and one for the raw client, two in
    // all.
    EXPECT_EQ(f.Connection.GetPendingTransactionCount(&f.Client), 1);
    EXPECT_EQ(Raw.GetPendingRequestCount(), 1);
    EXPECT_EQ(f.Connection.GetPendingTransactionCount(), 2);
    // Discarding the client's entries leaves the raw request in place. The raw discard returns the
    // IDs of the requests it removed.
    f.Connection.DiscardPendingTransactions(&f.Client);
    EXPECT_EQ(Raw.GetPendingRequestCount(), 1);
    EXPECT_EQ(Raw.DiscardPendingRequests(), std::vector<uint32_t>{queuedRaw});
    EXPECT_EQ(f.Connection.GetPendingTransactionCount(), 0);
    // The request already on the line still ends as no reply. The 100 ms pump then shows that the
    // discarded requests are never reported.
    EXPECT_EQ(Await(blocker).Info.Reply, rkNoReply);
    test::PumpFor(100);
    EXPECT_EQ(f.Log.Find(queuedClient), nullptr);
    EXPECT_EQ(Replies.count(queuedRaw), 0u);
}

// Each bad request throws from SendRequest itself with the exact message, before anything is
// queued.
TEST_P(RawClientTest, RefusesBadRequestsBeforeQueueing) {
    struct Case {
        const char* What;
        uint8_t Address;
        Bytes PDU;
        const char* Message;
    } cases[] = {
        {"address above 247", 248, {0x03, 0, 0, 0, 1}, "Value must be between 0 and 247"},
        {"empty PDU", 1, {}, "A request PDU must hold 1 to 253 bytes, not 0"},
        {"PDU too long", 1, Bytes(254, 0x41), "A request PDU must hold 1 to 253 bytes, not 254"},
        {"function code 0", 1, {0x00}, "Function code 0 cannot begin a request (1 to 127)"},
        {"exception function code", 1, {0x83, 1}, "Function code 131 cannot begin a request (1 to 127)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.What);
        try {
            Raw.SendRequest(k.Address, k.PDU);
            ADD_FAILURE() << "no error";
        } catch (const EQuelvanError& e) {
            EXPECT_STREQ(e.what(), k.Message);
        }
    }
    // A 253-byte PDU is the largest accepted. It goes out as two attempts, and each decoded frame
    // holds 254 bytes: the address plus the PDU.
    const uint32_t longest = Raw.SendRequest(1, Bytes(253, 0x41));  // the largest PDU goes out
    Serve([](const Bytes&) { return Bytes{}; });
    Await(longest);
    ASSERT_EQ(f.Line->Writes().size(), 2u);  // two attempts of the one request, nothing else
    EXPECT_EQ(test::FromLine(GetParam(), f.Line->Writes()[0].Data).size(), 254u);

    // Once the connection is closed, SendRequest throws instead of queueing.
    f.Connection.Close();
    EXPECT_THROW(Raw.SendRequest(1, {0x03, 0, 0, 0, 1}), EQuelvanError);
}

// The first write fails with EIO. The outcome is no reply with PortFailed set, and the error is
// shown exactly once.
TEST_P(RawClientTest, AFailedPortIsToldApartFromSilence) {
    test::TShownExceptions shown;
    f.Line->FailCall(platform::TFakeOp::Write, 1, EIO);
    const TRawReply& r = Await(Raw.SendRequest(1, {0x03, 0, 0, 0, 1}));
    EXPECT_EQ(r.Info.Reply, rkNoReply);
    EXPECT_TRUE(r.PortFailed);
    EXPECT_TRUE(PumpUntil([&] { return shown.Messages().size() == 1; }));
}

// A raw client that goes while its requests wait takes them along: nothing is reported to it.
TEST_P(RawClientTest, ARawClientThatGoesLeavesNothingBehind) {
    // A 300 ms timeout keeps the other client's requests waiting while it is destroyed. Awaiting a
    // later request from Raw proves the queue moved past them with no report reaching the
    // destroyed client.
    Serve([](const Bytes&) { return Bytes{}; });
    f.Connection.SetReceiveTimeout(300);
    auto other = std::make_unique<TModbusRawClient>();
    other->SetConnection(&f.Connection);
    bool reported = false;
    other->OnReply = [&](TModbusRawClient&, const TRawReply&) { reported = true; };
    other->SendRequest(1, {0x41});
    other->SendRequest(1, {0x41});
    other.reset();
    const uint32_t after = Raw.SendRequest(2, {0x41});
    Await(after);
    EXPECT_FALSE(reported);
}

// The suite runs in RTU and ASCII, and each run is named by its mode.
INSTANTIATE_TEST_SUITE_P(Modes, RawClientTest, ::testing::Values(tmRTU, tmASCII), test::ModeName);

}  // namespace
}  // namespace quelvan
