// Windows has no pseudo-terminals: the virtual null-modem is the in-process cable, whose
// ports only this process can open.

#include "platform/virtual_null_modem.h"

#include "platform/detail/system_error.h"
#include "platform/memory_null_modem.h"
#include "quelvan/platform/exceptions.h"

namespace quelvan::platform {

// Holds the in-process cable that does all the work, and a string for TapPort to return by
// reference.
struct TVirtualNullModem::Impl {
    explicit Impl(uint64_t Seed) : Cable(Seed) {}
    TMemoryNullModem Cable;
    // Stays empty; it lives as long as the modem, so the reference TapPort returns stays valid.
    std::string NoTap;
};

// A tap is refused with the not-supported code before any cable is made. Otherwise the seed goes
// to the cable's random generator.
TVirtualNullModem::TVirtualNullModem(uint64_t Seed, bool WithTap) {
    if (WithTap)
        RaiseOSError(detail::SystemErrorCode(detail::TSystemErrorKind::NotSupported),
                     "Cannot make a virtual null-modem: a tap needs pseudo-terminals, which Windows does not have");
    impl_ = std::make_unique<Impl>(Seed);
}

TVirtualNullModem::~TVirtualNullModem() = default;

const std::string& TVirtualNullModem::PortA() const { return impl_->Cable.PortA(); }
const std::string& TVirtualNullModem::PortB() const { return impl_->Cable.PortB(); }
const std::string& TVirtualNullModem::Port(TNullModemSide Side) const { return impl_->Cable.Port(Side); }
// With no tap, the port name is empty and TapDropped is always 0.
const std::string& TVirtualNullModem::TapPort() const { return impl_->NoTap; }
uint64_t TVirtualNullModem::TapDropped() const { return 0; }
// This and the members below forward to the cable unchanged, so the cable's rules for sides,
// offsets, pauses, counters and unplugging are the ones that hold.
void TVirtualNullModem::SetControls(TNullModemSide From, const TRelayControls& Controls) {
    impl_->Cable.SetControls(From, Controls);
}
TRelayControls TVirtualNullModem::Controls(TNullModemSide From) const { return impl_->Cable.Controls(From); }
void TVirtualNullModem::DropNext(TNullModemSide From, uint32_t Count) { impl_->Cable.DropNext(From, Count); }
void TVirtualNullModem::CorruptAt(TNullModemSide From, uint64_t Offset, uint8_t Mask) {
    impl_->Cable.CorruptAt(From, Offset, Mask);
}
void TVirtualNullModem::PauseAt(TNullModemSide From, uint64_t Offset, uint32_t Ms) {
    impl_->Cable.PauseAt(From, Offset, Ms);
}
void TVirtualNullModem::Inject(TNullModemSide To, std::vector<uint8_t> Bytes) {
    impl_->Cable.Inject(To, std::move(Bytes));
}
void TVirtualNullModem::Reseed(uint64_t Seed) { impl_->Cable.Reseed(Seed); }
TRelayCounters TVirtualNullModem::Counters(TNullModemSide From) const { return impl_->Cable.Counters(From); }
bool TVirtualNullModem::Idle() const { return impl_->Cable.Idle(); }
void TVirtualNullModem::Unplug(TNullModemSide Side) { impl_->Cable.Unplug(Side); }
bool TVirtualNullModem::Unplugged(TNullModemSide Side) const { return impl_->Cable.Unplugged(Side); }

}  // namespace quelvan::platform
