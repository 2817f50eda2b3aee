/*
 * Turns line properties into platform serial settings and computes the silent gap between frames.
 * SilentIntervalMilliseconds derives the gap in milliseconds from the character time and baud
 * rate. SilentIntervalMicroseconds either reuses that figure or applies 3.5 character times,
 * depending on the timing mode.
 */
#include "quelvan/detail/line_settings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quelvan {

namespace {
constexpr uint32_t StandardRates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                      19200, 38400, 56000, 57600, 115200, 128000, 256000};
}

uint32_t BaudRateValue(TBaudRate Rate, uint32_t CustomBaudRate) {
    // Every rate below brCustom indexes StandardRates by its enum position.
    if (Rate < brCustom) return StandardRates[Rate];
    return CustomBaudRate;
}

platform::TLineSettings MakeLineSettings(const TLineProperties& P) {
    using platform::TFlowMode;
    using platform::TParityMode;
    platform::TLineSettings s;
    s.BaudRate = BaudRateValue(P.BaudRate, P.CustomBaudRate);
    s.DataBits = P.DataBits == db7 ? 7 : 8;
    s.Parity = P.Parity == psNone ? TParityMode::None
               : P.Parity == psOdd ? TParityMode::Odd
                                   : TParityMode::Even;
    s.ParityCheck = P.Parity != psNone;
    s.StopBits = P.StopBits == sb2 ? 2 : 1;
    switch (P.FlowControl) {
    case fcNone: s.Flow = TFlowMode::None; break;
    case fcRtsToggle: s.Flow = TFlowMode::RtsToggle; break;
    case fcRtsCts: s.Flow = TFlowMode::RtsCts; break;
    case fcDtrDsr: s.Flow = TFlowMode::DtrDsr; break;
    }
    // RTS and DTR are driven by hand only when the flow-control mode does not drive that line
    // itself.
    s.RtsOn = P.RTSEnabled && (P.FlowControl == fcNone || P.FlowControl == fcDtrDsr);
    s.DtrOn = P.DTREnabled && P.FlowControl != fcDtrDsr;
    return s;
}

uint32_t CharacterBits(const TLineProperties& P) {
    // Bits per character without the start bit: 8N1 gives 9 and 8E1 gives 10.
    return (P.DataBits == db7 ? 7u : 8u) + (P.StopBits == sb2 ? 2u : 1u) +
           (P.Parity != psNone ? 1u : 0u);
}

uint32_t SilentIntervalMilliseconds(TTransmissionMode Mode, uint32_t SilentInterval,
                                    const TLineProperties& P) {
    uint64_t ms = SilentInterval;
    if (Mode == tmRTU) {
        const uint32_t baud = BaudRateValue(P.BaudRate, P.CustomBaudRate);
        // 64-bit product: a 32-bit one wraps for large intervals and would yield a tiny gap.
        const uint64_t bitTimesMs = uint64_t{CharacterBits(P)} * SilentInterval * 1000u;
        // Example: 8E1 (10 bits), SilentInterval 4, 9600 baud gives 40000 / 9600 = 4.17, rounded
        // up to 5 ms. A baud rate of 0 gives the maximum.
        ms = baud == 0 ? std::numeric_limits<uint32_t>::max()
                       : static_cast<uint64_t>(std::ceil(static_cast<double>(bitTimesMs) / baud));
    }
    // In ASCII mode SilentInterval is used directly as milliseconds, subject to this floor and the
    // cap below.
    if (ms < MinSilentIntervalMs) ms = MinSilentIntervalMs;
    if (ms > std::numeric_limits<uint32_t>::max()) ms = std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(ms);
}

// Adds the start bit: 8E1 gives 11.
uint32_t LineCharacterBits(const TLineProperties& P) { return 1u + CharacterBits(P); }

uint64_t SilentIntervalMicroseconds(TLineTiming Timing, TTransmissionMode Mode, uint32_t SilentInterval,
                                    const TLineProperties& P) {
    if (Timing != ltStandard) return uint64_t{SilentIntervalMilliseconds(Mode, SilentInterval, P)} * 1000;
    // In ASCII mode the interval is taken as milliseconds, with at least 1.
    if (Mode != tmRTU) return std::max<uint64_t>(SilentInterval, 1) * 1000;
    const uint32_t baud = BaudRateValue(P.BaudRate, P.CustomBaudRate);
    if (baud == 0) return uint64_t{std::numeric_limits<uint32_t>::max()} * 1000;
    // Above 19200 baud a fixed gap replaces the computed one.
    if (baud > 19200) return StandardFastLineGapUs;
    // 3.5 characters = 7 half characters, in whole microseconds rounded up.
    const uint64_t halfBitsUs = uint64_t{7} * LineCharacterBits(P) * 1000000;
    const uint64_t divisor = uint64_t{2} * baud;
    // Example: 9600 baud 8E1 gives 7 × 11 × 1000000 / 19200 = 4010.4, rounded up to 4011 µs.
    return (halfBitsUs + divisor - 1) / divisor;
}

}  // namespace quelvan
