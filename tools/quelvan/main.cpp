// quelvan: a Modbus RTU/ASCII client, server and simulator for serial lines.
// The subcommands are in commands.h; the exit codes in exit_codes.h.

#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "empty_values.h"
#include "exit_codes.h"
#include "output_flush.h"
#include "quelvan/platform/application.h"
#include "quelvan/platform/exceptions.h"
#include "run_control.h"
#include "usage_error.h"

using namespace quelvan::cli;

int main(int argc, char** argv) {
    InstallRunControl();
    CLI::App app{"quelvan: Modbus RTU and ASCII over serial lines: client commands, a server, a Modbus TCP gateway, a bus monitor, a simulation."};
    app.name("quelvan");
    app.set_version_flag("--version", std::string("quelvan ") + QUELVAN_VERSION, "Print the version and exit");
    // Exactly one subcommand is required; none or two make parse throw, which is reported below as
    // a usage error.
    app.require_subcommand(1);
    app.footer("Exit codes of the client commands: 0 normal reply, 1 exception reply, 2 no reply, 3 unmatched reply, 4 usage error,\n"
               "5 port error, 6 other failure, 130 interrupted before an outcome. 'quelvan COMMAND --help' for more.");
    // Each Add*Command registers a subcommand whose callback stores its work in choice.Run, so
    // parsing only selects the command and running it happens afterwards.
    TCommandChoice choice;
    AddPortsCommand(app, choice);
    AddReadCommand(app, choice);
    AddWriteCommand(app, choice);
    AddMaskWriteCommand(app, choice);
    AddDiagCommand(app, choice);
    AddFileRecordCommands(app, choice);
    AddServeCommand(app, choice);
    AddSimulateCommand(app, choice);
#ifndef _WIN32
    // Both stand on what Windows lacks here: POSIX sockets, pseudo-terminals.
    AddGatewayCommand(app, choice);
#endif
    AddMonitorCommand(app, choice);
#ifndef _WIN32
    AddNullModemCommand(app, choice);
#endif
    RefuseEmptyValues(app, {"--form"});  // "--form: no file named"

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 signals --help and --version by throwing a ParseError with the Success code.
        // app.exit prints the text, and the output is flushed before returning.
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {  // --help
            const int code = app.exit(e);
            FlushOutput();
            return code;
        }
        std::fprintf(stderr, "quelvan: %s (see --help)\n", e.what());
        return exUsageError;
    }
    try {
        // The selected command's own return value becomes the process exit code.
        const int code = choice.Run();
        FlushOutput();
        return code;
    } catch (const EUsageError& e) {
        std::fprintf(stderr, "quelvan: %s\n", e.what());
        return exUsageError;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quelvan: %s\n", quelvan::platform::ExceptionText(e).c_str());
        return exFailure;
    }
}
