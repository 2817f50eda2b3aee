// quelvan_line_bench: Modbus transactions between a Quelvan client (or libmodbus) and a Quelvan
// server over a virtual null-modem paced at real baud rates, against the physical minimum;
// CPU per transaction; CPU of idle connections; memory of a long queue.
//
// Three processes: this one (the client and the measurements), a line process (the
// null-modem relay) and a server process, so that each one's CPU time is its own.
// Markdown tables go to stdout, progress to stderr. --help lists the options.

#include <algorithm>
#include <map>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "clients.h"
#include "heap_count.h"
#include "os_process.h"
#include "roles.h"
#include "sections.h"

namespace quelvan::bench {
namespace {

// Defaults give the full run: every section, both modes, four bauds and three workloads. Parse
// replaces a list wholesale rather than adding to it. A baud of 0 is the unpaced line.
struct TOptions {
    // Names are matched exactly by Has. Unknown names are accepted and simply select nothing.
    std::vector<std::string> Sections{"line", "latency", "idle", "memory"};
    std::vector<TTransmissionMode> Modes{tmRTU, tmASCII};
    std::vector<uint32_t> Bauds{9600, 19200, 115200, 0};
    std::vector<TWorkload> Workloads{TWorkload::Read1, TWorkload::Read125, TWorkload::Write123};
    bool Libmodbus = true;
    bool Standard = true;  // the standard-timing Quelvan columns in RTU
    int Rounds = 4;        // turns the standard-server columns take within a cell
    double Scale = 1.0;
    double IdleSeconds = 10;
    // Used only by the memory section, as the number of transactions to queue.
    int QueueCount = 100000;
    // Only the Quelvan client's throughput uses this. libmodbus issues one call after another.
    int Outstanding = 2;
    size_t Samples = 0;  // fixed sample count (0: by time budget)
    bool Throughput = true;
};

const char* kUsage =
    "usage: quelvan_line_bench [options]\n"
    "  --sections LIST   line,latency,idle,memory (default: all)\n"
    "  --modes LIST      rtu,ascii (default: both)\n"
    "  --bauds LIST      9600,19200,115200,0 (0: unpaced line; default: all four)\n"
    "  --workloads LIST  read1,read125,write123 (default: all)\n"
    "  --no-libmodbus    skip the libmodbus client\n"
    "  --no-standard     skip Quelvan's standard-timing columns (RTU)\n"
    "  --rounds N        turns the standard-server columns take in each cell (default 4)\n"
    "  --scale F         multiply every time budget by F (default 1)\n"
    "  --idle-seconds S  length of each idle measurement (default 10)\n"
    "  --queue N         transactions queued for the memory figure (default 100000)\n"
    "  --outstanding N   transactions kept queued for throughput (default 2)\n"
    "  --samples N       exactly N transactions per latency figure, whatever the time\n"
    "  --no-throughput   skip the throughput figure (with --samples: a fixed transaction count\n"
    "                    per cell, for profiling)\n";

// Splits on commas and drops empty items, so "rtu,,ascii" gives {rtu, ascii} and an empty text
// gives an empty list.
std::vector<std::string> Split(const std::string& Text) {
    std::vector<std::string> out;
    std::stringstream in(Text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) out.push_back(item);
    return out;
}

TOptions Parse(int argc, char** argv) {
    TOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the next argument by advancing i, so the loop never reads a value as an option.
        // An option given last without its value throws.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            // Exits before any child process is started, so --help leaves nothing behind.
            std::exit(0);
        } else if (a == "--sections") {
            o.Sections = Split(value());
        } else if (a == "--modes") {
            o.Modes.clear();
            for (const std::string& m : Split(value())) {
                if (m != "rtu" && m != "ascii") throw std::runtime_error("unknown mode " + m);
                o.Modes.push_back(m == "rtu" ? tmRTU : tmASCII);
            }
        } else if (a == "--bauds") {
            o.Bauds.clear();
            // std::stoul throws on non-numeric text. Main catches that as a std::exception and
            // returns 1.
            for (const std::string& b : Split(value())) o.Bauds.push_back(static_cast<uint32_t>(std::stoul(b)));
        } else if (a == "--workloads") {
            o.Workloads.clear();
            for (const std::string& w : Split(value())) {
                if (w == "read1") o.Workloads.push_back(TWorkload::Read1);
                else if (w == "read125") o.Workloads.push_back(TWorkload::Read125);
                else if (w == "write123") o.Workloads.push_back(TWorkload::Write123);
                else throw std::runtime_error("unknown workload " + w);
            }
        } else if (a == "--no-libmodbus") {
            o.Libmodbus = false;
        } else if (a == "--no-standard") {
            o.Standard = false;
        } else if (a == "--rounds") {
            // Clamped to at least 1, because Budgets divides by it and the round loop must run at
            // least once.
            o.Rounds = std::max(1, std::stoi(value()));
        } else if (a == "--scale") {
            o.Scale = std::stod(value());
        } else if (a == "--idle-seconds") {
            o.IdleSeconds = std::stod(value());
        } else if (a == "--queue") {
            o.QueueCount = std::stoi(value());
        } else if (a == "--outstanding") {
            o.Outstanding = std::stoi(value());
        } else if (a == "--samples") {
            o.Samples = static_cast<size_t>(std::stoul(value()));
        } else if (a == "--no-throughput") {
            o.Throughput = false;
        } else {
            // The usage text rides in the message, which main prints to stderr.
            throw std::runtime_error("unknown option " + a + "\n" + kUsage);
        }
    }
    return o;
}

