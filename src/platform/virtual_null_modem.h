#pragma once
// A virtual null-modem cable: two pseudo-terminals whose slave paths (PortA, PortB) are
// ordinary port names, joined by a relay thread that moves what one side writes to the
// other. The relay can imitate a real line: pace bytes at a baud rate, split writes into
// chunks, delay, drop, corrupt, inject bytes and echo a side's own bytes back to it
// (a two-wire RS-485 adapter). Randomness comes from a seeded generator, so a run can be
// repeated.
//
// With a tap, a third pseudo-terminal (TapPort) hears what either side receives from the
// other, as it is delivered, the way a listener on a real line hears both directions; what is
// written to it goes nowhere. When its reader falls behind, the tap drops bytes rather than
// hold back the line.
//
// Threading: every member may be called from any thread at any time. The relay sleeps in
// poll() while the line is idle. The destructor stops it and closes every descriptor.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/virtual_null_modem_controls.h"

namespace quelvan::platform {

class TVirtualNullModem {
public:
    // Raises EOSError when the pseudo-terminals or the relay cannot be set up.
    explicit TVirtualNullModem(uint64_t Seed = 1, bool WithTap = false);
    ~TVirtualNullModem();
    TVirtualNullModem(const TVirtualNullModem&) = delete;
    TVirtualNullModem& operator=(const TVirtualNullModem&) = delete;

    const std::string& PortA() const;
    const std::string& PortB() const;
    const std::string& Port(TNullModemSide Side) const;
    // The tap's port name; empty without a tap.
    const std::string& TapPort() const;
    // Bytes the tap could not take (its reader fell behind or was not there).
    uint64_t TapDropped() const;

    // Controls for what From sends; they apply to bytes the relay reads from then on.
    void SetControls(TNullModemSide From, const TRelayControls& Controls);
    TRelayControls Controls(TNullModemSide From) const;
    // Loses the next Count bytes From sends.
    void DropNext(TNullModemSide From, uint32_t Count);
    // XORs Mask into the byte at Offset (0: the next one) among those From sends from now.
    void CorruptAt(TNullModemSide From, uint64_t Offset, uint8_t Mask = 0x01);
    // Holds back the byte at Offset (0: the next one) among those From sends, and with it
    // all that follows, for Ms longer than the line would: a frame broken off for a while.
    void PauseAt(TNullModemSide From, uint64_t Offset, uint32_t Ms);
    // Delivers Bytes to the To side at once, in one write, bypassing the controls.
    void Inject(TNullModemSide To, std::vector<uint8_t> Bytes);
    // Restarts the random generator.
    void Reseed(uint64_t Seed);

    TRelayCounters Counters(TNullModemSide From) const;
    // True when nothing is waiting to be delivered (bytes still in a pseudo-terminal's
    // kernel buffer are not seen).
    bool Idle() const;

    // Pulls the plug on one side: its master is closed, so a device open on that side sees
    // a hangup, and what the other side sends is dropped. Returns when done; lasting.
    void Unplug(TNullModemSide Side);
    bool Unplugged(TNullModemSide Side) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quelvan::platform
