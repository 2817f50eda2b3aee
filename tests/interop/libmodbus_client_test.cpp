// libmodbus's RTU client against our server, over the virtual null-modem. Each libmodbus call
// blocks on a worker thread while the main thread delivers our server's requests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interop/libmodbus_peer.h"
#include "interop/our_side.h"
#include "support/frames.h"
#include "support/pump.h"

namespace quelvan::interop {
namespace {

using platform::TNullModemSide;
using Bytes = std::vector<uint8_t>;

// The pump our server side is given: it drives events until Condition holds or TimeoutMs runs out.
const TPump Pump = [](const std::function<bool()>& Condition, int TimeoutMs) {
    return test::PumpUntil(Condition, TimeoutMs);
};

// Bit i is 1 when (7i + Seed) mod 5 is 0 or 1, about two in five; Seed 1 starts 1, 0, 1, 0, 0.
// Each test uses its own seed, so different tests write different patterns.
std::vector<uint8_t> BitPattern(size_t Count, int Seed) {
    std::vector<uint8_t> bits(Count);
    for (size_t i = 0; i < Count; ++i) bits[i] = (i * 7 + static_cast<size_t>(Seed)) % 5 < 2 ? 1 : 0;
    return bits;
}

// libmodbus's client on side A, our server (address 1, TItemLayout) on side B.
struct TLibmodbusClientAndOurServer {
    // Members are built in declaration order: Modem first, because Our and Peer take its ports;
    // Items refers into Our, so Our must come before it; Peer comes last, once our server is up.
    explicit TLibmodbusClientAndOurServer(const TLineCase& Line)
        : Modem(Line), Our(Modem.PortB(), Modem.PortA(), Line, Pump), Items(Our.Items), Peer(Modem.PortA(), Line) {}
    // Reads our server's coil table directly, 1 or 0 per coil, to compare with what libmodbus
    // wrote.
    std::vector<uint8_t> Coils(uint16_t Start, int Count) const {
        std::vector<uint8_t> bits;
        for (int i = 0; i < Count; ++i) bits.push_back(Items.Value(ikCoil, static_cast<uint16_t>(Start + i)) ? 1 : 0);
        return bits;
    }

