/*
 * Implements the design-time editors. A component editor's only verb, index 0, shows the about
 * box. The connection editor adds verb 1, which opens the settings dialog, and sends a double
 * click there. Each verb method handles its own index and passes any other index to the base
 * class. The two property editors only adjust the base attributes: one stops enum lists being
 * sorted, and the other lists the serial ports found on the system.
 */
#include "quelvan_editors.h"

#include <vector>

#include "quelvan/dialogs.h"
#include "quelvan/enum_serial_ports.h"
#include "quelvan/modbus_connection.h"
#include "quelvan/platform/format.h"

namespace quelvan::designtime {

using design::TPropertyAttributes;

void TQuelvanEditor::ExecuteVerb(int Index) {
    if (Index == 0) ShowQuelvanAboutBox();
}

std::string TQuelvanEditor::GetVerb(int Index) { return Index == 0 ? "&About Quelvan..." : ""; }

int TQuelvanEditor::GetVerbCount() { return 1; }

void TModbusConnectionEditor::Edit() {
    // GetVerbCount is virtual, so this asks for the most derived count. With two verbs, a double
    // click runs verb 1, the dialog.
    if (GetVerbCount() > 1) ExecuteVerb(1);
}

void TModbusConnectionEditor::ExecuteVerb(int Index) {
    if (Index != 1) {
        TQuelvanEditor::ExecuteVerb(Index);
        return;
    }
    // Component() is taken by address, so a failed cast gives null instead of throwing
    // std::bad_cast. The null case raises an error naming the component's actual class.
    auto* connection = dynamic_cast<TModbusConnection*>(&Component());
    if (!connection)
        throw platform::EAssertionFailed(platform::Format("Invalid class typecast: %s is no TModbusConnection",
                                                          {Component().ClassInfo().Name()}));
    // A designed connection only keeps its Active flag, so the dialog never reopens a port.
    if (EditModbusConnection(*connection, platform::Format("Modbus Connection Editor (%s)", {connection->Name()})) &&
        Designer())
        Designer()->Modified();
}

std::string TModbusConnectionEditor::GetVerb(int Index) {
    return Index == 1 ? "&Connection Editor..." : TQuelvanEditor::GetVerb(Index);
}

int TModbusConnectionEditor::GetVerbCount() { return TQuelvanEditor::GetVerbCount() + 1; }

TPropertyAttributes TUnsortedEnumProperty::GetAttributes() {
    return TEnumProperty::GetAttributes().Exclude(design::paSortList);
}

TPropertyAttributes TSerialPortProperty::GetAttributes() {
    // No read-only attribute: a port the list does not hold can still be typed.
    return TStringProperty::GetAttributes().Include(design::paValueList).Include(design::paSortList);
}

void TSerialPortProperty::GetValues(const std::function<void(const std::string&)>& Proc) {
    std::vector<std::string> ports;  // freed on every path
    EnumSerialPorts(ports);
    for (const std::string& port : ports) Proc(port);
}

}  // namespace quelvan::designtime