bool Has(const TOptions& O, const char* Section) {
    for (const std::string& s : O.Sections)
        if (s == Section) return true;
    return false;
}

std::string Fmt(const char* Format, ...) __attribute__((format(printf, 1, 2)));
// Output longer than the 512-byte buffer is truncated by vsnprintf. The format attribute lets the
// compiler check the arguments against the format.
std::string Fmt(const char* Format, ...) {
    char buf[512];
    va_list args;
    va_start(args, Format);
    std::vsnprintf(buf, sizeof buf, Format, args);
    va_end(args);
    return buf;
}

void Progress(const std::string& Text) {
    // Progress goes to stderr and is flushed at once, so it stays apart from the Markdown tables
    // on stdout.
    std::fprintf(stderr, "%s\n", Text.c_str());
    std::fflush(stderr);
}

// The server process's CPU time and heap allocations so far.
struct TServerUsage {
    double CpuMs = 0;
    double Allocations = 0;
};
// The server answers "cpu" with four whitespace-separated numbers: CPU ms, voluntary and
// involuntary switches, and allocations. The switch counts are read only to skip them. A short or
// malformed answer leaves the remaining fields at zero.
TServerUsage ServerUsage(TChildProcess& Server) {
    std::istringstream in(Server.Call("cpu"));
    TServerUsage u;
    long voluntary = 0, involuntary = 0;
    in >> u.CpuMs >> voluntary >> involuntary >> u.Allocations;
    return u;
}

// One latency figure of either client, with the CPU both processes spent on it.
struct TMeasured {
    TSummary Latency;
    std::vector<double> SamplesMs;
    int Failures = 0;
    // The CPU divisor is the number of normal replies, so the CPU spent on failed transactions is
    // spread over the successful ones.
    double ClientCpuUs = 0, ServerCpuUs = 0;  // per transaction
    double ClientSwitches = 0;                // voluntary context switches per transaction
    double ClientAllocations = 0, ServerAllocations = 0;  // operator new calls per transaction
};

template <typename TClient>
TMeasured Measure(TChildProcess& Server, TClient& Client, TWorkload W, const TBudget& Budget, uint64_t PauseUs) {
    Client.WarmUp(W, 2);
    const TCpuTimes cpu0 = ProcessCpuTimes();
    const uint64_t allocations0 = HeapAllocations();
    const TServerUsage server0 = ServerUsage(Server);
    const TLatencyRun run = Client.Latency(W, Budget, PauseUs);
    const TServerUsage server1 = ServerUsage(Server);
    const uint64_t allocations = HeapAllocations() - allocations0;
    const TCpuTimes cpu = ProcessCpuTimes() - cpu0;
    // At least 1, so a run with no samples reports its totals instead of dividing by zero.
    const double n = static_cast<double>(std::max<size_t>(run.SamplesMs.size(), 1));
    TMeasured m;
    m.Latency = Summarize(run.SamplesMs);
    m.SamplesMs = run.SamplesMs;
    m.Failures = run.Failures;
    // Converts total ms to µs per sample: 12 ms of CPU over 400 samples gives 30 µs.
    m.ClientCpuUs = cpu.TotalMs() * 1e3 / n;
    m.ServerCpuUs = (server1.CpuMs - server0.CpuMs) * 1e3 / n;
    m.ClientAllocations = static_cast<double>(allocations) / n;
    m.ServerAllocations = (server1.Allocations - server0.Allocations) / n;
    m.ClientSwitches = static_cast<double>(cpu.VoluntarySwitches) / n;
    return m;
}

// The clients each RTU cell compares. The default Quelvan client runs against a server with
// the default timing; the other three against a server with standard timing.
enum TColumn : uint8_t { colDefault, colStandard, colFast, colLibmodbus, colCount };

struct TColumnFigures {
    // False when the column never ran or its round was left out; printing then shows "-".
    bool Have = false;
    double MinimumMs = 0;  // wire time and the gaps this client's transaction must wait for
    TMeasured M;
    double ThroughputTps = 0;
    int ThroughputFailures = 0;
};