    TPacedModem Modem;
    TOurServerSide Our;
    TModbusItemMap& Items;
    TLibmodbusClient Peer;  // opens the port once our server answers
};

class LibmodbusClient : public ::testing::Test, public TLibmodbusClientAndOurServer {
protected:
    LibmodbusClient() : TLibmodbusClientAndOurServer(DefaultLine) {}
    // Stops each test before any libmodbus call when our server never came up.
    void SetUp() override { ASSERT_TRUE(Our.Ready) << "our server never answered"; }
};

TEST_F(LibmodbusClient, EveryCommandBothSidesSupportRoundTrips) {
    // Input registers 500..509 get 1000..1009, and discrete inputs 1001 and 1008 are set; the
    // reads at the end expect exactly these.
    for (uint16_t i = 0; i < 10; ++i) Items.SetValue(ikInputRegister, 500 + i, 1000 + i);
    Items.SetValue(ikDiscreteInput, 1001, 1);
    Items.SetValue(ikDiscreteInput, 1008, 1);
    const std::vector<uint8_t> bits = BitPattern(20, 1);
    const uint16_t regs[] = {1, 2, 3, 0xFFFF, 0x8000};

    // libmodbus returns the count of items written or read, so a single write returns 1.
    EXPECT_EQ(Peer.Run([](modbus_t* c) { return modbus_write_bit(c, 7, 1); }).Rc, 1);
    EXPECT_EQ(Peer.Run([](modbus_t* c) { return modbus_write_register(c, 3, 0xBEEF); }).Rc, 1);
    EXPECT_EQ(Peer.Run([&](modbus_t* c) { return modbus_write_bits(c, 30, 20, bits.data()); }).Rc, 20);
    EXPECT_EQ(Peer.Run([&](modbus_t* c) { return modbus_write_registers(c, 10, 5, regs); }).Rc, 5);
    // The writes are checked in our server's own map, not only by reading them back through
    // libmodbus.
    EXPECT_EQ(Items.Value(ikCoil, 7), 1);
    EXPECT_EQ(Items.Value(ikHoldingRegister, 3), 0xBEEF);
    EXPECT_EQ(Coils(30, 20), bits);
    // regs[3], 0xFFFF, lands at register 10 + 3.
    EXPECT_EQ(Items.Value(ikHoldingRegister, 13), 0xFFFF);

    std::vector<uint8_t> readBits(20);
    EXPECT_EQ(Peer.Run([&](modbus_t* c) { return modbus_read_bits(c, 30, 20, readBits.data()); }).Rc, 20);
    EXPECT_EQ(readBits, bits);
    std::vector<uint8_t> inputs(10);
    EXPECT_EQ(Peer.Run([&](modbus_t* c) { return modbus_read_input_bits(c, 1000, 10, inputs.data()); }).Rc, 10);
    // Inputs 1000..1009 with 1001 and 1008 set give 1 at positions 1 and 8.
    EXPECT_EQ(inputs, (std::vector<uint8_t>{0, 1, 0, 0, 0, 0, 0, 0, 1, 0}));
    std::vector<uint16_t> held(16);
    EXPECT_EQ(Peer.Run([&](modbus_t* c) { return modbus_read_registers(c, 0, 16, held.data()); }).Rc, 16);
    EXPECT_EQ(held[3], 0xBEEF);
    // Registers 10..14 hold regs; the same read of 0..15 also covers register 3.
    EXPECT_EQ(std::vector<uint16_t>(held.begin() + 10, held.begin() + 15), std::vector<uint16_t>(regs, regs + 5));
    std::vector<uint16_t> input(10);
    EXPECT_EQ(Peer.Run([&](modbus_t* c) { return modbus_read_input_registers(c, 500, 10, input.data()); }).Rc, 10);
    EXPECT_EQ(input, (std::vector<uint16_t>{1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009}));
}

TEST_F(LibmodbusClient, LargestCountsOfBothSidesPass) {
    // libmodbus's own limits: the protocol's 2000 / 1968 bits and 125 / 123 registers.
    const std::vector<uint8_t> coils = BitPattern(MODBUS_MAX_WRITE_BITS, 2);
    std::vector<uint16_t> regs(MODBUS_MAX_WRITE_REGISTERS);
    // A distinct value per register, so a write shifted by one register would not match.
    for (size_t i = 0; i < regs.size(); ++i) regs[i] = static_cast<uint16_t>(0x0101 * i + 7);
    const std::vector<uint8_t> inputs = BitPattern(MODBUS_MAX_READ_BITS, 3);
    // Sets 2000 discrete inputs from 1000, so the largest input read has a pattern to compare.
    for (uint16_t i = 0; i < inputs.size(); ++i) Items.SetValue(ikDiscreteInput, 1000 + i, inputs[i]);

    EXPECT_EQ(Peer.Run([&](modbus_t* c) { return modbus_write_bits(c, 100, MODBUS_MAX_WRITE_BITS, coils.data()); }).Rc,
              MODBUS_MAX_WRITE_BITS);
    EXPECT_EQ(Peer.Run([&](modbus_t* c) { return modbus_write_registers(c, 70, MODBUS_MAX_WRITE_REGISTERS, regs.data()); }).Rc,
              MODBUS_MAX_WRITE_REGISTERS);
    std::vector<uint8_t> bits(MODBUS_MAX_READ_BITS);
    EXPECT_EQ(Peer.Run([&](modbus_t* c) { return modbus_read_bits(c, 100, MODBUS_MAX_READ_BITS, bits.data()); }).Rc,
              MODBUS_MAX_READ_BITS);
    // Only the first 1968 of the 2000 bits read were written by this test; the rest are not
    // compared.
    EXPECT_EQ(std::vector<uint8_t>(bits.begin(), bits.begin() + MODBUS_MAX_WRITE_BITS), coils);
    EXPECT_EQ(Peer.Run([&](modbus_t* c) { return modbus_read_input_bits(c, 1000, MODBUS_MAX_READ_BITS, bits.data()); }).Rc,
              MODBUS_MAX_READ_BITS);
    EXPECT_EQ(bits, inputs);
    std::vector<uint16_t> held(MODBUS_MAX_READ_REGISTERS);
    EXPECT_EQ(Peer.Run([&](modbus_t* c) { return modbus_read_registers(c, 70, MODBUS_MAX_READ_REGISTERS, held.data()); }).Rc,
              MODBUS_MAX_READ_REGISTERS);
    // Likewise only the first 123 of the 125 registers read back were written.
    EXPECT_EQ(std::vector<uint16_t>(held.begin(), held.begin() + MODBUS_MAX_WRITE_REGISTERS), regs);

    // Our server's own limit, 2008 bits: a 256-byte frame, which libmodbus receives whole.
    const Bytes reply = Peer.RawExchange({1, 0x01, 0x00, 0x00, 0x07, 0xD8});
    // 0x07D8 is 2008 coils, packed into 251 data bytes; with address, function and byte count the
    // reply holds 254 bytes, CRC not counted.
    ASSERT_EQ(reply.size(), 254u);
    EXPECT_EQ(reply[2], 251);
    // 0x07D9, 2009 coils, is one past the limit: exception 3 and no data.
    EXPECT_EQ(Peer.RawExchange({1, 0x01, 0x00, 0x00, 0x07, 0xD9}), (Bytes{1, 0x81, 3}));
}

TEST_F(LibmodbusClient, ExceptionRepliesFromOurServer) {
    struct ApiCase {
        const char* What;
        std::function<int(modbus_t*)> Call;
        int Errno;
    } apiCases[] = {
        {"registers past the map", [](modbus_t* c) { uint16_t d[20]; return modbus_read_registers(c, 190, 20, d); },
         EMBXILADD},
        {"coil outside the map", [](modbus_t* c) { return modbus_write_bit(c, 5000, 1); }, EMBXILADD},
        {"mask write (0x16)", [](modbus_t* c) { return modbus_mask_write_register(c, 1, 0xFF00, 0x0012); }, EMBXILFUN},
        {"write and read (0x17)",
         [](modbus_t* c) {
             uint16_t w[1] = {5}, r[2];
             return modbus_write_and_read_registers(c, 0, 1, w, 0, 2, r);
         },
         EMBXILFUN},
        {"report server id (0x11)", [](modbus_t* c) { uint8_t d[64]; return modbus_report_slave_id(c, 64, d); },
         EMBXILFUN},
    };
    // Each call must fail with -1 and with the errno that libmodbus gives the exception code:
    // EMBXILADD for exception 2, EMBXILFUN for exception 1. In this fixture the optional commands
    // are refused; LibmodbusClientOfFeatures turns them on.
    for (const ApiCase& k : apiCases) {
        const TLibmodbusClient::TResult r = Peer.Run(k.Call);
        EXPECT_EQ(r.Rc, -1) << k.What;
        EXPECT_EQ(r.Errno, k.Errno) << k.What << ": " << modbus_strerror(r.Errno);
    }
    // Requests libmodbus has no call for, sent raw.
    struct RawCase {
        const char* What;
        Bytes Request, Reply;
    } rawCases[] = {
        {"diagnostics (0x08)", {1, 0x08, 0x00, 0x00, 0xA5, 0x37}, {1, 0x88, 1}},
        {"read exception status (0x07)", {1, 0x07}, {1, 0x87, 1}},
        {"device identification (0x2B)", {1, 0x2B, 0x0E, 0x01, 0x00}, {1, 0xAB, 1}},
        {"coil value 0x1234", {1, 0x05, 0x00, 0x01, 0x12, 0x34}, {1, 0x85, 3}},
        {"read of 0 registers", {1, 0x03, 0x00, 0x00, 0x00, 0x00}, {1, 0x83, 3}},
        {"read across 65535", {1, 0x03, 0xFF, 0xFF, 0x00, 0x02}, {1, 0x83, 2}},
    };
    // A coil value other than 0xFF00 or 0x0000 gets exception 3, as does a count of zero; a read
    // running past 65535 gets exception 2.
    for (const RawCase& k : rawCases) EXPECT_EQ(Peer.RawExchange(k.Request), k.Reply) << k.What;
    // The refused write of 0x1234 left coil 1 unchanged.
    EXPECT_EQ(Items.Value(ikCoil, 1), 0);
}

// libmodbus sends a broadcast (slave 0) like any request; our server applies it and never
// answers, so the reply that follows is the only frame it sends. libmodbus 3.1.6 then waits for
// a reply all the same and reports ETIMEDOUT after its response time-out, although no server
// may answer a broadcast: a short time-out keeps that wait short, and either outcome passes.
TEST_F(LibmodbusClient, BroadcastWritesAreAppliedAndNeverAnswered) {
    const std::vector<uint8_t> bits = BitPattern(12, 4);
    const uint16_t regs[] = {7, 8, 9};
    // Baseline for the byte count checked at the end, where only the read's 11-byte reply may have
    // been added.
    const uint64_t sentBefore = Modem.Counters(TNullModemSide::B).Received;
    // The broadcast address and 300 ms time-out set in the first call stay on the libmodbus
    // context, so all four writes are broadcasts.
    const TLibmodbusClient::TResult results[] = {
        Peer.Run([](modbus_t* c) {
            modbus_set_slave(c, MODBUS_BROADCAST_ADDRESS);
            modbus_set_response_timeout(c, 0, 300000);
            return modbus_write_bit(c, 3, 1);
        }),
        Peer.Run([](modbus_t* c) { return modbus_write_register(c, 5, 0x5555); }),
        Peer.Run([&](modbus_t* c) { return modbus_write_bits(c, 40, 12, bits.data()); }),
        Peer.Run([&](modbus_t* c) { return modbus_write_registers(c, 60, 3, regs); }),
    };
    // Success or ETIMEDOUT, depending on whether libmodbus waits for a reply to a broadcast.
    for (const auto& r : results) EXPECT_TRUE(r.Rc >= 1 || r.Errno == ETIMEDOUT) << modbus_strerror(r.Errno);
    // A call can return before our server has applied its write; register 62 gets regs[2], 9, in
    // the last write, so pumping until it is set waits for all four.
    ASSERT_TRUE(test::PumpUntil([&] { return Items.Value(ikHoldingRegister, 62) == 9; }));
    uint16_t back[3];
    // Address 1 and a 5 s time-out, for a request that must get a normal reply.
    EXPECT_EQ(Peer.Run([&](modbus_t* c) {
                  modbus_set_slave(c, 1);
                  modbus_set_response_timeout(c, 5, 0);
                  return modbus_read_registers(c, 60, 3, back);
              }).Rc,
              3);
    EXPECT_EQ(Items.Value(ikCoil, 3), 1);
    EXPECT_EQ(Items.Value(ikHoldingRegister, 5), 0x5555);
    EXPECT_EQ(Coils(40, 12), bits);
    EXPECT_EQ(back[2], 9);
    // Address, function and byte count (3), six data bytes and the CRC (2) make 11: the four
    // broadcasts added nothing.
    EXPECT_EQ(Modem.Counters(TNullModemSide::B).Received - sentBefore, 3u + 2 * 3 + 2);  // the read's reply
    // The read's reply is the only frame our server has sent.
    EXPECT_TRUE(test::PumpUntil([&] { return Our.Sent.size() == 1; }));
}

// Our server with every optional command on, two files (4: 100 registers, 7: 10000) and an
// identity; libmodbus's calls where it has them, raw requests elsewhere.
class LibmodbusClientOfFeatures : public LibmodbusClient {
protected:
    void SetUp() override {
        LibmodbusClient::SetUp();
        // Objects 0, 1, 2 and 4, with no object 3; DeviceIdentification reads them back.
        Our.EnableFeatures({{0, "Quelvan"}, {1, "QV-7"}, {2, "2.1"}, {4, "Bench server"}});
        // File 4 holds records 0..99 and file 7 records 0..9999.
        Our.Files = {{4, TRegValues(100)}, {7, TRegValues(10000)}};
    }
    // Reads our server's holding table directly, as Coils does for coils.
    std::vector<uint16_t> Holding(uint16_t Start, int Count) const {
        std::vector<uint16_t> values;
        for (int i = 0; i < Count; ++i)
            values.push_back(Items.Value(ikHoldingRegister, static_cast<uint16_t>(Start + i)));
        return values;
    }
};

// A diagnostics request to address 1, and the shape of its normal reply.
Bytes Diagnostics(uint16_t SubFunction, uint16_t Data = 0) {
    // Sub-function and data go high byte first; a normal reply has the same six bytes, with the
    // reply's data.
    return {1, 0x08, static_cast<uint8_t>(SubFunction >> 8), static_cast<uint8_t>(SubFunction),
            static_cast<uint8_t>(Data >> 8), static_cast<uint8_t>(Data)};
}

TEST_F(LibmodbusClientOfFeatures, MaskWriteAndReadWriteMultipleRegisters) {
    Items.SetValue(ikHoldingRegister, 3, 0xBEEF);
    Items.SetValue(ikHoldingRegister, 39, 0x0039);
    EXPECT_EQ(Peer.Run([](modbus_t* c) { return modbus_mask_write_register(c, 3, 0xF0F0, 0x0A0A); }).Rc, 1);
    // 0xBEEF AND 0xF0F0 is 0xB0E0, 0x0A0A AND 0x0F0F is 0x0A0A, and their OR is 0xBAEA.
    EXPECT_EQ(Items.Value(ikHoldingRegister, 3), 0xBAEA);  // (0xBEEF AND 0xF0F0) OR (0x0A0A AND NOT 0xF0F0)
    const uint16_t two[] = {0x1111, 0x2222};
    uint16_t read[4] = {};
    // Registers 40..41 are written, then 39..42 are read: 39 was preset, 40..41 are new and 42 is
    // still 0.
    EXPECT_EQ(Peer.Run([&](modbus_t* c) { return modbus_write_and_read_registers(c, 40, 2, two, 39, 4, read); }).Rc, 4);
    // Written first, then read.
    EXPECT_EQ(std::vector<uint16_t>(read, read + 4), (std::vector<uint16_t>{0x0039, 0x1111, 0x2222, 0}));
    // libmodbus's largest: 121 written, 125 read.
    std::vector<uint16_t> many(MODBUS_MAX_WR_WRITE_REGISTERS), back(MODBUS_MAX_WR_READ_REGISTERS);
    for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<uint16_t>(0x0303 * i + 1);
    EXPECT_EQ(Peer.Run([&](modbus_t* c) {
                  return modbus_write_and_read_registers(c, 50, MODBUS_MAX_WR_WRITE_REGISTERS, many.data(), 48,
                                                         MODBUS_MAX_WR_READ_REGISTERS, back.data());
              }).Rc,
              MODBUS_MAX_WR_READ_REGISTERS);
    // The read starts at 48, two below the write at 50, so the written values begin at back[2].
    EXPECT_EQ(std::vector<uint16_t>(back.begin() + 2, back.begin() + 2 + MODBUS_MAX_WR_WRITE_REGISTERS), many);
    EXPECT_EQ(Holding(50, MODBUS_MAX_WR_WRITE_REGISTERS), many);

    // Refused as a whole: nothing of a request that is refused is written.
    const uint16_t four[] = {0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD};
    uint16_t none[20];
    struct Case {
        const char* What;
        std::function<int(modbus_t*)> Call;
    } refusals[] = {
        {"mask write outside the map", [](modbus_t* c) { return modbus_mask_write_register(c, 200, 0, 0xFFFF); }},
        {"a write running past the map",
         [&](modbus_t* c) { return modbus_write_and_read_registers(c, 198, 4, four, 0, 1, none); }},
        {"a read running past the map",
         [&](modbus_t* c) { return modbus_write_and_read_registers(c, 40, 2, four, 190, 20, none); }},
    };
    // Each call either runs past the map or starts beyond it; register 200 is outside it, while
    // 198 and 199 are inside.
    for (const Case& k : refusals) EXPECT_EQ(Peer.Run(k.Call).Errno, EMBXILADD) << k.What;
    // Registers 198 and 199 stayed 0, although the refused write covered them.
    EXPECT_EQ(Holding(198, 2), (std::vector<uint16_t>{0, 0}));
    // The third refusal's write part, to 40..41, was not applied: the registers keep the earlier
    // read-write's values.
    EXPECT_EQ(Holding(40, 2), (std::vector<uint16_t>{0x1111, 0x2222}));
}

// libmodbus has no call for 0x08: raw requests. Listen-only mode, the restart that ends it
// unanswered, and the counters the client reads are what the application reads.
TEST_F(LibmodbusClientOfFeatures, DiagnosticsAndTheirCounters) {
    // Sent alone once the server has heard it (When), so that no two frames run together on the
    // line; nothing is waited for.
    const auto sendUnanswered = [&](const Bytes& Request, const std::function<bool()>& When) {
        const int size = static_cast<int>(Request.size());
        // libmodbus appends the two CRC bytes and returns the bytes sent, so size + 2.
        EXPECT_EQ(Peer.Run([&](modbus_t* c) { return modbus_send_raw_request(c, Request.data(), size); }).Rc, size + 2);
        EXPECT_TRUE(test::PumpUntil(When)) << test::Hex(Request);
    };
    const auto heardOneMore = [&] {
        // Takes the count now and returns a condition that holds once one more request has been
        // heard.
        const size_t heard = Our.Received.size();
        return [&, heard] { return Our.Received.size() > heard; };
    };
    // Sub-function 0x02 reads this value back.
    Our.Server.SetDiagnosticRegister(0x0102);
    EXPECT_EQ(Peer.RawExchange(Diagnostics(0x00, 0xA537), 6), Diagnostics(0x00, 0xA537));
    EXPECT_EQ(Peer.Run([&](modbus_t* c) { uint16_t d[20]; return modbus_read_registers(c, 190, 20, d); }).Errno,
              EMBXILADD);
    // Address 2: our server hears this frame, but it neither counts it as a request to itself nor
    // answers it.
    sendUnanswered({2, 0x03, 0, 0, 0, 1}, heardOneMore());  // for another server
    // The counts at this point: one exception reply, from the read at 190; four requests to this
    // server (the echo, that read, 0x0D and this 0x0E); six bus frames, these four plus the frame
    // to address 2 and this 0x0B. Then 0x0A clears the counters and the diagnostic register, so
    // 0x0E counts only itself and 0x02 returns 0.
    struct Step {
        Bytes Request, Reply;
    } steps[] = {
        {Diagnostics(0x0D), Diagnostics(0x0D, 1)},  // the exception above
        {Diagnostics(0x0E), Diagnostics(0x0E, 4)},  // requests to this server, this one included
        {Diagnostics(0x0B), Diagnostics(0x0B, 6)},  // frames on the bus, any address
        {Diagnostics(0x02), Diagnostics(0x02, 0x0102)},
        {Diagnostics(0x0A), Diagnostics(0x0A)},
        {Diagnostics(0x0E), Diagnostics(0x0E, 1)},
        {Diagnostics(0x02), Diagnostics(0x02, 0)},
        {Diagnostics(0x01, 0xFF00), Diagnostics(0x01, 0xFF00)},
    };
    for (const Step& k : steps) EXPECT_EQ(Peer.RawExchange(k.Request, k.Reply.size()), k.Reply) << test::Hex(k.Request);

    // Listen-only mode: requests are heard, not acted on nor answered, until a restart, which
    // is not answered either.
    const size_t sentBefore = Our.Sent.size();
    uint16_t value = 0;
    // 0x04 gets no reply; instead the test waits until our server reports listen-only mode.
    sendUnanswered(Diagnostics(0x04), [&] { return Our.Server.ListenOnly(); });
    // A normal read now gets no answer and times out after 1 s.
    const TLibmodbusClient::TResult silent = Peer.Run([&](modbus_t* c) {
        modbus_set_response_timeout(c, 1, 0);
        return modbus_read_registers(c, 0, 1, &value);
    });
    EXPECT_EQ(silent.Errno, ETIMEDOUT) << modbus_strerror(silent.Errno);
    // A write of 0x5555 to register 5 that our server hears but does not apply.
    sendUnanswered({1, 0x06, 0, 5, 0x55, 0x55}, heardOneMore());
    // The restart gets no reply; it ends listen-only mode, and the read that follows is answered.
    sendUnanswered(Diagnostics(0x01), [&] { return !Our.Server.ListenOnly(); });
    EXPECT_EQ(Peer.Run([&](modbus_t* c) {
                  modbus_set_response_timeout(c, 5, 0);
                  return modbus_read_registers(c, 0, 1, &value);
              }).Rc,
              1);
    // Since listen-only began, only one more frame was sent: 0x04, the silent read, the write and
    // the restart all got none.
    EXPECT_TRUE(test::PumpUntil([&] { return Our.Sent.size() == sentBefore + 1; }));  // the read's reply alone
    EXPECT_EQ(Items.Value(ikHoldingRegister, 5), 0);

    // Every counter, then what the application reads: the bus and server message counts have
    // grown by the requests after theirs.
    std::vector<uint16_t> seen;
    // Sub-functions 0x0B to 0x12, eight counters; each reply is the address, 0x08, the
    // sub-function and a 16-bit count.
    for (uint16_t sub = 0x0B; sub <= 0x12; ++sub) {
        const Bytes reply = Peer.RawExchange(Diagnostics(sub), 6);
        ASSERT_EQ(reply.size(), 6u) << test::Hex(reply);
        EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 4), Bytes({1, 0x08, 0, static_cast<uint8_t>(sub)}));
        seen.push_back(static_cast<uint16_t>(reply[4] << 8 | reply[5]));
    }
    const TServerDiagnosticCounters c = Our.Server.DiagnosticCounters();
    // A counter read over the line counts up to its own request. The bus count comes from 0x0B,
    // with seven requests after it; the server count comes from 0x0E, with four after it.
    EXPECT_EQ(seen, (std::vector<uint16_t>{static_cast<uint16_t>(c.BusMessages - 7), c.BusCommunicationErrors,
                                           c.BusExceptionErrors, static_cast<uint16_t>(c.ServerMessages - 4),
                                           c.ServerNoResponses, c.ServerNAKs, c.ServerBusy, c.BusCharacterOverruns}));
    // Counting from the restart, seen[3] is 5: the read, then 0x0B, 0x0C, 0x0D and 0x0E.
    EXPECT_EQ(seen[0], 2);  // since the restart: the read and this request
    EXPECT_EQ(seen[3], 5);
}

