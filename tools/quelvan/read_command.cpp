// quelvan read coils|inputs|holding|input-registers START COUNT

#include <algorithm>
#include <memory>

#include "client_session.h"
#include "commands.h"
#include "register_numbers.h"
#include "request_text.h"
#include "usage_error.h"
#include "value_parsing.h"

namespace quelvan::cli {

namespace {
// Bits eight to a line: "coils 8-15 = 0 1 0 0 0 0 0 1".
void TakeBits(TTransactionReport& R, const TItemTable& Table, uint16_t Start, const TBitValues& Values) {
    nlohmann::json values = nlohmann::json::array();
    // Eight bits a line. With Start 8 and 10 values: "coils 8-15" and "coils 16-17". A lone bit at
    // the end uses the item label and a single address.
    for (size_t i = 0; i < Values.size(); i += 8) {
        const size_t n = std::min<size_t>(8, Values.size() - i);
        std::string line = std::string(n == 1 ? Table.ItemLabel : Table.Name) + " " + std::to_string(Start + i) +
                           (n == 1 ? "" : "-" + std::to_string(Start + i + n - 1)) + " =";
        for (size_t k = i; k < i + n; ++k) line += Values[k] ? " 1" : " 0";
        R.ValueLines.push_back(line);
    }
    // JSON gets every bit as 0 or 1 in one array, not grouped.
    for (const bool b : Values) values.push_back(b ? 1 : 0);
    R.Values["values"] = values;
}

void TakeRegisters(TTransactionReport& R, const TItemTable& Table, uint16_t Start, const TRegValues& Values) {
    // One line per register, addressed Start plus its index.
    for (size_t i = 0; i < Values.size(); ++i)
        R.ValueLines.push_back(std::string(Table.ItemLabel) + " " + std::to_string(Start + i) + " = " +
                               FormatRegister(Values[i]));
    R.Values["values"] = Values;
}

// Typed values: "holding 0-1 = 123.456 (0x42F6 0xE979)"; in JSON the values and the registers.
void TakeTypedRegisters(TTransactionReport& R, const TItemTable& Table, const TNumberFormat& Format, uint16_t Start,
                        const TRegValues& Values) {
    // Values per register group: for a two-register type, value i covers registers Start+2i and
    // Start+2i+1.
    const uint32_t width = RegistersPerValue(Format.Type);
    // A count that does not divide into whole values falls back to one plain line per register.
    if (Values.size() % width != 0) return TakeRegisters(R, Table, Start, Values);  // the request fixed the count
    const std::vector<TDecodedValue> decoded = DecodeValues(Format, Values);
    nlohmann::json values = nlohmann::json::array();
    for (size_t i = 0; i < decoded.size(); ++i) {
        const size_t first = Start + i * width;
        std::string raw;
        // Each value's raw registers as hex words, shown after the decoded text so its byte order
        // can be checked.
        for (size_t k = i * width; k < (i + 1) * width; ++k) raw += (raw.empty() ? "" : " ") + Hex4(Values[k]);
        R.ValueLines.push_back(std::string(Table.ItemLabel) + " " + std::to_string(first) +
                               (width > 1 ? "-" + std::to_string(first + width - 1) : "") + " = " + decoded[i].Text +
                               " (" + raw + ")");
        values.push_back(decoded[i].Json);
    }
    R.Values["values"] = values;
    // JSON keeps both the decoded values and the raw registers.
    R.Values["registers"] = Values;
}

// Values are counted; the read's register limit is the library's.
uint32_t RegisterCount(const TItemTable& Table, const TNumberFormat& Format, uint64_t Count) {
    const uint32_t width = RegistersPerValue(Format.Type);
    // Capped at 0x10000 before narrowing, so a huge COUNT cannot wrap to a small one.
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(Count, 0x10000));
    // Plain registers and bits pass unchecked here; MakeReadRequest hands the count to
    // ValidateCounted.
    if (width == 1) return count;
    const uint32_t maxRegisters = FindCountLimit(Table.ReadCommand)->MaxCount;
    const std::string type = ValueTypeName(Format.Type);
    // The value limit rounds down: with a 125-register limit and two registers a value, at most 62
    // values. UINT64_MAX is reported as "that many".
    if (count == 0 || count > maxRegisters / width)
        throw EUsageError("COUNT: a read of " + type + " values takes 1 to " + std::to_string(maxRegisters / width) +
                          " of them (" + std::to_string(width) + " registers each, " + std::to_string(maxRegisters) +
                          " registers at most), not " + (Count == UINT64_MAX ? "that many" : std::to_string(Count)));
    return count * width;
}
}  // namespace

