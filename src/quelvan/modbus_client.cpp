/*
 * TModbusClient builds requests, queues them on its connection and reports each decoded reply
 * through an event. Every initiating call checks the connection, validates ranges where a limit
 * exists, and passes a lambda that writes the PDU to QueueRequest. When a reply is processed,
 * ProcessReply decodes the request and reply buffers into a TClientOutcome. FireEvent then routes
 * that outcome to one Do method, which calls the matching On handler if one is assigned. The
 * connection link is kept through BindConnection and cleared by Notification when the connection
 * is removed.
 */
#include "quelvan/modbus_client.h"

#include "quelvan/client_reply_decoder.h"
#include "quelvan/connection_binding.h"
#include "quelvan/errors.h"
#include "quelvan/file_record_pdu.h"
#include "quelvan/modbus_connection.h"
#include "quelvan/request_builder.h"

namespace quelvan {

TModbusClient::TModbusClient(platform::TComponent* Owner) : TComponent(Owner) {}

TModbusClient::~TModbusClient() {
    Destroying();
    // Unbinding in the destructor takes this client off its connection before the object goes
    // away.
    SetConnection(nullptr);
}

void TModbusClient::SetConnection(TModbusConnection* Value) {
    // BindConnection is handed the connection's RemoveClient and AddClient members for the old and
    // the new value.
    BindConnection(*this, connection_, Value, &TModbusConnection::RemoveClient, &TModbusConnection::AddClient);
}

void TModbusClient::Notification(platform::TComponent* AComponent, platform::TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    // Clears connection_ when the notice reports that the bound connection is being removed.
    ForgetRemovedConnection(connection_, AComponent, Operation);
}

void TModbusClient::SetServerAddress(uint8_t Value) {
    // An unchanged value returns before the range check.
    if (Value == serverAddress_) return;
    // Only 1 to 247 is accepted; the header treats 0 as broadcast.
    if (Value < 1 || Value > 247) RaiseErrorFmt(msgValueRange, {1, 247});
    serverAddress_ = Value;
}

TModbusConnection& TModbusClient::CheckConnection() const { return CheckUsableConnection(connection_); }

// Initiating calls ---------------------------------------------------------------------------

uint32_t TModbusClient::Queue(const std::function<void(TModbusBuffer&)>& WritePDU, void* UserData) {
    // Queue calls CheckConnection itself, so every request path raises on an unusable connection
    // even without an earlier check.
    return QueueRequest(CheckConnection(), this, UserData, WritePDU);
}

uint32_t TModbusClient::QueueTwoWords(uint8_t Command, uint16_t First, uint16_t Second, void* UserData) {
    // The lambda captures its arguments by reference, so it is valid only while this call is still
    // running.
    return Queue([&](TModbusBuffer& B) { WriteTwoWordRequest(B, Command, First, Second); }, UserData);
}

uint32_t TModbusClient::QueueCounted(uint8_t Command, uint16_t Start, uint16_t Count, void* UserData) {
    // Checked before ValidateRange, so an unusable connection is reported ahead of a range error.
    CheckConnection();
    // Example: ReadHoldingRegisters(100, 126) raises the register-count message naming 125.
    ValidateRange(Command, Start, Count);
    return QueueTwoWords(Command, Start, Count, UserData);
}

uint32_t TModbusClient::ReadCoils(uint16_t StartBit, uint16_t BitCount, void* UserData) {
    return QueueCounted(mcReadCoils, StartBit, BitCount, UserData);
}

uint32_t TModbusClient::ReadDiscreteInputs(uint16_t StartBit, uint16_t BitCount, void* UserData) {
    return QueueCounted(mcReadDiscreteInputs, StartBit, BitCount, UserData);
}

uint32_t TModbusClient::ReadHoldingRegisters(uint16_t StartReg, uint16_t RegCount, void* UserData) {
    return QueueCounted(mcReadHoldingRegisters, StartReg, RegCount, UserData);
}

uint32_t TModbusClient::ReadInputRegisters(uint16_t StartReg, uint16_t RegCount, void* UserData) {
    return QueueCounted(mcReadInputRegisters, StartReg, RegCount, UserData);
}

uint32_t TModbusClient::WriteSingleCoil(uint16_t BitAddr, bool BitValue, void* UserData) {
    // The bool is sent as the CoilOn or CoilOff word rather than as 1 or 0.
    return QueueTwoWords(mcWriteSingleCoil, BitAddr, BitValue ? CoilOn : CoilOff, UserData);
}

uint32_t TModbusClient::WriteSingleRegister(uint16_t RegAddr, uint16_t RegValue, void* UserData) {
    return QueueTwoWords(mcWriteSingleRegister, RegAddr, RegValue, UserData);
}

uint32_t TModbusClient::Diagnostics(TDiagnosticAction Action, void* UserData) {
    CheckConnection();
    // Checked before DiagnosticSubFunction, which indexes its table without a bounds check.
    if (Action >= DiagnosticActionCount) RaiseError(msgDiagnosticAction);
    // Example: daReturnQueryData sends its sub-function with the data word 0xA537.
    return QueueTwoWords(mcDiagnostics, DiagnosticSubFunction(Action), DiagnosticRequestData(Action),
                         UserData);
}

uint32_t TModbusClient::WriteMultipleCoils(uint16_t StartBit, const TBitValues& BitValues, void* UserData) {
    CheckConnection();
    // The count is the vector size, so an empty vector fails with the count error.
    ValidateRange(mcWriteMultipleCoils, StartBit, static_cast<uint32_t>(BitValues.size()));
    return Queue([&](TModbusBuffer& B) { WriteMultipleCoilsRequest(B, StartBit, BitValues); }, UserData);
}

uint32_t TModbusClient::WriteMultipleRegisters(uint16_t StartReg, const TRegValues& RegValues,
                                               void* UserData) {
    CheckConnection();
    ValidateRange(mcWriteMultipleRegisters, StartReg, static_cast<uint32_t>(RegValues.size()));
    return Queue([&](TModbusBuffer& B) { WriteMultipleRegistersRequest(B, StartReg, RegValues); },
                 UserData);
}

uint32_t TModbusClient::ReadFileRecord(const TModbusFileRecordList& FileRecList, void* UserData) {
    CheckConnection();
    // The second argument tells the validator whether the list is for a write.
    ValidateFileRecordList(FileRecList, false);
    return Queue([&](TModbusBuffer& B) { WriteFileRecordRequest(B, mcReadFileRecord, FileRecList); }, UserData);
}

uint32_t TModbusClient::WriteFileRecord(const TModbusFileRecordList& FileRecList, void* UserData) {
    CheckConnection();
    ValidateFileRecordList(FileRecList, true);
    return Queue([&](TModbusBuffer& B) { WriteFileRecordRequest(B, mcWriteFileRecord, FileRecList); }, UserData);
}

uint32_t TModbusClient::MaskWriteSingleRegister(uint16_t RegAddr, uint16_t AndMask, uint16_t OrMask,
                                                void* UserData) {
    // No range validation is done here; Queue only checks the connection.
    return Queue(
        [&](TModbusBuffer& B) {
            // PDU layout: the command byte, then the register address, the AND mask and the OR
            // mask as words.
            B.WriteByte(mcMaskWriteRegister);
            B.WriteWord(RegAddr);
            B.WriteWord(AndMask);
            B.WriteWord(OrMask);
        },
        UserData);
}

// Reply processing ---------------------------------------------------------------------------

void TModbusClient::ProcessReply(TModbusTransaction& Transaction) {
    TModbusConnection& connection = CheckConnection();
    // The previous Reply value goes into the decoder, and the decoded value is written back before
    // the event fires.
    const TClientOutcome outcome = DecodeClientReply(Transaction.RequestBuffer(), Transaction.ReplyBuffer(),
                                                     connection.TransmissionMode(), Transaction.Info().Reply);
    Transaction.Info().Reply = outcome.Reply;
    FireEvent(Transaction.Info(), outcome);
}

// Exactly one event per outcome of a command the client sends; the arrays and lists live for
// the event only.
void TModbusClient::FireEvent(const TTransactionInfo& Info, const TClientOutcome& O) {
    // An outcome whose command is not listed fires no event.
    switch (O.Command) {
    case mcReadCoils: DoCoilsRead(Info, O.Start, O.Count, O.Bits); break;
    case mcReadDiscreteInputs: DoDiscreteInputsRead(Info, O.Start, O.Count, O.Bits); break;
    case mcReadHoldingRegisters: DoHoldingRegistersRead(Info, O.Start, O.Count, O.Regs); break;
    case mcReadInputRegisters: DoInputRegistersRead(Info, O.Start, O.Count, O.Regs); break;
    case mcWriteSingleCoil: DoSingleCoilWrite(Info, O.Start, O.BitValue); break;
    case mcWriteSingleRegister: DoSingleRegisterWrite(Info, O.Start, O.RegValue); break;
    case mcDiagnostics: DoDiagnostics(Info, O.Action, O.Result); break;
    case mcWriteMultipleCoils: DoMultipleCoilsWrite(Info, O.Start, O.Count, O.Bits); break;
    case mcWriteMultipleRegisters: DoMultipleRegistersWrite(Info, O.Start, O.Count, O.Regs); break;
    case mcReadFileRecord:
    case mcWriteFileRecord: {
        // The list exists only for the duration of the event; AddRecords raises as
        // TModbusFileRecordList::Add does.
        TModbusFileRecordList records;
        AddRecords(records, O.Records);
        if (O.Command == mcReadFileRecord) DoFileRecordRead(Info, records);
        else DoFileRecordWrite(Info, records);
        break;
    }
    case mcMaskWriteRegister: DoSingleRegisterMaskWrite(Info, O.Start, O.AndMask, O.OrMask); break;
    default: break;
    }
}

std::string TModbusClient::GetExceptionCodeText(uint8_t ExceptionCode) {
    // Copied so that the handler can rewrite the text without changing the message table.
    std::string text = ExceptionCodeText(ExceptionCode);
    DoTranslateExceptionCode(ExceptionCode, text);
    return text;
}

// Dispatchers --------------------------------------------------------------------------------

void TModbusClient::DoCoilsRead(const TTransactionInfo& Info, uint16_t StartBit, uint16_t BitCount,
                                const TBitValues& BitValues) {
    // Each Do method calls its handler only when one is assigned; otherwise the outcome is dropped
    // silently.
    if (OnCoilsRead) OnCoilsRead(*this, Info, StartBit, BitCount, BitValues);
}
void TModbusClient::DoDiagnostics(const TTransactionInfo& Info, TDiagnosticAction Action, uint16_t Result) {
    if (OnDiagnostics) OnDiagnostics(*this, Info, Action, Result);
}
void TModbusClient::DoDiscreteInputsRead(const TTransactionInfo& Info, uint16_t StartBit,
                                         uint16_t BitCount, const TBitValues& BitValues) {
    if (OnDiscreteInputsRead) OnDiscreteInputsRead(*this, Info, StartBit, BitCount, BitValues);
}
void TModbusClient::DoFileRecordRead(const TTransactionInfo& Info, TModbusFileRecordList& FileRecList) {
    if (OnFileRecordRead) OnFileRecordRead(*this, Info, FileRecList);
}
void TModbusClient::DoFileRecordWrite(const TTransactionInfo& Info, TModbusFileRecordList& FileRecList) {
    if (OnFileRecordWrite) OnFileRecordWrite(*this, Info, FileRecList);
}
void TModbusClient::DoHoldingRegistersRead(const TTransactionInfo& Info, uint16_t StartReg,
                                           uint16_t RegCount, const TRegValues& RegValues) {
    if (OnHoldingRegistersRead) OnHoldingRegistersRead(*this, Info, StartReg, RegCount, RegValues);
}
void TModbusClient::DoInputRegistersRead(const TTransactionInfo& Info, uint16_t StartReg,
                                         uint16_t RegCount, const TRegValues& RegValues) {
    if (OnInputRegistersRead) OnInputRegistersRead(*this, Info, StartReg, RegCount, RegValues);
}
void TModbusClient::DoMultipleCoilsWrite(const TTransactionInfo& Info, uint16_t StartBit,
                                         uint16_t BitCount, const TBitValues& BitValues) {
    if (OnMultipleCoilsWrite) OnMultipleCoilsWrite(*this, Info, StartBit, BitCount, BitValues);
}
void TModbusClient::DoMultipleRegistersWrite(const TTransactionInfo& Info, uint16_t StartReg,
                                             uint16_t RegCount, const TRegValues& RegValues) {
    if (OnMultipleRegistersWrite) OnMultipleRegistersWrite(*this, Info, StartReg, RegCount, RegValues);
}
void TModbusClient::DoSingleCoilWrite(const TTransactionInfo& Info, uint16_t BitAddr, bool BitValue) {
    if (OnSingleCoilWrite) OnSingleCoilWrite(*this, Info, BitAddr, BitValue);
}
void TModbusClient::DoSingleRegisterMaskWrite(const TTransactionInfo& Info, uint16_t RegAddr,
                                              uint16_t AndMask, uint16_t OrMask) {
    if (OnSingleRegisterMaskWrite) OnSingleRegisterMaskWrite(*this, Info, RegAddr, AndMask, OrMask);
}
void TModbusClient::DoSingleRegisterWrite(const TTransactionInfo& Info, uint16_t RegAddr, uint16_t RegValue) {
    if (OnSingleRegisterWrite) OnSingleRegisterWrite(*this, Info, RegAddr, RegValue);
}
void TModbusClient::DoTranslateExceptionCode(uint8_t ExceptionCode, std::string& Description) {
    // The handler may replace Description, which GetExceptionCodeText then returns.
    if (OnTranslateExceptionCode) OnTranslateExceptionCode(*this, ExceptionCode, Description);
}

}  // namespace quelvan