TEST_F(LibmodbusClientOfFeatures, FileRecordsAreWrittenAndReadBack) {
    // File 4 from record 7: 06AF 04BE 100D; file 7 from record 9998 (its last two): 1234 5678.
    const Bytes write = {1,    0x15, 24,   6,    0, 4, 0, 7, 0, 3, 0x06, 0xAF, 0x04, 0xBE, 0x10, 0x0D,
                         6,    0,    7,    0x27, 0x0E, 0, 2, 0x12, 0x34, 0x56, 0x78};
    // Two groups of seven bytes: reference 6, file, record and length, for file 4 records 7..9 and
    // file 7 records 9998..9999.
    const Bytes read = {1, 0x14, 14, 6, 0, 4, 0, 7, 0, 3, 6, 0, 7, 0x27, 0x0E, 0, 2};
    // Each group in the reply holds a length byte (1 + 2 × records: 7, then 5), reference 6 and
    // the records.
    const Bytes records = {1, 0x14, 14, 7, 6, 0x06, 0xAF, 0x04, 0xBE, 0x10, 0x0D, 5, 6, 0x12, 0x34, 0x56, 0x78};
    // A normal write reply echoes the request.
    EXPECT_EQ(Peer.RawExchange(write, write.size()), write);
    // Record 8 is the second record of the group written from 7.
    EXPECT_EQ(Our.Files[4][8], 0x04BE);
    EXPECT_EQ(Our.Files[7][9999], 0x5678);
    EXPECT_EQ(Peer.RawExchange(read, records.size()), records);

    struct Case {
        const char* What;
        Bytes Request, Reply;
    } refusals[] = {
        {"a read of a file that is not there", {1, 0x14, 7, 6, 0, 9, 0, 0, 0, 1}, {1, 0x94, 2}},
        {"a read past the end of a file", {1, 0x14, 7, 6, 0, 4, 0, 99, 0, 2}, {1, 0x94, 2}},
        {"a write to file 4 and to a file that is not there",
         {1, 0x15, 18, 6, 0, 4, 0, 0, 0, 1, 0xAB, 0xCD, 6, 0, 9, 0, 0, 0, 1, 0xAB, 0xCD},
         {1, 0x95, 2}},
    };
    // Each refusal gets exception 2; the mixed write applies nothing, so file 4's record 0 is
    // still 0.
    for (const Case& k : refusals) EXPECT_EQ(Peer.RawExchange(k.Request, k.Reply.size()), k.Reply) << k.What;
    EXPECT_EQ(Our.Files[4][0], 0);
}

