#pragma once
// One handler for all twelve outcome events of a client, for code that treats every outcome
// alike (recording, checking, printing): each event is turned back into the outcome record it
// reports. Main thread, like the events.

#include <functional>

#include "quelvan/client_outcome.h"
#include "quelvan/modbus_client.h"

namespace quelvan {

using TClientOutcomeHandler =
    std::function<void(TModbusClient& Sender, const TTransactionInfo& Info, const TClientOutcome& Outcome)>;

// Sets every event of Client except OnTranslateExceptionCode; Outcome.Reply is Info.Reply. A
// null Handler clears them all.
void SetClientOutcomeEvents(TModbusClient& Client, const TClientOutcomeHandler& Handler);

}  // namespace quelvan
