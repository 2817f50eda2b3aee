// The Telnet codec of the RFC 2217 client: escaping, the incremental decoder, the option
// negotiation and the COM-PORT replies.

#include "platform/telnet_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace quelvan::platform::telnet {
namespace {

using Bytes = std::vector<uint8_t>;
using Texts = std::vector<std::string>;

// An event as text, so that a mismatch reads plainly: "DO 3", "SB 44: 65 ff (truncated)", "IAC 241".
std::string Describe(const TTelnetEvent& E) {
    // Any verb other than DO, DONT or WILL is shown as WONT.
    switch (E.Kind) {
        case TTelnetEvent::TKind::Negotiation: {
            const char* verb = E.Verb == kDo ? "DO" : E.Verb == kDont ? "DONT" : E.Verb == kWill ? "WILL" : "WONT";
            return std::string(verb) + " " + std::to_string(E.Option);
        }
        case TTelnetEvent::TKind::Subnegotiation: {
            std::string text = "SB " + std::to_string(E.Option) + ":";
            // Four bytes hold " %02x": a space, two hex digits and the terminator.
            char hex[4];
            for (uint8_t b : E.Data) {
                std::snprintf(hex, sizeof hex, " %02x", b);
                text += hex;
            }
            return E.Truncated ? text + " (truncated)" : text;
        }
        case TTelnetEvent::TKind::Command:
            return "IAC " + std::to_string(E.Verb);
    }
    // Reached only for a Kind outside the three enumerators.
    return "?";
}

struct TDecoded {
    Bytes Data;
    Texts Events;
};

// Decodes In in two reads, split before In[Cut].
TDecoded DecodeSplit(const Bytes& In, size_t Cut, TTelnetDecoder& D) {
    // Both Feed calls append to the same data and event vectors; D keeps its state between them,
    // so an escape or command split at Cut must still decode. Cut 0 makes the first feed empty.
    TDecoded out;
    std::vector<TTelnetEvent> events;
    D.Feed(In.data(), Cut, out.Data, events);
    D.Feed(In.data() + Cut, In.size() - Cut, out.Data, events);
    for (const TTelnetEvent& e : events) out.Events.push_back(Describe(e));
    return out;
}

Bytes Concat(std::initializer_list<Bytes> Parts) {
    Bytes out;
    for (const Bytes& p : Parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(TelnetCodec, EscapedDataDecodesBackAtEverySplit) {
    // A fixed seed makes every failing cut reproducible.
    std::mt19937 random(2217);
    Bytes data(300);
    // About one byte in three is 0xFF, so escapes fall at many split points.
    for (uint8_t& b : data) b = random() % 3 == 0 ? kIac : static_cast<uint8_t>(random());
    Bytes wire;
    EscapeData(data.data(), data.size(), wire);
    // Each 0xFF is doubled and nothing else changes: {0xFF, 1} becomes {0xFF, 0xFF, 1}, one byte
    // longer per 0xFF.
    EXPECT_EQ(wire.size(), data.size() + static_cast<size_t>(std::count(data.begin(), data.end(), kIac)));

    // The cut runs from 0 to wire.size() inclusive, so the split is tried at every point,
    // including an empty first or second feed.
    for (size_t cut = 0; cut <= wire.size(); ++cut) {
        TTelnetDecoder d;
        const TDecoded out = DecodeSplit(wire, cut, d);
        ASSERT_EQ(out.Data, data) << "cut at " << cut;
        ASSERT_TRUE(out.Events.empty()) << "cut at " << cut;
        ASSERT_FALSE(d.InsideCommand()) << "cut at " << cut;
    }
}

TEST(TelnetCodec, ComPortCommandsEscapeTheirPayload) {
    struct Case {
        const char* What;
        Bytes Built, Wire;
    };
    // Only payload bytes are escaped; the IAC SB and IAC SE framing is not. 115200 is 0x0001C200,
    // sent as 00 01 C2 00, and 0xFF00FF00 becomes FF FF 00 FF FF 00.
    const Case cases[] = {
        {"baud rate in network order", SetBaudRate(115200), {kIac, kSb, 44, 1, 0x00, 0x01, 0xC2, 0x00, kIac, kSe}},
        {"baud rate with FF bytes", SetBaudRate(0xFF00FF00),
         {kIac, kSb, 44, 1, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0x00, kIac, kSe}},
        {"data size", SetDataSize(8), {kIac, kSb, 44, 2, 8, kIac, kSe}},
        {"parity", SetParity(cpParityEven), {kIac, kSb, 44, 3, 3, kIac, kSe}},
        {"stop size", SetStopSize(cpStopTwo), {kIac, kSb, 44, 4, 2, kIac, kSe}},
        {"control", SetControl(cpRtsOff), {kIac, kSb, 44, 5, 12, kIac, kSe}},
        {"purge", PurgeData(cpPurgeBoth), {kIac, kSb, 44, 12, 3, kIac, kSe}},
        {"a raw FF command", ComPortCommand(0xFF, {}), {kIac, kSb, 44, 0xFF, 0xFF, kIac, kSe}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.Built, c.Wire) << c.What;

    // And the decoder reads the 0xFF bytes back.
    TTelnetDecoder d;
    // The decoder undoes the doubling, so the event shows command 01 followed by the four original
    // baud bytes.
    EXPECT_EQ(DecodeSplit(cases[1].Built, 0, d).Events, Texts{"SB 44: 01 ff 00 ff 00"});
}

TEST(TelnetDecoder, DecodesEachElementAtEverySplit) {
    struct Case {
        const char* What;
        Bytes In;
        Bytes Data;
        Texts Events;
    };
    // In the first case IAC IAC in data yields one 0xFF byte, IAC NOP is "IAC 241", and IAC GA is
    // "IAC 249"; the byte after WILL is always read as the option, even 0xFF.
    const Case cases[] = {
        {"data, negotiations, commands and a subnegotiation with an FF",
         {'a', kIac, kWill, 0, 'b', kIac, kSb, 44, 106, 0xFF, 0xFF, 0x10, kIac, kSe, kIac, kNop, 'c', kIac, kIac,
          kIac, kDont, 7, kIac, kGoAhead},
         {'a', 'b', 'c', 0xFF},
         {"WILL 0", "SB 44: 6a ff 10", "IAC 241", "DONT 7", "IAC 249"}},
        {"unknown command byte", {'x', kIac, 7, 'y'}, {'x', 'y'}, {"IAC 7"}},
        {"SE without SB", {'x', kIac, kSe, 'y'}, {'x', 'y'}, {"IAC 240"}},
        {"empty subnegotiation", {kIac, kSb, 44, kIac, kSe}, {}, {"SB 44:"}},
        {"option 255 is an option, not an escape", {kIac, kWill, kIac, 'x'}, {'x'}, {"WILL 255"}},
        {"subnegotiation cut off by a command",
         {kIac, kSb, 44, 101, 1, kIac, kDo, 3, 'z'},
         {'z'},
         {"SB 44: 65 01 (truncated)", "DO 3"}},
        {"subnegotiation cut off by another one",
         {kIac, kSb, 44, 101, kIac, kSb, 44, 102, 8, kIac, kSe},
         {},
         {"SB 44: 65 (truncated)", "SB 44: 66 08"}},
    };
    for (const Case& c : cases) {
        // The same input is decoded split at every point, so the result must not depend on where a
        // read ends.
        for (size_t cut = 0; cut <= c.In.size(); ++cut) {
            TTelnetDecoder d;
            const TDecoded out = DecodeSplit(c.In, cut, d);
            EXPECT_EQ(out.Data, c.Data) << c.What << ", cut at " << cut;
            EXPECT_EQ(out.Events, c.Events) << c.What << ", cut at " << cut;
            // Once all input is fed, every case ends outside any command.
            EXPECT_FALSE(d.InsideCommand()) << c.What << ", cut at " << cut;
        }
    }
}

TEST(TelnetDecoder, LongSubnegotiationIsTruncatedAndWhatFollowsArrives) {
    Bytes body(1000);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i);
    Bytes escaped;
    EscapeData(body.data(), body.size(), escaped);
    // The 1000-byte escaped body, which holds every byte value, is followed by IAC SE, data and a
    // NOP, all of which must survive the truncation.
    const Bytes in = Concat({{kIac, kSb, 44}, escaped, {kIac, kSe, 'o', 'k', kIac, kNop}});

    TTelnetDecoder d;
    Bytes data;
    std::vector<TTelnetEvent> events;
    // The input is fed in 97-byte pieces, so the truncation point and escapes fall across feed
    // boundaries.
    for (size_t at = 0; at < in.size(); at += 97) d.Feed(in.data() + at, std::min<size_t>(97, in.size() - at), data, events);

    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].Truncated);
    // Only the first kMaxSubnegotiation unescaped bytes are kept, and the event is marked
    // truncated.
    EXPECT_EQ(events[0].Data, Bytes(body.begin(), body.begin() + TTelnetDecoder::kMaxSubnegotiation));
    EXPECT_EQ(Describe(events[1]), "IAC 241");
    EXPECT_EQ(data, (Bytes{'o', 'k'}));
}

TEST(TelnetDecoder, SubnegotiationContinuesInTheNextReadUnlessReset) {
    // head ends with a lone IAC inside the subnegotiation; the 0xFF that opens tail completes that
    // escape.
    const Bytes head = {'a', kIac, kSb, 44, 101, 0x00, 0x00, kIac};
    const Bytes tail = {0xFF, 0x80, kIac, kSe, 'b'};
    Bytes data;
    std::vector<TTelnetEvent> events;

    TTelnetDecoder d;
    d.Feed(head.data(), head.size(), data, events);
    EXPECT_TRUE(d.InsideCommand());
    EXPECT_TRUE(events.empty());
    d.Feed(tail.data(), tail.size(), data, events);
    ASSERT_EQ(events.size(), 1u);
    // The IAC from head and the FF from tail become a single 0xFF data byte.
    EXPECT_EQ(Describe(events[0]), "SB 44: 65 00 00 ff 80");
    EXPECT_EQ(data, (Bytes{'a', 'b'}));

    // After a reset the tail is read from scratch: its FF no longer ends an escape but starts a
    // command, and its IAC SE is a stray command, not an end.
    data.clear();
    events.clear();
    d.Feed(head.data(), head.size(), data, events);
    // Reset drops the open subnegotiation and the pending IAC, so the tail is read from the plain
    // data state.
    d.Reset();
    EXPECT_FALSE(d.InsideCommand());
    d.Feed(tail.data(), tail.size(), data, events);
    EXPECT_EQ(data, (Bytes{'a', 'b'}));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(Describe(events[0]), "IAC 128");
    EXPECT_EQ(Describe(events[1]), "IAC 240");
}

// --- Negotiation ---

TTelnetEvent Received(uint8_t Verb, uint8_t Option) {
    // Builds a Negotiation event, the form Answer reacts to.
    TTelnetEvent e;
    e.Kind = TTelnetEvent::TKind::Negotiation;
    e.Verb = Verb;
    e.Option = Option;
    return e;
}

TEST(TelnetNegotiation, StartAsksForWhatTheClientNeeds) {
    TTelnetNegotiation n;
    EXPECT_EQ(n.ComPort(), TTelnetNegotiation::TComPort::Pending);
    // The client offers and asks for options 0 and 3, but only offers 44, COM-PORT; ComPort stays
    // Pending until the server answers.
    EXPECT_EQ(n.Start(), (Bytes{kIac, kWill, 0, kIac, kDo, 0, kIac, kWill, 3, kIac, kDo, 3, kIac, kWill, 44}));
    EXPECT_EQ(n.ComPort(), TTelnetNegotiation::TComPort::Pending);
    // A second Start sends nothing again.
    EXPECT_TRUE(n.Start().empty());  // asked already
}

// Scripts of what the server sends and what the client must answer (empty: nothing).
TEST(TelnetNegotiation, AnswersOnlyWhatChangesTheState) {
    struct Step {
        uint8_t Verb, Option;
        Bytes Reply;
    };
    using TComPort = TTelnetNegotiation::TComPort;
    struct Case {
        const char* What;
        std::vector<Step> Steps;
        TComPort ComPort;
    };
    // A request repeated while an option is already on, or a refusal of an option already off,
    // gets no reply; a turn-off of an option that was on is acknowledged once; requests for
    // unknown options are always refused.
    const Case cases[] = {
        {"server accepts all, then repeats itself",
         {{kDo, 0, {}}, {kWill, 0, {}}, {kDo, 3, {}}, {kWill, 3, {}}, {kDo, 44, {}},
          {kDo, 0, {}}, {kWill, 3, {}}, {kDo, 44, {}}},
         TComPort::Accepted},
        {"server refuses COM-PORT",
         {{kDont, 44, {}}, {kDont, 44, {}}},
         TComPort::Refused},
        {"server turns an accepted option off: acknowledged once",
         {{kWill, 0, {}}, {kWont, 0, {kIac, kDont, 0}}, {kWont, 0, {}}, {kDo, 44, {}}, {kDont, 44, {kIac, kWont, 44}}},
         TComPort::Refused},
        {"server changes its mind about COM-PORT",
         {{kDont, 44, {}}, {kDo, 44, {kIac, kWill, 44}}},
         TComPort::Accepted},
        {"unknown options are refused, and their refusals not answered",
         {{kDo, 24, {kIac, kWont, 24}}, {kWill, 1, {kIac, kDont, 1}}, {kWill, 44, {kIac, kDont, 44}},
          {kWont, 24, {}}, {kDont, 24, {}}, {kWont, 1, {}}, {kDont, 31, {}},
          // Asked again while off, refused again: the server waits for an answer.
          {kDo, 24, {kIac, kWont, 24}}},
         TComPort::Pending},
    };
    for (const Case& c : cases) {
        TTelnetNegotiation n;
        n.Start();
        // Steps run in order on one object after Start, so options 0, 3 and 44 have already been
        // asked for.
        for (size_t i = 0; i < c.Steps.size(); ++i) {
            const Step& s = c.Steps[i];
            EXPECT_EQ(n.Answer(Received(s.Verb, s.Option)), s.Reply) << c.What << ", step " << i;
        }
        EXPECT_EQ(n.ComPort(), c.ComPort) << c.What;
    }
}

TEST(TelnetNegotiation, WhatTheServerAskedFirstIsNotAskedAgain) {
    TTelnetNegotiation n;
    // The server asks first and the client agrees; Start then leaves out WILL 44 and DO 0, since
    // both are settled.
    EXPECT_EQ(n.Answer(Received(kDo, 44)), (Bytes{kIac, kWill, 44}));
    EXPECT_EQ(n.Answer(Received(kWill, 0)), (Bytes{kIac, kDo, 0}));
    EXPECT_EQ(n.Start(), (Bytes{kIac, kWill, 0, kIac, kWill, 3, kIac, kDo, 3}));
    EXPECT_EQ(n.ComPort(), TTelnetNegotiation::TComPort::Accepted);
}

TEST(TelnetNegotiation, IgnoresEventsOtherThanNegotiations) {
    TTelnetNegotiation n;
    n.Start();
    TTelnetEvent command;
    command.Verb = kDo;  // a Command event, whatever its byte
    command.Option = 44;
    EXPECT_TRUE(n.Answer(command).empty());
    // A Negotiation event whose verb is not DO, DONT, WILL or WONT is ignored as well.
    EXPECT_TRUE(n.Answer(Received(kNop, 44)).empty());
    EXPECT_EQ(n.ComPort(), TTelnetNegotiation::TComPort::Pending);
}

// Two clients talking to each other is the worst peer there is: each refuses what the other
// wants. The exchange must still end after a few rounds.
TEST(TelnetNegotiation, TwoClientsSettle) {
    TTelnetNegotiation a, b;
    TTelnetDecoder toA, toB;
    // Each side's output is decoded by the other side's decoder and answered by its negotiation.
    Bytes forB = a.Start(), forA = b.Start();
    int rounds = 0;
    // The limit of 10 rounds ends a negotiation that never settles instead of hanging; the
    // expectation below is two rounds at most.
    while ((!forA.empty() || !forB.empty()) && rounds < 10) {
        ++rounds;
        auto deliver = [](const Bytes& In, TTelnetDecoder& D, TTelnetNegotiation& N) {
            Bytes data, replies;
            std::vector<TTelnetEvent> events;
            D.Feed(In.data(), In.size(), data, events);
            for (const TTelnetEvent& e : events) {
                const Bytes r = N.Answer(e);
                replies.insert(replies.end(), r.begin(), r.end());
            }
            return replies;
        };
        // A's replies are saved before forA is overwritten, so both sides answer what the other
        // sent in the same round.
        const Bytes fromA = deliver(forA, toA, a);
        forA = deliver(forB, toB, b);
        forB = fromA;
    }
    EXPECT_LE(rounds, 2);
    // Each side gets WILL 44 from the other and refuses it with DONT 44, so each ends with
    // COM-PORT refused.
    EXPECT_EQ(a.ComPort(), TTelnetNegotiation::TComPort::Refused);
    EXPECT_EQ(b.ComPort(), TTelnetNegotiation::TComPort::Refused);
}

// --- COM-PORT replies ---

TTelnetEvent Sub(uint8_t Option, Bytes Data, bool Truncated = false) {
    TTelnetEvent e;
    e.Kind = TTelnetEvent::TKind::Subnegotiation;
    e.Option = Option;
    e.Data = std::move(Data);
    e.Truncated = Truncated;
    return e;
}

TEST(TelnetComPortReply, ParsesRepliesAndRefusesTheRest) {
    struct Case {
        const char* What;
        TTelnetEvent Event;
        std::optional<uint8_t> Command;
        Bytes Value;
    };
    // Server replies use the client command number plus 100: baud rate 1 is replied as 101, purge
    // 12 as 112; 113 is past the last, and a bare client number such as 1 is rejected.
    const Case cases[] = {
        {"baud rate", Sub(44, {101, 0x00, 0x00, 0x25, 0x80}), cpSetBaudRate, {0x00, 0x00, 0x25, 0x80}},
        {"signature", Sub(44, {100, 'h', 'i'}), cpSignature, {'h', 'i'}},
        {"modem state", Sub(44, {107, msCts | msDsr}), cpNotifyModemState, {msCts | msDsr}},
        {"flow control suspend has no value", Sub(44, {108}), cpFlowControlSuspend, {}},
        {"purge, the last command", Sub(44, {112, 3}), cpPurgeData, {3}},
        {"empty", Sub(44, {}), std::nullopt, {}},
        {"a client command, not a reply", Sub(44, {1, 0, 0, 0x25, 0x80}), std::nullopt, {}},
        {"past the last command", Sub(44, {113, 1}), std::nullopt, {}},
        {"wrong option", Sub(3, {101, 0, 0, 0x25, 0x80}), std::nullopt, {}},
        {"truncated", Sub(44, {101, 0, 0, 0x25, 0x80}, true), std::nullopt, {}},
        {"not a subnegotiation", Received(kWill, 44), std::nullopt, {}},
    };
    for (const Case& c : cases) {
        const std::optional<TComPortReply> reply = ParseComPortReply(c.Event);
        ASSERT_EQ(reply.has_value(), c.Command.has_value()) << c.What;
        // For a refused event only the absence of a reply is checked.
        if (!reply) continue;
        EXPECT_EQ(reply->Command, *c.Command) << c.What;
        EXPECT_EQ(reply->Value, c.Value) << c.What;
    }
}

TEST(TelnetComPortReply, ReadsValuesOfTheRightSizeOnly) {
    // Four bytes in network order: 00 01 C2 00 gives 115200; three bytes or another command gives
    // nothing.
    EXPECT_EQ(BaudRateOf({cpSetBaudRate, {0x00, 0x01, 0xC2, 0x00}}), 115200u);
    EXPECT_EQ(BaudRateOf({cpSetBaudRate, {0x01, 0xC2, 0x00}}), std::nullopt);
    EXPECT_EQ(BaudRateOf({cpSetDataSize, {0x00, 0x01, 0xC2, 0x00}}), std::nullopt);
    // ByteValueOf takes exactly one byte, and only for a byte-valued command: two bytes, no bytes,
    // baud rate and signature all give nothing.
    EXPECT_EQ(ByteValueOf({cpSetParity, {cpParityEven}}), cpParityEven);
    EXPECT_EQ(ByteValueOf({cpSetParity, {3, 4}}), std::nullopt);
    EXPECT_EQ(ByteValueOf({cpFlowControlSuspend, {}}), std::nullopt);
    EXPECT_EQ(ByteValueOf({cpSetBaudRate, {8}}), std::nullopt);
    EXPECT_EQ(ByteValueOf({cpSignature, {'x'}}), std::nullopt);
}

}  // namespace
}  // namespace quelvan::platform::telnet
