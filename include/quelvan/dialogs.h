#pragma once
// The library's dialogs (Qt Widgets; in the Quelvan::qt library). Main thread only, with a
// QApplication running. Each dialog is created for one call, runs modally and is destroyed
// before the call returns, also when an exception leaves it.

#include <string>

#include "quelvan/modbus_connection.h"

namespace quelvan {

// Shows every published setting of Connection in the connection settings dialog titled
// Caption. True when the user confirmed with OK: the settings have then been written back
// (closing and reopening an open connection when a setting it refuses while open changed).
// False when cancelled: nothing was written.
bool EditModbusConnection(TModbusConnection& Connection, const std::string& Caption);

// The about box: logo, version, web and e-mail links. A link opens in the desktop's default
// program (xdg-open); one that cannot be opened raises EOSError naming the target, which the
// application's exception display shows while the box stays open. OK (also Return, as it
// has the focus) and the close box end it; Escape does not.
void ShowQuelvanAboutBox();

}  // namespace quelvan