TEST_F(LibmodbusClientOfFeatures, DeviceIdentification) {
    // Object id, length, text.
    const auto object = [](uint8_t Id, const std::string& Text) {
        Bytes b{Id, static_cast<uint8_t>(Text.size())};
        b.insert(b.end(), Text.begin(), Text.end());
        return b;
    };
    // Address, 2B 0E, read code, conformity (regular, individual access), no more, next 0, count.
    const auto reply = [](uint8_t Code, uint8_t Count, const std::vector<Bytes>& Objects) {
        // 0x82 is the conformity level; the two zeros mean no more follows and next object 0; then
        // the object count.
        Bytes b{1, 0x2B, 0x0E, Code, 0x82, 0, 0, Count};
        for (const Bytes& o : Objects) b.insert(b.end(), o.begin(), o.end());
        return b;
    };
    struct Case {
        const char* What;
        Bytes Request, Reply;
    } cases[] = {
        {"the basic objects",
         {1, 0x2B, 0x0E, 1, 0},
         reply(1, 3, {object(0, "Quelvan"), object(1, "QV-7"), object(2, "2.1")})},
        {"the regular objects from 2",
         {1, 0x2B, 0x0E, 2, 2},
         reply(2, 2, {object(2, "2.1"), object(4, "Bench server")})},
        {"one object", {1, 0x2B, 0x0E, 4, 4}, reply(4, 1, {object(4, "Bench server")})},
        {"an object the server does not have", {1, 0x2B, 0x0E, 4, 5}, {1, 0xAB, 2}},
    };
    // Read code 1 gives objects 0..2. Code 2 from 2 gives 2 and 4, since the server has no object
    // 3. Code 4 gives the one object asked for. Object 5 gets exception 2.
    for (const Case& k : cases) EXPECT_EQ(Peer.RawExchange(k.Request, k.Reply.size()), k.Reply) << k.What;
}

