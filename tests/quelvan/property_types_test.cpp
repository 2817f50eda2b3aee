// The published properties of the three components carry their types' identities, which
// design-time tools bind property editors to.

#include <gtest/gtest.h>

#include "quelvan/modbus_client.h"
#include "quelvan/modbus_connection.h"
#include "quelvan/modbus_server.h"
#include "quelvan/platform/properties.h"

namespace quelvan {
namespace {

using platform::TClassInfo;
using platform::TTypeInfo;

// Looks up a published property by name. A missing name records a non-fatal failure that carries
// the property name, and the lookup then yields null instead of stopping the test.
const TTypeInfo* TypeOf(const TClassInfo& Class, const std::string& Property) {
    const platform::TPropInfo* p = Class.FindProperty(Property);
    EXPECT_NE(p, nullptr) << Property;
    return p ? p->Type : nullptr;
}

// Walks every published property of the connection, client and server class infos. The type each
// property points at must repeat the property's own kind and enumeration names, so a tool reading
// either copy sees the same thing.
TEST(PropertyTypes, EveryPublishedPropertyHasAType) {
    for (const TClassInfo* c : {&TModbusConnection::StaticClassInfo(), &TModbusClient::StaticClassInfo(),
                                &TModbusServer::StaticClassInfo()})
        for (const platform::TPropInfo* p : c->AllProperties()) {
            // This is fatal rather than an expectation because the next two checks read through
            // the type pointer.
            ASSERT_NE(p->Type, nullptr) << c->Name() << "." << p->Name;
            EXPECT_EQ(p->Type->Kind, p->Kind) << c->Name() << "." << p->Name;
            EXPECT_EQ(p->Type->EnumNames, p->EnumNames) << c->Name() << "." << p->Name;
        }
}

// Each property's type is checked as the one shared type-info object its accessor returns,
// compared by address. A type is therefore told apart by which object it is, not by the C++ type
// that stores the value.
TEST(PropertyTypes, TypesAreKnownByIdentityNotByTheirCppType) {
    const TClassInfo& c = TModbusConnection::StaticClassInfo();
    struct Case {
        const char* Property;
        const TTypeInfo* Type;
        const char* Name;
    };
    const Case cases[] = {
        {"BaudRate", &BaudRateTypeInfo(), "TBaudRate"},
        {"ConnectionMode", &ConnectionModeTypeInfo(), "TConnectionMode"},
        {"DataBits", &DataBitsTypeInfo(), "TDataBits"},
        {"FlowControl", &FlowControlTypeInfo(), "TFlowControl"},
        {"Parity", &ParitySchemeTypeInfo(), "TParityScheme"},
        {"Port", &SerialPortTypeInfo(), "TSerialPort"},
        {"StopBits", &StopBitsTypeInfo(), "TStopBits"},
        {"ThreadPriority", &platform::ThreadPriorityTypeInfo(), "TThreadPriority"},
        {"TransmissionMode", &TransmissionModeTypeInfo(), "TTransmissionMode"},
        {"MaxRetries", &MaxRetriesTypeInfo(), "TMaxRetries"},
        {"ReceiveTimeout", &platform::CardinalTypeInfo(), "Cardinal"},
        {"OnBeforeOpen", &platform::NotifyEventTypeInfo(), "TNotifyEvent"},
    };
    // The first check proves identity by pointer. The second proves that the object carries the
    // published type name listed beside it in the case table.
    for (const Case& k : cases) {
        EXPECT_EQ(TypeOf(c, k.Property), k.Type) << k.Property;
        EXPECT_EQ(k.Type->Name, k.Name);
    }
    // A string property is not a TSerialPort because it holds a string.
    EXPECT_NE(&SerialPortTypeInfo(), &platform::StringTypeInfo());
    // The enumeration names keep declaration order, so the first baud rate name and the custom one
    // mark the two ends of the list.
    EXPECT_EQ(BaudRateTypeInfo().EnumNames.front(), "br110");
    EXPECT_EQ(BaudRateTypeInfo().EnumNames.back(), "brCustom");
    // Events of one type share it across classes; the connection reference names its class.
    EXPECT_EQ(TypeOf(TModbusClient::StaticClassInfo(), "OnCoilsRead"),
              TypeOf(TModbusClient::StaticClassInfo(), "OnDiscreteInputsRead"));
    // The two read events compare equal by pointer above, so this one name holds for both of them.
    EXPECT_EQ(TypeOf(TModbusClient::StaticClassInfo(), "OnCoilsRead")->Name, "TMultipleBitsAccessEvent");
    EXPECT_EQ(TypeOf(TModbusServer::StaticClassInfo(), "Connection"),
              TypeOf(TModbusClient::StaticClassInfo(), "Connection"));
    // The server and client Connection references point at one type object, and that object is
    // named after the connection class.
    EXPECT_EQ(TypeOf(TModbusServer::StaticClassInfo(), "Connection")->Name, "TModbusConnection");
}

}  // namespace
}  // namespace quelvan
