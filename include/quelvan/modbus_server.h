#pragma once
// TModbusServer: the Modbus server (slave) side at one Address on a connection in server
// mode. It keeps no data: for every request it asks the application, through events,
// whether the command is accepted, whether each item may be read or written, and what the
// values are, and builds the normal or exception reply from the answers. A server without
// handlers refuses every command and every item.
//
// Main thread only: requests are processed while the transaction thread waits.

#include <cstdint>
#include <functional>

#include "quelvan/platform/component.h"
#include "quelvan/item_values.h"
#include "quelvan/modbus_buffer.h"
#include "quelvan/server_features.h"
#include "quelvan/transaction.h"

namespace quelvan {

class TModbusConnection;
class TModbusServer;

enum TItemWriteStatus : uint8_t { iwsIllegalAddress, iwsIllegalValue, iwsAllowWrite };

using TAcceptCommandEvent = std::function<void(TModbusServer& Sender, uint8_t Command, bool& Accept)>;
using TCanReadDiscreteBitEvent = std::function<void(TModbusServer& Sender, uint16_t BitAddr, bool& Allow)>;
using TCanReadRegisterEvent = std::function<void(TModbusServer& Sender, uint16_t RegAddr, bool& Allow)>;
using TCanWriteCoilEvent = std::function<void(TModbusServer& Sender, uint16_t BitAddr, bool BitValue,
                                              TItemWriteStatus& Status)>;
using TCanWriteRegisterEvent = std::function<void(TModbusServer& Sender, uint16_t RegAddr,
                                                  uint16_t RegValue, TItemWriteStatus& Status)>;
using TGetDiscreteBitValueEvent = std::function<void(TModbusServer& Sender, uint16_t BitAddr, bool& BitValue)>;
using TGetRegisterValueEvent = std::function<void(TModbusServer& Sender, uint16_t RegAddr, uint16_t& RegValue)>;
using TSetCoilValueEvent = std::function<void(TModbusServer& Sender, uint16_t BitAddr, bool BitValue)>;
using TSetRegisterValueEvent = std::function<void(TModbusServer& Sender, uint16_t RegAddr, uint16_t RegValue)>;
// File records (sfFileRecords). Values arrives sized to the registers asked for; leaving Allow
// false refuses the record.
using TReadFileRecordEvent = std::function<void(TModbusServer& Sender, uint16_t FileNumber, uint16_t RecordNumber,
                                                TRegValues& Values, bool& Allow)>;
using TCanWriteFileRecordEvent = std::function<void(TModbusServer& Sender, uint16_t FileNumber, uint16_t RecordNumber,
                                                    const TRegValues& Values, TItemWriteStatus& Status)>;
using TWriteFileRecordEvent = std::function<void(TModbusServer& Sender, uint16_t FileNumber, uint16_t RecordNumber,
                                                 const TRegValues& Values)>;

class TModbusServer : public platform::TComponent {
public:
    explicit TModbusServer(platform::TComponent* Owner = nullptr);
    ~TModbusServer() override;

    uint8_t Address() const { return address_; }
    void SetAddress(uint8_t Value);  // 1..247
    TModbusConnection* Connection() const { return connection_; }
    void SetConnection(TModbusConnection* Value);

    TAcceptCommandEvent OnAcceptCommand;
    TCanReadDiscreteBitEvent OnCanReadCoil;
    TCanReadDiscreteBitEvent OnCanReadDiscreteInput;
    TCanReadRegisterEvent OnCanReadHoldingRegister;
    TCanReadRegisterEvent OnCanReadInputRegister;
    TCanWriteCoilEvent OnCanWriteCoil;
    TCanWriteRegisterEvent OnCanWriteHoldingRegister;
    TGetDiscreteBitValueEvent OnGetCoilValue;
    TGetDiscreteBitValueEvent OnGetDiscreteInputValue;
    TGetRegisterValueEvent OnGetHoldingRegisterValue;
    TGetRegisterValueEvent OnGetInputRegisterValue;
    TSetCoilValueEvent OnSetCoilValue;
    TSetRegisterValueEvent OnSetHoldingRegisterValue;

