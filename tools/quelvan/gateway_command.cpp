// quelvan gateway: Modbus TCP clients onto one serial line, until interrupted.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "commands.h"
#include "exit_codes.h"
#include "gateway.h"
#include "line_options.h"
#include "output.h"
#include "quelvan/platform/application.h"
#include "run_control.h"
#include "unit_map.h"
#include "usage_error.h"

namespace quelvan::cli {

namespace {

using std::chrono::milliseconds;
using TClock = std::chrono::steady_clock;

// The command line's values. UnitMaps holds the raw --unit texts; they become Gateway.UnitMap only
// when the command runs, so a bad map is reported then rather than while parsing.
struct TGatewayArgs {
    TLineOptions Line;
    TOutputOptions Output;
    TGatewayOptions Gateway;
    std::vector<std::string> UnitMaps;
    bool Reconnect = false;
};

// The longest one transaction can take on this line, with every retry.
milliseconds TransactionBound(const TModbusConnection& C) {
    // One attempt is its send, receive, refetch and turnaround times summed in 64 bits. That sum
    // is multiplied by the retry count, capped at 1000, and 2000 ms is added. Example: 100 + 1000
    // + 0 + 0 with 3 retries gives 3300 + 2000 = 5300 ms; with 0 retries the bound is just 2000
    // ms.
    const uint64_t attempt = uint64_t{C.SendTimeout()} + C.ReceiveTimeout() + C.RefetchDelay() + C.TurnaroundDelay();
    return milliseconds(static_cast<int64_t>(attempt * std::min<uint64_t>(C.MaxRetries(), 1000) + 2000));
}

// Reopening a lost line: 0.5 s after the loss, then twice as long each time, at most 30 s.
class TBackOff {
public:
    // Returns the current wait, then doubles it for next time: 500, 1000, 2000, 4000, 8000, 16000,
    // then 30000 (32000 capped) from then on.
    milliseconds Next() {
        const milliseconds wait = delay_;
        delay_ = std::min(delay_ * 2, milliseconds(30000));
        return wait;
    }
    // Called after a successful reopen, so the next loss starts again at 0.5 s.
    void Reset() { delay_ = milliseconds(500); }

private:
    milliseconds delay_{500};
};

class TGatewayRun {
public:
    // Output starts in RTU mode here; Run rebuilds it once the line options have set the real
    // transmission mode.
    explicit TGatewayRun(const TGatewayArgs& A)
        : args_(A), output_(A.Output, tmRTU) {}

    int Run();

private:
    TGatewayEvents Events();
    void PrintCounters(const char* Event);
    void LineLost();
    void TryReopen();
    int Stop(int ExitCode);
    // The time column of the frames, so that TCP and line lines read as one log.
    std::string Stamp() const {
        // Elapsed seconds, right-aligned in ten columns with three decimals: 12.5 prints as "
        // 12.500  ".
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%10.3f  ", output_.Elapsed());
        return stamp;
    }
    // The port failed, as the connection reported or a request found, and is still open.
    bool LineLostWhileOpen() const { return connection_.Active() && (LineFailed() || !gateway_->LineAvailable()); }
    // Runs the application's message loop until Done holds or Bound has passed; the TCP server's
    // and the line's callbacks run inside it.
    void Pump(const std::function<bool()>& Done, milliseconds Bound) {
        platform::Application().ProcessMessagesUntil(Done, Bound);
    }

