// Qt SerialBus's QModbusTcpClient through `quelvan gateway` onto the virtual null-modem, against
// `quelvan serve` (RTU and ASCII) and Qt's own QModbusRtuSerialServer on the far end. Qt's
// client and server run in Qt's loop on this thread; the tool runs in processes of its own.

#include <gtest/gtest.h>

#include <QModbusTcpClient>
#include <memory>

#include "interop/gateway_peer.h"
#include "interop/qt_peer.h"

namespace quelvan::interop {
namespace {

QList<quint16> BitPattern(int Count, int Seed) {
    QList<quint16> bits;
    for (int i = 0; i < Count; ++i) bits.append((i * 7 + Seed) % 5 < 2 ? 1 : 0);
    return bits;
}

template <typename T>
QList<quint16> Words(const std::vector<T>& Values) {
    return QList<quint16>(Values.begin(), Values.end());
}

// Qt's TCP client of Host:Port, connected.
struct TTcpClient {
    TTcpClient(const char* Host, uint16_t Port) {
        Client.setConnectionParameter(QModbusDevice::NetworkAddressParameter, QString(Host));
        Client.setConnectionParameter(QModbusDevice::NetworkPortParameter, Port);
        Client.setTimeout(10000);
        Client.setNumberOfRetries(0);
        Connected = Client.connectDevice() &&
                    QtPumpUntil([&] { return Client.state() != QModbusDevice::ConnectingState; }) &&
                    Client.state() == QModbusDevice::ConnectedState;
    }
    ~TTcpClient() { Client.disconnectDevice(); }
    TQtOutcome Read(QModbusDataUnit::RegisterType Type, int Start, int Count) {
        return AwaitQtReply(Client.sendReadRequest(QModbusDataUnit(Type, Start, static_cast<quint16>(Count)), 1));
    }
    TQtOutcome Write(QModbusDataUnit::RegisterType Type, int Start, const QList<quint16>& Values) {
        return AwaitQtReply(Client.sendWriteRequest(Unit(Type, Start, Values), 1));
    }
    TQtOutcome Raw(const QModbusRequest& Request, int Unit = 1) {
        return AwaitQtReply(Client.sendRawRequest(Request, Unit));
    }

    QModbusTcpClient Client;
    bool Connected = false;
};

// The case's server on side B, the gateway on side A, and a Qt TCP client on each of its
// addresses.
class QtThroughGateway : public ::testing::TestWithParam<TGatewayCase> {
protected:
    void SetUp() override {
        if (GetParam().Peer) {
            peer_ = std::make_unique<TQtServer>(Line.Modem.PortB(), DefaultLine);
            ASSERT_TRUE(peer_->Connected()) << peer_->Server().errorString().toStdString();
            Seed(*peer_);
        }
        ASSERT_TRUE(Line.Start(GetParam()));
        v4_ = std::make_unique<TTcpClient>("127.0.0.1", Line.Port4);
        // Qt reads the address as the host part of a URL: an IPv6 address goes in brackets.
        v6_ = std::make_unique<TTcpClient>("[::1]", Line.Port6);
        ASSERT_TRUE(v4_->Connected) << v4_->Client.errorString().toStdString();
        ASSERT_TRUE(v6_->Connected) << v6_->Client.errorString().toStdString();
    }