    // Optional features (server_features.h), none by default; not published. 0x16 and 0x17
    // go through the holding-register events (can read, can write, get, set) as one
    // all-or-nothing step; 0x14/0x15 through the file-record events.
    TServerFeatures Features() const { return state_.Features; }
    void SetFeatures(TServerFeatures Value);
    TReadFileRecordEvent OnReadFileRecord;
    TCanWriteFileRecordEvent OnCanWriteFileRecord;
    TWriteFileRecordEvent OnWriteFileRecord;
    // The objects 0x2B / 0x0E reports.
    const TDeviceIdentification& DeviceIdentification() const { return state_.Identification; }
    void SetDeviceIdentification(const TDeviceIdentification& Value) { state_.Identification = Value; }
    // The diagnostics counters (sfDiagnostics), as a client reads them with 0x08.
    TServerDiagnosticCounters DiagnosticCounters() const;
    void ClearDiagnosticCounters();
    uint16_t DiagnosticRegister() const { return state_.DiagnosticRegister; }
    void SetDiagnosticRegister(uint16_t Value) { state_.DiagnosticRegister = Value; }
    // Set by 0x08/0x04, cleared by 0x08/0x01: the server hears requests and answers none.
    bool ListenOnly() const { return state_.ListenOnly; }
    void SetListenOnly(bool Value) { state_.ListenOnly = Value; }

    // Called by the connection for a request to this server's address or a broadcast; leaves
    // the reply frame (or nothing) in the transaction's ReplyBuffer.
    void ProcessRequest(TModbusTransaction& Transaction);
    // Replaces the buffer's content with an exception reply from this server.
    void BuildExceptionReply(TModbusBuffer& Reply, uint8_t Command, uint8_t ExceptionCode);

    const platform::TClassInfo& ClassInfo() const override;
    static const platform::TClassInfo& StaticClassInfo();

protected:
    void Notification(platform::TComponent* AComponent, platform::TOperation Operation) override;

    virtual bool DoAcceptCommand(uint8_t Command);
    virtual bool DoCanReadCoil(uint16_t BitAddr);
    virtual bool DoCanReadDiscreteInput(uint16_t BitAddr);
    virtual bool DoCanReadHoldingRegister(uint16_t RegAddr);
    virtual bool DoCanReadInputRegister(uint16_t RegAddr);
    virtual TItemWriteStatus DoCanWriteCoil(uint16_t BitAddr, bool BitValue);
    virtual TItemWriteStatus DoCanWriteHoldingRegister(uint16_t RegAddr, uint16_t RegValue);
    virtual bool DoGetCoilValue(uint16_t BitAddr);
    virtual bool DoGetDiscreteInputValue(uint16_t BitAddr);
    virtual uint16_t DoGetHoldingRegisterValue(uint16_t RegAddr);
    virtual uint16_t DoGetInputRegisterValue(uint16_t RegAddr);
    virtual void DoSetCoilValue(uint16_t BitAddr, bool BitValue);
    virtual void DoSetHoldingRegisterValue(uint16_t RegAddr, uint16_t RegValue);

private:
    class TEventAnswers;
    TServerDiagnosticCounters BusCountersSinceClear() const;
    void ClearBusCounters();

    uint8_t address_ = 1;
    TModbusConnection* connection_ = nullptr;
    TServerState state_;
    // The connection's counts when the counters were last cleared.
    struct TServerBusCounts {
        uint32_t Messages = 0, CommunicationErrors = 0, Overruns = 0;
    };
    // What the connection heard since it opened.
    static TServerBusCounts LineCounts(const TModbusConnection* Connection);
    TServerBusCounts busBase_;
};

}  // namespace quelvan