// One workload on one line.
struct TCell {
    // Overwritten by Main for every cell it builds.
    TLine Line{tmRTU, 0};
    TWorkload Work = TWorkload::Read1;
    // Indexed by TColumn through the operators below.
    TColumnFigures Columns[colCount];
    const TColumnFigures& operator[](TColumn C) const { return Columns[C]; }
    TColumnFigures& operator[](TColumn C) { return Columns[C]; }
};

struct TBudgets {
    TBudget Latency, Throughput;
};
// A column's budgets; measured in Rounds parts, each part gets its share of the latency budget.
TBudgets Budgets(const TOptions& O, int Rounds) {
    // TBudget fields are {minimum samples, maximum samples, maximum seconds}. With --samples both
    // budgets become exactly that count, and the time limit is made too large to matter.
    TBudgets b{{5, 200, 3.5 * O.Scale}, {3, 200, 1.0 * O.Scale}};
    if (O.Samples > 0) b.Latency = b.Throughput = TBudget{O.Samples, O.Samples, 1e9};
    const size_t r = static_cast<size_t>(std::max(Rounds, 1));
    // Only the latency budget is divided, by ceiling, because throughput is measured in round 0
    // alone. With 4 rounds, {5, 200, 3.5 s} becomes {2, 50, 0.875 s}. With --samples 10 each round
    // gets 3, so the pooled count is 12.
    b.Latency = {(b.Latency.MinSamples + r - 1) / r, (b.Latency.MaxSamples + r - 1) / r, b.Latency.MaxSeconds / r};
    return b;
}

// Adds one round of a column to its figures: samples pooled, per-transaction figures weighted by
// their sample counts, throughput from the round that measured it.
void AddRound(TColumnFigures& Into, const TColumnFigures& Round) {
    // A round left out, for example after a failed Ping, adds nothing.
    if (!Round.Have) return;
    if (!Into.Have) {
        // The first round is copied whole, including its throughput.
        Into = Round;
        return;
    }
    TMeasured& a = Into.M;
    const TMeasured& b = Round.M;
    const double na = static_cast<double>(a.SamplesMs.size()), nb = static_cast<double>(b.SamplesMs.size());
    // At least 1, so two empty rounds do not divide by zero.
    const double n = std::max(na + nb, 1.0);
    for (auto field : {&TMeasured::ClientCpuUs, &TMeasured::ServerCpuUs, &TMeasured::ClientSwitches,
                       &TMeasured::ClientAllocations, &TMeasured::ServerAllocations})
        a.*field = (a.*field * na + b.*field * nb) / n;
    a.SamplesMs.insert(a.SamplesMs.end(), b.SamplesMs.begin(), b.SamplesMs.end());
    // Percentiles are recomputed over the pooled samples; medians from separate rounds are not
    // combined.
    a.Latency = Summarize(a.SamplesMs);
    a.Failures += b.Failures;
    // Only a round that measured throughput replaces the figure. Since only round 0 measures it,
    // that round's value stands.
    if (Round.ThroughputTps > 0) Into.ThroughputTps = Round.ThroughputTps;
    Into.ThroughputFailures += Round.ThroughputFailures;
}

// Before each latency sample the line stays quiet for the standard RTU silence (rounded up to
// a microsecond), whichever client runs; ASCII needs none.
uint64_t QuietPauseUs(const TLine& Line) {
    // Adding 0.999 before truncation rounds up to whole microseconds: 0.5731 ms gives 573.1 +
    // 0.999 = 574.099, which truncates to 574 µs.
    return Line.Mode == tmRTU ? static_cast<uint64_t>(StandardGapMs(Line) * 1e3 + 0.999) : 0;
}

TColumnFigures RunQuelvan(TChildProcess& Server, const std::string& Port, const TLine& Line, TWorkload W,
                          TColumn Column, const TOptions& O, int Round, int Rounds) {
    const TBudgets budget = Budgets(O, Rounds);
    // Only the default column uses tolerant timing, matching the server Main opens with
    // "tolerant". The other two match the "standard" server.
    const TLineTiming timing = Column == colDefault ? ltTolerant : ltStandard;
    static const char* const names[] = {"default timing", "standard timing", "standard timing + expected length"};
    Progress(Fmt("latency: %s %s, Quelvan, %s (round %d of %d)", Line.Label().c_str(), WorkloadName(W),
                 names[Column], Round + 1, Rounds));
    // Only the std + length column ends a reply on its expected length. The others end it on a
    // gap.
    TQuelvanClientBench q(Port, Line, timing, Column == colFast ? reExpectedLength : reGap);
    TColumnFigures f;
    // Ping does up to 50 quick Read1 transactions on a short timeout and succeeds on the first
    // normal reply.
    if (!q.Ping()) {
        // With standard timing a line that delivers in bursts can lose every frame for a while;
        // that round is left out, and the failures above say why.
        if (Column != colDefault) {
            Progress(Fmt("  no answer on %s with standard timing: round left out", Line.Label().c_str()));
            return f;
        }
        // The default column has no fallback, so a silent server aborts the whole run.
        throw std::runtime_error("the server does not answer on " + Line.Label());
    }
    f.Have = true;
    double gapsMs = 0;
    if (Line.Mode == tmRTU) {
        // A gap after the request at the server; one after the reply at the client unless the
        // reply ends on its length.
        gapsMs = Column == colDefault ? 2.0 * q.SilentIntervalMs() : StandardGapMs(Line);
        // Plain standard timing also waits out a gap after the reply, hence twice t3.5.
        if (Column == colStandard) gapsMs *= 2;
    }
    // ASCII keeps gapsMs at 0, so its minimum is the wire time alone.
    f.MinimumMs = MinimumMs(Line, W, gapsMs);
    f.M = Measure(Server, q, W, budget.Latency, QuietPauseUs(Line));
    // Main calls the default column with Round 0 of 1, so it always measures throughput when that
    // figure is enabled.
    if (O.Throughput && Round == 0)
        f.ThroughputTps = q.Throughput(W, budget.Throughput, O.Outstanding, f.ThroughputFailures);
    return f;
}

