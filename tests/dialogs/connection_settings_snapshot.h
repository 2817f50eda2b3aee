/*
 * Copies every setting a TModbusConnection publishes into a plain value, so a test can take one
 * before a dialog run and compare it afterwards with ==. PrintTo lets failed comparisons show both
 * sides field by field.
 */
#pragma once
// Every published setting of a connection at one moment, to show that a dialog run changed
// exactly what it should.

#include <ostream>
#include <string>

#include "quelvan/modbus_connection.h"

namespace quelvan::test {

// Enumerated settings are held as int, so they compare and print as numbers.
struct TConnectionSettings {
    bool Active;
    std::string Port;
    int BaudRate;
    uint32_t CustomBaudRate;
    bool Echo;
    int DataBits, Parity, StopBits, FlowControl;
    bool DTR, RTS;
    int TransmissionMode;
    uint32_t SilentInterval;
    int ConnectionMode, ThreadPriority;
    uint32_t RefetchDelay, SendTimeout, ReceiveTimeout, MaxRetries, TurnaroundDelay;

    // Defaulted, so it compares every member in declaration order. A new member takes part
    // automatically.
    bool operator==(const TConnectionSettings&) const = default;
};

// The initializers follow the member order one for one. A new setting needs a member, an entry
// here and an entry in PrintTo.
inline TConnectionSettings Snapshot(const TModbusConnection& C) {
    return {C.Active(), C.Port(), C.BaudRate(), C.CustomBaudRate(), C.EchoQueryBeforeReply(),
            C.DataBits(), C.Parity(), C.StopBits(), C.FlowControl(), C.DTREnabled(), C.RTSEnabled(),
            C.TransmissionMode(), C.SilentInterval(), C.ConnectionMode(), C.ThreadPriority(),
            C.RefetchDelay(), C.SendTimeout(), C.ReceiveTimeout(), C.MaxRetries(), C.TurnaroundDelay()};
}

// Google Test finds this by argument-dependent lookup in the struct's namespace and uses it when
// an expectation on two snapshots fails.
inline void PrintTo(const TConnectionSettings& S, std::ostream* Out) {
    *Out << "{Active " << S.Active << ", Port " << S.Port << ", BaudRate " << S.BaudRate << ", Custom "
         << S.CustomBaudRate << ", Echo " << S.Echo << ", DataBits " << S.DataBits << ", Parity " << S.Parity
         << ", StopBits " << S.StopBits << ", Flow " << S.FlowControl << ", DTR " << S.DTR << ", RTS " << S.RTS
         << ", Mode " << S.TransmissionMode << ", Silent " << S.SilentInterval << ", Role " << S.ConnectionMode
         << ", Priority " << S.ThreadPriority << ", Refetch " << S.RefetchDelay << ", Send " << S.SendTimeout
         << ", Receive " << S.ReceiveTimeout << ", Retries " << S.MaxRetries << ", Turnaround "
         << S.TurnaroundDelay << "}";
}

}  // namespace quelvan::test
