// quelvan write coil|coils|register|registers START VALUE... [--broadcast]

#include <memory>

#include "client_session.h"
#include "commands.h"
#include "quelvan/modbus_connection.h"
#include "register_numbers.h"
#include "request_text.h"
#include "usage_error.h"
#include "value_parsing.h"

namespace quelvan::cli {

namespace {
// The JSON fields every write request starts with; for a typed register write, AddTypedFields
// later replaces "values" and adds more.
nlohmann::json WriteFields(const char* Type, uint16_t Start, nlohmann::json Values) {
    return {{"command", "write"}, {"type", Type}, {"start", Start}, {"values", std::move(Values)}};
}

// The registers of values of Format's type, refused when they do not fit a Type write.
TRegValues EncodeWrite(const std::string& Type, const TNumberFormat& Format, const std::vector<std::string>& Values) {
    // Called only for a format that is not a plain register; width is how many registers one value
    // of that type takes.
    const uint32_t width = RegistersPerValue(Format.Type);
    const std::string type = ValueTypeName(Format.Type);
    // Any typed format on a coil write is refused before encoding, since coils hold bits only.
    if (Type == "coil" || Type == "coils")
        throw EUsageError("--type, --order: only registers have a value type (write register, write registers)");
    if (Type == "register" && width > 1)
        throw EUsageError("--type: write register writes one register and a " + type + " value takes " +
                          std::to_string(width) + " (use write registers)");
    // Integer division drops a partial value from the register limit. For width 1 the count is
    // left to ValidateCounted in MakeWriteRegistersRequest.
    const uint32_t maxValues = FindCountLimit(mcWriteMultipleRegisters)->MaxCount / width;
    if (width > 1 && Values.size() > maxValues)
        throw EUsageError("VALUE: a write takes at most " + std::to_string(maxValues) + " " + type + " values (" +
                          std::to_string(width) + " registers each), not " + std::to_string(Values.size()));
    return EncodeValues(Format, Values, "VALUE");
}

// In JSON a typed write shows the values as typed, and the registers they became.
void AddTypedFields(TClientRequest& Request, const TNumberFormat& Format, const TRegValues& Registers) {
    // Each register group is decoded back, so the JSON shows the value as the format reads it
    // alongside the raw registers that will be sent.
    nlohmann::json values = nlohmann::json::array();
    for (const TDecodedValue& v : DecodeValues(Format, Registers)) values.push_back(v.Json);
    Request.Fields["values"] = values;
    Request.Fields["registers"] = Registers;
    Request.Fields["type"] = ValueTypeName(Format.Type);
    Request.Fields["order"] = WordOrderName(Format.Order);
}

std::vector<int> BitsAsNumbers(const TBitValues& Values) {
    std::vector<int> v;
    for (const bool b : Values) v.push_back(b ? 1 : 0);
    return v;
}
}  // namespace

TClientRequest MakeWriteCoilRequest(uint16_t Address, bool Value, bool Broadcast) {
    TClientRequest r;
    // Summary and Fields are built now, before any connection; the Issue lambda runs later against
    // a client and captures its arguments by value.
    r.Summary = DescribeSingleWrite(mcWriteSingleCoil, Address, Value ? CoilOn : CoilOff);
    r.Fields = WriteFields("coil", Address, {Value ? 1 : 0});
    r.Broadcast = Broadcast;
    r.Issue = [Address, Value, Broadcast](TModbusClient& C, TTransactionReport& R) {
        // A broadcast gets no reply, so no handler is set and the call returns straight away.
        if (Broadcast) return C.Connection()->BroadcastWriteSingleCoil(Address, Value);
        // The handler holds R by reference, so the report must outlive the transaction. It
        // replaces any handler set earlier on C and adds a value line only when Finish returns
        // true.
        C.OnSingleCoilWrite = [&R](TModbusClient& Sender, const TTransactionInfo& Info, uint16_t A, bool V) {
            if (Finish(Sender, R, Info)) R.ValueLines.push_back("coil " + std::to_string(A) + " = " + (V ? "1" : "0"));
        };
        return C.WriteSingleCoil(Address, Value);
    };
    return r;
}

TClientRequest MakeWriteRegisterRequest(uint16_t Address, uint16_t Value, bool Broadcast) {
    TClientRequest r;
    r.Summary = DescribeSingleWrite(mcWriteSingleRegister, Address, Value);
    r.Fields = WriteFields("register", Address, {Value});
    r.Broadcast = Broadcast;
    r.Issue = [Address, Value, Broadcast](TModbusClient& C, TTransactionReport& R) {
        if (Broadcast) return C.Connection()->BroadcastWriteSingleRegister(Address, Value);
        C.OnSingleRegisterWrite = [&R](TModbusClient& Sender, const TTransactionInfo& Info, uint16_t A, uint16_t V) {
            if (Finish(Sender, R, Info)) R.ValueLines.push_back("holding " + std::to_string(A) + " = " + FormatRegister(V));
        };
        return C.WriteSingleRegister(Address, Value);
    };
    return r;
}

TClientRequest MakeWriteCoilsRequest(uint16_t Start, const TBitValues& Values, bool Broadcast) {
    // Start and count are checked against the coil-write limit here, so a bad request fails before
    // the client runs.
    ValidateCounted(mcWriteMultipleCoils, Start, static_cast<uint32_t>(Values.size()), "START", "VALUE");
    TClientRequest r;
    r.Summary = DescribeRange(mcWriteMultipleCoils, Start, static_cast<uint32_t>(Values.size()));
    r.Fields = WriteFields("coils", Start, BitsAsNumbers(Values));
    r.Broadcast = Broadcast;
    // Values is copied into the lambda, so the request does not depend on the caller's vector.
    r.Issue = [Start, Values, Broadcast](TModbusClient& C, TTransactionReport& R) {
        if (Broadcast) return C.Connection()->BroadcastWriteMultipleCoils(Start, Values);
        // The echoed start and count are ignored; Finish alone completes the report and no value
        // line is added.
        C.OnMultipleCoilsWrite = [&R](TModbusClient& Sender, const TTransactionInfo& Info, uint16_t, uint16_t,
                                      const TBitValues&) { Finish(Sender, R, Info); };
        return C.WriteMultipleCoils(Start, Values);
    };
    return r;
}

TClientRequest MakeWriteRegistersRequest(uint16_t Start, const TRegValues& Values, bool Broadcast) {
    ValidateCounted(mcWriteMultipleRegisters, Start, static_cast<uint32_t>(Values.size()), "START", "VALUE");
    TClientRequest r;
    r.Summary = DescribeRange(mcWriteMultipleRegisters, Start, static_cast<uint32_t>(Values.size()));
    r.Fields = WriteFields("registers", Start, Values);
    r.Broadcast = Broadcast;
    r.Issue = [Start, Values, Broadcast](TModbusClient& C, TTransactionReport& R) {
        if (Broadcast) return C.Connection()->BroadcastWriteMultipleRegisters(Start, Values);
        C.OnMultipleRegistersWrite = [&R](TModbusClient& Sender, const TTransactionInfo& Info, uint16_t, uint16_t,
                                          const TRegValues&) { Finish(Sender, R, Info); };
        return C.WriteMultipleRegisters(Start, Values);
    };
    return r;
}

void AddWriteCommand(CLI::App& App, TCommandChoice& Choice) {
    struct TArgs {
        TClientOptions Options;
        bool Broadcast = false;
        std::string Type, Start;
        std::vector<std::string> Values;
        std::string ValueType = "u16", Order = "abcd";
    };
    // CLI11 binds the options to fields of a, and both callbacks copy the shared pointer, so the
    // arguments stay alive until Run is called after parsing.
    auto a = std::make_shared<TArgs>();
    CLI::App* sub = App.add_subcommand("write", "Write one or several coils or holding registers");
    sub->add_option("TYPE", a->Type, "coil, coils, register or registers")
        ->required()
        ->check(CLI::IsMember({"coil", "coils", "register", "registers"}));
    sub->add_option("START", a->Start, "Address of the (first) item (0-65535)")->required();
    sub->add_option("VALUE", a->Values,
                    "Values: bits 0/1/on/off/true/false, registers 0-65535 (decimal or 0x hex) or values of "
                    "--type; coil and register take one; values such as -inf follow '--'")
        ->required();
    AddClientOptions(*sub, a->Options);
    AddNumberFormatOptions(*sub, a->ValueType, a->Order, "written");
    sub->add_flag("--broadcast", a->Broadcast, "Send to every server (address 0); no reply is expected");
    // Parsing only records Run; every value check happens when Run executes, and Choice must
    // outlive the parser.
    sub->callback([a, &Choice] {
        Choice.Run = [a] {
            const uint16_t start = ParseWord(a->Start, "START");
            const bool single = a->Type == "coil" || a->Type == "register";
            // Checked before any value is parsed; for a plain format this leaves exactly one
            // parsed value for the element 0 used below.
            if (single && a->Values.size() != 1)
                throw EUsageError("VALUE: write " + a->Type + " takes one value (write " + a->Type + "s takes several)");
            const bool bits = a->Type == "coil" || a->Type == "coils";
            const TNumberFormat format = ParseNumberFormat(a->ValueType, a->Order);
            // With a plain format each VALUE is a raw bit or a 0-65535 word; any other type goes
            // through EncodeWrite, which refuses it for coils.
            const bool plain = IsPlainRegister(format);
            TBitValues bitValues;
            TRegValues regValues;
            if (!plain) {
                regValues = EncodeWrite(a->Type, format, a->Values);
            } else {
                for (const std::string& v : a->Values) {
                    // Bits and words go into separate lists; only the list matching TYPE is
                    // filled.
                    if (bits) bitValues.push_back(ParseBit(v, "VALUE"));
                    else regValues.push_back(ParseWord(v, "VALUE"));
                }
            }
            TClientRequest r =
                a->Type == "coil"       ? MakeWriteCoilRequest(start, bitValues[0], a->Broadcast)
                : a->Type == "register" ? MakeWriteRegisterRequest(start, regValues[0], a->Broadcast)
                : a->Type == "coils"    ? MakeWriteCoilsRequest(start, bitValues, a->Broadcast)
                                        : MakeWriteRegistersRequest(start, regValues, a->Broadcast);
            // Done after the request is built, so the typed values and registers replace the plain
            // "values" that WriteFields set.
            if (!plain) AddTypedFields(r, format, regValues);
            return RunClient(a->Options, r);
        };
    });
}

}  // namespace quelvan::cli
