#pragma once
// The values of a new connection. They are also the stream defaults of its published
// properties: a property still at its default is not written to a form file.

#include <cstdint>

#include "quelvan/connection_types.h"

namespace quelvan::ConnectionDefaults {

constexpr TBaudRate BaudRate = br19200;
constexpr uint32_t CustomBaudRate = 19200;
constexpr TConnectionMode ConnectionMode = cmClient;
constexpr TDataBits DataBits = db8;
constexpr bool DTREnabled = true;
constexpr bool EchoQueryBeforeReply = false;
constexpr TFlowControl FlowControl = fcNone;
constexpr TMaxRetries MaxRetries = 1;
constexpr TParityScheme Parity = psEven;
constexpr const char* Port = "COM1";  // also: Port is stored only when it differs from this
constexpr uint32_t ReceiveTimeout = 1000;
constexpr uint32_t RefetchDelay = 0;
constexpr bool RTSEnabled = true;
constexpr uint32_t SendTimeout = 1000;
constexpr uint32_t SilentInterval = 4;
constexpr TStopBits StopBits = sb1;
constexpr TThreadPriority ThreadPriority = tpNormal;
constexpr TTransmissionMode TransmissionMode = tmRTU;
constexpr uint32_t TurnaroundDelay = 100;

}  // namespace quelvan::ConnectionDefaults
