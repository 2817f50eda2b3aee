// quelvan file-read FILE:RECORD:COUNT...
// quelvan file-write FILE:RECORD:VALUE[,VALUE...]...

#include <memory>

#include "client_session.h"
#include "commands.h"
#include "quelvan/file_record.h"
#include "request_text.h"
#include "usage_error.h"
#include "value_parsing.h"

namespace quelvan::cli {

namespace {
// The result always has at least one part, and empty parts are kept. "" gives one empty part and
// "1::2" gives "1", "" and "2", so an empty field still reaches the number parser.
std::vector<std::string> Split(const std::string& Text, char Separator) {
    std::vector<std::string> parts(1);
    for (const char c : Text) {
        if (c == Separator) parts.emplace_back();
        else parts.back() += c;
    }
    return parts;
}

using TRecordList = std::shared_ptr<TModbusFileRecordList>;

// Builds the list from "FILE:RECORD:X" arguments; Fill sets a record's size and values from X.
// The library checks each record and then the whole list, before anything is opened.
template <typename F>
TRecordList ParseRecords(const std::vector<std::string>& Args, const std::string& Form, bool Write, F Fill) {
    // The list is shared so that the request's Issue can hold it and reuse it on every polled
    // transaction.
    auto list = std::make_shared<TModbusFileRecordList>();
    for (const std::string& arg : Args) {
        const std::vector<std::string> parts = Split(arg, ':');
        // Every colon counts, so "1:2:3:4" has four parts and is refused.
        if (parts.size() != 3) throw EUsageError(arg + ": expected " + Form);
        // File number 0 does not exist in Modbus: files are numbered from 1.
        const uint16_t file = static_cast<uint16_t>(ParseNumber(parts[0], arg + " (FILE)", 1, 0xFFFF));
        const uint16_t record = ParseWord(parts[1], arg + " (RECORD)");
        // Each record is added with count 0 and then filled. CheckArgument reports a refusal by
        // the library under this argument's text.
        CheckArgument(arg, [&] { Fill(list->Add(file, record, 0), parts[2], arg); });
    }
    // The check of the whole list names the single argument when there is one, and otherwise "the
    // records".
    CheckArgument(Args.size() == 1 ? Args[0] : "the records", [&] { ValidateFileRecordList(*list, Write); });
    return list;
}

// Gives each record's file, first register and count. WithValues adds the registers; it is used
// for written values and read replies, but not for a read request.
nlohmann::json RecordsJson(const TModbusFileRecordList& List, bool WithValues) {
    nlohmann::json records = nlohmann::json::array();
    for (int32_t i = 0; i < List.Count(); ++i) {
        const TModbusFileRecord& r = List.Items(i);
        nlohmann::json j = {{"file", r.FileNumber()}, {"record", r.StartReg()}, {"count", r.RegCount()}};
        if (WithValues) {
            std::vector<uint16_t> values;
            for (int32_t k = 0; k < r.RegCount(); ++k) values.push_back(r.RegValues(k));
            j["values"] = values;
        }
        records.push_back(j);
    }
    return records;
}

// For file 3 record 10 count 2 and file 4 record 0 count 1, the text after the command name is "
// file 3 record 10 count 2, file 4 record 0 count 1".
std::string Describe(uint8_t Command, const TModbusFileRecordList& List) {
    std::string s = CommandName(Command);
    for (int32_t i = 0; i < List.Count(); ++i) {
        const TModbusFileRecord& r = List.Items(i);
        s += (i ? ", " : " ") + std::string("file ") + std::to_string(r.FileNumber()) + " record " +
             std::to_string(r.StartReg()) + " count " + std::to_string(r.RegCount());
    }
    return s;
}

TClientRequest MakeFileReadRequest(TRecordList List) {
    TClientRequest r;
    r.Summary = Describe(mcReadFileRecord, *List);
    r.Fields = {{"command", "file-read"}, {"records", RecordsJson(*List, false)}};
    r.Issue = [List](TModbusClient& C, TTransactionReport& R) {
        // R is captured by reference, which relies on RunClient keeping one report object for the
        // whole run.
        C.OnFileRecordRead = [&R](TModbusClient& Sender, const TTransactionInfo& Info, TModbusFileRecordList& Got) {
            if (!Finish(Sender, R, Info)) return;
            for (int32_t i = 0; i < Got.Count(); ++i) {
                const TModbusFileRecord& rec = Got.Items(i);
                // One line per register, numbered from the record's first register: record 10 with
                // two values gives registers 10 and 11.
                for (int32_t k = 0; k < rec.RegCount(); ++k)
                    R.ValueLines.push_back("file " + std::to_string(rec.FileNumber()) + " register " +
                                           std::to_string(rec.StartReg() + k) + " = " + FormatRegister(rec.RegValues(k)));
            }
            R.Values["records"] = RecordsJson(Got, true);
        };
        return C.ReadFileRecord(*List);
    };
    return r;
}

TClientRequest MakeFileWriteRequest(TRecordList List) {
    TClientRequest r;
    r.Summary = Describe(mcWriteFileRecord, *List);
    r.Fields = {{"command", "file-write"}, {"records", RecordsJson(*List, true)}};
    r.Issue = [List](TModbusClient& C, TTransactionReport& R) {
        // A write reply has nothing to show, so only the outcome is taken.
        C.OnFileRecordWrite = [&R](TModbusClient& Sender, const TTransactionInfo& Info, TModbusFileRecordList&) {
            Finish(Sender, R, Info);
        };
        return C.WriteFileRecord(*List);
    };
    return r;
}

// Held through a shared pointer because CLI11 writes into these fields after AddFileRecordCommands
// returns, and the run closure reads them later.
struct TFileArgs {
    TClientOptions Options;
    std::vector<std::string> Records;
};
}  // namespace

void AddFileRecordCommands(CLI::App& App, TCommandChoice& Choice) {
    auto read = std::make_shared<TFileArgs>();
    CLI::App* sub = App.add_subcommand("file-read", "Read file records (command 0x14)");
    sub->add_option("RECORDS", read->Records,
                    "File number (1-65535), first register of the record (0-9999), register count (1 or more)")
        ->type_name("FILE:RECORD:COUNT...")
        ->required();
    AddClientOptions(*sub, read->Options);
    sub->callback([read, &Choice] {
        // Records are parsed only when Run is called, so a bad record raises EUsageError from Run
        // and not while the command line is parsed.
        Choice.Run = [read] {
            TRecordList list = ParseRecords(read->Records, "FILE:RECORD:COUNT", false,
                                            [](TModbusFileRecord& R, const std::string& Count, const std::string& Arg) {
                                                // COUNT is limited to 1-65535 here. Whether the
                                                // library takes that many registers is left to the
                                                // checks in ParseRecords.
                                                R.SetRange(R.StartReg(), static_cast<int32_t>(ParseNumber(
                                                                             Count, Arg + " (COUNT)", 1, 0xFFFF)));
                                            });
            return RunClient(read->Options, MakeFileReadRequest(list));
        };
    });

    auto write = std::make_shared<TFileArgs>();
    sub = App.add_subcommand("file-write", "Write file records (command 0x15)");
    sub->add_option("RECORDS", write->Records,
                    "File number (1-65535), first register of the record (0-9999), the values (0-65535)")
        ->type_name("FILE:RECORD:VALUE[,VALUE...]...")
        ->required();
    AddClientOptions(*sub, write->Options);
    sub->callback([write, &Choice] {
        Choice.Run = [write] {
            TRecordList list = ParseRecords(
                write->Records, "FILE:RECORD:VALUE[,VALUE...]", true,
                [](TModbusFileRecord& R, const std::string& Values, const std::string& Arg) {
                    const std::vector<std::string> values = Split(Values, ',');
                    // The record's size is the number of comma-separated values, so "5:0:1,2,3"
                    // writes three registers starting at record 0.
                    R.SetRange(R.StartReg(), static_cast<int32_t>(values.size()));
                    for (size_t k = 0; k < values.size(); ++k)
                        R.SetRegValues(static_cast<int32_t>(k), ParseWord(values[k], Arg + " (VALUE)"));
                });
            return RunClient(write->Options, MakeFileWriteRequest(list));
        };
    });
}

}  // namespace quelvan::cli
