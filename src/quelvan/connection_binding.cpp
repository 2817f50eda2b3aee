/*
 * Checks that a client's or server's connection can be used now, and either raises or returns it.
 */
#include "quelvan/connection_binding.h"

#include "quelvan/errors.h"

namespace quelvan {

TModbusConnection& CheckUsableConnection(TModbusConnection* Connection) {
    if (!Connection || !Connection->Active() || Connection->IsLoading() || Connection->IsDesigning())
        RaiseError(msgNoActiveConnection);
    return *Connection;
}

}  // namespace quelvan
