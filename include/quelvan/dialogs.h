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
//
// The numeric edits take a decimal integer: optional spaces or tabs around an optional sign
// ('+' or '-') and at least one digit, e.g. "12", " 12 ", "+12", "-1". Anything else (empty,
// blanks only, hexadecimal such as "0x10", a decimal point, digit grouping, letters, a value
// beyond the 64-bit signed range) is not an integer: "'<text>' is not a valid integer value".
// An integer outside the setting's range (0..4294967295, maximum retries 1..4294967295)
// gets "Value must be between <min> and <max>". Either message is shown through
// platform::Application().HandleException, the edit is focused and nothing is written.
//
// A setter that raises during the write-back, or an open that fails afterwards, raises out
// of this call; the connection is opened again in the first case if the dialog closed it.
bool EditModbusConnection(TModbusConnection& Connection, const std::string& Caption);

// The about box: logo, version, web and e-mail links.
void ShowQuelvanAboutBox();

}  // namespace quelvan
