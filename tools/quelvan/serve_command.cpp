// quelvan serve: a server that answers from an in-memory item map until interrupted.

#include <memory>

#include "commands.h"
#include "exit_codes.h"
#include "file_store.h"
#include "item_ranges.h"
#include "line_options.h"
#include "output.h"
#include "quelvan/platform/exceptions.h"
#include "request_log.h"
#include "run_control.h"
#include "usage_error.h"
#include "value_parsing.h"

namespace quelvan::cli {

namespace {
// Filled by the CLI options in AddServeCommand and read once by RunServe.
struct TServeArgs {
    TLineOptions Line;
    TOutputOptions Output;
    // Ranges[t] holds the texts given for ItemTables()[t], matching the option loop in
    // AddServeCommand.
    std::vector<std::string> Ranges[4];  // in ItemTables() order
    std::string MapFile;
    bool Plain = false;
    std::string Files;
    std::vector<std::string> Identification;
};

// --id NAME=VALUE: a device identification object by name (VendorName, ...) or number.
TDeviceIdentification ParseIdentification(const std::vector<std::string>& Items) {
    // The value is everything after the first '=', so "VendorName=A=B" stores "A=B". A known
    // object name wins over a number, and a repeated id keeps its last value.
    TDeviceIdentification objects;
    for (const std::string& item : Items) {
        const size_t equals = item.find('=');
        if (equals == std::string::npos) throw EUsageError("--id " + item + ": NAME=VALUE expected");
        const std::string name = item.substr(0, equals), value = item.substr(equals + 1);
        int id = DeviceObjectId(name);
        if (id < 0) id = static_cast<int>(ParseNumber(name, "--id " + item, 0, 255));
        if (value.size() > 244) throw EUsageError("--id " + item + ": a value holds at most 244 characters");
        objects[static_cast<uint8_t>(id)] = value;
    }
    return objects;
}

// Diagnostics, mask write, read/write multiple, file records and device identification, the
// file records from Store.
void ServeEverything(TModbusServer& Server, TFileStore& Store, TOutput& Output) {
    // Enables every feature. Store decides which file reads succeed and which writes are legal,
    // given the record's register count.
    Server.SetFeatures(sfAll);
    Server.OnReadFileRecord = [&Store](TModbusServer&, uint16_t File, uint16_t Record, TRegValues& Values, bool& Allow) {
        Allow = Store.Read(File, Record, Values);
    };
    Server.OnCanWriteFileRecord = [&Store](TModbusServer&, uint16_t File, uint16_t Record, const TRegValues& Values,
                                           TItemWriteStatus& Status) {
        Status = Store.CanWrite(File, Record, Values.size()) ? iwsAllowWrite : iwsIllegalAddress;
    };
    Server.OnWriteFileRecord = [&Store, &Output](TModbusServer&, uint16_t File, uint16_t Record, const TRegValues& Values) {
        try {
            Store.Write(File, Record, Values);
        } catch (const std::exception& e) {
            // The device said yes already; a store that cannot keep it is told, not fatal.
            Output.Line("quelvan: " + platform::ExceptionText(e), {{"event", "file store error"}, {"error", e.what()}});
        }
    };
}

// Without any range the server serves items 0-99 of every table, all zero.
std::vector<TItemRange> CollectRanges(const TServeArgs& A) {
    // Ranges come from the map file first, then the per-table options in table order. Only when
    // both are empty does the default apply: 100 items starting at 0 with value 0 in each table.
    std::vector<TItemRange> ranges;
    if (!A.MapFile.empty()) ranges = ReadItemMapFile(A.MapFile);
    for (size_t t = 0; t < ItemTables().size(); ++t)
        for (const std::string& text : A.Ranges[t])
            ranges.push_back(ParseItemRange(ItemTables()[t], text, std::string("--") + ItemTables()[t].Name));
    if (ranges.empty())
        for (const TItemTable& t : ItemTables()) ranges.push_back({&t, 0, 100, 0});
    return ranges;
}

int RunServe(const TServeArgs& A) {
    const std::vector<TItemRange> ranges = CollectRanges(A);
    const TDeviceIdentification identification = ParseIdentification(A.Identification);  // refused before opening
    TModbusConnection connection;
    connection.SetConnectionMode(cmServer);
    // A form's server on the chosen connection gives the address unless --address does.
    const std::optional<uint8_t> formAddress = ApplyLineOptions(connection, A.Line);
    TModbusServer server;
    const uint8_t address = ParseAddress(A.Line, formAddress);
    CheckArgument("--address", [&] { server.SetAddress(address); });
    server.SetConnection(&connection);
    TModbusItemMap items;
    // Every range is defined before Attach, so the server sees the full map from the start.
    for (const TItemRange& r : ranges) items.Define(r.Table->Kind, r.Start, r.Count, r.Value);
    items.Attach(server);

    TOutput output(A.Output, connection.TransmissionMode());
    TFileStore files(A.Files);
    // --plain leaves the server's default command set and sets no identification objects.
    if (!A.Plain) {
        ServeEverything(server, files, output);
        server.SetDeviceIdentification(ParseIdentification(A.Identification));
    }
    // Built after Attach, which its constructor requires, and kept alive across both pump loops
    // that deliver its events.
    TRequestLog log(connection, server, items, output);
    // The ready line promises that a request sent from then on is heard: it waits for the
    // transaction thread to have purged the line (and, in RTU, seen it quiet).
    bool listening = false;
    // Set before OpenPort so a ready event that comes at once is not missed.
    connection.OnLineReady = [&listening](TModbusConnection&) { listening = true; };
    if (!OpenPort(connection)) return exPortError;
    PumpUntilStopped([&listening] { return listening || LineFailed(); });
    // The wait ended without the line getting ready: a stop gives the normal exit code, a port
    // failure the port-error code.
    if (!listening) {
        connection.Close();
        return LineFailed() ? exPortError : exNormalReply;
    }
    // The map is built twice: as comma-joined text for the line and as an array for its JSON.
    std::string map;
    nlohmann::json mapJson = nlohmann::json::array();
    for (const TItemRange& r : ranges) {
        map += (map.empty() ? "" : ", ") + DescribeItemRange(r);
        mapJson.push_back(DescribeItemRange(r));
    }
    output.Line("serving address " + std::to_string(address) + " on " + connection.Port() + " (" +
                    DescribeLine(connection) + "): " + map + "; Ctrl-C stops",
                {{"event", "serving"},
                 {"port", connection.Port()},
                 {"address", address},
                 {"line", DescribeLine(connection)},
                 {"map", mapJson}});
    // From here on, only a stop signal or a line failure ends serving.
    PumpUntilStopped([] { return LineFailed(); });
    connection.Close();
    return LineFailed() ? exPortError : exNormalReply;
}
}  // namespace

// The arguments are shared_ptr-owned so that both closures keep them alive. The callback only
// records Choice.Run, so parsing finishes before RunServe starts.
void AddServeCommand(CLI::App& App, TCommandChoice& Choice) {
    auto a = std::make_shared<TServeArgs>();
    CLI::App* sub = App.add_subcommand(
        "serve", "Run a server that answers from an in-memory item map, printing each request, until interrupted");
    AddLineOptions(*sub, a->Line, false);
    AddOutputOptions(*sub, a->Output);
    // One option per item table, writing into Ranges[t] at the same index CollectRanges reads.
    for (size_t t = 0; t < ItemTables().size(); ++t) {
        const TItemTable& table = ItemTables()[t];
        sub->add_option(std::string("--") + table.Name, a->Ranges[t],
                        std::string("Serve ") + table.Description + " START[-END][=VALUE] (value " +
                            (table.IsBit ? "0 or 1" : "0-65535") + ", default 0)")
            ->type_name("RANGE");
    }
    sub->add_option("--map", a->MapFile, "Read ranges from FILE (at most 1 MiB): lines 'TABLE START[-END] [= VALUE]', # comments; "
                    "any other line is refused")
        ->type_name("FILE");
    sub->add_flag("--plain", a->Plain,
                  "Answer only 01-06, 0F and 10, as the library's server does by default; refuse 08, 14-17 and 2B");
    sub->add_option("--files", a->Files,
                    "Serve file records (0x14, 0x15) from DIR/<file>.rec (10,000 registers each, big-endian; "
                    "default: in memory, all 0)")
        ->type_name("DIR");
    sub->add_option("--id", a->Identification,
                    "A device identification object (0x2B/0x0E): VendorName, ProductCode, MajorMinorRevision, "
                    "VendorUrl, ProductName, ModelName, UserApplicationName or a number 0-255, =VALUE; repeatable")
        ->type_name("NAME=VALUE");
    sub->footer("Without --coils, --inputs, --holding, --input-registers or --map: items 0-99 of every table, all 0.\n"
                "Unless --plain, also diagnostics (08), mask write (16), read/write multiple (17), file records (14, 15)\n"
                "and device identification (2B/0E).\n"
                "Exit codes: 0 stopped by SIGINT or SIGTERM, 4 usage error, 5 port error, 6 other failure.\n");
    // Captures the shared arguments by value so RunServe sees the parsed options when it runs
    // later.
    sub->callback([a, &Choice] { Choice.Run = [a] { return RunServe(*a); }; });
}

}  // namespace quelvan::cli
