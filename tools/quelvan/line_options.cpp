/*
 * Registers the line options shared by every command that talks on a line on a CLI11 subcommand,
 * and later turns the parsed values into settings on a TModbusConnection. AddLineOptions stores
 * the App in O.Parsed, so it must run before parsing, and ApplyLineOptions and ParseAddress can
 * then tell options the user typed from defaults. With --form, the form's line settings are copied
 * first and only typed options override them; without a form, every field is applied, defaults
 * included. ApplyLineOptions can return the form's address, which ParseAddress then takes as its
 * default. DescribeLine and OpenPort format and open the configured connection.
 */
#include "line_options.h"

#include <cstdio>

#include "quelvan/platform/exceptions.h"
#include "quelvan/errors.h"
#include "quelvan/detail/line_settings.h"
#include "form_connection.h"
#include "usage_error.h"
#include "value_parsing.h"

namespace quelvan::cli {

void AddLineOptions(CLI::App& App, TLineOptions& O, bool Client) {
    // OptionGiven reads the option counts from this App after parsing, so the App must still exist
    // when ApplyLineOptions or ParseAddress runs.
    O.Parsed = &App;
    App.add_option("-p,--port", O.Port,
                   "Serial port: a path, COMn (/dev/ttyS<n-1>) or a name under /dev (required without --form)");
    App.add_option("--mode", O.Mode, "Transmission mode")
        ->check(CLI::IsMember({"rtu", "ascii"}))
        ->capture_default_str();
    App.add_option("--baud", O.Baud, "Bits per second; any rate, non-standard ones too")->capture_default_str();
    App.add_option("--data-bits", O.DataBits, "Data bits")->check(CLI::IsMember({7, 8}))->capture_default_str();
    App.add_option("--parity", O.Parity, "Parity")
        ->check(CLI::IsMember({"none", "odd", "even"}))
        ->capture_default_str();
    // The validator sees the text before conversion to int, so an input such as "1.5" gets this
    // explanation instead of a bare conversion error.
    App.add_option("--stop-bits", O.StopBits, "Stop bits: 1 or 2")
        ->check(CLI::Validator(
            [](std::string& Text) -> std::string {
                if (Text == "1" || Text == "2") return {};
                return Text + " is not 1 or 2 (Modbus characters have 1 or 2 stop bits; 1.5 is for 5-bit characters)";
            },
            ""))
        ->capture_default_str();
    App.add_option("--flow", O.Flow, "Flow control")
        ->check(CLI::IsMember({"none", "rts-toggle", "rts-cts", "dtr-dsr"}))
        ->capture_default_str();
    App.add_option("-a,--address", O.Address, Client ? "Address of the server (1-247)" : "This server's address (1-247)")
        ->capture_default_str();
    App.add_option("--silent-interval", O.SilentInterval,
                   "End-of-frame gap: character times in RTU, milliseconds in ASCII (never below 20 ms)")
        ->capture_default_str();
    App.add_option("--line-timing", O.LineTiming,
                   "RTU frame end: 'tolerant' waits the silent interval, at least 20 ms; 'standard' waits "
                   "the Modbus standard's 3.5 characters (1.75 ms above 19200 baud), for fast lines and shared buses")
        ->check(CLI::IsMember({"tolerant", "standard"}))
        ->capture_default_str();
    // The pointer is kept so that --connection and --client can declare needs(form), which makes
    // CLI11 refuse them without --form.
    CLI::Option* form =
        App.add_option("--form", O.Form,
                       "Take the line settings from a connection in a text form file; options given override them")
            ->type_name("FILE");
    App.add_option("--connection", O.ConnectionName,
                   "The form's TModbusConnection to use (needed when the form has several)")
        ->type_name("NAME")
        ->needs(form);
    O.Client = Client;
    // Server commands stop here. Their timeout, retries and echo fields keep their defaults, which
    // ApplyLineOptions still applies when no form is given.
    if (!Client) return;
    App.add_option("--client", O.ClientName,
                   "The form's TModbusClient whose ServerAddress to use (needed when the connection has several)")
        ->type_name("NAME")
        ->needs(form);
    App.add_option("--timeout", O.Timeout, "Reply time-out in milliseconds")->capture_default_str();
    App.add_option("--retries", O.Retries, "Send attempts per request (1: no retry)")->capture_default_str();
    App.add_flag("--echo", O.Echo, "The line echoes what is sent (two-wire RS-485): skip the echo before a reply");
    App.add_option("--reply-end", O.ReplyEnd,
                   "RTU reply end: 'gap' waits for the frame-end gap; 'length' ends as soon as the reply's "
                   "expected length has arrived with a valid CRC")
        ->check(CLI::IsMember({"gap", "length"}))
        ->capture_default_str();
}

void AddOutputOptions(CLI::App& App, TOutputOptions& O) {
    App.add_flag("--json", O.Json, "Machine-readable output: one JSON object per line");
    App.add_flag("--frames", O.Frames, "Print every frame sent and received (time-stamped)");
}

namespace {
// Whether the user gave the option (code that fills the options in gives them all).
bool OptionGiven(const TLineOptions& O, const char* Option) {
    // With no parsed App, every option counts as given, so over a form every field overrides the
    // form's value.
    if (!O.Parsed) return true;
    // Options this subcommand never registered (for example --timeout on a server) come back null
    // and count as not given.
    const CLI::Option* option = O.Parsed->get_option_no_throw(Option);
    return option && option->count() > 0;
}

TBaudRate StandardRate(uint32_t Baud) {
    // Scans the enum from br110 up to, but not including, brCustom. A rate that matches no entry's
    // value falls back to brCustom, and the caller then sets it as a custom rate.
    for (int r = br110; r < brCustom; ++r)
        if (BaudRateValue(static_cast<TBaudRate>(r), 0) == Baud) return static_cast<TBaudRate>(r);
    return brCustom;
}
}  // namespace

std::optional<uint8_t> ApplyLineOptions(TModbusConnection& C, const TLineOptions& O) {
    std::optional<uint8_t> formAddress;
    // Catches "--form" given with an empty value. Without this check the empty path would fall
    // through to the "--port is required" message.
    if (O.Form.empty() && O.Parsed && O.Parsed->count("--form") > 0) throw EUsageError("--form: no file named");
    if (!O.Form.empty()) {
        const TFormConnection form(O.Form, O.ConnectionName);
        form.CopyLineSettings(C);
        // A client looks the address up only when --client names a client or --address is absent,
        // so "--address 5" alone skips the lookup in the form.
        if (!O.Client) formAddress = form.ServerAddress();
        else if (!O.ClientName.empty() || !OptionGiven(O, "--address")) formAddress = form.ClientServerAddress(O.ClientName);
    } else if (O.Port.empty()) {
        throw EUsageError("--port is required (or --form FILE with the port)");
    }
    // Over a form only what the command line gives; without one every option, defaults too.
    const auto apply = [&](const char* Option, const std::function<void()>& Set) {
        // CheckArgument turns a value the connection refuses into an EUsageError that names
        // Option.
        if (O.Form.empty() || OptionGiven(O, Option)) CheckArgument(Option, Set);
    };
    apply("--mode", [&] { C.SetTransmissionMode(O.Mode == "ascii" ? tmASCII : tmRTU); });
    apply("--baud", [&] {
        // Rejected here, before StandardRate, so a zero rate never reaches the connection.
        if (O.Baud == 0) throw EUsageError("--baud: 0 is not a rate");
        const TBaudRate rate = StandardRate(O.Baud);
        if (rate == brCustom) C.SetCustomBaudRate(O.Baud);
        else C.SetBaudRate(rate);
    });
    apply("--data-bits", [&] { C.SetDataBits(O.DataBits == 7 ? db7 : db8); });
    apply("--parity", [&] { C.SetParity(O.Parity == "none" ? psNone : O.Parity == "odd" ? psOdd : psEven); });
    apply("--stop-bits", [&] { C.SetStopBits(O.StopBits == 2 ? sb2 : sb1); });
    apply("--flow", [&] {
        C.SetFlowControl(O.Flow == "rts-toggle" ? fcRtsToggle
                         : O.Flow == "rts-cts"  ? fcRtsCts
                         : O.Flow == "dtr-dsr"  ? fcDtrDsr
                                                : fcNone);
    });
    apply("--timeout", [&] { C.SetReceiveTimeout(O.Timeout); });
    apply("--retries", [&] { C.SetMaxRetries(O.Retries); });
    apply("--silent-interval", [&] { C.SetSilentInterval(O.SilentInterval); });
    apply("--echo", [&] { C.SetEchoQueryBeforeReply(O.Echo); });
    // Not part of a form: these apply whenever given, and otherwise keep the defaults.
    if (OptionGiven(O, "--line-timing"))
        C.SetLineTiming(O.LineTiming == "standard" ? ltStandard : ltTolerant);
    if (OptionGiven(O, "--reply-end")) C.SetReplyEnd(O.ReplyEnd == "length" ? reExpectedLength : reGap);
    // With a form and no --port, the port stays as the form gave it.
    apply("--port", [&] { C.SetPort(O.Port); });
    // Stays nullopt when no form is given.
    return formAddress;
}

uint8_t ParseAddress(const TLineOptions& O, std::optional<uint8_t> Default) {
    // When Parsed is null, OptionGiven reports true, so Default is ignored and the Address text is
    // always parsed.
    if (Default && !OptionGiven(O, "--address")) return *Default;
    const uint64_t address = ParseUnbounded(O.Address, "--address");
    // Only values above 255 raise here; for example, 300 raises the library's range message
    // quoting 1 and 247, and CheckArgument turns it into an EUsageError naming --address.
    CheckArgument("--address", [address] {
        if (address > 255) RaiseErrorFmt(msgValueRange, {1, 247});
    });
    return static_cast<uint8_t>(address);
}

std::string DescribeLine(const TModbusConnection& C) {
    // The rate comes from BaudRateValue with the custom rate, so a custom baud prints as its
    // actual number.
    const char parity = C.Parity() == psNone ? 'N' : C.Parity() == psOdd ? 'O' : 'E';
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %u baud %d%c%d", C.TransmissionMode() == tmASCII ? "ASCII" : "RTU",
                  BaudRateValue(C.BaudRate(), C.CustomBaudRate()), C.DataBits() == db7 ? 7 : 8, parity,
                  C.StopBits() == sb2 ? 2 : 1);
    return buf;
}

bool OpenPort(TModbusConnection& C) {
    try {
        C.Open();
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quelvan: --port %s: %s\n", C.Port().c_str(), platform::ExceptionText(e).c_str());
        return false;
    }
}

}  // namespace quelvan::cli