    TGatewayLine Line;
    std::unique_ptr<TQtServer> peer_;  // after Line: closed before the null-modem goes
    std::unique_ptr<TTcpClient> v4_, v6_;
};

// A normal reply that echoes Request. Qt's client calls such a reply to a raw request invalid
// all the same (seen with 0x08 and 0x16), so its bytes are what is checked.
void ExpectEcho(const TQtOutcome& O, const QModbusRequest& Request) {
    EXPECT_FALSE(O.Raw.isException()) << O.Text.toStdString();
    EXPECT_EQ(O.Raw.functionCode(), Request.functionCode());
    EXPECT_EQ(O.Raw.data(), Request.data());
}

// Qt reports a bit read as whole bytes of values: the requested bits come first.
QList<quint16> RequestedBits(const TQtOutcome& O, int Count) {
    EXPECT_EQ(O.Error, QModbusDevice::NoError) << O.Text.toStdString();
    return O.Unit.values().mid(0, Count);
}

// Written through one listener, read back through the other: both reach the one line.
TEST_P(QtThroughGateway, EveryTableIsReadAndWritten) {
    using U = QModbusDataUnit;
    const QList<quint16> bits = BitPattern(20, 1);
    const QList<quint16> regs{1, 2, 3, 0xFFFF, 0x8000};
    // Qt picks the single-item commands for one value.
    EXPECT_EQ(v4_->Write(U::Coils, 7, {1}).Error, QModbusDevice::NoError);
    EXPECT_EQ(v4_->Write(U::HoldingRegisters, 3, {0xBEEF}).Error, QModbusDevice::NoError);
    EXPECT_EQ(v4_->Write(U::Coils, 30, bits).Error, QModbusDevice::NoError);
    EXPECT_EQ(v4_->Write(U::HoldingRegisters, 10, regs).Error, QModbusDevice::NoError);

    EXPECT_EQ(RequestedBits(v6_->Read(U::Coils, 30, 20), 20), bits);
    EXPECT_EQ(RequestedBits(v6_->Read(U::Coils, 7, 1), 1), QList<quint16>{1});
    EXPECT_EQ(RequestedBits(v6_->Read(U::DiscreteInputs, 1000, 16), 16), Words(SeededInputs()));
    const TQtOutcome held = v6_->Read(U::HoldingRegisters, 0, 16);
    ASSERT_EQ(held.Unit.valueCount(), 16u) << held.Text.toStdString();
    EXPECT_EQ(held.Unit.value(3), 0xBEEF);
    EXPECT_EQ(held.Unit.values().mid(10, 5), regs);
    EXPECT_EQ(v6_->Read(U::InputRegisters, 500, 10).Unit.values(), Words(SeededInputRegisters()));

    // Read/write (0x17) and mask write (0x16): answered by every server here.
    const TQtOutcome both = AwaitQtReply(v4_->Client.sendReadWriteRequest(
        U(U::HoldingRegisters, 40, 2), Unit(U::HoldingRegisters, 40, {0x1111, 0x2222}), 1));
    EXPECT_EQ(both.Error, QModbusDevice::NoError) << both.Text.toStdString();
    EXPECT_EQ(both.Unit.values(), (QList<quint16>{0x1111, 0x2222}));  // written first, then read
    const QModbusRequest maskWrite(QModbusPdu::MaskWriteRegister, quint16(3), quint16(0xF0F0), quint16(0x0A0A));
    ExpectEcho(v4_->Raw(maskWrite), maskWrite);
    // (0xBEEF & 0xF0F0) | (0x0A0A & ~0xF0F0)
    EXPECT_EQ(v6_->Read(U::HoldingRegisters, 3, 1).Unit.values(), QList<quint16>{0xBAEA});
}

// Requests the gateway knows nothing about go to the line as they are, and the answer comes
// back as the server gave it; where no server answers, the gateway's own exception comes.
TEST_P(QtThroughGateway, RawRequestsAndTheirAnswersPassUnchanged) {
    // Qt's RTU server delimits a request by its function code: it learns the vendor code's
    // length here, as an application that serves the code would tell it.
    QModbusRequest::registerDataSizeCalculator(QModbusPdu::FunctionCode(0x41), [](const QModbusRequest&) { return 2; });
    struct RawCase {
        const char* What;
        int Unit;
        QModbusRequest Request;
        QModbusPdu::ExceptionCode Exception;  // ExtendedException: a normal reply
    } cases[] = {
        {"vendor function code 0x41", 1, QModbusRequest(QModbusPdu::FunctionCode(0x41), QByteArray("\x12\x34", 2)),
         QModbusPdu::IllegalFunction},
        {"registers past the map", 1, QModbusRequest(QModbusPdu::ReadHoldingRegisters, quint16(192), quint16(16)),
         QModbusPdu::IllegalDataAddress},
        {"no device at unit 2", 2, QModbusRequest(QModbusPdu::ReadHoldingRegisters, quint16(0), quint16(1)),
         QModbusPdu::GatewayTargetDeviceFailedToRespond},
        {"reserved unit 250", 250, QModbusRequest(QModbusPdu::ReadHoldingRegisters, quint16(0), quint16(1)),
         QModbusPdu::GatewayPathUnavailable},
    };
    for (const RawCase& k : cases) {
        const TQtOutcome o = v4_->Raw(k.Request, k.Unit);
        EXPECT_EQ(o.Error, QModbusDevice::ProtocolError) << k.What << ": " << o.Text.toStdString();
        EXPECT_TRUE(o.Raw.isException()) << k.What;
        EXPECT_EQ(o.Raw.functionCode(), k.Request.functionCode()) << k.What;  // Qt drops the exception bit
        EXPECT_EQ(o.Exception, k.Exception) << k.What;
    }
    // Diagnostics "return query data" (0x08 0000): every server here echoes it.
    const QModbusRequest echo(QModbusPdu::Diagnostics, quint16(0), quint16(0xA537));
    ExpectEcho(v6_->Raw(echo), echo);
}

INSTANTIATE_TEST_SUITE_P(Servers, QtThroughGateway, ::testing::ValuesIn(GatewayCases("QtRtu")), GatewayCaseName);

}  // namespace
}  // namespace quelvan::interop
