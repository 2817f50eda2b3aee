// libmodbus's Modbus TCP client through `quelvan gateway` onto the virtual null-modem, against
// `quelvan serve` (RTU and ASCII) and libmodbus's own RTU server on the far end. The TCP client
// blocks on this thread; the servers run on their own thread or in their own process.

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "interop/gateway_peer.h"
#include "interop/libmodbus_peer.h"

namespace quelvan::interop {
namespace {

using Bytes = std::vector<uint8_t>;

// libmodbus's TCP client, connected, talking to unit 1 (libmodbus's own default, 0xFF, is
// a unit id the gateway does not forward).
class TTcpClient {
public:
    explicit TTcpClient(modbus_t* Context) : ctx_(Context) {
        if (!ctx_) return;
        modbus_set_slave(ctx_, 1);
        modbus_set_response_timeout(ctx_, 10, 0);
        connected_ = modbus_connect(ctx_) == 0;
        error_ = modbus_strerror(errno);
    }
    ~TTcpClient() {
        if (!ctx_) return;
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
    TTcpClient(const TTcpClient&) = delete;
    TTcpClient& operator=(const TTcpClient&) = delete;

    bool Connected() const { return connected_; }
    const std::string& Error() const { return error_; }
    TLibmodbusClient::TResult Run(const std::function<int(modbus_t*)>& Call) {
        errno = 0;
        const int rc = Call(ctx_);
        return {rc, errno};
    }
    // Sends unit Unit the request PDU as it is; the reply's unit and PDU, empty when none came.
    Bytes RawExchange(uint8_t Unit, const Bytes& PDU) {
        Bytes request = PDU;
        request.insert(request.begin(), Unit);
        uint8_t reply[MODBUS_TCP_MAX_ADU_LENGTH];
        const TLibmodbusClient::TResult r = Run([&](modbus_t* c) {
            if (modbus_send_raw_request(c, request.data(), static_cast<int>(request.size())) < 0) return -1;
            return modbus_receive_confirmation(c, reply);
        });
        constexpr int kUnitAt = 6;  // after the transaction id, protocol id and length
        if (r.Rc <= kUnitAt) return {};
        return Bytes(reply + kUnitAt, reply + r.Rc);
    }

private:
    modbus_t* ctx_;
    bool connected_ = false;
    std::string error_;
};

// The case's server on side B, the gateway on side A, and a libmodbus TCP client on each of its
// addresses.
class LibmodbusThroughGateway : public ::testing::TestWithParam<TGatewayCase> {
protected:
    void SetUp() override {
        if (GetParam().Peer) {
            peer_ = std::make_unique<TLibmodbusServer>(Line.Modem.PortB(), DefaultLine);
            Seed(*peer_);
        }
        ASSERT_TRUE(Line.Start(GetParam()));
        v4_ = std::make_unique<TTcpClient>(modbus_new_tcp("127.0.0.1", Line.Port4));
        v6_ = std::make_unique<TTcpClient>(modbus_new_tcp_pi("::1", std::to_string(Line.Port6).c_str()));
        ASSERT_TRUE(v4_->Connected()) << v4_->Error();
        ASSERT_TRUE(v6_->Connected()) << v6_->Error();
    }

