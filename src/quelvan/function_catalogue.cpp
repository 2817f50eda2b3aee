/*
 * Gathers facts about function codes: which codes a server handles, which codes a client may send,
 * and which are writes. It also holds the count limits that ValidateRange applies before a request
 * is queued. The diagnostic table maps each TDiagnosticAction index to its sub-function and
 * records whether the reply echoes the request. DiagnosticActionFromRequest performs the reverse
 * lookup.
 */
#include "quelvan/function_catalogue.h"

#include "quelvan/errors.h"

namespace quelvan {

namespace {
// 2008 and 1976 rather than the 2000 and 1968 of the protocol documents: the most bits whose
// byte count (251, 247) still fits the frame buffer.
constexpr TCountLimit CountLimits[] = {
    {mcReadCoils, 2008, msgDiscreteCount, msgStartDiscreteIndex},
    {mcReadDiscreteInputs, 2008, msgDiscreteCount, msgStartDiscreteIndex},
    {mcReadHoldingRegisters, 125, msgRegisterCount, msgStartRegisterIndex},
    {mcReadInputRegisters, 125, msgRegisterCount, msgStartRegisterIndex},
    {mcWriteMultipleCoils, 1976, msgDiscreteCount, msgStartDiscreteIndex},
    {mcWriteMultipleRegisters, 123, msgRegisterCount, msgStartRegisterIndex},
};

struct TDiagnosticEntry {
    uint16_t SubFunction;
    bool ReplyEchoes;
};
// Indexed by TDiagnosticAction. Sub-function 0x0001 appears twice, so its two actions are told
// apart only by the data word.
constexpr TDiagnosticEntry DiagnosticTable[DiagnosticActionCount] = {
    {0x0000, true},  {0x0001, true},  {0x0001, true},  {0x0002, false}, {0x0004, false},
    {0x000A, true},  {0x000B, false}, {0x000C, false}, {0x000D, false}, {0x000E, false},
    {0x000F, false}, {0x0010, false}, {0x0011, false}, {0x0012, false}, {0x0014, true},
};
}  // namespace

bool IsServedCommand(uint8_t Command) {
    // Served codes are the contiguous range mcReadCoils to mcWriteSingleRegister, plus the two
    // multiple-write codes.
    return (Command >= mcReadCoils && Command <= mcWriteSingleRegister) || Command == mcWriteMultipleCoils ||
           Command == mcWriteMultipleRegisters;
}

bool IsWriteCommand(uint8_t Command) {
    // Writes are the served codes at or above mcWriteSingleCoil, which takes in the two
    // multiple-write codes.
    return IsServedCommand(Command) && Command >= mcWriteSingleCoil;
}

bool IsClientCommand(uint8_t Command) {
    return IsServedCommand(Command) || Command == mcDiagnostics || Command == mcReadFileRecord ||
           Command == mcWriteFileRecord || Command == mcMaskWriteRegister;
}

const TCountLimit* FindCountLimit(uint8_t Command) {
    for (const TCountLimit& l : CountLimits)
        if (l.Command == Command) return &l;
    return nullptr;
}

TRangeCheck CheckRange(const TCountLimit& Limit, uint32_t Start, uint32_t Count) {
    // A count of 0 is rejected as well as one above the limit.
    if (Count < 1 || Count > Limit.MaxCount) return TRangeCheck::BadCount;
    // Unsigned 32-bit arithmetic cannot wrap here: Start 65535 with Count 2 gives 65536, which is
    // BadAddress.
    if (Start + Count - 1 > 0xFFFF) return TRangeCheck::BadAddress;
    return TRangeCheck::Ok;
}

void ValidateRange(uint8_t Command, uint32_t Start, uint32_t Count) {
    const TCountLimit* limit = FindCountLimit(Command);
    // Commands without a limit entry are not checked at all.
    if (!limit) return;
    switch (CheckRange(*limit, Start, Count)) {
    case TRangeCheck::BadCount: RaiseErrorFmt(limit->CountMessage, {limit->MaxCount});
    case TRangeCheck::BadAddress: RaiseErrorFmt(limit->AddressMessage, {Start});
    case TRangeCheck::Ok: break;
    }
}

uint16_t DiagnosticSubFunction(TDiagnosticAction Action) {
    // Action indexes the table directly, so it must be below DiagnosticActionCount, as
    // TModbusClient::Diagnostics checks.
    return DiagnosticTable[Action].SubFunction;
}

uint16_t DiagnosticRequestData(TDiagnosticAction Action) {
    switch (Action) {
    case daReturnQueryData: return 0xA537;
    case daRestartCommsOptionAndClearEventLog: return 0xFF00;
    default: return 0x0000;
    }
}

bool DiagnosticReplyEchoes(TDiagnosticAction Action) { return DiagnosticTable[Action].ReplyEchoes; }

TDiagnosticAction DiagnosticActionFromRequest(uint16_t SubFunction, uint16_t Data) {
    // The first match wins, which for 0x0001 is the earlier of its two entries.
    for (int i = 0; i < DiagnosticActionCount; ++i) {
        if (DiagnosticTable[i].SubFunction != SubFunction) continue;
        auto action = static_cast<TDiagnosticAction>(i);
        // Data 0xFF00 selects the clear-event-log variant, mirroring the data that
        // DiagnosticRequestData sends for it.
        if (action == daRestartCommsOption && Data == 0xFF00) return daRestartCommsOptionAndClearEventLog;
        return action;
    }
    RaiseError(msgDiagnosticAction);
}

}  // namespace quelvan