// libmodbus ends a reply on its length and keeps no silence of its own: its minimum is the
// wire time and the server's gap.
TColumnFigures RunLibmodbus(TChildProcess& Server, const std::string& Port, const TLine& Line, TWorkload W,
                            const TOptions& O, int Round, int Rounds) {
    const TBudgets budget = Budgets(O, Rounds);
    Progress(Fmt("latency: %s %s, libmodbus (round %d of %d)", Line.Label().c_str(), WorkloadName(W), Round + 1,
                 Rounds));
    // There is no Ping here, so a silent server shows up as failures rather than a left-out round.
    TLibmodbusClientBench m(Port, Line);
    TColumnFigures f;
    // Marked as run unconditionally, so this column always pools every round.
    f.Have = true;
    f.MinimumMs = MinimumMs(Line, W, StandardGapMs(Line));
    f.M = Measure(Server, m, W, budget.Latency, QuietPauseUs(Line));
    if (O.Throughput && Round == 0) f.ThroughputTps = m.Throughput(W, budget.Throughput, f.ThroughputFailures);
    return f;
}

void OpenServer(TChildProcess& Server, const std::string& Port, const TLine& Line, const char* Timing) {
    // The command is "open <port> rtu|ascii <baud> <timing>". Any answer other than "ok" is thrown
    // with the server's text.
    const std::string answer = Server.Call("open " + Port + " " + (Line.Mode == tmRTU ? "rtu " : "ascii ") +
                                           std::to_string(Line.Baud) + " " + Timing);
    if (answer != "ok") throw std::runtime_error("server: " + answer);
}

std::string FramesText(const TCell& C) {
    const TFrameSizes s = FrameSizes(C.Work, C.Line.Mode);
    // Characters of request and reply in this cell's mode, printed as "request+reply".
    return Fmt("%d+%d", s.Request, s.Reply);
}

// How late the simulated line itself delivers a frame (median, ms), by baud and frame size,
// from the calibration; both frames of a transaction carry it in their overhead.
class TLineLateness {
public:
    void Add(const TLineCalibration& C) {
        (C.Bytes < kLargeFrame ? small_ : large_)[C.Baud] = C.MeasuredMs.Median - C.NominalMs;
    }
    // The lateness of both frames of a cell, or a negative value when the line was not
    // calibrated at that baud.
    double ForCell(const TCell& C) const {
        // Each frame takes the figure of its own size class. For example, a request under 100
        // characters and a reply over it would add small_[baud] and large_[baud].
        const TFrameSizes s = FrameSizes(C.Work, C.Line.Mode);
        const double request = Frame(C.Line.Baud, s.Request), reply = Frame(C.Line.Baud, s.Reply);
        // When the line section did not run, both maps are empty and every cell prints "-".
        return request < 0 || reply < 0 ? -1.0 : request + reply;
    }

private:
    static constexpr int kLargeFrame = 100;  // the calibration sends 8 and 255 bytes
    double Frame(uint32_t Baud, int Chars) const {
        const auto& table = Chars < kLargeFrame ? small_ : large_;
        const auto it = table.find(Baud);
        return it == table.end() ? -1.0 : it->second;
    }
    std::map<uint32_t, double> small_, large_;
};

// A table's heading, an optional note under it, and its header row.
void TableHead(const char* Title, const char* Note, std::initializer_list<const char*> Columns) {
    // Prints the heading, the optional note, the header row, and a rule row with one "---|" per
    // column.
    std::printf("\n### %s\n\n", Title);
    if (Note) std::printf("%s\n\n", Note);
    std::string head = "|", rule = "|";
    for (const char* c : Columns) {
        head += std::string(" ") + c + " |";
        rule += "---|";
    }
    std::printf("%s\n%s\n", head.c_str(), rule.c_str());
}