class LibmodbusClientLine : public ::testing::TestWithParam<TLineCase>, public TLibmodbusClientAndOurServer {
protected:
    // The line settings come from the test parameter, so the same checks run under each case.
    LibmodbusClientLine() : TLibmodbusClientAndOurServer(GetParam()) {}
    void SetUp() override { ASSERT_TRUE(Our.Ready) << "our server never answered"; }
};

TEST_P(LibmodbusClientLine, ReadsAndWritesUnderTheLineSettings) {
    const std::vector<uint8_t> bits = BitPattern(37, 5);
    const uint16_t regs[] = {0x0102, 0xFEDC, 0x8001};
    // Registers 0..2, coils 10..46 and register 50 are written, then read back, under the case's
    // settings.
    EXPECT_EQ(Peer.Run([&](modbus_t* c) { return modbus_write_registers(c, 0, 3, regs); }).Rc, 3);
    EXPECT_EQ(Peer.Run([&](modbus_t* c) { return modbus_write_bits(c, 10, 37, bits.data()); }).Rc, 37);
    EXPECT_EQ(Peer.Run([](modbus_t* c) { return modbus_write_register(c, 50, 0xA5A5); }).Rc, 1);
    uint16_t back[3] = {};
    EXPECT_EQ(Peer.Run([&](modbus_t* c) { return modbus_read_registers(c, 0, 3, back); }).Rc, 3);
    EXPECT_EQ(std::vector<uint16_t>(back, back + 3), std::vector<uint16_t>(regs, regs + 3));
    std::vector<uint8_t> readBits(37);
    EXPECT_EQ(Peer.Run([&](modbus_t* c) { return modbus_read_bits(c, 10, 37, readBits.data()); }).Rc, 37);
    EXPECT_EQ(readBits, bits);
    // The same refusal, with the same errno, under every line setting.
    const TLibmodbusClient::TResult refused =
        Peer.Run([](modbus_t* c) { uint16_t d[20]; return modbus_read_registers(c, 190, 20, d); });
    EXPECT_EQ(refused.Errno, EMBXILADD);
    EXPECT_EQ(Items.Value(ikHoldingRegister, 50), 0xA5A5);
}

// LineCases is an array with its count; FastLineCases gives the fast-mode cases as a vector.
INSTANTIATE_TEST_SUITE_P(Lines, LibmodbusClientLine, ::testing::ValuesIn(LineCases, LineCases + LineCaseCount), LineName);
// Our side in fast mode under the same settings, paced and unpaced.
INSTANTIATE_TEST_SUITE_P(FastLines, LibmodbusClientLine, ::testing::ValuesIn(FastLineCases()), LineName);

}  // namespace
}  // namespace quelvan::interop
