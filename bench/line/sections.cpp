/*
 * Measures the line properties that need no server. CalibrateLine times repeated bulk transfers
 * between the null-modem ports with raw POSIX serial devices, and DeviceWaitLatenessUs records how
 * far timed device waits overrun. MeasureIdle takes the CPU use of an idle open connection, and
 * MeasureQueueMemory takes resident size as client transactions pile up and are discarded. The
 * Quelvan-based measurements configure RTU at 19200 through ConfigureConnection and pump the main
 * thread with PumpFor, first for 300 ms while the connection settles, then for the span being
 * measured.
 */
#include "sections.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/posix_serial_device.h"
#include "quelvan/platform/detail/sync.h"
#include "quelvan/quelvan.h"
#include "roles.h"

namespace quelvan::bench {

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point T) { return std::chrono::duration<double, std::milli>(Clock::now() - T).count(); }

void PumpFor(std::chrono::milliseconds Time) {
    // The predicate never holds, so messages are pumped for the whole of Time.
    platform::Application().ProcessMessagesUntil([] { return false; }, Time);
}

}  // namespace

TLineCalibration CalibrateLine(const std::string& From, const std::string& To, uint32_t Baud, int Bytes,
                               double MaxSeconds) {
    platform::TLineSettings settings;
    // Baud 0 still needs a device rate, so the devices use 115200 while the line process decides
    // the actual pacing.
    settings.BaudRate = Baud == 0 ? 115200 : Baud;
    platform::TPosixSerialDevice a, b;
    a.Open(From);
    b.Open(To);
    a.Configure(settings);
    b.Configure(settings);
    // The receive buffer has 64 bytes beyond Bytes, so a read that brings more than expected still
    // fits.
    std::vector<uint8_t> out(static_cast<size_t>(Bytes)), in(static_cast<size_t>(Bytes) + 64);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i);
    std::vector<double> samples, pauses, silences;
    const TLine line{tmRTU, Baud};
    // Wire time of one 11-bit RTU character, 0 when unpaced; at 19200 it is 11000 / 19200, about
    // 0.573 ms.
    const double charMs = line.WireMs(1);
    int paused = 0;
    const Clock::time_point begin = Clock::now();
    // Takes at least 5 and at most 200 frames, and stops after 5 once MaxSeconds have passed.
    while (samples.size() < 200 && (samples.size() < 5 || MsSince(begin) < MaxSeconds * 1e3)) {
        b.Purge(true, false);
        const Clock::time_point t0 = Clock::now();
        // A write that does not complete ends the calibration with the frames gathered so far.
        if (a.Write(out.data(), out.size(), 5000) != platform::TWriteResult::Complete) break;
        int got = 0;
        double longest = 0;
        Clock::time_point last{};
        while (got < Bytes && b.WaitForData(5000, nullptr) == platform::TWaitResult::Data) {
            const int n = b.Read(in.data() + got, in.size() - static_cast<size_t>(got));
            if (n < 0) break;
            // The first read has no previous read to measure from; e.g. 20 ms after the last read,
            // 16 bytes at 0.573 ms (9.17 ms of wire time) leave 10.83 ms, stored as 10833 us, and
            // negative values become 0.
            if (got > 0) {
                const double since = MsSince(last);
                longest = std::max(longest, since);
                silences.push_back(std::max(0.0, since - n * charMs) * 1e3);
            }
            last = Clock::now();
            got += n;
        }
        // An incomplete frame ends the loop and is not sampled.
        if (got < Bytes) break;
        samples.push_back(MsSince(t0));
        pauses.push_back(longest);
        // At 19200, t3.5 is 3.5 * 11 * 1000 / 19200, about 2.005 ms; above 19200 it is 1.75 ms.
        if (longest > StandardGapMs(line)) ++paused;
    }
    return {Baud, Bytes, line.WireMs(Bytes), Summarize(samples), Summarize(pauses), paused, Summarize(silences)};
}

