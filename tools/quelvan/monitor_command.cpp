// quelvan monitor: listens to a line without ever sending and prints each frame decoded,
// paired and judged, then a summary per address.
//
// A listener thread owns the port: it waits for bytes with the next frame end or reply
// time-out as its bound, and a stop event ends the wait at once. The main thread only waits
// for SIGINT/SIGTERM (and prints the counts so far on SIGUSR1).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "commands.h"
#include "exit_codes.h"
#include "line_options.h"
#include "monitor_json.h"
#include "monitor_pairing.h"
#include "monitor_splitter.h"
#include "monitor_summary.h"
#include "monitor_text.h"
#include "output_flush.h"
#include "quelvan/detail/line_settings.h"
#include "quelvan/modbus_connection.h"
#include "quelvan/platform/application.h"
#include "quelvan/platform/exceptions.h"
#include "quelvan/platform/serial_device.h"
#include "run_control.h"
#include "usage_error.h"

namespace quelvan::cli {

namespace {

struct TMonitorArgs {
    TLineOptions Line;
    bool Json = false;
    bool Frames = false;
    std::string Dtr, Rts;  // "on", "off", or empty: left as they are
};

// A line behind the network delivers a frame in pieces with the network's pauses between
// them: its frame end is never taken below 80 characters or 50 ms (as the connection does).
constexpr uint64_t kNetworkGapChars = 80;
constexpr uint64_t kNetworkMinGapUs = 50000;

// Reads returning nothing after the device said data was waiting, in a row, before the
// port is given up as broken (a wait that keeps reporting data must not spin).
constexpr int kEmptyReadLimit = 1000;

void Print(const std::string& Text) {
    std::fwrite(Text.data(), 1, Text.size(), stdout);
    std::fputc('\n', stdout);
    FlushOutput();
}

std::string Dump(const nlohmann::json& J) { return J.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

class TMonitor {
public:
    TMonitor(const TMonitorArgs& Args, TTransmissionMode Mode, uint64_t GapUs, uint64_t TimeoutUs,
             std::unique_ptr<platform::ISerialDevice> Device)
        : json_(Args.Json),
          text_{Mode, TimeoutUs, Args.Frames},
          device_(std::move(Device)),
          splitter_(Mode, GapUs),
          pairing_(Mode, TimeoutUs, [this](const TMonitoredFrame& F) { Show(F); }) {}

    ~TMonitor() {
        stop_.SetEvent();
        if (thread_.joinable()) thread_.join();
        device_->Close();
    }

    void Start() { thread_ = std::thread([this] { Listen(); }); }
    bool Ended() const { return ended_.load(); }

    // Stops listening; frames in hand are judged and shown.
    void Stop() {
        stop_.SetEvent();
        if (thread_.joinable()) thread_.join();
    }

    void ShowSummary() {
        std::lock_guard<std::mutex> g(lock_);
        const uint64_t now = Now();
        if (json_) Print(Dump(SummaryJson(summary_, now)));
        else
            for (const std::string& line : SummaryLines(summary_, now)) Print(line);
    }

    // After Stop: why the port failed, empty when it did not.
    const std::string& Failure() const { return failure_; }

private:
    uint64_t Now() const {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count());
    }

    void Show(const TMonitoredFrame& F) {
        summary_.Count(F);
        Print(json_ ? Dump(FrameJson(F, text_.Mode)) : FrameLine(F, text_));
    }

    void Pass(std::vector<TLineFrame>& Frames) {
        for (TLineFrame& f : Frames) pairing_.Add(std::move(f));
        Frames.clear();
    }

    void Listen() {
        std::vector<TLineFrame> frames;
        uint8_t buf[4096];
        int emptyReads = 0;
        for (;;) {
            const uint64_t deadline = std::min(splitter_.DeadlineUs(), pairing_.DeadlineUs());
            const uint64_t before = Now();
            const uint64_t wait = deadline == UINT64_MAX ? platform::INFINITE_WAIT_US : deadline > before ? deadline - before : 0;
            const platform::TWaitResult r = device_->WaitForDataUs(wait, &stop_);
            const uint64_t now = Now();
            std::lock_guard<std::mutex> g(lock_);
            if (r == platform::TWaitResult::Stopped) break;
            if (r == platform::TWaitResult::Failed) {
                failure_ = device_->LastErrorText();
                break;
            }
            if (r == platform::TWaitResult::Data) {
                const int n = device_->Read(buf, sizeof buf);
                if (n < 0 || (n == 0 && ++emptyReads >= kEmptyReadLimit)) {
                    failure_ = n < 0 ? device_->LastErrorText() : "the port reports data but delivers none";
                    break;
                }
                if (n > 0) emptyReads = 0;
                splitter_.Feed(buf, static_cast<size_t>(n), now, device_->TakeLineErrors().Any(), frames);
            }
            splitter_.Idle(now, frames);
            Pass(frames);
            pairing_.Tick(now);
        }
        std::lock_guard<std::mutex> g(lock_);
        splitter_.Finish(frames);
        Pass(frames);
        pairing_.Finish();
        ended_.store(true);
        platform::Application().Wake();
    }

    const bool json_;
    const TMonitorTextOptions text_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::unique_ptr<platform::ISerialDevice> device_;
    platform::TEvent stop_{true, false};
    std::thread thread_;
    std::atomic<bool> ended_{false};
    std::mutex lock_;  // the listener's state, against a summary asked for meanwhile
    TLineSplitter splitter_;
    TFramePairing pairing_;
    TMonitorSummary summary_;
    std::string failure_;
};

TLineProperties LineProperties(const TModbusConnection& C) {
    TLineProperties p;
    p.BaudRate = C.BaudRate();
    p.CustomBaudRate = C.CustomBaudRate();
    p.DataBits = C.DataBits();
    p.Parity = C.Parity();
    p.StopBits = C.StopBits();
    return p;
}

// The device settings of the line; DTR and RTS only as asked.
platform::TLineSettings MonitorLineSettings(TLineProperties P, const TMonitorArgs& A) {
    P.FlowControl = fcNone;  // RTS/CTS would let the driver move RTS; a listener has no flow to control
    P.DTREnabled = A.Dtr != "off";
    P.RTSEnabled = A.Rts != "off";
    platform::TLineSettings s = MakeLineSettings(P);
    s.KeepModemLines = A.Dtr.empty() && A.Rts.empty();
    return s;
}

int RunMonitor(const TMonitorArgs& A) {
    TModbusConnection connection;
    connection.SetConnectionMode(cmServer);  // only to hold the settings: it is never opened
    ApplyLineOptions(connection, A.Line);
    const TTransmissionMode mode = connection.TransmissionMode();
    const TLineProperties line = LineProperties(connection);
    const uint64_t timeoutUs = uint64_t{connection.ReceiveTimeout()} * 1000;

    std::unique_ptr<platform::ISerialDevice> device = platform::CreateSerialDevice(connection.Port());
    try {
        device->SetOpenTimeout(connection.SendTimeout());
        device->Open(connection.Port());
        device->Configure(MonitorLineSettings(line, A));
        device->Purge(true, false);  // what the port held from before is no part of this session
    } catch (const std::exception& e) {
        device->Close();
        std::fprintf(stderr, "quelvan: --port %s: %s\n", connection.Port().c_str(), platform::ExceptionText(e).c_str());
        return exPortError;
    }
    uint64_t gapUs = SilentIntervalMicroseconds(connection.LineTiming(), mode, connection.SilentInterval(), line);
    if (device->IsNetworkLine()) {
        const uint64_t baud = BaudRateValue(line.BaudRate, line.CustomBaudRate);
        gapUs = std::max({gapUs, kNetworkMinGapUs, kNetworkGapChars * LineCharacterBits(line) * 1000000 / baud});
    }

    char gap[32];
    std::snprintf(gap, sizeof gap, "%.2f", static_cast<double>(gapUs) / 1000.0);
    if (A.Json)
        Print(Dump({{"event", "monitoring"},
                    {"port", connection.Port()},
                    {"line", DescribeLine(connection)},
                    {"gap_ms", static_cast<double>(gapUs) / 1000.0},
                    {"timeout_ms", connection.ReceiveTimeout()}}));
    else
        Print("monitoring " + connection.Port() + " (" + DescribeLine(connection) + "): " +
              (mode == tmRTU ? std::string("frames end at ") + gap + " ms of silence"
                             : std::string("a pause of ") + gap + " ms breaks a frame off") +
              ", a request without a reply in " + std::to_string(connection.ReceiveTimeout()) +
              " ms has none; never sends; Ctrl-C stops");

    TMonitor monitor(A, mode, gapUs, timeoutUs, std::move(device));
    monitor.Start();
    for (;;) {
        PumpUntilStopped([&] { return monitor.Ended() || StatusRequested(); });
        if (!TakeStatusRequest()) break;
        monitor.ShowSummary();
    }
    monitor.Stop();
    monitor.ShowSummary();
    if (monitor.Failure().empty()) return exNormalReply;
    std::fprintf(stderr, "quelvan: --port %s: %s\n", connection.Port().c_str(), monitor.Failure().c_str());
    return exPortError;
}

}  // namespace

void AddMonitorCommand(CLI::App& App, TCommandChoice& Choice) {
    auto a = std::make_shared<TMonitorArgs>();
    CLI::App* sub = App.add_subcommand(
        "monitor",
        "Listen to a line without ever sending: print each frame decoded, paired with its request or reply and "
        "judged, and a summary per address at the end");
    AddLineOptions(*sub, a->Line, false);
    // Neither has a meaning for a listener: it has no address of its own and sends nothing.
    sub->remove_option(sub->get_option("--address"));
    sub->remove_option(sub->get_option("--flow"));
    sub->add_option("--timeout", a->Line.Timeout, "A request with no reply within this many milliseconds has none")
        ->capture_default_str();
    sub->add_flag("--json", a->Json, "One JSON object per frame, and the summary as one");
    sub->add_flag("--frames", a->Frames, "Show every frame's bytes (always shown for frames without an address)");
    const auto onOff = CLI::IsMember({"on", "off"});
    sub->add_option("--dtr", a->Dtr, "Set DTR (on or off); left as it is unless given")->check(onOff);
    sub->add_option("--rts", a->Rts, "Set RTS (on or off); left as it is unless given")->check(onOff);
    sub->footer("SIGUSR1 prints the summary so far; SIGINT or SIGTERM stops with the summary.\n"
                "Exit codes: 0 stopped by SIGINT or SIGTERM, 4 usage error, 5 port error, 6 other failure.\n");
    sub->callback([a, &Choice] { Choice.Run = [a] { return RunMonitor(*a); }; });
}

}  // namespace quelvan::cli