void PrintLatency(const std::vector<TCell>& Cells, const TLineLateness& Lateness) {
    TableHead("Transactions: Quelvan client and server (default timing) against the physical minimum",
              "Overhead is the median beyond the minimum; the simulated line's own lateness (from the calibration "
              "above, both frames) is part of it, and what is left is Quelvan's side.",
              {"line", "workload", "chars req+rep", "minimum ms", "median ms", "p99 ms", "overhead ms",
               "line lateness ms", "Quelvan's side ms", "n", "throughput tx/s", "failures"});
    for (const TCell& c : Cells) {
        const TColumnFigures& q = c[colDefault];
        // Overhead includes the line's own lateness. For example, a median of 12.4 ms over a 10.0
        // ms minimum with 0.7 ms of line lateness gives 2.4 ms of overhead, of which 1.7 ms is
        // Quelvan's side.
        const double overhead = q.M.Latency.Median - q.MinimumMs;
        const double line = Lateness.ForCell(c);
        const std::string lineText = line < 0 ? "-" : Fmt("%.3f", line);
        const std::string ours = line < 0 ? "-" : Fmt("%.3f", overhead - line);
        std::printf("| %s | %s | %s | %.2f | %.2f | %.2f | %.3f | %s | %s | %zu | %.1f | %d |\n",
                    c.Line.Label().c_str(), WorkloadName(c.Work), FramesText(c).c_str(), q.MinimumMs,
                    q.M.Latency.Median, q.M.Latency.P99, overhead, lineText.c_str(), ours.c_str(), q.M.Latency.Count,
                    q.ThroughputTps, q.M.Failures + q.ThroughputFailures);
    }
}

// A figure of a column, or "-" when the column did not run.
std::string ColumnText(const TCell& C, TColumn Column, double (*Figure)(const TColumnFigures&), const char* Format) {
    // Figure is called only for a column that ran.
    return C[Column].Have ? Fmt(Format, Figure(C[Column])) : "-";
}
double MedianOf(const TColumnFigures& F) { return F.M.Latency.Median; }
double P99Of(const TColumnFigures& F) { return F.M.Latency.P99; }
double OverheadOf(const TColumnFigures& F) { return F.M.Latency.Median - F.MinimumMs; }
double MinimumOf(const TColumnFigures& F) { return F.MinimumMs; }
double ThroughputOf(const TColumnFigures& F) { return F.ThroughputTps; }
double ClientCpuOf(const TColumnFigures& F) { return F.M.ClientCpuUs; }
double ServerCpuOf(const TColumnFigures& F) { return F.M.ServerCpuUs; }

bool AnyTimingColumns(const std::vector<TCell>& Cells) {
    // Prints nothing for ASCII-only runs or when --no-standard is given and libmodbus is not run.
    // colFast is not checked because it only runs alongside colStandard.
    for (const TCell& c : Cells)
        if (c[colStandard].Have || c[colLibmodbus].Have) return true;
    return false;
}

// Order matches ratios[0..2] and the three ratio columns of the table.
const TColumn kQuelvanColumns[] = {colDefault, colStandard, colFast};

