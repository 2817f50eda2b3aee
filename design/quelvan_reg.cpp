// The design-time package: puts the three components on the palette page "Quelvan" with their
// component and property editors and, for the newer designer generation, sorts their
// properties and events into categories. Built once per generation (quelvan60d, quelvan40d)
// from this one unit; the designer calls Register once after loading the package.

#include <cstddef>
#include <cstring>

#include "design/design_intf.h"
#include "palette_bitmaps.h"
#include "quelvan/connection_types.h"
#include "quelvan/modbus_client.h"
#include "quelvan/modbus_connection.h"
#include "quelvan/modbus_server.h"
#include "quelvan/platform/properties.h"
#include "quelvan_editors.h"

#ifndef QUELVAN_PACKAGE_NAME
#error "QUELVAN_PACKAGE_NAME names the package module (quelvan60d or quelvan40d)"
#endif

namespace quelvan::designtime {
namespace {

using namespace design;

#if QUELVAN_DESIGN_GENERATION >= 60
// The category names, translatable through the package's string table.
const TResStringRec sSerialCommunication{QUELVAN_PACKAGE_NAME, 65520};
const TResStringRec sModbusTransactionManagement{QUELVAN_PACKAGE_NAME, 65521};
const TResStringRec sModbusDiscreteAccess{QUELVAN_PACKAGE_NAME, 65522};
const TResStringRec sModbusRegisterAccess{QUELVAN_PACKAGE_NAME, 65523};
const TResStringRec sModbusFileRecordAccess{QUELVAN_PACKAGE_NAME, 65524};
const TResStringRec sModbusDiagnostics{QUELVAN_PACKAGE_NAME, 65525};

// The string table is there as soon as the package is loaded, as a resource would be.
const bool stringTableRegistered = (RegisterStringTable(QUELVAN_PACKAGE_NAME,
                                                        {{65520, "Serial Communication"},
                                                         {65521, "Modbus Transaction Management"},
                                                         {65522, "Modbus Discrete Access"},
                                                         {65523, "Modbus Register Access"},
                                                         {65524, "Modbus File Record Access"},
                                                         {65525, "Modbus Diagnostics"}}),
                                    true);

// This runs from Register. By then static initialization has already registered the package's
// string table, so each LoadResString resolves its id (65520 to 65525) to the table's English
// text. A category name may be registered for several classes. An entry containing '*', such as
// "OnFrame*", stands for a group of members rather than one name.
void RegisterCategories(const platform::TClassInfo& Connection, const platform::TClassInfo& Client,
                        const platform::TClassInfo& Server) {
    RegisterPropertiesInCategory(LoadResString(sSerialCommunication), Connection,
                                 {"BaudRate", "CustomBaudRate", "DataBits", "DTREnabled", "FlowControl", "On*Close",
                                  "On*Open", "Parity", "Port", "RTSEnabled", "SilentInterval", "StopBits",
                                  "TransmissionMode"});
    // The transaction management category spans all three classes: the connection's timing and
    // retry settings here, the client's ServerAddress, and the server's Address and
    // OnAcceptCommand below.
    RegisterPropertiesInCategory(LoadResString(sModbusTransactionManagement), Connection,
                                 {"Active", "ConnectionMode", "MaxRetries", "OnFrame*", "ReceiveTimeout", "RefetchDelay",
                                  "SendTimeout", "ThreadPriority", "TurnaroundDelay"});
    RegisterPropertiesInCategory(LoadResString(sModbusTransactionManagement), Client, {"ServerAddress"});
    // sLocalizableCategoryName is not one of the six package ids. It comes from the design
    // interface, so this event joins the designer's own category rather than a Quelvan one.
    RegisterPropertiesInCategory(LoadResString(sLocalizableCategoryName), Client, {"OnTranslateExceptionCode"});
    RegisterPropertiesInCategory(LoadResString(sModbusDiscreteAccess), Client,
                                 {"OnCoilsRead", "OnDiscreteInputsRead", "OnMultipleCoilsWrite", "OnSingleCoilWrite"});
    RegisterPropertiesInCategory(LoadResString(sModbusRegisterAccess), Client,
                                 {"On*RegistersRead", "OnMultipleRegistersWrite", "OnSingleRegisterMaskWrite",
                                  "OnSingleRegisterWrite"});
    RegisterPropertiesInCategory(LoadResString(sModbusFileRecordAccess), Client, {"OnFileRecord*"});
    RegisterPropertiesInCategory(LoadResString(sModbusDiagnostics), Client, {"OnDiagnostics"});
    RegisterPropertiesInCategory(LoadResString(sModbusTransactionManagement), Server, {"Address", "OnAcceptCommand"});
    RegisterPropertiesInCategory(LoadResString(sModbusDiscreteAccess), Server,
                                 {"OnCanReadCoil", "OnCanReadDiscreteInput", "OnCanWriteCoil", "OnGetCoilValue",
                                  "OnGetDiscreteInputValue", "OnSetCoilValue"});
    RegisterPropertiesInCategory(LoadResString(sModbusRegisterAccess), Server,
                                 {"OnCanRead*Register", "OnCanWriteHoldingRegister", "OnGet*RegisterValue",
                                  "OnSetHoldingRegisterValue"});
}
#endif

// Binds each component class to its palette page, its component editor and its property editors.
// The static class infos fetched here are reused by every registration below.
void RegisterPackage() {
    const platform::TClassInfo& connection = TModbusConnection::StaticClassInfo();
    const platform::TClassInfo& client = TModbusClient::StaticClassInfo();
    const platform::TClassInfo& server = TModbusServer::StaticClassInfo();
    // All three components share the palette page "Quelvan". The bitmaps that
    // QuelvanPackageResource serves are named after these classes in capitals.
    RegisterComponents("Quelvan", {&connection, &client, &server});

    RegisterComponentEditor(connection, ComponentEditorClass<TModbusConnectionEditor>("TModbusConnectionEditor"));
    // The client and the server get the same about-box editor. Only the connection gets the editor
    // whose double click opens the settings dialog.
    RegisterComponentEditor(client, ComponentEditorClass<TQuelvanEditor>("TQuelvanEditor"));
    RegisterComponentEditor(server, ComponentEditorClass<TQuelvanEditor>("TQuelvanEditor"));

    // One editor class value serves seven enumerated properties of the connection and lists their
    // values in declaration order. So br110 comes before br300, whereas an alphabetical sort would
    // put br300 after br256000.
    const auto unsorted = PropertyEditorClass<TUnsortedEnumProperty>("TUnsortedEnumProperty");
    RegisterPropertyEditor(BaudRateTypeInfo(), &connection, "BaudRate", unsorted);
    RegisterPropertyEditor(ConnectionModeTypeInfo(), &connection, "ConnectionMode", unsorted);
    RegisterPropertyEditor(DataBitsTypeInfo(), &connection, "DataBits", unsorted);
    RegisterPropertyEditor(FlowControlTypeInfo(), &connection, "FlowControl", unsorted);
    RegisterPropertyEditor(ParitySchemeTypeInfo(), &connection, "Parity", unsorted);
    // Port is bound by its type info and name to the editor whose list offers the ports found on
    // the system while still accepting a typed name.
    RegisterPropertyEditor(SerialPortTypeInfo(), &connection, "Port",
                           PropertyEditorClass<TSerialPortProperty>("TSerialPortProperty"));
    RegisterPropertyEditor(StopBitsTypeInfo(), &connection, "StopBits", unsorted);
    RegisterPropertyEditor(platform::ThreadPriorityTypeInfo(), &connection, "ThreadPriority", unsorted);
    RegisterPropertyEditor(TransmissionModeTypeInfo(), &connection, "TransmissionMode", unsorted);

#if QUELVAN_DESIGN_GENERATION >= 60
    // Categories exist only for generation 60 and later. The older build compiles neither the
    // string table nor this call.
    RegisterCategories(connection, client, server);
#endif
}

}  // namespace
}  // namespace quelvan::designtime

