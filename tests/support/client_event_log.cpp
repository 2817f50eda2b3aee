/*
 * Gives tests a record of what a client reports. The constructor installs one outcome handler on
 * the client that appends each outcome, in the order fired, with its transaction info and a name
 * chosen from the outcome's command. Find looks records up by transaction ID.
 */
#include "support/client_event_log.h"

#include "quelvan/client_event_wiring.h"

namespace quelvan::test {

namespace {
// Any command not listed below gets the default name.
const char* EventName(uint8_t Command) {
    switch (Command) {
    case mcReadCoils: return "CoilsRead";
    case mcReadDiscreteInputs: return "DiscreteInputsRead";
    case mcReadHoldingRegisters: return "HoldingRegistersRead";
    case mcReadInputRegisters: return "InputRegistersRead";
    case mcWriteSingleCoil: return "SingleCoilWrite";
    case mcWriteSingleRegister: return "SingleRegisterWrite";
    case mcDiagnostics: return "Diagnostics";
    case mcWriteMultipleCoils: return "MultipleCoilsWrite";
    case mcWriteMultipleRegisters: return "MultipleRegistersWrite";
    case mcReadFileRecord: return "FileRecordRead";
    case mcWriteFileRecord: return "FileRecordWrite";
    default: return "SingleRegisterMaskWrite";
    }
}
}  // namespace

TClientEventLog::TClientEventLog(TModbusClient& Client) {
    // The handler captures this, so the log must outlive every event the client fires after this.
    SetClientOutcomeEvents(Client, [this](TModbusClient&, const TTransactionInfo& Info, const TClientOutcome& O) {
        events_.push_back(TClientEvent{O, EventName(O.Command), Info});
    });
}

// A linear scan that returns the first match. The pointer points into events_, so appending a
// later event may invalidate it.
const TClientEvent* TClientEventLog::Find(uint32_t ID) const {
    for (const TClientEvent& e : events_)
        if (e.Info.ID == ID) return &e;
    return nullptr;
}

}  // namespace quelvan::test
