#pragma once
// A null-modem cable inside the process: two ports named "virtual://N/A" and "virtual://N/B"
// that any device factory call opens (CreateSerialDevice), joined in memory. It stands in for
// the pseudo-terminal cable where there are no pseudo-terminals (Windows), and imitates a real
// line the same way: bytes paced at a baud rate, chunks, delays, drops, corruption, echo.
//
// Each byte written is given the moment it arrives on the other side, by the controls in force
// for its sender; the reader sees it from then on. No relay thread: a reader waits for the
// next byte's moment or for a writer's signal. A side's input holds at most 1 MiB; beyond
// that bytes are dropped, as a driver's queue would overflow.
//
// Threading: every member may be called from any thread. The cable may go before the devices
// open on it; they then see a hang-up.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/virtual_null_modem_controls.h"
#include "quelvan/platform/serial_device.h"

namespace quelvan::platform {

class TMemoryNullModem {
public:
    explicit TMemoryNullModem(uint64_t Seed = 1);
    ~TMemoryNullModem();
    TMemoryNullModem(const TMemoryNullModem&) = delete;
    TMemoryNullModem& operator=(const TMemoryNullModem&) = delete;

    const std::string& Port(TNullModemSide Side) const;
    const std::string& PortA() const { return Port(TNullModemSide::A); }
    const std::string& PortB() const { return Port(TNullModemSide::B); }

    void SetControls(TNullModemSide From, const TRelayControls& Controls);
    TRelayControls Controls(TNullModemSide From) const;
    void DropNext(TNullModemSide From, uint32_t Count);
    void CorruptAt(TNullModemSide From, uint64_t Offset, uint8_t Mask = 0x01);
    void PauseAt(TNullModemSide From, uint64_t Offset, uint32_t Ms);
    void Inject(TNullModemSide To, std::vector<uint8_t> Bytes);
    void Reseed(uint64_t Seed);
    TRelayCounters Counters(TNullModemSide From) const;
    // True when every byte sent has arrived.
    bool Idle() const;
    // A device open on Side sees a hang-up; what either side sends toward it is dropped.
    void Unplug(TNullModemSide Side);
    bool Unplugged(TNullModemSide Side) const;

    struct TState;

private:
    std::shared_ptr<TState> state_;
};

// The device behind a "virtual://" port name.
std::unique_ptr<ISerialDevice> CreateMemoryNullModemDevice();

// True for a name of a port of an in-process cable.
bool IsMemoryNullModemPort(const std::string& PortName);

}  // namespace quelvan::platform
