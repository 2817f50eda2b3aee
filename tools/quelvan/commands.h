#pragma once
// The subcommands. Each Add* function declares one subcommand on the tool's command line;
// when that subcommand is chosen, parsing leaves what it runs in Choice.

#include <cstdint>
#include <functional>
#include <vector>

#include <CLI/CLI.hpp>

#include "client_request.h"
#include "item_tables.h"
#include "register_numbers.h"

namespace quelvan::cli {

struct TCommandChoice {
    std::function<int()> Run;  // returns the exit code
};

void AddPortsCommand(CLI::App& App, TCommandChoice& Choice);
void AddReadCommand(CLI::App& App, TCommandChoice& Choice);
void AddWriteCommand(CLI::App& App, TCommandChoice& Choice);
void AddMaskWriteCommand(CLI::App& App, TCommandChoice& Choice);
void AddDiagCommand(CLI::App& App, TCommandChoice& Choice);
void AddFileRecordCommands(CLI::App& App, TCommandChoice& Choice);
void AddServeCommand(CLI::App& App, TCommandChoice& Choice);
void AddSimulateCommand(CLI::App& App, TCommandChoice& Choice);
void AddNullModemCommand(CLI::App& App, TCommandChoice& Choice);
void AddGatewayCommand(CLI::App& App, TCommandChoice& Choice);
void AddMonitorCommand(CLI::App& App, TCommandChoice& Choice);

// --type and --order of the commands that read (Verb "read") or write registers.
void AddNumberFormatOptions(CLI::App& App, std::string& Type, std::string& Order, const std::string& Verb);

// Requests as the client commands build them (also used by the simulation's script). Each
// raises EUsageError for arguments the library would refuse.
// Count counts values of Format's type (registers for the default u16).
TClientRequest MakeReadRequest(const TItemTable& Table, uint32_t Start, uint64_t Count,
                               const TNumberFormat& Format = {});
TClientRequest MakeWriteCoilRequest(uint16_t Address, bool Value, bool Broadcast);
TClientRequest MakeWriteRegisterRequest(uint16_t Address, uint16_t Value, bool Broadcast);
TClientRequest MakeWriteCoilsRequest(uint16_t Start, const TBitValues& Values, bool Broadcast);
TClientRequest MakeWriteRegistersRequest(uint16_t Start, const TRegValues& Values, bool Broadcast);

}  // namespace quelvan::cli
