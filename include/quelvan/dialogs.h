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
// platform::Application().HandleException; the dialog stays open on its page, with the
// focus on the edit. Edits that do not apply (the custom rate unless "Custom" is selected,
// the client timing in server mode) are neither checked nor written.
//
// A setter that raises during the write-back raises out of this call, the settings before it
// written; an open connection the dialog closed is opened again first. A failure to reopen
// raises after every setting was written, the connection left closed.
bool EditModbusConnection(TModbusConnection& Connection, const std::string& Caption);

// The about box: logo, version, web and e-mail links. A link opens in the desktop's default
// program (xdg-open); one that cannot be opened raises EOSError naming the target, which the
// application's exception display shows while the box stays open. OK (also Return, as it
// has the focus) and the close box end it; Escape does not.
void ShowQuelvanAboutBox();

}  // namespace quelvan
