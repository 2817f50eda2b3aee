/*
 * Answers Modbus requests for one server address through user events. ProcessRequest passes the
 * request and reply buffers to ServeRequest together with a TEventAnswers adapter, which turns
 * each question ServeRequest asks into a call of the matching event. state_ carries the features,
 * counters and diagnostic register from one request to the next. The bus counters are derived from
 * the connection's message and frame-drop counts, relative to a base recorded at the last clear.
 */
#include "quelvan/modbus_server.h"

#include "quelvan/connection_binding.h"
#include "quelvan/errors.h"
#include "quelvan/modbus_connection.h"
#include "quelvan/server_request.h"

namespace quelvan {

// The server's events as the answers request processing asks for.
class TModbusServer::TEventAnswers final : public IServerAnswers {
public:
    explicit TEventAnswers(TModbusServer& Server) : s_(Server) {}

    bool AcceptCommand(uint8_t Command) override { return s_.DoAcceptCommand(Command); }

    // Input registers are the fallback for any kind not named above.
    bool CanRead(TItemKind Kind, uint16_t Address) override {
        switch (Kind) {
        case ikCoil: return s_.DoCanReadCoil(Address);
        case ikDiscreteInput: return s_.DoCanReadDiscreteInput(Address);
        case ikHoldingRegister: return s_.DoCanReadHoldingRegister(Address);
        case ikInputRegister: break;
        }
        return s_.DoCanReadInputRegister(Address);
    }

    TItemWriteStatus CanWrite(TItemKind Kind, uint16_t Address, uint16_t Value) override {
        // Coil values travel as 0 or 1; any kind other than a coil is written as a holding
        // register.
        if (Kind == ikCoil) return s_.DoCanWriteCoil(Address, Value != 0);
        return s_.DoCanWriteHoldingRegister(Address, Value);
    }

    uint16_t Value(TItemKind Kind, uint16_t Address) override {
        switch (Kind) {
        case ikCoil: return s_.DoGetCoilValue(Address) ? 1 : 0;
        case ikDiscreteInput: return s_.DoGetDiscreteInputValue(Address) ? 1 : 0;
        case ikHoldingRegister: return s_.DoGetHoldingRegisterValue(Address);
        case ikInputRegister: break;
        }
        return s_.DoGetInputRegisterValue(Address);
    }

    void SetValue(TItemKind Kind, uint16_t Address, uint16_t Value) override {
        if (Kind == ikCoil) s_.DoSetCoilValue(Address, Value != 0);
        else s_.DoSetHoldingRegisterValue(Address, Value);
    }

