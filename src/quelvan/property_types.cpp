// The type identities of the connection's published property types.

#include "quelvan/connection_types.h"
#include "quelvan/platform/properties.h"

namespace quelvan {

using platform::TPropKind;
using platform::TTypeInfo;

// Each function builds its descriptor once, as a function-local static, and returns a reference to
// it. Every caller therefore shares one object, created on the first call; the language makes that
// first initialization happen once even when several threads call at the same time.
const TTypeInfo& BaudRateTypeInfo() {
    static const TTypeInfo info{"TBaudRate",
                                TPropKind::Enumeration,
                                {"br110", "br300", "br600", "br1200", "br2400", "br4800", "br9600", "br14400",
                                 "br19200", "br38400", "br56000", "br57600", "br115200", "br128000", "br256000",
                                 "brCustom"}};
    return info;
}
const TTypeInfo& ConnectionModeTypeInfo() {
    static const TTypeInfo info{"TConnectionMode", TPropKind::Enumeration, {"cmClient", "cmServer"}};
    return info;
}
const TTypeInfo& DataBitsTypeInfo() {
    static const TTypeInfo info{"TDataBits", TPropKind::Enumeration, {"db7", "db8"}};
    return info;
}
const TTypeInfo& FlowControlTypeInfo() {
    static const TTypeInfo info{"TFlowControl", TPropKind::Enumeration, {"fcNone", "fcRtsToggle", "fcRtsCts", "fcDtrDsr"}};
    return info;
}
const TTypeInfo& ParitySchemeTypeInfo() {
    static const TTypeInfo info{"TParityScheme", TPropKind::Enumeration, {"psNone", "psOdd", "psEven"}};
    return info;
}
const TTypeInfo& StopBitsTypeInfo() {
    static const TTypeInfo info{"TStopBits", TPropKind::Enumeration, {"sb1", "sb2"}};
    return info;
}
const TTypeInfo& TransmissionModeTypeInfo() {
    static const TTypeInfo info{"TTransmissionMode", TPropKind::Enumeration, {"tmRTU", "tmASCII"}};
    return info;
}
const TTypeInfo& MaxRetriesTypeInfo() {
    // Unsigned and string kinds carry an empty name list; only the enumerations list their values.
    static const TTypeInfo info{"TMaxRetries", TPropKind::Unsigned, {}};
    return info;
}
const TTypeInfo& SerialPortTypeInfo() {
    // The port is published as a free string rather than as a list of choices.
    static const TTypeInfo info{"TSerialPort", TPropKind::String, {}};
    return info;
}

}  // namespace quelvan