void PrintTimings(const std::vector<TCell>& Cells) {
    if (!AnyTimingColumns(Cells)) return;
    TableHead("RTU: Quelvan's line timings against libmodbus, one transaction on a quiet line",
              "default: Quelvan, default timing, against a default-timing server; standard: Quelvan, standard "
              "timing; std + length: standard timing, reply ended on its expected length; libmodbus: libmodbus "
              "3.1 client. The last three run against a standard-timing server. Before each sample the line is "
              "quiet for t3.5. Ratios are of medians, Quelvan / libmodbus; n is the smallest sample count of the "
              "four, failures are latency and throughput transactions without a normal reply, per column.",
              {"line", "workload", "t3.5 ms", "default ms", "standard ms", "std + length ms", "std + length p99 ms",
               "libmodbus ms", "libmodbus p99 ms", "default / lib", "standard / lib", "std + length / lib", "n",
               "failures d/s/l/lib"});
    for (const TCell& c : Cells) {
        // Every table in this function is RTU only, because the comparison columns run only on RTU
        // lines.
        if (c.Line.Mode != tmRTU) continue;
        const TColumnFigures& lib = c[colLibmodbus];
        std::string ratios[3], failures;
        size_t n = 0;
        for (int i = 0; i < 3; ++i) {
            const TColumnFigures& q = c[kQuelvanColumns[i]];
            // A ratio needs both columns to have run and a positive libmodbus median, which keeps
            // a zero out of the divisor.
            ratios[i] = q.Have && lib.Have && lib.M.Latency.Median > 0
                            ? Fmt("%.3f", q.M.Latency.Median / lib.M.Latency.Median)
                            : "-";
        }
        // Walks all four columns in enum order to form "d/s/l/lib". n is the smallest sample count
        // among the columns that ran.
        for (const TColumnFigures& f : c.Columns) {
            failures += (failures.empty() ? "" : "/") + (f.Have ? std::to_string(f.M.Failures + f.ThroughputFailures) : "-");
            if (f.Have) n = n == 0 ? f.M.Latency.Count : std::min(n, f.M.Latency.Count);
        }
        std::printf("| %s | %s | %.3f | %s | %s | %s | %s | %s | %s | %s | %s | %s | %zu | %s |\n",
                    c.Line.Label().c_str(), WorkloadName(c.Work), StandardGapMs(c.Line),
                    ColumnText(c, colDefault, MedianOf, "%.2f").c_str(),
                    ColumnText(c, colStandard, MedianOf, "%.2f").c_str(),
                    ColumnText(c, colFast, MedianOf, "%.2f").c_str(), ColumnText(c, colFast, P99Of, "%.2f").c_str(),
                    ColumnText(c, colLibmodbus, MedianOf, "%.2f").c_str(),
                    ColumnText(c, colLibmodbus, P99Of, "%.2f").c_str(), ratios[0].c_str(), ratios[1].c_str(),
                    ratios[2].c_str(), n, failures.c_str());
    }

    TableHead("RTU: minimum and overhead (median less minimum) of each timing, ms",
              "Minimums: default = wire + 2 x 20 ms; standard = wire + 2 x t3.5; std + length = wire + t3.5 (the "
              "server's); libmodbus = wire + t3.5 (the server's).",
              {"line", "workload", "wire", "default min", "default overhead", "standard min", "standard overhead",
               "std + length min", "std + length overhead", "libmodbus min", "libmodbus overhead"});
    for (const TCell& c : Cells) {
        if (c.Line.Mode != tmRTU) continue;
        const TFrameSizes s = FrameSizes(c.Work, c.Line.Mode);
        // Wire time of both frames of one transaction.
        std::printf("| %s | %s | %.2f", c.Line.Label().c_str(), WorkloadName(c.Work), c.Line.WireMs(s.Request + s.Reply));
        for (TColumn col : {colDefault, colStandard, colFast, colLibmodbus})
            std::printf(" | %s | %s", ColumnText(c, col, MinimumOf, "%.2f").c_str(),
                        ColumnText(c, col, OverheadOf, "%.3f").c_str());
        std::printf(" |\n");
    }

    TableHead("RTU: back-to-back throughput, tx/s (Quelvan: two queued; libmodbus: one call after another)",
              nullptr, {"line", "workload", "default", "standard", "std + length", "libmodbus"});
    for (const TCell& c : Cells) {
        if (c.Line.Mode != tmRTU) continue;
        std::printf("| %s | %s", c.Line.Label().c_str(), WorkloadName(c.Work));
        for (TColumn col : {colDefault, colStandard, colFast, colLibmodbus})
            std::printf(" | %s", ColumnText(c, col, ThroughputOf, "%.1f").c_str());
        std::printf(" |\n");
    }
}

void PrintCpu(const std::vector<TCell>& Cells) {
    TableHead("CPU time per transaction (user + system, getrusage of each process)",
              "The default columns are Quelvan with default timing; std + length and libmodbus run against a "
              "standard-timing server.",
              {"line", "workload", "Quelvan client us", "Quelvan server us", "client wake-ups/tx",
               "client allocations/tx", "server allocations/tx", "std + length client us", "server us (std + length)",
               "libmodbus client us", "server us (libmodbus client)"});
    for (const TCell& c : Cells) {
        // The default column runs for every cell, ASCII included. The other columns print "-"
        // where they did not run.
        const TMeasured& q = c[colDefault].M;
        std::printf("| %s | %s | %.0f | %.0f | %.1f | %.1f | %.1f | %s | %s | %s | %s |\n", c.Line.Label().c_str(),
                    WorkloadName(c.Work), q.ClientCpuUs, q.ServerCpuUs, q.ClientSwitches, q.ClientAllocations,
                    q.ServerAllocations, ColumnText(c, colFast, ClientCpuOf, "%.0f").c_str(),
                    ColumnText(c, colFast, ServerCpuOf, "%.0f").c_str(),
                    ColumnText(c, colLibmodbus, ClientCpuOf, "%.0f").c_str(),
                    ColumnText(c, colLibmodbus, ServerCpuOf, "%.0f").c_str());
    }
}

