// quelvan null-modem: a virtual null-modem cable for as long as the command runs.

#include <cstdio>
#include <memory>

#include "commands.h"
#include "exit_codes.h"
#include "output_flush.h"
#include "platform/virtual_null_modem.h"
#include "run_control.h"

namespace quelvan::cli {

// The callback only chooses the run function. The cable exists only inside Run, so it is made
// after all options are parsed.
void AddNullModemCommand(CLI::App& App, TCommandChoice& Choice) {
    struct TArgs {
        bool Echo = false;
        bool Tap = false;
        uint32_t Baud = 0;
    };
    // Shared so that both the option bindings and the Run closure, which outlives this function,
    // refer to the same values.
    auto a = std::make_shared<TArgs>();
    CLI::App* sub = App.add_subcommand(
        "null-modem",
        "Create a virtual null-modem cable: print its two port paths (one per line) and keep it until interrupted");
    sub->add_flag("--echo", a->Echo, "The first port hears its own bytes too, like a two-wire RS-485 adapter");
    sub->add_option("--pace", a->Baud, "Deliver bytes at this baud rate (11 bits a character) instead of at once")
        ->type_name("BAUD");
    sub->add_flag("--tap", a->Tap,
                  "Also make a third port that hears both directions and never talks, for 'quelvan monitor'; "
                  "its path is printed third");
    sub->footer("Exit codes: 0 stopped by SIGINT or SIGTERM, 4 usage error, 6 the cable could not be made.\n");
    sub->callback([a, &Choice] {
        Choice.Run = [a] {
            platform::TVirtualNullModem cable(1, a->Tap);
            platform::TRelayControls controls;
            controls.BaudRate = a->Baud;
            // Pacing counts 11 bits a character, as the --pace help says.
            controls.BitsPerChar = 11;
            // B gets the controls before Echo is set, so only side A echoes its own bytes.
            cable.SetControls(platform::TNullModemSide::B, controls);
            controls.Echo = a->Echo;
            cable.SetControls(platform::TNullModemSide::A, controls);
            std::printf("%s\n%s\n", cable.PortA().c_str(), cable.PortB().c_str());
            if (a->Tap) std::printf("%s\n", cable.TapPort().c_str());
            // Flushing before blocking lets a program reading the pipe get the paths while the
            // cable is kept.
            FlushOutput();
            // Blocks until the command is stopped. The cable is then destroyed when Run returns.
            PumpUntilStopped();
            return int{exNormalReply};
        };
    });
}

}  // namespace quelvan::cli
