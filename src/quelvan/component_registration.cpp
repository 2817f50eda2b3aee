/*
 * Describes the connection, client and server classes to the platform's component system. Each
 * class gets a TClassInfo that names the platform's base component class as its parent, holds a
 * factory, and lists the published properties with their getters, setters, defaults, ranges and
 * event types. StaticClassInfo builds each description once, on its first call, and
 * RegisterQuelvanClasses hands all three to platform::RegisterClass. That call runs during static
 * initialization through registeredAtLoad. Event properties with the same signature share one
 * type-info object, looked up by name in EventType. The connection's two frame events are built by
 * hand because their fields are atomic slots rather than plain event members.
 */
#include "quelvan/component_registration.h"

#include <map>
#include <string>

#include "quelvan/platform/properties.h"
#include "quelvan/modbus_client.h"
#include "quelvan/modbus_connection.h"
#include "quelvan/modbus_server.h"

namespace quelvan {

using platform::MakeComponentProperty;
using platform::MakeEventProperty;
using platform::MakeTypedProperty;
using platform::TClassInfo;
using platform::TComponent;
using platform::TPropInfo;
using platform::TPropKind;
using platform::WithRange;

namespace {

using TFrameDataHandler = std::function<void(TModbusConnection&, const TFrameData&)>;

// Short accessors to the platform's basic type infos, so each entry in the property tables below
// stays compact.
const platform::TTypeInfo& Boolean() { return platform::BooleanTypeInfo(); }
const platform::TTypeInfo& Byte() { return platform::ByteTypeInfo(); }
const platform::TTypeInfo& Cardinal() { return platform::CardinalTypeInfo(); }
const platform::TTypeInfo& Notify() { return platform::NotifyEventTypeInfo(); }

// The event types of the three classes, one object per name.
const platform::TTypeInfo& EventType(const std::string& Name) {
    // A function-local static is built on its first call, even when that call comes from
    // registeredAtLoad during static initialization. std::map never moves its nodes, so a
    // reference returned earlier stays valid as more names are added.
    static std::map<std::string, platform::TTypeInfo> types;
    // try_emplace leaves an existing entry alone, so every property that asks for the same name
    // gets the same object. For example, OnCoilsRead and OnDiscreteInputsRead both get the one
    // "TMultipleBitsAccessEvent". Only the first request for a name fills in its entry.
    auto [it, added] = types.try_emplace(Name);
    if (added) it->second = {Name, TPropKind::Event, {}};
    return it->second;
}

// What the client's and the server's Connection property refers to.
const platform::TTypeInfo& ConnectionReference() {
    // One shared type object that the client's and the server's Connection properties both point
    // to as their reference type.
    static const platform::TTypeInfo info{"TModbusConnection", TPropKind::Component, {}};
    return info;
}

// The frame events are slots the transaction thread can query; bind them by hand.
TPropInfo FrameEventProperty(std::string Name,
                             platform::TAtomicEvent<void(TModbusConnection&, const TFrameData&)> TModbusConnection::*Slot) {
    // Filled field by field instead of through MakeEventProperty, because the target is a
    // TAtomicEvent slot reached through a member pointer.
    TPropInfo p;
    p.Name = Name;
    p.Kind = TPropKind::Event;
    p.Type = &EventType("TFrameDataEvent");
    // The handler arrives type-erased. any_cast on a pointer yields null instead of throwing when
    // the std::any holds another type, so a mismatch is reported by ThrowEventTypeMismatch under
    // the property's name. Name is captured by value, so the lambda keeps it after this function
    // returns.
    p.BindEvent = [Slot, Name](TComponent& c, const std::any& handler) {
        const auto* f = std::any_cast<TFrameDataHandler>(&handler);
        if (!f) platform::ThrowEventTypeMismatch(Name);
        // The component is cast down without a check. This holds only because the descriptor is
        // used solely in ConnectionProperties, whose components are TModbusConnection.
        static_cast<TModbusConnection&>(c).*Slot = *f;
    };
    p.Assigned = [Slot](const TComponent& c) {
        // Reports whether a handler is set, using the slot's own conversion to bool.
        return static_cast<bool>(static_cast<const TModbusConnection&>(c).*Slot);
    };
    return p;
}

// The connection's published properties, in list order. The note on CustomBaudRate shows that this
// order matters when stored values are set back. Numeric defaults are widened to uint64_t, the
// form MakeTypedProperty takes ordinal defaults in.
std::vector<TPropInfo> ConnectionProperties() {
    using C = TModbusConnection;
    namespace D = ConnectionDefaults;
    // Port is built apart from the list so that its Stored predicate can be replaced. The port is
    // written out only when it differs from ConnectionDefaults::Port; for example, a connection
    // left on the default port stores nothing for Port.
    TPropInfo port = MakeTypedProperty<C, TSerialPort>("Port", SerialPortTypeInfo(), &C::Port, &C::SetPort,
                                                       std::string(D::Port));
    port.Stored = [](const TComponent& c) { return static_cast<const C&>(c).Port() != D::Port; };
    // Active defaults to false rather than to a ConnectionDefaults value. MaxRetries gets a
    // declared range of 1 to UINT32_MAX, so zero lies outside the range the property advertises.
    return {
        MakeTypedProperty<C, bool>("Active", platform::BooleanTypeInfo(), &C::Active, &C::SetActive, false),
        // Before BaudRate: setting it selects brCustom, so a stored BaudRate must come after.
        MakeTypedProperty<C, uint32_t>("CustomBaudRate", Cardinal(), &C::CustomBaudRate, &C::SetCustomBaudRate,
                                       uint64_t{D::CustomBaudRate}),
        MakeTypedProperty<C, TBaudRate>("BaudRate", BaudRateTypeInfo(), &C::BaudRate, &C::SetBaudRate, D::BaudRate),
        MakeTypedProperty<C, TConnectionMode>("ConnectionMode", ConnectionModeTypeInfo(), &C::ConnectionMode,
                                              &C::SetConnectionMode, D::ConnectionMode),
        MakeTypedProperty<C, TDataBits>("DataBits", DataBitsTypeInfo(), &C::DataBits, &C::SetDataBits, D::DataBits),
        MakeTypedProperty<C, bool>("DTREnabled", Boolean(), &C::DTREnabled, &C::SetDTREnabled, D::DTREnabled),
        MakeTypedProperty<C, bool>("EchoQueryBeforeReply", Boolean(), &C::EchoQueryBeforeReply,
                                   &C::SetEchoQueryBeforeReply, D::EchoQueryBeforeReply),
        MakeTypedProperty<C, TFlowControl>("FlowControl", FlowControlTypeInfo(), &C::FlowControl,
                                           &C::SetFlowControl, D::FlowControl),
        WithRange(MakeTypedProperty<C, TMaxRetries>("MaxRetries", MaxRetriesTypeInfo(), &C::MaxRetries,
                                                    &C::SetMaxRetries, uint64_t{D::MaxRetries}),
                  1, UINT32_MAX),
        MakeTypedProperty<C, TParityScheme>("Parity", ParitySchemeTypeInfo(), &C::Parity, &C::SetParity, D::Parity),
        port,
        MakeTypedProperty<C, uint32_t>("ReceiveTimeout", Cardinal(), &C::ReceiveTimeout, &C::SetReceiveTimeout,
                                       uint64_t{D::ReceiveTimeout}),
        MakeTypedProperty<C, uint32_t>("RefetchDelay", Cardinal(), &C::RefetchDelay, &C::SetRefetchDelay,
                                       uint64_t{D::RefetchDelay}),
        MakeTypedProperty<C, bool>("RTSEnabled", Boolean(), &C::RTSEnabled, &C::SetRTSEnabled, D::RTSEnabled),
        MakeTypedProperty<C, uint32_t>("SendTimeout", Cardinal(), &C::SendTimeout, &C::SetSendTimeout,
                                       uint64_t{D::SendTimeout}),
        MakeTypedProperty<C, uint32_t>("SilentInterval", Cardinal(), &C::SilentInterval, &C::SetSilentInterval,
                                       uint64_t{D::SilentInterval}),
        MakeTypedProperty<C, TStopBits>("StopBits", StopBitsTypeInfo(), &C::StopBits, &C::SetStopBits, D::StopBits),
        MakeTypedProperty<C, TThreadPriority>("ThreadPriority", platform::ThreadPriorityTypeInfo(),
                                              &C::ThreadPriority, &C::SetThreadPriority, D::ThreadPriority),
        MakeTypedProperty<C, TTransmissionMode>("TransmissionMode", TransmissionModeTypeInfo(), &C::TransmissionMode,
                                                &C::SetTransmissionMode, D::TransmissionMode),
        MakeTypedProperty<C, uint32_t>("TurnaroundDelay", Cardinal(), &C::TurnaroundDelay, &C::SetTurnaroundDelay,
                                       uint64_t{D::TurnaroundDelay}),
        MakeEventProperty("OnAfterClose", &C::OnAfterClose, &Notify()),
        MakeEventProperty("OnAfterOpen", &C::OnAfterOpen, &Notify()),
        MakeEventProperty("OnBeforeClose", &C::OnBeforeClose, &Notify()),
        MakeEventProperty("OnBeforeOpen", &C::OnBeforeOpen, &Notify()),
        FrameEventProperty("OnFrameReceive", &C::OnFrameReceive),
        FrameEventProperty("OnFrameSend", &C::OnFrameSend),
    };
}

// The client's published properties. Connection is a component reference typed by
// ConnectionReference, and the events share type infos by signature. ServerAddress defaults to 1
// with range 1 to 247, which leaves out 0, the Modbus broadcast address.
std::vector<TPropInfo> ClientProperties() {
    using C = TModbusClient;
    return {
        MakeComponentProperty<C, TModbusConnection>("Connection", "TModbusConnection", &C::Connection,
                                                    &C::SetConnection, &ConnectionReference()),
        MakeEventProperty("OnCoilsRead", &C::OnCoilsRead, &EventType("TMultipleBitsAccessEvent")),
        MakeEventProperty("OnDiagnostics", &C::OnDiagnostics, &EventType("TDiagnosticsEvent")),
        MakeEventProperty("OnDiscreteInputsRead", &C::OnDiscreteInputsRead, &EventType("TMultipleBitsAccessEvent")),
        MakeEventProperty("OnFileRecordRead", &C::OnFileRecordRead, &EventType("TFileRecordAccessEvent")),
        MakeEventProperty("OnFileRecordWrite", &C::OnFileRecordWrite, &EventType("TFileRecordAccessEvent")),
        MakeEventProperty("OnHoldingRegistersRead", &C::OnHoldingRegistersRead,
                          &EventType("TMultipleRegistersAccessEvent")),
        MakeEventProperty("OnInputRegistersRead", &C::OnInputRegistersRead, &EventType("TMultipleRegistersAccessEvent")),
        MakeEventProperty("OnMultipleCoilsWrite", &C::OnMultipleCoilsWrite, &EventType("TMultipleBitsAccessEvent")),
        MakeEventProperty("OnMultipleRegistersWrite", &C::OnMultipleRegistersWrite,
                          &EventType("TMultipleRegistersAccessEvent")),
        MakeEventProperty("OnSingleCoilWrite", &C::OnSingleCoilWrite, &EventType("TSingleCoilWriteEvent")),
        MakeEventProperty("OnSingleRegisterMaskWrite", &C::OnSingleRegisterMaskWrite,
                          &EventType("TSingleRegisterMaskWriteEvent")),
        MakeEventProperty("OnSingleRegisterWrite", &C::OnSingleRegisterWrite, &EventType("TSingleRegisterWriteEvent")),
        MakeEventProperty("OnTranslateExceptionCode", &C::OnTranslateExceptionCode,
                          &EventType("TTranslateExceptionCodeEvent")),
        WithRange(MakeTypedProperty<C, uint8_t>("ServerAddress", Byte(), &C::ServerAddress, &C::SetServerAddress,
                                                uint64_t{1}),
                  1, 247),
    };
}

// The server's published properties. Address has the same default of 1 and range of 1 to 247 as
// the client's ServerAddress. Coils and discrete inputs share one Can and one Get event type, and
// holding and input registers share another pair.
std::vector<TPropInfo> ServerProperties() {
    using S = TModbusServer;
    return {
        WithRange(MakeTypedProperty<S, uint8_t>("Address", Byte(), &S::Address, &S::SetAddress, uint64_t{1}), 1, 247),
        MakeComponentProperty<S, TModbusConnection>("Connection", "TModbusConnection", &S::Connection,
                                                    &S::SetConnection, &ConnectionReference()),
        MakeEventProperty("OnAcceptCommand", &S::OnAcceptCommand, &EventType("TAcceptCommandEvent")),
        MakeEventProperty("OnCanReadCoil", &S::OnCanReadCoil, &EventType("TCanReadDiscreteBitEvent")),
        MakeEventProperty("OnCanReadDiscreteInput", &S::OnCanReadDiscreteInput, &EventType("TCanReadDiscreteBitEvent")),
        MakeEventProperty("OnCanReadHoldingRegister", &S::OnCanReadHoldingRegister, &EventType("TCanReadRegisterEvent")),
        MakeEventProperty("OnCanReadInputRegister", &S::OnCanReadInputRegister, &EventType("TCanReadRegisterEvent")),
        MakeEventProperty("OnCanWriteCoil", &S::OnCanWriteCoil, &EventType("TCanWriteCoilEvent")),
        MakeEventProperty("OnCanWriteHoldingRegister", &S::OnCanWriteHoldingRegister,
                          &EventType("TCanWriteRegisterEvent")),
        MakeEventProperty("OnGetCoilValue", &S::OnGetCoilValue, &EventType("TGetDiscreteBitValueEvent")),
        MakeEventProperty("OnGetDiscreteInputValue", &S::OnGetDiscreteInputValue, &EventType("TGetDiscreteBitValueEvent")),
        MakeEventProperty("OnGetHoldingRegisterValue", &S::OnGetHoldingRegisterValue,
                          &EventType("TGetRegisterValueEvent")),
        MakeEventProperty("OnGetInputRegisterValue", &S::OnGetInputRegisterValue, &EventType("TGetRegisterValueEvent")),
        MakeEventProperty("OnSetCoilValue", &S::OnSetCoilValue, &EventType("TSetCoilValueEvent")),
        MakeEventProperty("OnSetHoldingRegisterValue", &S::OnSetHoldingRegisterValue,
                          &EventType("TSetRegisterValueEvent")),
    };
}

// The factory stored in each TClassInfo: it constructs T with the given Owner and returns it as a
// TComponent pointer.
template <typename T>
TComponent* Create(TComponent* Owner) {
    return new T(Owner);
}

// Registered when the library is loaded, before any form can be read.
const bool registeredAtLoad = (RegisterQuelvanClasses(), true);

}  // namespace

// Built as a function-local static, so it is complete on first use whatever order static
// initializers run in. Every later call returns the same object.
const TClassInfo& TModbusConnection::StaticClassInfo() {
    static const TClassInfo info("TModbusConnection", &platform::ComponentClassInfo(),
                                 Create<TModbusConnection>, ConnectionProperties());
    return info;
}
// The per-object lookup returns the same class-wide object as StaticClassInfo.
const TClassInfo& TModbusConnection::ClassInfo() const { return StaticClassInfo(); }

// Built the same way as the connection's description, with the client's factory and properties.
const TClassInfo& TModbusClient::StaticClassInfo() {
    static const TClassInfo info("TModbusClient", &platform::ComponentClassInfo(), Create<TModbusClient>,
                                 ClientProperties());
    return info;
}
const TClassInfo& TModbusClient::ClassInfo() const { return StaticClassInfo(); }

// Built the same way again, with the server's factory and properties.
const TClassInfo& TModbusServer::StaticClassInfo() {
    static const TClassInfo info("TModbusServer", &platform::ComponentClassInfo(), Create<TModbusServer>,
                                 ServerProperties());
    return info;
}
const TClassInfo& TModbusServer::ClassInfo() const { return StaticClassInfo(); }

// The objects registered here are the function-local statics above, so they live until the program
// ends and stay valid for as long as the registry refers to them.
void RegisterQuelvanClasses() {
    platform::RegisterClass(TModbusConnection::StaticClassInfo());
    platform::RegisterClass(TModbusClient::StaticClassInfo());
    platform::RegisterClass(TModbusServer::StaticClassInfo());
}

}  // namespace quelvan
