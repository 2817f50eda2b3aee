#pragma once
// Enumerations and small types of a Modbus connection's published properties.

#include <cstdint>
#include <string>
#include <vector>

#include "quelvan/platform/thread_priority.h"

namespace quelvan {

enum TBaudRate : uint8_t {
    br110, br300, br600, br1200, br2400, br4800, br9600, br14400, br19200, br38400,
    br56000, br57600, br115200, br128000, br256000, brCustom
};
enum TConnectionMode : uint8_t { cmClient, cmServer };
enum TDataBits : uint8_t { db7, db8 };
enum TFlowControl : uint8_t { fcNone, fcRtsToggle, fcRtsCts, fcDtrDsr };
enum TParityScheme : uint8_t { psNone, psOdd, psEven };
enum TStopBits : uint8_t { sb1, sb2 };
enum TTransmissionMode : uint8_t { tmRTU, tmASCII };

// How an RTU frame's end is timed (not published; see TModbusConnection::SetLineTiming).
// ltTolerant: SilentInterval character times, never below 20 ms, which holds up against
// adapters that deliver a frame in bursts. ltStandard: the serial-line standard's 3.5
// character times (1.75 ms above 19200 baud), and that silence before every request.
enum TLineTiming : uint8_t { ltTolerant, ltStandard };
// When a client takes a reply as complete (not published; see SetReplyEnd). reGap: at the
// frame-end gap. reExpectedLength: as soon as the length the request calls for (or an
// exception reply's) has arrived with a valid checksum; anything else ends at the gap.
enum TReplyEnd : uint8_t { reGap, reExpectedLength };

using TMaxRetries = uint32_t;  // 1..4294967295
using TSerialPort = std::string;
using TFrameData = std::vector<uint8_t>;  // line bytes exactly as sent or received

namespace platform {
struct TTypeInfo;
}  // namespace platform

// The identities of these types in the published-property metadata (platform/properties.h),
// for design-time tools that bind property editors by type. One object each per process.
const platform::TTypeInfo& BaudRateTypeInfo();
const platform::TTypeInfo& ConnectionModeTypeInfo();
const platform::TTypeInfo& DataBitsTypeInfo();
const platform::TTypeInfo& FlowControlTypeInfo();
const platform::TTypeInfo& ParitySchemeTypeInfo();
const platform::TTypeInfo& StopBitsTypeInfo();
const platform::TTypeInfo& TransmissionModeTypeInfo();
const platform::TTypeInfo& MaxRetriesTypeInfo();
const platform::TTypeInfo& SerialPortTypeInfo();

using platform::TThreadPriority;
using platform::tpIdle;
using platform::tpLowest;
using platform::tpLower;
using platform::tpNormal;
using platform::tpHigher;
using platform::tpHighest;
using platform::tpTimeCritical;

}  // namespace quelvan
