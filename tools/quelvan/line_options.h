#pragma once
// The options every subcommand that talks on a line shares: the port and its settings, the
// Modbus address, timing, and how the outcome is printed.

#include <cstdint>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "quelvan/connection_defaults.h"
#include "quelvan/modbus_connection.h"

namespace quelvan::cli {

struct TLineOptions {
    std::string Port;
    std::string Mode = "rtu";
    uint32_t Baud = ConnectionDefaults::CustomBaudRate;
    int DataBits = 8;
    std::string Parity = "even";
    int StopBits = 1;
    std::string Flow = "none";
    std::string Address = "1";
    uint32_t Timeout = ConnectionDefaults::ReceiveTimeout;
    uint32_t Retries = ConnectionDefaults::MaxRetries;
    uint32_t SilentInterval = ConnectionDefaults::SilentInterval;
    bool Echo = ConnectionDefaults::EchoQueryBeforeReply;
    std::string LineTiming = "tolerant";  // --line-timing tolerant|standard
    std::string ReplyEnd = "gap";         // --reply-end gap|length (client)
    std::string Form;            // --form FILE: the line settings of a designed connection
    std::string ConnectionName;  // --connection NAME: which of the form's connections
    std::string ClientName;      // --client NAME: which of the form's clients gives the address
    bool Client = false;         // a client command: the form's client gives the address
    // The command whose options these are, to tell the options given from defaults; null
    // (options filled in by code) applies every field.
    const CLI::App* Parsed = nullptr;
};

struct TOutputOptions {
    bool Json = false;
    bool Frames = false;
};

// Adds --port, --mode, --baud, --data-bits, --parity, --stop-bits, --flow, --address,
// --silent-interval, --line-timing, --form, --connection and, for a client, --client,
// --timeout, --retries, --echo and --reply-end.
void AddLineOptions(CLI::App& App, TLineOptions& Options, bool Client);
// Adds --json and --frames.
void AddOutputOptions(CLI::App& App, TOutputOptions& Options);

// Sets the connection's properties (it must be closed); a value the connection refuses raises
// EUsageError naming the option, with the library's text. With --form the designed
// connection's settings come first and only the options given on the command line override
// them. Returns, with --form, the address the form gives the command: a server's, the Address
// of the form's only server on that connection; a client's, the ServerAddress of the client
// --client names or of the only client on that connection (not looked up when --address is
// given without --client).
std::optional<uint8_t> ApplyLineOptions(TModbusConnection& Connection, const TLineOptions& Options);
// The --address value as a byte; a number above 255 raises the library's range message.
// Without --address, Default when there is one.
uint8_t ParseAddress(const TLineOptions& Options, std::optional<uint8_t> Default = std::nullopt);
// "RTU, 19200 baud 8E1".
std::string DescribeLine(const TModbusConnection& Connection);

// Opens the connection. When the port cannot be opened or configured, prints
// "quelvan: --port <name>: <library text>" and returns false.
bool OpenPort(TModbusConnection& Connection);

}  // namespace quelvan::cli