    bool ReadFileRecord(uint16_t File, uint16_t Record, TRegValues& Values) override {
        bool allow = false;
        // With no handler, or one that leaves allow false, the read is refused.
        if (s_.OnReadFileRecord) s_.OnReadFileRecord(s_, File, Record, Values, allow);
        return allow;
    }
    TItemWriteStatus CanWriteFileRecord(uint16_t File, uint16_t Record, const TRegValues& Values) override {
        // With no handler, a file record write is refused with an illegal address status.
        TItemWriteStatus status = iwsIllegalAddress;
        if (s_.OnCanWriteFileRecord) s_.OnCanWriteFileRecord(s_, File, Record, Values, status);
        return status;
    }
    void WriteFileRecord(uint16_t File, uint16_t Record, const TRegValues& Values) override {
        if (s_.OnWriteFileRecord) s_.OnWriteFileRecord(s_, File, Record, Values);
    }
    TServerDiagnosticCounters BusCounters() override { return s_.BusCountersSinceClear(); }
    void ClearBusCounters() override { s_.ClearBusCounters(); }
    // Only the overrun base moves up to the current count; messages and communication errors keep
    // counting from the last full clear.
    void ClearOverrunCounter() override { s_.busBase_.Overruns = LineCounts(s_.connection_).Overruns; }

private:
    TModbusServer& s_;
};

TModbusServer::TModbusServer(platform::TComponent* Owner) : TComponent(Owner) {}

TModbusServer::~TModbusServer() {
    Destroying();
    SetConnection(nullptr);
}

void TModbusServer::SetAddress(uint8_t Value) {
    if (Value == address_) return;
    // Address 0 is refused here. Because equality is checked first, the current value can be set
    // again without a range check.
    if (Value < 1 || Value > 247) RaiseErrorFmt(msgValueRange, {1, 247});
    address_ = Value;
}

void TModbusServer::SetConnection(TModbusConnection* Value) {
    BindConnection(*this, connection_, Value, &TModbusConnection::RemoveServer, &TModbusConnection::AddServer);
}

void TModbusServer::Notification(platform::TComponent* AComponent, platform::TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    ForgetRemovedConnection(connection_, AComponent, Operation);
}

void TModbusServer::BuildExceptionReply(TModbusBuffer& Reply, uint8_t Command, uint8_t ExceptionCode) {
    WriteExceptionReply(Reply, CheckUsableConnection(connection_).Codec(), address_, Command, ExceptionCode);
}

void TModbusServer::ProcessRequest(TModbusTransaction& Transaction) {
    TModbusConnection& connection = CheckUsableConnection(connection_);
    TEventAnswers answers(*this);
    // A request addressed to 0 is flagged to ServeRequest as such.
    ServeRequest(Transaction.RequestBuffer(), Transaction.ReplyBuffer(), connection.Codec(), address_,
                 Transaction.Info().ServerAddress == 0, answers, state_);
}

// Optional features ---------------------------------------------------------------------------

void TModbusServer::SetFeatures(TServerFeatures Value) {
    // Any bit outside sfAll is refused.
    if ((Value & ~sfAll) != 0) RaiseErrorFmt(msgValueRange, {0, static_cast<int>(sfAll)});
    state_.Features = Value;
}

TModbusServer::TServerBusCounts TModbusServer::LineCounts(const TModbusConnection* Connection) {
    // Without a connection, all counts are zero.
    if (!Connection) return {};
    // Bad-checksum and noise drops count as communication errors; line errors and over-long frames
    // count as overruns.
    return {Connection->BusMessageCount(),
            Connection->DroppedFrameCount(drBadChecksum) + Connection->DroppedFrameCount(drNoise),
            Connection->DroppedFrameCount(drLineError) + Connection->DroppedFrameCount(drTooLong)};
}

// 16 bits each, wrapping, as a device keeps them. Counts below the base come from a connection
// opened again since the clear: they started from zero.
TServerDiagnosticCounters TModbusServer::BusCountersSinceClear() const {
    const TServerBusCounts now = LineCounts(connection_);
    // A count below its base means the connection was opened again; then all three counts are
    // taken from zero.
    const bool reopened = now.Messages < busBase_.Messages || now.CommunicationErrors < busBase_.CommunicationErrors ||
                          now.Overruns < busBase_.Overruns;
    const TServerBusCounts base = reopened ? TServerBusCounts{} : busBase_;
    TServerDiagnosticCounters c;
    // Differences are cut to 16 bits: with a base of 100 and 70100 messages now, 70000 wraps to
    // 4464.
    c.BusMessages = static_cast<uint16_t>(now.Messages - base.Messages);
    c.BusCommunicationErrors = static_cast<uint16_t>(now.CommunicationErrors - base.CommunicationErrors);
    c.BusCharacterOverruns = static_cast<uint16_t>(now.Overruns - base.Overruns);
    return c;
}

// Clearing records the current counts as the new base; the connection's own counts are left as
// they are.
void TModbusServer::ClearBusCounters() { busBase_ = LineCounts(connection_); }

TServerDiagnosticCounters TModbusServer::DiagnosticCounters() const {
    TServerDiagnosticCounters c = state_.Counters;
    // The three bus counters are always computed fresh; the rest come from the request state.
    const TServerDiagnosticCounters bus = BusCountersSinceClear();
    c.BusMessages = bus.BusMessages;
    c.BusCommunicationErrors = bus.BusCommunicationErrors;
    c.BusCharacterOverruns = bus.BusCharacterOverruns;
    return c;
}

void TModbusServer::ClearDiagnosticCounters() {
    // Together with ClearBusCounters, this starts every counter and the diagnostic register from
    // zero.
    state_.Counters = {};
    state_.DiagnosticRegister = 0;
    ClearBusCounters();
}

// Dispatchers: the presets make a server without handlers refuse everything.

bool TModbusServer::DoAcceptCommand(uint8_t Command) {
    bool accept = false;
    if (OnAcceptCommand) OnAcceptCommand(*this, Command, accept);
    return accept;
}
bool TModbusServer::DoCanReadCoil(uint16_t BitAddr) {
    bool allow = false;
    if (OnCanReadCoil) OnCanReadCoil(*this, BitAddr, allow);
    return allow;
}
bool TModbusServer::DoCanReadDiscreteInput(uint16_t BitAddr) {
    bool allow = false;
    if (OnCanReadDiscreteInput) OnCanReadDiscreteInput(*this, BitAddr, allow);
    return allow;
}
bool TModbusServer::DoCanReadHoldingRegister(uint16_t RegAddr) {
    bool allow = false;
    if (OnCanReadHoldingRegister) OnCanReadHoldingRegister(*this, RegAddr, allow);
    return allow;
}
bool TModbusServer::DoCanReadInputRegister(uint16_t RegAddr) {
    bool allow = false;
    if (OnCanReadInputRegister) OnCanReadInputRegister(*this, RegAddr, allow);
    return allow;
}
TItemWriteStatus TModbusServer::DoCanWriteCoil(uint16_t BitAddr, bool BitValue) {
    // A write that no handler answers is refused with an illegal address status.
    TItemWriteStatus status = iwsIllegalAddress;
    if (OnCanWriteCoil) OnCanWriteCoil(*this, BitAddr, BitValue, status);
    return status;
}
TItemWriteStatus TModbusServer::DoCanWriteHoldingRegister(uint16_t RegAddr, uint16_t RegValue) {
    TItemWriteStatus status = iwsIllegalAddress;
    if (OnCanWriteHoldingRegister) OnCanWriteHoldingRegister(*this, RegAddr, RegValue, status);
    return status;
}
bool TModbusServer::DoGetCoilValue(uint16_t BitAddr) {
    // A value that no handler supplies reads as false, or as 0 for registers.
    bool value = false;
    if (OnGetCoilValue) OnGetCoilValue(*this, BitAddr, value);
    return value;
}
bool TModbusServer::DoGetDiscreteInputValue(uint16_t BitAddr) {
    bool value = false;
    if (OnGetDiscreteInputValue) OnGetDiscreteInputValue(*this, BitAddr, value);
    return value;
}
uint16_t TModbusServer::DoGetHoldingRegisterValue(uint16_t RegAddr) {
    uint16_t value = 0;
    if (OnGetHoldingRegisterValue) OnGetHoldingRegisterValue(*this, RegAddr, value);
    return value;
}
uint16_t TModbusServer::DoGetInputRegisterValue(uint16_t RegAddr) {
    uint16_t value = 0;
    if (OnGetInputRegisterValue) OnGetInputRegisterValue(*this, RegAddr, value);
    return value;
}
void TModbusServer::DoSetCoilValue(uint16_t BitAddr, bool BitValue) {
    // Without a handler, the new value is simply dropped.
    if (OnSetCoilValue) OnSetCoilValue(*this, BitAddr, BitValue);
}
void TModbusServer::DoSetHoldingRegisterValue(uint16_t RegAddr, uint16_t RegValue) {
    if (OnSetHoldingRegisterValue) OnSetHoldingRegisterValue(*this, RegAddr, RegValue);
}

}  // namespace quelvan
