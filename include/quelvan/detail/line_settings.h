#pragma once
// How a connection's line properties become device settings, and the RTU end-of-frame gap.
// This is the one place that maps the published enumerations to numbers on the wire.

#include <cstdint>

#include "quelvan/platform/serial_device.h"
#include "quelvan/connection_defaults.h"
#include "quelvan/connection_types.h"

namespace quelvan {

struct TLineProperties {
    TBaudRate BaudRate = ConnectionDefaults::BaudRate;
    uint32_t CustomBaudRate = ConnectionDefaults::CustomBaudRate;
    TDataBits DataBits = ConnectionDefaults::DataBits;
    TParityScheme Parity = ConnectionDefaults::Parity;
    TStopBits StopBits = ConnectionDefaults::StopBits;
    TFlowControl FlowControl = ConnectionDefaults::FlowControl;
    bool DTREnabled = ConnectionDefaults::DTREnabled;
    bool RTSEnabled = ConnectionDefaults::RTSEnabled;
};

// Bits per second of a TBaudRate (CustomBaudRate for brCustom).
uint32_t BaudRateValue(TBaudRate Rate, uint32_t CustomBaudRate);

// Device settings for the properties: parity checked whenever parity is used; RTS held on
// only without RTS handshake or toggle, DTR only without DTR handshake.
platform::TLineSettings MakeLineSettings(const TLineProperties& P);

// Bits of one character as counted for the silent interval: data bits, stop bits, and one
// parity bit when parity is used; the start bit is not counted (8E1 counts 10).
uint32_t CharacterBits(const TLineProperties& P);

// The end-of-frame gap in milliseconds, never below 20. RTU: SilentInterval character times at
// the baud rate, rounded up; ASCII: SilentInterval milliseconds.
uint32_t SilentIntervalMilliseconds(TTransmissionMode Mode, uint32_t SilentInterval,
                                    const TLineProperties& P);

constexpr uint32_t MinSilentIntervalMs = 20;

// Bits of one character on the line, start bit included (8E1 counts 11).
uint32_t LineCharacterBits(const TLineProperties& P);

// The end-of-frame gap in microseconds for a line timing. ltTolerant: the milliseconds
// above. ltStandard, RTU: 3.5 character times (LineCharacterBits), rounded up, and 1750 us
// above 19200 baud; ASCII: SilentInterval milliseconds, at least 1 ms.
uint64_t SilentIntervalMicroseconds(TLineTiming Timing, TTransmissionMode Mode, uint32_t SilentInterval,
                                    const TLineProperties& P);

constexpr uint64_t StandardFastLineGapUs = 1750;

}  // namespace quelvan
