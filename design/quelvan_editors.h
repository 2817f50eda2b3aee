#pragma once
// The component and property editors of the design-time package: the context-menu verbs and
// double click of the three components, and the drop-down lists of the connection's
// enumerated properties and of its port name.

#include <functional>
#include <string>

#include "design/design_intf.h"

namespace quelvan::designtime {

// Clients and servers: one verb, the about box. The double click is the base behaviour.
class TQuelvanEditor : public design::TComponentEditor {
public:
    using TComponentEditor::TComponentEditor;
    void ExecuteVerb(int Index) override;   // 0: about box; others: nothing
    std::string GetVerb(int Index) override;  // 0: "&About Quelvan..."; others: ""
    int GetVerbCount() override;            // 1
};

// Connections: the about verb and the connection dialog, which a double click opens.
class TModbusConnectionEditor : public TQuelvanEditor {
public:
    using TQuelvanEditor::TQuelvanEditor;
    void Edit() override;
    // 1: the settings dialog titled "Modbus Connection Editor (<Name>)"; on OK the designer
    // hears that the form changed (also when no value did). Raises for a component that is
    // no connection, and with the dialog's own errors (then nothing is notified).
    void ExecuteVerb(int Index) override;
    std::string GetVerb(int Index) override;  // 1: "&Connection Editor..."
    int GetVerbCount() override;              // 2
};

// Enumerations listed in declaration order (br110 ... brCustom), not sorted.
class TUnsortedEnumProperty : public design::TEnumProperty {
public:
    using TEnumProperty::TEnumProperty;
    design::TPropertyAttributes GetAttributes() override;
};

// The port: the ports present, sorted, in a list that still takes a typed name.
class TSerialPortProperty : public design::TStringProperty {
public:
    using TStringProperty::TStringProperty;
    design::TPropertyAttributes GetAttributes() override;
    void GetValues(const std::function<void(const std::string&)>& Proc) override;
};

}  // namespace quelvan::designtime