// The package's entry points (see design/design_package.h).
extern "C" {

// The designer's entry point, called once after the package loads. It does all registration
// through RegisterPackage.
__attribute__((visibility("default"))) void Register() { quelvan::designtime::RegisterPackage(); }

__attribute__((visibility("default"))) const char* QuelvanPackageDescription() { return "Quelvan Designtime Package"; }

// Reports the generation the package was compiled for, which is the same value that decides
// whether categories are registered.
__attribute__((visibility("default"))) int QuelvanPackageGeneration() { return QUELVAN_DESIGN_GENERATION; }

// Finds a built-in palette bitmap by exact, case-sensitive name: "TMODBUSCLIENT" matches the
// client's bitmap, but "TModbusClient" does not. On a match, *Size gets the byte count and the
// bytes are returned.
__attribute__((visibility("default"))) const unsigned char* QuelvanPackageResource(const char* Name, size_t* Size) {
    // If either pointer is null, this returns null at once, so Size is never written through null.
    if (!Name || !Size) return nullptr;
    for (const quelvan::designtime::TPaletteBitmap& b : quelvan::designtime::PaletteBitmaps())
        if (std::strcmp(b.Name, Name) == 0) {
            *Size = b.Size;
            return b.Data;
        }
    // With no match, this returns null and leaves *Size as it was.
    return nullptr;
}
}