    TGatewayLine Line;
    std::unique_ptr<TLibmodbusServer> peer_;  // after Line: closed before the null-modem goes
    std::unique_ptr<TTcpClient> v4_, v6_;
};

Bytes BitPattern(size_t Count, int Seed) {
    Bytes bits(Count);
    for (size_t i = 0; i < Count; ++i) bits[i] = (i * 7 + static_cast<size_t>(Seed)) % 5 < 2 ? 1 : 0;
    return bits;
}

// Written through one listener, read back through the other: both reach the one line.
TEST_P(LibmodbusThroughGateway, EveryCommandRoundTrips) {
    const Bytes bits = BitPattern(20, 1);
    const uint16_t regs[] = {1, 2, 3, 0xFFFF, 0x8000};
    EXPECT_EQ(v4_->Run([](modbus_t* c) { return modbus_write_bit(c, 7, 1); }).Rc, 1);
    EXPECT_EQ(v4_->Run([](modbus_t* c) { return modbus_write_register(c, 3, 0xBEEF); }).Rc, 1);
    EXPECT_EQ(v4_->Run([&](modbus_t* c) { return modbus_write_bits(c, 30, 20, bits.data()); }).Rc, 20);
    EXPECT_EQ(v4_->Run([&](modbus_t* c) { return modbus_write_registers(c, 10, 5, regs); }).Rc, 5);

    Bytes readBits(20);
    EXPECT_EQ(v6_->Run([&](modbus_t* c) { return modbus_read_bits(c, 30, 20, readBits.data()); }).Rc, 20);
    EXPECT_EQ(readBits, bits);
    Bytes coil(1);
    EXPECT_EQ(v6_->Run([&](modbus_t* c) { return modbus_read_bits(c, 7, 1, coil.data()); }).Rc, 1);
    EXPECT_EQ(coil, Bytes{1});
    Bytes inputs(16);
    EXPECT_EQ(v6_->Run([&](modbus_t* c) { return modbus_read_input_bits(c, 1000, 16, inputs.data()); }).Rc, 16);
    EXPECT_EQ(inputs, SeededInputs());
    std::vector<uint16_t> held(16);
    EXPECT_EQ(v6_->Run([&](modbus_t* c) { return modbus_read_registers(c, 0, 16, held.data()); }).Rc, 16);
    EXPECT_EQ(held[3], 0xBEEF);
    EXPECT_EQ(std::vector<uint16_t>(held.begin() + 10, held.begin() + 15), std::vector<uint16_t>(regs, regs + 5));
    std::vector<uint16_t> input(10);
    EXPECT_EQ(v6_->Run([&](modbus_t* c) { return modbus_read_input_registers(c, 500, 10, input.data()); }).Rc, 10);
    EXPECT_EQ(input, SeededInputRegisters());

    // Mask write (0x16) and read/write (0x17): answered by every server here.
    EXPECT_EQ(v4_->Run([](modbus_t* c) { return modbus_mask_write_register(c, 3, 0xF0F0, 0x0A0A); }).Rc, 1);
    uint16_t written[2] = {0x1111, 0x2222}, readBack[2] = {};
    EXPECT_EQ(
        v4_->Run([&](modbus_t* c) { return modbus_write_and_read_registers(c, 40, 2, written, 40, 2, readBack); }).Rc, 2);
    EXPECT_EQ(std::vector<uint16_t>(readBack, readBack + 2), (std::vector<uint16_t>{0x1111, 0x2222}));
    uint16_t after[2] = {};
    EXPECT_EQ(v6_->Run([&](modbus_t* c) { return modbus_read_registers(c, 3, 1, after); }).Rc, 1);
    EXPECT_EQ(after[0], 0xBAEA);  // (0xBEEF AND 0xF0F0) OR (0x0A0A AND NOT 0xF0F0)
}

TEST_P(LibmodbusThroughGateway, LargestCountsPass) {
    const Bytes coils = BitPattern(MODBUS_MAX_WRITE_BITS, 2);
    std::vector<uint16_t> regs(MODBUS_MAX_WRITE_REGISTERS);
    for (size_t i = 0; i < regs.size(); ++i) regs[i] = static_cast<uint16_t>(0x0101 * i + 7);
    EXPECT_EQ(v4_->Run([&](modbus_t* c) { return modbus_write_bits(c, 100, MODBUS_MAX_WRITE_BITS, coils.data()); }).Rc,
              MODBUS_MAX_WRITE_BITS);
    EXPECT_EQ(v4_->Run([&](modbus_t* c) { return modbus_write_registers(c, 70, MODBUS_MAX_WRITE_REGISTERS, regs.data()); }).Rc,
              MODBUS_MAX_WRITE_REGISTERS);
    Bytes bits(MODBUS_MAX_READ_BITS);
    EXPECT_EQ(v6_->Run([&](modbus_t* c) { return modbus_read_bits(c, 100, MODBUS_MAX_READ_BITS, bits.data()); }).Rc,
              MODBUS_MAX_READ_BITS);
    EXPECT_EQ(Bytes(bits.begin(), bits.begin() + MODBUS_MAX_WRITE_BITS), coils);
    std::vector<uint16_t> held(MODBUS_MAX_READ_REGISTERS);
    EXPECT_EQ(v6_->Run([&](modbus_t* c) { return modbus_read_registers(c, 70, MODBUS_MAX_READ_REGISTERS, held.data()); }).Rc,
              MODBUS_MAX_READ_REGISTERS);
    EXPECT_EQ(std::vector<uint16_t>(held.begin(), held.begin() + MODBUS_MAX_WRITE_REGISTERS), regs);
}

// The server's exception replies reach the client as the server sent them; the gateway's own
// come from it: 0x0B for a unit nobody answers, 0x0A for a unit id it does not forward.
TEST_P(LibmodbusThroughGateway, ExceptionsReachTheClient) {
    struct RawCase {
        const char* What;
        uint8_t Unit;
        Bytes Request, Reply;  // PDUs; the reply after the unit
    } rawCases[] = {
        // Without data: libmodbus's RTU server delimits a request by its function code and
        // takes one it does not know for two bytes long.
        {"vendor function code 0x41", 1, {0x41}, {1, 0xC1, 0x01}},
        {"vendor function code 0x64", 1, {0x64}, {1, 0xE4, 0x01}},
        {"read of 0 registers", 1, {0x03, 0x00, 0x00, 0x00, 0x00}, {1, 0x83, 0x03}},
        {"registers past the map", 1, {0x03, 0x00, 0xC0, 0x00, 0x10}, {1, 0x83, 0x02}},
        {"no device at unit 2", 2, {0x03, 0x00, 0x00, 0x00, 0x01}, {2, 0x83, 0x0B}},
        {"reserved unit 250", 250, {0x06, 0x00, 0x00, 0x00, 0x01}, {250, 0x86, 0x0A}},
    };
    for (const RawCase& k : rawCases) EXPECT_EQ(v4_->RawExchange(k.Unit, k.Request), k.Reply) << k.What;

    // Through libmodbus's calls: its errno for each, and the connection still serves unit 1.
    uint16_t value = 0;
    const auto readFrom = [&](int Unit) {
        return v6_->Run([&](modbus_t* c) {
            modbus_set_slave(c, Unit);
            return modbus_read_registers(c, 0, 1, &value);
        });
    };
    EXPECT_EQ(readFrom(2).Errno, EMBXGTAR);
    EXPECT_EQ(readFrom(MODBUS_TCP_SLAVE).Errno, EMBXGPATH);
    EXPECT_EQ(readFrom(1).Rc, 1);
}

// A broadcast (unit 0) is carried out and never answered: libmodbus waits for a reply that
// does not come, and the next request's reply is its own (libmodbus checks the transaction id).
TEST_P(LibmodbusThroughGateway, BroadcastWritesAreAppliedAndNeverAnswered) {
    const TLibmodbusClient::TResult broadcast = v4_->Run([](modbus_t* c) {
        modbus_set_slave(c, 0);
        modbus_set_response_timeout(c, 0, 500000);
        return modbus_write_register(c, 5, 0x5555);
    });
    EXPECT_EQ(broadcast.Rc, -1);
    EXPECT_EQ(broadcast.Errno, ETIMEDOUT) << modbus_strerror(broadcast.Errno);
    uint16_t value = 0;
    EXPECT_EQ(v4_->Run([&](modbus_t* c) {
                  modbus_set_slave(c, 1);
                  modbus_set_response_timeout(c, 10, 0);
                  return modbus_read_registers(c, 5, 1, &value);
              }).Rc,
              1);
    EXPECT_EQ(value, 0x5555);
}

INSTANTIATE_TEST_SUITE_P(Servers, LibmodbusThroughGateway, ::testing::ValuesIn(GatewayCases("LibmodbusRtu")),
                         GatewayCaseName);

}  // namespace
}  // namespace quelvan::interop
