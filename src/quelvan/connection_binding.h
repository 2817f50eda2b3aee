#pragma once
// How a client or a server holds its connection: binding and unbinding, the removal
// notification, and the check that the connection can be used. Main thread only.

#include "quelvan/platform/component.h"
#include "quelvan/modbus_connection.h"

namespace quelvan {

// Moves Self from the connection in Bound to Value: the old one is told Remove and forgets
// Self's free notification, the new one is told Add and notifies Self when it goes. Setting
// the same connection does nothing.
template <typename TRole>
void BindConnection(TRole& Self, TModbusConnection*& Bound, TModbusConnection* Value,
                    void (TModbusConnection::*Remove)(TRole*), void (TModbusConnection::*Add)(TRole*)) {
    if (Value == Bound) return;
    if (Bound) {
        (Bound->*Remove)(&Self);
        Self.RemoveFreeNotification(Bound);
    }
    Bound = Value;
    if (Bound) {
        (Bound->*Add)(&Self);
        Self.FreeNotification(Bound);
    }
}

// A connection being destroyed is forgotten without telling it anything: its lists go with it.
inline void ForgetRemovedConnection(TModbusConnection*& Bound, const platform::TComponent* AComponent,
                                    platform::TOperation Operation) {
    if (Operation == platform::opRemove && AComponent == Bound) Bound = nullptr;
}

// Raises "There is no active connection" unless Connection is set, active, and neither being
// loaded nor in the designer.
TModbusConnection& CheckUsableConnection(TModbusConnection* Connection);

}  // namespace quelvan
