/*
 * Routes every client outcome event to one shared handler. Each event's lambda holds its own copy
 * of the handler, builds a TClientOutcome from the command code, Info.Reply and the event's
 * arguments, and passes it on. Counted builds the six counted events, and the local files factory
 * builds the two file record events. A null handler clears the events instead of wiring them.
 */
#include "quelvan/client_event_wiring.h"

namespace quelvan {

namespace {
// Start and Count default to 0 for events that carry no address or count, while Reply always comes
// from Info.
TClientOutcome Outcome(uint8_t Command, const TTransactionInfo& Info, uint16_t Start = 0, uint16_t Count = 0) {
    TClientOutcome o;
    o.Command = Command;
    o.Reply = Info.Reply;
    o.Start = Start;
    o.Count = Count;
    return o;
}
// The handler of the counted commands' events, whose values go to Field.
template <typename TValues>
auto Counted(const TClientOutcomeHandler& Handler, uint8_t Command, TValues TClientOutcome::*Field) {
    // Handler and Field are captured by value, so each event keeps its own copy of the
    // std::function.
    return [Handler, Command, Field](TModbusClient& S, const TTransactionInfo& I, uint16_t Start, uint16_t Count,
                                     const TValues& V) {
        TClientOutcome o = Outcome(Command, I, Start, Count);
        // Field picks Bits or Regs through a member pointer, so one template serves both value
        // types; for example, &TClientOutcome::Regs for holding registers.
        o.*Field = V;
        Handler(S, I, o);
    };
}
}  // namespace

void SetClientOutcomeEvents(TModbusClient& C, const TClientOutcomeHandler& Handler) {
    // Calling an empty std::function throws std::bad_function_call, so a null handler clears every
    // event instead.
    if (!Handler) {
        C.OnCoilsRead = C.OnDiscreteInputsRead = C.OnMultipleCoilsWrite = nullptr;
        C.OnHoldingRegistersRead = C.OnInputRegistersRead = C.OnMultipleRegistersWrite = nullptr;
        C.OnFileRecordRead = C.OnFileRecordWrite = nullptr;
        C.OnDiagnostics = nullptr;
        C.OnSingleCoilWrite = nullptr;
        C.OnSingleRegisterWrite = nullptr;
        C.OnSingleRegisterMaskWrite = nullptr;
        return;
    }
    // Both file record events come from here and differ only in Command; the records' values are
    // copied out through RecordValues.
    auto files = [Handler](uint8_t Command) {
        return [Handler, Command](TModbusClient& S, const TTransactionInfo& I, TModbusFileRecordList& L) {
            TClientOutcome o = Outcome(Command, I);
            o.Records = RecordValues(L);
            Handler(S, I, o);
        };
    };
    C.OnCoilsRead = Counted(Handler, mcReadCoils, &TClientOutcome::Bits);
    C.OnDiscreteInputsRead = Counted(Handler, mcReadDiscreteInputs, &TClientOutcome::Bits);
    C.OnMultipleCoilsWrite = Counted(Handler, mcWriteMultipleCoils, &TClientOutcome::Bits);
    C.OnHoldingRegistersRead = Counted(Handler, mcReadHoldingRegisters, &TClientOutcome::Regs);
    C.OnInputRegistersRead = Counted(Handler, mcReadInputRegisters, &TClientOutcome::Regs);
    C.OnMultipleRegistersWrite = Counted(Handler, mcWriteMultipleRegisters, &TClientOutcome::Regs);
    C.OnFileRecordRead = files(mcReadFileRecord);
    C.OnFileRecordWrite = files(mcWriteFileRecord);
    C.OnDiagnostics = [Handler](TModbusClient& S, const TTransactionInfo& I, TDiagnosticAction A, uint16_t R) {
        TClientOutcome o = Outcome(mcDiagnostics, I);
        o.Action = A;
        o.Result = R;
        Handler(S, I, o);
    };
    // A single write's address goes to Start, and Count stays 0.
    C.OnSingleCoilWrite = [Handler](TModbusClient& S, const TTransactionInfo& I, uint16_t A, bool V) {
        TClientOutcome o = Outcome(mcWriteSingleCoil, I, A);
        o.BitValue = V;
        Handler(S, I, o);
    };
    C.OnSingleRegisterWrite = [Handler](TModbusClient& S, const TTransactionInfo& I, uint16_t A, uint16_t V) {
        TClientOutcome o = Outcome(mcWriteSingleRegister, I, A);
        o.RegValue = V;
        Handler(S, I, o);
    };
    C.OnSingleRegisterMaskWrite = [Handler](TModbusClient& S, const TTransactionInfo& I, uint16_t A, uint16_t AndMask,
                                            uint16_t OrMask) {
        TClientOutcome o = Outcome(mcMaskWriteRegister, I, A);
        o.AndMask = AndMask;
        o.OrMask = OrMask;
        Handler(S, I, o);
    };
}

}  // namespace quelvan
