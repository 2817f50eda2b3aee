#pragma once
// Records every event a client fires, in order, with everything it carried.

#include <cstdint>
#include <string>
#include <vector>

#include "quelvan/client_outcome.h"
#include "quelvan/modbus_client.h"

namespace quelvan::test {

struct TClientEvent : TClientOutcome {
    std::string Kind;  // the event's name without "On", e.g. "HoldingRegistersRead"
    TTransactionInfo Info{};
};

class TClientEventLog {
public:
    // Sets every event handler of Client (except OnTranslateExceptionCode).
    explicit TClientEventLog(TModbusClient& Client);
    const std::vector<TClientEvent>& Events() const { return events_; }
    size_t Count() const { return events_.size(); }
    const TClientEvent& Last() const { return events_.back(); }
    // The event of transaction ID, or null.
    const TClientEvent* Find(uint32_t ID) const;

private:
    std::vector<TClientEvent> events_;
};

}  // namespace quelvan::test