    // Held by reference: the caller's TGatewayArgs must outlive the run (AddGatewayCommand keeps
    // it in a shared_ptr).
    const TGatewayArgs& args_;
    TModbusConnection connection_;
    TOutput output_;
    std::unique_ptr<TGateway> gateway_;
    TBackOff backOff_;
    // Set only while a reopen is scheduled; empty when the line is open or reconnecting is off.
    std::optional<TClock::time_point> reopenAt_;
};

// Connect, close and refusal lines are always produced; request and reply lines are produced only
// when frame output is on, otherwise those callbacks stay empty.
TGatewayEvents TGatewayRun::Events() {
    TGatewayEvents e;
    e.OnConnect = [this](uint64_t Client, const std::string& Peer) {
        output_.Line("client " + std::to_string(Client) + " connected from " + Peer,
                     {{"event", "connected"}, {"client", Client}, {"peer", Peer}});
    };
    e.OnDisconnect = [this](uint64_t Client, const std::string& Reason) {
        output_.Line("client " + std::to_string(Client) + " closed: " + Reason,
                     {{"event", "closed"}, {"client", Client}, {"reason", Reason}});
    };
    e.OnRefuseConnection = [this](const std::string& Peer) {
        output_.Line("connection from " + Peer + " refused: " + std::to_string(args_.Gateway.MaxConnections) +
                         " clients are connected",
                     {{"event", "refused connection"}, {"peer", Peer}});
    };
    if (args_.Output.Frames) {
        e.OnRequest = [this](uint64_t Client, const TMbapFrame& F) {
            output_.Line(Stamp() + "TCP c" + std::to_string(Client) + "#" + std::to_string(F.TransactionId) + " unit " +
                             std::to_string(F.Unit) + " >  " + HexBytes(F.PDU),
                         {{"event", "request"}, {"client", Client}, {"transaction", F.TransactionId},
                          {"unit", F.Unit}, {"pdu", HexBytes(F.PDU)}});
        };
        e.OnReply = [this](uint64_t Client, const TMbapFrame& F, const std::string& Outcome) {
            // An empty PDU prints only the outcome in parentheses, without a hex part.
            output_.Line(Stamp() + "TCP c" + std::to_string(Client) + "#" + std::to_string(F.TransactionId) + " unit " +
                             std::to_string(F.Unit) + " <  " + (F.PDU.empty() ? "" : HexBytes(F.PDU) + "  ") + "(" +
                             Outcome + ")",
                         {{"event", "reply"}, {"client", Client}, {"transaction", F.TransactionId},
                          {"unit", F.Unit}, {"outcome", Outcome}, {"pdu", HexBytes(F.PDU)}});
        };
    }
    return e;
}

void TGatewayRun::PrintCounters(const char* Event) {
    const TGatewayCounters& c = gateway_->Counters();
    // JSON output puts the whole counter tree in one line; text output prints the event name
    // followed by the multi-line text.
    if (output_.Json()) {
        output_.Line("", {{"event", Event}, {"counters", c.Json()}});
        return;
    }
    output_.Line(std::string(Event) + ":\n" + c.Text(), {});
}

// Order matters: marking the line unavailable first makes new requests get 0x0A. Closing drops
// what the line had queued, and AbandonOutstanding then answers each of those 0x0A. Without
// --reconnect nothing is scheduled and the caller stops.
void TGatewayRun::LineLost() {
    gateway_->SetLineAvailable(false);
    connection_.Close();  // drops what was queued: answered below
    gateway_->AbandonOutstanding();
    if (!args_.Reconnect) return;
    ForgetLineFailure();
    const milliseconds wait = backOff_.Next();
    reopenAt_ = TClock::now() + wait;
    output_.Line("line lost; answering 0x0A and reopening " + connection_.Port() + " in " +
                     std::to_string(wait.count()) + " ms",
                 {{"event", "line lost"}, {"port", connection_.Port()}, {"reopen_ms", wait.count()}});
}

// The schedule is cleared first. On success the back-off restarts and requests flow again; on
// failure the next attempt is scheduled with the doubled wait.
void TGatewayRun::TryReopen() {
    reopenAt_.reset();
    if (OpenPort(connection_)) {
        backOff_.Reset();
        gateway_->SetLineAvailable(true);
        output_.Line("line " + connection_.Port() + " reopened", {{"event", "line reopened"}, {"port", connection_.Port()}});
        return;
    }
    const milliseconds wait = backOff_.Next();
    reopenAt_ = TClock::now() + wait;
    output_.Line("reopening " + connection_.Port() + " again in " + std::to_string(wait.count()) + " ms",
                 {{"event", "reopen failed"}, {"port", connection_.Port()}, {"reopen_ms", wait.count()}});
}

// Requests already on the line are answered; the rest are refused; connections close once
// their answers have gone.
int TGatewayRun::Stop(int ExitCode) {
    // BeginStop comes first, so no connection or request sneaks in. Queued requests are refused,
    // and the one on the line gets at most one transaction bound to finish. Then the port closes,
    // leftovers get 0x0A, and connections get three seconds to drain.
    gateway_->BeginStop();
    if (connection_.Active()) {
        gateway_->RefuseQueued();
        Pump([this] { return gateway_->Outstanding() == 0 || LineFailed(); }, TransactionBound(connection_));
    }
    connection_.Close();
    gateway_->AbandonOutstanding();
    gateway_->CloseAll();
    Pump([this] { return gateway_->ConnectionCount() == 0; }, milliseconds(3000));
    PrintCounters("counters at exit");
    return ExitCode;
}

int TGatewayRun::Run() {
    ApplyLineOptions(connection_, args_.Line);
    // Rebuilt now that the line options have set the transmission mode.
    output_ = TOutput(args_.Output, connection_.TransmissionMode());
    gateway_ = std::make_unique<TGateway>(connection_, args_.Gateway, Events());
    if (args_.Output.Frames) {
        // Line frames carry the label of the request on the line, such as "c3#17", so they can be
        // matched to the TCP request lines.
        connection_.OnFrameSend = [this](TModbusConnection&, const TFrameData& Data) {
            output_.Frame("TX " + gateway_->CurrentLabel(), Data);
        };
        connection_.OnFrameReceive = [this](TModbusConnection&, const TFrameData& Data) {
            output_.Frame("RX " + gateway_->CurrentLabel(), Data);
        };
        connection_.OnFrameDrop = [this](TModbusConnection&, const TFrameData& Data, TFrameDropReason Reason) {
            output_.FrameDropped("RX " + gateway_->CurrentLabel(), Data, FrameDropReasonName(Reason));
        };
    }
    // With --reconnect a port that fails to open is not fatal: the gateway starts with the line
    // unavailable (every request answered 0x0A) and a first reopen after 0.5 s.
    if (!OpenPort(connection_)) {
        if (!args_.Reconnect) return exPortError;
        gateway_->SetLineAvailable(false);
        reopenAt_ = TClock::now() + backOff_.Next();
    }
    try {
        // A listen failure closes the port already opened and exits with exFailure.
        gateway_->Start();
    } catch (const platform::EOSError& e) {
        std::fprintf(stderr, "quelvan: %s\n", platform::ExceptionText(e).c_str());
        connection_.Close();
        return exFailure;
    }
    std::string addresses;
    for (const std::string& a : gateway_->ListeningAddresses()) addresses += (addresses.empty() ? "" : ", ") + a;
    output_.Line("gateway listening on " + addresses + "; line " + connection_.Port() + " (" + DescribeLine(connection_) +
                     "); Ctrl-C stops, SIGUSR1 prints the counters",
                 {{"event", "listening"},
                  {"addresses", gateway_->ListeningAddresses()},
                  {"port", connection_.Port()},
                  {"line", DescribeLine(connection_)}});

    for (;;) {
        // Sleep until the next idle close can be due, shortened to the scheduled reopen. A past
        // reopen time clamps to 0, and rounding up keeps a reopen 0.4 ms away from giving a 0 ms
        // wait that would wake too early.
        milliseconds wait = gateway_->CloseIdle();
        if (reopenAt_)
            wait = std::min(wait, std::max(milliseconds(0), std::chrono::ceil<milliseconds>(*reopenAt_ - TClock::now())));
        // Wakes early for a counters request or a lost line, so neither waits for the full sleep.
        PumpUntil([this] { return StatusRequested() || LineLostWhileOpen(); }, wait);
        if (StopRequested()) return Stop(exNormalReply);
        if (TakeStatusRequest()) PrintCounters("counters");
        if (LineLostWhileOpen()) {
            LineLost();
            if (!args_.Reconnect) return Stop(exPortError);
        }
        // Reached also after a stop-free wake for other reasons; the reopen runs only once its
        // time has come.
        if (reopenAt_ && TClock::now() >= *reopenAt_) TryReopen();
    }
}

}  // namespace

// The shared_ptr keeps the option values alive from parsing until the Run closure executes, since
// both lambdas capture it.
void AddGatewayCommand(CLI::App& App, TCommandChoice& Choice) {
    auto a = std::make_shared<TGatewayArgs>();
    CLI::App* sub = App.add_subcommand("gateway", "Forward Modbus TCP clients' requests to the serial line, until interrupted");
    AddLineOptions(*sub, a->Line, true);
    // The unit id of each request gives the address.
    sub->remove_option(sub->get_option("--address"));
    sub->remove_option(sub->get_option("--client"));
    a->Line.Client = false;
    AddOutputOptions(*sub, a->Output);
    sub->add_option("--listen", a->Gateway.Listen,
                    "Accept Modbus TCP on HOST:PORT (numeric; [::] for IPv6; port 0 picks a free one); repeatable")
        ->type_name("HOST:PORT")
        ->required();
    sub->add_option("--unit", a->UnitMaps,
                    "Send unit ids to other addresses: UNIT=ADDRESS, FIRST-LAST=ADDRESS or FIRST-LAST=FIRST-LAST; "
                    "repeatable (default: unit N is address N, 0 broadcasts, 248-255 refused)")
        ->type_name("MAP");
    sub->add_option("--client-queue", a->Gateway.ClientQueue, "Requests one client may have waiting for the line")
        ->check(CLI::Range(1, 65535))
        ->capture_default_str();
    sub->add_option("--queue", a->Gateway.QueueLimit, "Requests waiting for the line in all; more are answered 0x0A")
        ->check(CLI::Range(1, 65535))
        ->capture_default_str();
    sub->add_option("--max-connections", a->Gateway.MaxConnections, "TCP clients at once; more are closed at once")
        ->check(CLI::Range(1, 4096))
        ->capture_default_str();
    sub->add_option("--idle", a->Gateway.IdleSeconds,
                    "Close a connection silent this many seconds with nothing waiting (0: never)")
        ->check(CLI::Range(0, 86400 * 365))
        ->capture_default_str();
    sub->add_flag("--reconnect", a->Reconnect,
                  "When the port fails, reopen it with back-off (0.5 s doubling to 30 s), answering 0x0A meanwhile, "
                  "instead of exiting with 5");
    sub->footer("Unit 0 is a broadcast: it is sent and never answered. No reply from the line: exception 0x0B; the line or\n"
                "the gateway cannot take the request: 0x0A. SIGUSR1 prints the counters; they are printed at exit too.\n"
                "Exit codes: 0 stopped by SIGINT or SIGTERM, 4 usage error, 5 port error (without --reconnect),\n"
                "6 other failure (such as an address that cannot be listened on).");
    sub->callback([a, &Choice] {
        // Selecting the subcommand only records what to run; unit maps are parsed and the run
        // starts later, when Choice.Run is called.
        Choice.Run = [a] {
            a->Gateway.UnitMap = ParseUnitMaps(a->UnitMaps);
            TGatewayRun run(*a);
            return run.Run();
        };
    });
}

}  // namespace quelvan::cli
