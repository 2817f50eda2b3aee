#pragma once
// What one client event reports about a finished transaction, as one record: the decoder
// produces it from the frames, the client fires the event from it, and the shared event
// wiring turns any of the twelve events back into it.

#include <cstdint>

#include "quelvan/file_record_pdu.h"
#include "quelvan/function_catalogue.h"
#include "quelvan/item_values.h"
#include "quelvan/transaction.h"

namespace quelvan {

struct TClientOutcome {
    uint8_t Command = 0;           // the request's command: which event reports it
    TReplyKind Reply = rkNoReply;  // the verdict after the reply's content checks
    uint16_t Start = 0;            // StartBit/StartReg; the address of 0x05, 0x06 and 0x16
    uint16_t Count = 0;            // BitCount/RegCount of the counted commands
    TBitValues Bits{};             // 0x01, 0x02: read (all False unless normal); 0x0F: sent
    TRegValues Regs{};             // 0x03, 0x04: read (all 0 unless normal); 0x10: sent
    bool BitValue = false;         // 0x05
    uint16_t RegValue = 0;         // 0x06
    uint16_t AndMask = 0, OrMask = 0;              // 0x16
    TDiagnosticAction Action = daReturnQueryData;  // 0x08
    uint16_t Result = 0;                           // 0x08: the reply's result, or 0
    TFileRecordValuesList Records{};  // 0x14: values as far as the reply was read; 0x15: sent

    bool operator==(const TClientOutcome&) const = default;
};

}  // namespace quelvan
