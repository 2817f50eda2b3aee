/*
 * Declares the client (master) role: a component bound to one TModbusConnection and one server
 * address that turns each initiating call into a queued request and later turns the finished
 * transaction back into one typed event. Requests go from the public calls through QueueCounted,
 * QueueTwoWords or Queue to the connection's queue. Replies come back when the connection calls
 * ProcessReply, which hands a decoded outcome to FireEvent and on to the matching protected Do
 * method. SetConnection must come before any queueing call, and the connection must be open, since
 * QueueTransaction raises otherwise.
 */
#pragma once
// TModbusClient: the Modbus client (master) side, bound to a connection and talking to the
// server at ServerAddress.
//
// Every call validates its arguments, queues a request and returns its transaction ID at
// once. The outcome arrives later, on the main thread, as exactly one event per transaction
// whatever happened (Info.Reply tells: no reply, unmatched reply, exception reply, normal
// reply). Main thread only.

#include <cstdint>
#include <functional>
#include <string>

#include "quelvan/platform/component.h"
#include "quelvan/file_record.h"
#include "quelvan/function_catalogue.h"
#include "quelvan/item_values.h"
#include "quelvan/transaction.h"

namespace quelvan {

class TModbusConnection;
class TModbusClient;
// The decoded result that FireEvent dispatches on; only a reference is needed here.
struct TClientOutcome;

using TMultipleBitsAccessEvent = std::function<void(TModbusClient& Sender, const TTransactionInfo& Info,
                                                    uint16_t StartBit, uint16_t BitCount,
                                                    const TBitValues& BitValues)>;
using TMultipleRegistersAccessEvent =
    std::function<void(TModbusClient& Sender, const TTransactionInfo& Info, uint16_t StartReg,
                       uint16_t RegCount, const TRegValues& RegValues)>;
using TDiagnosticsEvent = std::function<void(TModbusClient& Sender, const TTransactionInfo& Info,
                                             TDiagnosticAction Action, uint16_t Result)>;
using TFileRecordAccessEvent = std::function<void(TModbusClient& Sender, const TTransactionInfo& Info,
                                                  TModbusFileRecordList& FileRecList)>;
using TSingleCoilWriteEvent = std::function<void(TModbusClient& Sender, const TTransactionInfo& Info,
                                                 uint16_t BitAddr, bool BitValue)>;
using TSingleRegisterWriteEvent = std::function<void(TModbusClient& Sender, const TTransactionInfo& Info,
                                                     uint16_t RegAddr, uint16_t RegValue)>;
using TSingleRegisterMaskWriteEvent =
    std::function<void(TModbusClient& Sender, const TTransactionInfo& Info, uint16_t RegAddr,
                       uint16_t AndMask, uint16_t OrMask)>;
using TTranslateExceptionCodeEvent =
    std::function<void(TModbusClient& Sender, uint8_t ExceptionCode, std::string& Description)>;

// Derives from platform::TComponent so that ownership and Notification tie its life to its
// connection, which drops a departing client from its list.
class TModbusClient : public platform::TComponent {
public:
    // With a null Owner the caller is responsible for destroying the client.
    explicit TModbusClient(platform::TComponent* Owner = nullptr);
    ~TModbusClient() override;

    // Null until SetConnection; CheckConnection stands between this and every queueing call.
    TModbusConnection* Connection() const { return connection_; }
    // Binding puts the client in the connection's list, so that transactions for ServerAddress are
    // routed back to ProcessReply.
    void SetConnection(TModbusConnection* Value);
    uint8_t ServerAddress() const { return serverAddress_; }
    // Address 0, broadcast, is outside the range; broadcasts go through the connection's Broadcast
    // calls, which get no reply and so raise no event here.
    void SetServerAddress(uint8_t Value);  // 1..247

    TMultipleBitsAccessEvent OnCoilsRead;
    TDiagnosticsEvent OnDiagnostics;
    TMultipleBitsAccessEvent OnDiscreteInputsRead;
    TFileRecordAccessEvent OnFileRecordRead;
    TFileRecordAccessEvent OnFileRecordWrite;
    TMultipleRegistersAccessEvent OnHoldingRegistersRead;
    TMultipleRegistersAccessEvent OnInputRegistersRead;
    TMultipleBitsAccessEvent OnMultipleCoilsWrite;
    TMultipleRegistersAccessEvent OnMultipleRegistersWrite;
    TSingleCoilWriteEvent OnSingleCoilWrite;
    TSingleRegisterMaskWriteEvent OnSingleRegisterMaskWrite;
    TSingleRegisterWriteEvent OnSingleRegisterWrite;
    // Description arrives holding the table's text and may be replaced in place.
    TTranslateExceptionCodeEvent OnTranslateExceptionCode;

