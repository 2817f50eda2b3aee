// quelvan diag ACTION

#include <algorithm>
#include <memory>

#include "client_session.h"
#include "commands.h"
#include "request_text.h"

namespace quelvan::cli {

namespace {
// Each call builds a new request, and both the summary and Fields carry the action's name.
TClientRequest MakeDiagRequest(TDiagnosticAction Action) {
    TClientRequest r;
    r.Summary = CommandName(mcDiagnostics) + " " + DiagnosticActionName(Action);
    r.Fields = {{"command", "diag"}, {"action", DiagnosticActionName(Action)}};
    // A server in listen-only mode answers nothing, this request included.
    r.NoReplyExpected = Action == daForceListenOnlyMode;
    // Issue runs once per transaction, so under --poll the handler is set again each time and is
    // bound to that transaction's report.
    r.Issue = [Action](TModbusClient& C, TTransactionReport& R) {
        C.OnDiagnostics = [&R](TModbusClient& Sender, const TTransactionInfo& Info, TDiagnosticAction A,
                               uint16_t Result) {
            // Finish refuses an event for any transaction other than the one R waits for, so a
            // late outcome leaves R untouched.
            if (!Finish(Sender, R, Info)) return;
            // When the reply only echoes the request, there is no result to show, so no "result"
            // value is stored.
            if (DiagnosticReplyEchoes(A)) {
                R.ValueLines.push_back("the server echoed the request's data");
            } else {
                R.ValueLines.push_back("result = " + FormatRegister(Result));
                R.Values["result"] = Result;
            }
        };
        return C.Diagnostics(Action);
    };
    return r;
}
}  // namespace

void AddDiagCommand(CLI::App& App, TCommandChoice& Choice) {
    struct TArgs {
        TClientOptions Options;
        std::string Action;
    };
    auto a = std::make_shared<TArgs>();
    CLI::App* sub = App.add_subcommand("diag", "Run a diagnostic action (command 0x08)");
    std::string actions;
    for (const std::string& n : DiagnosticActionNames()) actions += (actions.empty() ? "" : ", ") + n;
    sub->add_option("ACTION", a->Action, "One of: " + actions)
        ->required()
        ->check(CLI::IsMember(DiagnosticActionNames()));
    AddClientOptions(*sub, a->Options);
    sub->callback([a, &Choice] {
        Choice.Run = [a] {
            const auto& names = DiagnosticActionNames();
            // The action's position in DiagnosticActionNames is cast to TDiagnosticAction, so that
            // list must follow the enumeration's order. IsMember above guarantees the name is
            // found.
            const auto index = std::find(names.begin(), names.end(), a->Action) - names.begin();
            return RunClient(a->Options, MakeDiagRequest(static_cast<TDiagnosticAction>(index)));
        };
    });
}

}  // namespace quelvan::cli