std::vector<double> DeviceWaitLatenessUs(const std::string& Port, uint64_t TimeoutUs, int Samples) {
    platform::TPosixSerialDevice device;
    device.Open(Port);
    device.Configure(platform::TLineSettings{});
    std::vector<double> late;
    // A separate thread, joined at once, takes the fine timer slack the way the transaction thread
    // does.
    std::thread([&] {
        UseFineTimerSlack();
        for (int i = 0; i < Samples; ++i) {
            device.Purge(true, false);
            const Clock::time_point t0 = Clock::now();
            // Only waits that time out count, so late can hold fewer than Samples values.
            if (device.WaitForDataUs(TimeoutUs, nullptr) != platform::TWaitResult::Timeout) continue;
            // Lateness is elapsed microseconds minus the timeout, e.g. a 1000 us wait returning
            // after 1.062 ms gives 62.
            late.push_back(MsSince(t0) * 1e3 - static_cast<double>(TimeoutUs));
        }
    }).join();
    return late;
}

TIdleCost MeasureIdle(const std::string& Port, bool ServerMode, double Seconds) {
    TModbusConnection connection;
    connection.SetPort(Port);
    ConfigureConnection(connection, TLine{tmRTU, 19200});
    TModbusServer server;
    TModbusClient client;
    // Only the role that ServerMode picks is attached; the other object stays unconnected.
    if (ServerMode) {
        connection.SetConnectionMode(cmServer);
        server.SetConnection(&connection);
    } else {
        client.SetConnection(&connection);
    }
    connection.Open();
    // The thread purges and waits for a quiet line once after opening; that is not idling.
    PumpFor(std::chrono::milliseconds(300));
    const TCpuTimes before = ProcessCpuTimes();
    const Clock::time_point t0 = Clock::now();
    PumpFor(std::chrono::milliseconds(static_cast<int64_t>(Seconds * 1e3)));
    const TCpuTimes used = ProcessCpuTimes() - before;
    // Uses the measured wall time rather than the requested Seconds, since the pump can overrun.
    const double seconds = MsSince(t0) / 1e3;
    connection.Close();
    return {ServerMode ? "server" : "client", seconds, used};
}

TQueueMemory MeasureQueueMemory(const std::string& Port, int Count) {
    TQueueMemory m{};
    m.Count = Count;
    {
        TModbusConnection connection;
        connection.SetPort(Port);
        ConfigureConnection(connection, TLine{tmRTU, 19200});
        // Nobody answers and the wait for a reply has no end: the first transaction stays in
        // progress and every later one stays queued until it is discarded.
        connection.SetReceiveTimeout(platform::INFINITE_WAIT);
        TModbusClient client;
        client.SetConnection(&connection);
        connection.Open();
        PumpFor(std::chrono::milliseconds(300));
        TrimHeap();
        m.Base = ResidentBytes();
        const Clock::time_point t0 = Clock::now();
        for (int i = 0; i < Count; ++i) client.ReadHoldingRegisters(0, 125);
        // Mean cost of queuing one call, e.g. 1000 calls in 5 ms give 5 us.
        m.QueueUsPerCall = MsSince(t0) * 1e3 / Count;
        m.Pending = connection.GetPendingTransactionCount();
        TrimHeap();
        m.Queued = ResidentBytes();
        const Clock::time_point t1 = Clock::now();
        connection.DiscardPendingTransactions();
        m.DiscardMs = MsSince(t1);
        // Read once before trimming and once after, to show what trimming gives back after the
        // discard.
        m.Discarded = ResidentBytes();
        TrimHeap();
        m.DiscardedTrimmed = ResidentBytes();
        connection.Close();
    }
    // Taken after leaving the scope, so the connection and client are already destroyed.
    TrimHeap();
    m.Closed = ResidentBytes();
    return m;
}

}  // namespace quelvan::bench