TClientRequest MakeReadRequest(const TItemTable& Table, uint32_t Start, uint64_t Count, const TNumberFormat& Format) {
    // Bit tables have no value type, so any format other than plain registers is refused.
    if (Table.IsBit && !IsPlainRegister(Format))
        throw EUsageError("--type, --order: only registers have a value type (holding, input-registers)");
    const uint32_t registerCount = RegisterCount(Table, Format, Count);
    ValidateCounted(Table.ReadCommand, Start, registerCount, "START", "COUNT");
    TClientRequest r;
    // The summary describes registers read, while JSON "count" keeps the user's COUNT, which
    // counts values under --type.
    r.Summary = DescribeRange(Table.ReadCommand, Start, registerCount);
    r.Fields = {{"command", "read"}, {"table", Table.Name}, {"start", Start}, {"count", Count}};
    if (!IsPlainRegister(Format)) {
        r.Fields["type"] = ValueTypeName(Format.Type);
        r.Fields["order"] = WordOrderName(Format.Order);
    }
    // Narrowing to 16 bits follows ValidateCounted.
    const auto start = static_cast<uint16_t>(Start);
    const auto count = static_cast<uint16_t>(registerCount);
    // Table is captured by reference, so the table passed in must outlive the request. Each read
    // sets its own callback on the client before issuing.
    r.Issue = [&Table, start, count, Format](TModbusClient& C, TTransactionReport& R) {
        auto bits = [&R, &Table](TModbusClient& Sender, const TTransactionInfo& Info, uint16_t S, uint16_t,
                                 const TBitValues& V) {
            // Bits are recorded only when Finish returns true for this transaction.
            if (Finish(Sender, R, Info)) TakeBits(R, Table, S, V);
        };
        auto registers = [&R, &Table, Format](TModbusClient& Sender, const TTransactionInfo& Info, uint16_t S,
                                              uint16_t, const TRegValues& V) {
            if (!Finish(Sender, R, Info)) return;
            if (IsPlainRegister(Format)) TakeRegisters(R, Table, S, V);
            else TakeTypedRegisters(R, Table, Format, S, V);
        };
        switch (Table.Kind) {
        case ikCoil: C.OnCoilsRead = bits; return C.ReadCoils(start, count);
        case ikDiscreteInput: C.OnDiscreteInputsRead = bits; return C.ReadDiscreteInputs(start, count);
        case ikHoldingRegister: C.OnHoldingRegistersRead = registers; return C.ReadHoldingRegisters(start, count);
        // Input registers leave the switch and are handled after it.
        case ikInputRegister: break;
        }
        C.OnInputRegistersRead = registers;
        return C.ReadInputRegisters(start, count);
    };
    return r;
}

void AddReadCommand(CLI::App& App, TCommandChoice& Choice) {
    struct TArgs {
        TClientOptions Options;
        std::string Table, Start, Count;
        // Defaults read plain unsigned registers, big-endian.
        std::string Type = "u16", Order = "abcd";
    };
    auto a = std::make_shared<TArgs>();
    CLI::App* sub = App.add_subcommand("read", "Read coils, discrete inputs, holding or input registers");
    sub->add_option("TABLE", a->Table, "coils, inputs, holding or input-registers")
        ->required()
        ->check(CLI::IsMember(ItemTableNames()));
    // START and COUNT are taken as text and parsed only in Run, by ParseWord and ParseUnbounded.
    sub->add_option("START", a->Start, "First address (0-65535, decimal or 0x hex)")->required();
    sub->add_option("COUNT", a->Count,
                    "Number of items (bits: 1-" + std::to_string(FindCountLimit(mcReadCoils)->MaxCount) +
                        ", registers: 1-" + std::to_string(FindCountLimit(mcReadHoldingRegisters)->MaxCount) +
                        "); with --type, the number of values")
        ->required();
    AddClientOptions(*sub, a->Options);
    AddNumberFormatOptions(*sub, a->Type, a->Order, "read");
    // The callback only picks the run function. Parsing, validation and the request happen when
    // Run is called.
    sub->callback([a, &Choice] {
        Choice.Run = [a] {
            const TNumberFormat format = ParseNumberFormat(a->Type, a->Order);
            const TClientRequest r = MakeReadRequest(*FindItemTable(a->Table), ParseWord(a->Start, "START"),
                                                     ParseUnbounded(a->Count, "COUNT"), format);
            return RunClient(a->Options, r);
        };
    });
}

}  // namespace quelvan::cli