void PrintCalibration(const std::vector<TLineCalibration>& Rows) {
    std::printf("\n### The simulated line: n bytes written on one side until the last is read on the other\n\n");
    std::printf("Longest pause: between two reads within a frame; frames > t3.5: how many frames had a pause "
                "longer than the standard gap at that rate.\n\n");
    std::printf("| baud | bytes | nominal ms | median ms | p99 ms | lateness median us | longest pause median ms | "
                "longest pause max ms | frames > t3.5 | n |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    // The temporary std::string behind c_str() lives until printf returns, so the unpaced/baud
    // text stays valid during the call.
    for (const TLineCalibration& r : Rows)
        std::printf("| %s | %d | %.2f | %.3f | %.3f | %.0f | %.3f | %.3f | %d | %zu |\n",
                    r.Baud == 0 ? "unpaced" : std::to_string(r.Baud).c_str(), r.Bytes, r.NominalMs,
                    r.MeasuredMs.Median, r.MeasuredMs.P99, (r.MeasuredMs.Median - r.NominalMs) * 1e3,
                    r.LongestPauseMs.Median, r.LongestPauseMs.Max, r.FramesPausedBeyondGap, r.MeasuredMs.Count);
    std::printf("\nSilence inside frames: at each read, the time since the previous read less the wire time of "
                "the bytes it brought (a UART leaves none; a late reader gets bigger reads, not silence). Goal: "
                "p99.9 under one character time.\n\n");
    std::printf("| baud | bytes | one character us | reads | p50 us | p99 us | p99.9 us | max us |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const TLineCalibration& r : Rows) {
        // An unpaced line has no character time to compare against, so it gets no row.
        if (r.Baud == 0) continue;
        // One character time in µs, using RTU framing at the row's baud.
        std::printf("| %u | %d | %.0f | %zu | %.0f | %.0f | %.0f | %.0f |\n", r.Baud, r.Bytes,
                    TLine{tmRTU, r.Baud}.WireMs(1) * 1e3, r.SilenceUs.Count, r.SilenceUs.Median, r.SilenceUs.P99,
                    r.SilenceUs.P999, r.SilenceUs.Max);
    }
}

// The frame-end gaps of standard timing are device waits of a few character times: how late
// they end, against one character at 115200 baud.
void PrintDeviceWaits(const std::string& Port) {
    Progress("device waits");
    std::printf("\nA device wait (WaitForDataUs, ppoll) on a quiet line, 200 samples, on a thread with the "
                "transaction thread's timer slack; one character at 115200 baud (8E1) takes %.0f us:\n\n",
                TLine{tmRTU, 115200}.WireMs(1) * 1e3);
    std::printf("| wait us | late median us | late p99 us | late max us |\n|---|---|---|---|\n");
    // Two wait lengths, each measured 200 times on the port the clients use.
    for (uint64_t us : {uint64_t{1750}, uint64_t{200}}) {
        const TSummary late = Summarize(DeviceWaitLatenessUs(Port, us, 200));
        std::printf("| %llu | %.0f | %.0f | %.0f |\n", static_cast<unsigned long long>(us), late.Median, late.P99,
                    late.Max);
    }
}

void PrintIdle(const std::vector<TIdleCost>& Rows) {
    std::printf("\n### An open, idle connection (RTU 19200), whole process, main thread waiting for messages\n\n");
    std::printf("| mode | seconds | CPU ms | voluntary switches | involuntary switches |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const TIdleCost& r : Rows)
        std::printf("| %s | %.1f | %.2f | %ld | %ld |\n", r.Role, r.Seconds, r.Cpu.TotalMs(), r.Cpu.VoluntarySwitches,
                    r.Cpu.InvoluntarySwitches);
}

void PrintMemory(const TQueueMemory& M) {
    // Bytes to MiB, binary units.
    auto mib = [](uint64_t B) { return static_cast<double>(B) / (1024.0 * 1024.0); };
    std::printf("\n### Memory: %d transactions queued on a client whose line never answers\n\n", M.Count);
    std::printf("Resident size from /proc/self/statm; malloc_trim(0) is called before each figure marked "
                "trimmed (glibc keeps freed memory otherwise).\n\n");
    std::printf("| state | resident MiB |\n|---|---|\n");
    std::printf("| open, nothing queued (trimmed) | %.1f |\n", mib(M.Base));
    std::printf("| %d queued (trimmed) | %.1f |\n", M.Pending, mib(M.Queued));
    std::printf("| after DiscardPendingTransactions, not trimmed | %.1f |\n", mib(M.Discarded));
    std::printf("| after DiscardPendingTransactions (trimmed) | %.1f |\n", mib(M.DiscardedTrimmed));
    std::printf("| after closing the connection (trimmed) | %.1f |\n", mib(M.Closed));
    // The per-transaction figure is the growth from the empty to the queued state divided by
    // Count.
    std::printf("\nPer queued transaction: %.0f bytes. Queueing ReadHoldingRegisters(0, 125): %.2f us a call. "
                "Discarding all: %.1f ms.\n",
                static_cast<double>(M.Queued - M.Base) / M.Count, M.QueueUsPerCall, M.DiscardMs);
}

int Main(int argc, char** argv) {
    const TOptions o = Parse(argc, argv);
    // Children first, while this process has no other thread.
    TChildProcess line(RunLine);
    TChildProcess server(RunServer);
    // The line process first writes its two port names on one line. Clients use the first and the
    // server the second.
    std::istringstream ports(line.ReadLine());
    std::string portA, portB;
    ports >> portA >> portB;

    std::printf("## quelvan_line_bench\n");

    TLineLateness lateness;
    if (Has(o, "line")) {
        std::vector<TLineCalibration> rows;
        for (uint32_t baud : o.Bauds) {
            // The second argument is bits per character, as the latency section passes with
            // BitsPerChar.
            line.Call("pace " + std::to_string(baud) + " 11");
            // The two frame sizes fill TLineLateness's small and large tables.
            for (int bytes : {8, 255}) {
                Progress(Fmt("line: %u baud, %d bytes", baud, bytes));
                rows.push_back(CalibrateLine(portA, portB, baud, bytes, 1.0 * o.Scale));
            }
        }
        PrintCalibration(rows);
        // Lateness is only known after this section, so the latency table needs "line" to fill its
        // lateness columns.
        for (const TLineCalibration& r : rows) lateness.Add(r);
        Progress("timer");
        std::printf("\nA 20 ms timed wait (poll) on this machine ends %.0f us late (median of 50).\n",
                    Summarize(TimedWaitLatenessUs(20, 50)).Median);
        PrintDeviceWaits(portA);
    }

    if (Has(o, "latency")) {
        std::vector<TCell> cells;
        for (TTransmissionMode mode : o.Modes) {
            for (uint32_t baud : o.Bauds) {
                const TLine l{mode, baud};
                line.Call("pace " + std::to_string(baud) + " " + std::to_string(l.BitsPerChar()));
                // Marks where this line's cells begin, so the standard-timing pass below revisits
                // only them.
                const size_t first = cells.size();
                // The default column of every workload runs against a single tolerant-timing
                // server. Closing it and reopening with standard timing below costs two opens per
                // line instead of one per cell.
                OpenServer(server, portB, l, "tolerant");
                for (TWorkload w : o.Workloads) {
                    TCell c;
                    c.Line = l;
                    c.Work = w;
                    // A single round of 1, so the default column gets the whole latency budget.
                    c[colDefault] = RunQuelvan(server, portA, l, w, colDefault, o, 0, 1);
                    cells.push_back(c);
                }
                server.Call("close");
                const bool lib = o.Libmodbus && HaveLibmodbus();
                // ASCII lines, and RTU runs with neither standard columns nor libmodbus, skip the
                // second server open.
                if (mode != tmRTU || (!o.Standard && !lib)) continue;
                OpenServer(server, portB, l, "standard");
                for (size_t i = first; i < cells.size(); ++i) {
                    TCell& c = cells[i];
                    // The columns take turns in rounds, so that a change in the machine's load
                    // falls on all of them alike.
                    for (int r = 0; r < o.Rounds; ++r) {
                        if (o.Standard) {
                            // All three comparison columns run in each round before the next
                            // begins. Each adds its round through AddRound.
                            AddRound(c[colStandard], RunQuelvan(server, portA, l, c.Work, colStandard, o, r, o.Rounds));
                            AddRound(c[colFast], RunQuelvan(server, portA, l, c.Work, colFast, o, r, o.Rounds));
                        }
                        if (lib) AddRound(c[colLibmodbus], RunLibmodbus(server, portA, l, c.Work, o, r, o.Rounds));
                    }
                }
                server.Call("close");
            }
        }
        PrintLatency(cells, lateness);
        PrintTimings(cells);
        PrintCpu(cells);
    }

    if (Has(o, "idle")) {
        // Idle is measured at a fixed 19200 baud, matching the table's title.
        line.Call("pace 19200 11");
        std::vector<TIdleCost> rows;
        for (bool serverMode : {false, true}) {
            Progress(Fmt("idle: %s", serverMode ? "server" : "client"));
            rows.push_back(MeasureIdle(portA, serverMode, o.IdleSeconds));
        }
        PrintIdle(rows);
    }

    if (Has(o, "memory")) {
        Progress("memory");
        // The memory section also paces the line at 19200 before it queues.
        line.Call("pace 19200 11");
        PrintMemory(MeasureQueueMemory(portA, o.QueueCount));
    }
    // stdout is flushed before returning, so the tables are complete even if stderr progress
    // interleaves.
    std::fflush(stdout);
    return 0;
}

}  // namespace
}  // namespace quelvan::bench

int main(int argc, char** argv) {
    try {
        // Any std::exception, from option parsing through a server refusal, ends here. Main's
        // locals, the child-process objects included, have already been destroyed during
        // unwinding.
        return quelvan::bench::Main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quelvan_line_bench: %s\n", e.what());
        // Exit status 1 marks any failure; --help exits 0 from inside Parse.
        return 1;
    }
}