    // Initiating calls: each returns the ID that reappears as Info.ID in the event.
    uint32_t ReadCoils(uint16_t StartBit, uint16_t BitCount, void* UserData = nullptr);
    // Counted like ReadCoils: the command's TCountLimit is checked, then QueueCounted writes
    // command, start and count.
    uint32_t ReadDiscreteInputs(uint16_t StartBit, uint16_t BitCount, void* UserData = nullptr);
    uint32_t ReadHoldingRegisters(uint16_t StartReg, uint16_t RegCount, void* UserData = nullptr);
    uint32_t ReadInputRegisters(uint16_t StartReg, uint16_t RegCount, void* UserData = nullptr);
    // The Boolean goes on the line as CoilOn (0xFF00) or CoilOff (0x0000).
    uint32_t WriteSingleCoil(uint16_t BitAddr, bool BitValue, void* UserData = nullptr);
    uint32_t WriteSingleRegister(uint16_t RegAddr, uint16_t RegValue, void* UserData = nullptr);
    // The data word sent comes from DiagnosticRequestData; for daReturnQueryData 0xA537 goes out
    // and the reply must echo it.
    uint32_t Diagnostics(TDiagnosticAction Action, void* UserData = nullptr);
    // The count is the size of BitValues and passes the range check first: StartBit 65530 with 10
    // values fails, since 65530 + 10 - 1 = 65539 > 65535.
    uint32_t WriteMultipleCoils(uint16_t StartBit, const TBitValues& BitValues, void* UserData = nullptr);
    uint32_t WriteMultipleRegisters(uint16_t StartReg, const TRegValues& RegValues,
                                    void* UserData = nullptr);
    // Raise, before anything is queued, for an empty list or one whose request or reply would
    // not fit a frame.
    uint32_t ReadFileRecord(const TModbusFileRecordList& FileRecList, void* UserData = nullptr);
    uint32_t WriteFileRecord(const TModbusFileRecordList& FileRecList, void* UserData = nullptr);
    // Per the Modbus standard the server stores (current AND AndMask) OR (OrMask AND NOT AndMask).
    uint32_t MaskWriteSingleRegister(uint16_t RegAddr, uint16_t AndMask, uint16_t OrMask,
                                     void* UserData = nullptr);

    // The text of an exception code (codes above 8: "Unknown exception code"), as
    // OnTranslateExceptionCode may replace it.
    std::string GetExceptionCodeText(uint8_t ExceptionCode);

    // Called by the connection for each finished transaction sent to this client's address.
    void ProcessReply(TModbusTransaction& Transaction);

    const platform::TClassInfo& ClassInfo() const override;
    static const platform::TClassInfo& StaticClassInfo();

protected:
    // Reacts to the component framework's notice that a component is inserted or removed.
    void Notification(platform::TComponent* AComponent, platform::TOperation Operation) override;

    // One virtual per event, so that a subclass can handle an outcome by overriding instead of
    // assigning the On member.
    virtual void DoCoilsRead(const TTransactionInfo& Info, uint16_t StartBit, uint16_t BitCount,
                             const TBitValues& BitValues);
    virtual void DoDiagnostics(const TTransactionInfo& Info, TDiagnosticAction Action, uint16_t Result);
    virtual void DoDiscreteInputsRead(const TTransactionInfo& Info, uint16_t StartBit,
                                      uint16_t BitCount, const TBitValues& BitValues);
    virtual void DoFileRecordRead(const TTransactionInfo& Info, TModbusFileRecordList& FileRecList);
    virtual void DoFileRecordWrite(const TTransactionInfo& Info, TModbusFileRecordList& FileRecList);
    virtual void DoHoldingRegistersRead(const TTransactionInfo& Info, uint16_t StartReg,
                                        uint16_t RegCount, const TRegValues& RegValues);
    virtual void DoInputRegistersRead(const TTransactionInfo& Info, uint16_t StartReg,
                                      uint16_t RegCount, const TRegValues& RegValues);
    virtual void DoMultipleCoilsWrite(const TTransactionInfo& Info, uint16_t StartBit,
                                      uint16_t BitCount, const TBitValues& BitValues);
    virtual void DoMultipleRegistersWrite(const TTransactionInfo& Info, uint16_t StartReg,
                                          uint16_t RegCount, const TRegValues& RegValues);
    virtual void DoSingleCoilWrite(const TTransactionInfo& Info, uint16_t BitAddr, bool BitValue);
    virtual void DoSingleRegisterMaskWrite(const TTransactionInfo& Info, uint16_t RegAddr,
                                           uint16_t AndMask, uint16_t OrMask);
    virtual void DoSingleRegisterWrite(const TTransactionInfo& Info, uint16_t RegAddr, uint16_t RegValue);
    virtual void DoTranslateExceptionCode(uint8_t ExceptionCode, std::string& Description);

private:
    // Returns the bound connection by reference, so callers do not test connection_ for null
    // themselves.
    TModbusConnection& CheckConnection() const;
    // Each initiating call ends here: WritePDU fills in the PDU, and the transaction ID that is
    // returned is the one that reappears in the event.
    uint32_t Queue(const std::function<void(TModbusBuffer&)>& WritePDU, void* UserData);
    // For the requests that are exactly two words after the command, such as address and value, or
    // sub-function and data.
    uint32_t QueueTwoWords(uint8_t Command, uint16_t First, uint16_t Second, void* UserData);
    // For the four reads, whose requests carry only the start and the count.
    uint32_t QueueCounted(uint8_t Command, uint16_t Start, uint16_t Count, void* UserData);

    // Every outcome, whether no reply, an exception or a normal reply, reaches the same event, so
    // handlers must check Info.Reply before trusting the values.
    void FireEvent(const TTransactionInfo& Info, const TClientOutcome& Outcome);

    TModbusConnection* connection_ = nullptr;
    // Starts at 1, the lowest unicast address.
    uint8_t serverAddress_ = 1;
};

}  // namespace quelvan
