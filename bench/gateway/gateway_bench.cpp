// What `quelvan gateway` adds to a transaction and what it carries. The line is a virtual
// null-modem (`quelvan null-modem`) with `quelvan serve` on its far end; RTU, standard timing,
// replies ended on their length, reading 10 holding registers.
//
// latency: the same transaction from the library's client straight on the line, and from a
// Modbus TCP client through the gateway on that line, one at a time after the line's silence;
// median and p99 of each and their difference. Unpaced line. The two take turns in rounds
// (the gateway is started for each), so that a change in the machine's load falls on both.
// throughput: transactions a second through the gateway with 1, 8 and 64 TCP clients, each
// with one request at a time, and what a direct client achieves keeping two requests queued
// (the line's own limit), on an unpaced and a 115200-baud line; with the gateway's CPU time.
//
// Usage: quelvan_gateway_bench [--samples N] [--rounds N] [--seconds S]
//                              [--sections latency,throughput] [--tool PATH]
// Loopback only; the cable, the server and the gateway are this program's and end with it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mbap_framer.h"
#include "quelvan/quelvan.h"
#include "support/gateway_rig.h"

namespace {

using Clock = std::chrono::steady_clock;
using quelvan::test::TGatewayRig;

constexpr uint16_t kRegisters = 10;
// The pause before each latency sample: more than the line's t3.5 (1.75 ms), as a poller
// leaves it, so that no sample waits for the silence the previous reply started.
constexpr auto kSilence = std::chrono::microseconds(2000);

double Ms(Clock::duration D) { return std::chrono::duration<double, std::milli>(D).count(); }

// The line's settings, the same for the direct client, the gateway and the server. An
// unpaced line is set to 4,000,000 baud, as in the line benchmark: a side reckons its own
// frame's time on the wire from the rate.
std::vector<std::string> LineOptions(uint32_t Pace) {
    return {"--baud", std::to_string(Pace ? Pace : 4000000), "--line-timing", "standard"};
}
// A reply takes under 3 ms here: a frame the virtual line broke with a pause (it does, now
// and then, on a busy machine) then costs a throughput cell 0.1 s, not a second.
constexpr uint32_t kReceiveTimeoutMs = 100;

// A Modbus TCP client on a blocking socket with a receive time-out.
class TTcpClient {
public:
    explicit TTcpClient(uint16_t Port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(Port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("cannot connect to the gateway");
        const int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        timeval limit{5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~TTcpClient() { ::close(fd_); }
    TTcpClient(const TTcpClient&) = delete;
    TTcpClient& operator=(const TTcpClient&) = delete;

    // One read; true for a normal reply to it, false for an exception or nothing in 5 s.
    bool Read(uint16_t Start) {
        const uint16_t tid = ++tid_;
        const std::vector<uint8_t> request = quelvan::cli::MbapFrame(
            tid, 1, {0x03, static_cast<uint8_t>(Start >> 8), static_cast<uint8_t>(Start), 0, kRegisters});
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return false;
        quelvan::cli::TMbapFrame reply;
        uint8_t chunk[512];
        while (!framer_.Next(reply)) {
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) throw std::runtime_error("the gateway did not answer within 5 s");
            framer_.Feed(chunk, static_cast<size_t>(n));
        }
        return reply.TransactionId == tid && reply.PDU.size() == 2 + 2 * kRegisters && reply.PDU[0] == 0x03;
    }

private:
    int fd_ = -1;
    uint16_t tid_ = 0;
    quelvan::cli::TMbapFramer framer_;  // a reply has the shape of a request
};

// The library's client straight on the line.
class TDirectClient {
public:
    TDirectClient(const std::string& Port, uint32_t Pace) {
        using namespace quelvan;
        client_.SetConnection(&connection_);
        connection_.SetPort(Port);
        connection_.SetCustomBaudRate(Pace ? Pace : 4000000);
        connection_.SetLineTiming(ltStandard);
        connection_.SetReplyEnd(reExpectedLength);
        connection_.SetReceiveTimeout(kReceiveTimeoutMs);
        client_.OnHoldingRegistersRead = [this](TModbusClient&, const TTransactionInfo& Info, uint16_t, uint16_t,
                                                const TRegValues&) {
            ++(Info.Reply == rkNormalReply ? done_ : failed_);
            if (refill_ && Clock::now() < until_) client_.ReadHoldingRegisters(0, kRegisters);
        };
        connection_.Open();
    }
    ~TDirectClient() { connection_.Close(); }

    // One read, from the call to its event; false for anything but a normal reply.
    bool Read() {
        const uint64_t before = done_ + failed_, normal = done_;
        client_.ReadHoldingRegisters(0, kRegisters);
        Pump([&] { return done_ + failed_ > before; }, 5000);
        return done_ > normal;
    }
    // Reads back to back for Seconds, two always queued; normal replies and failures.
    std::pair<uint64_t, uint64_t> Flood(double Seconds) {
        done_ = failed_ = 0;
        refill_ = true;
        until_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(Seconds));
        client_.ReadHoldingRegisters(0, kRegisters);
        client_.ReadHoldingRegisters(0, kRegisters);
        Pump([&] { return Clock::now() >= until_ && connection_.GetPendingTransactionCount() == 0; },
             static_cast<int>(Seconds * 1000) + 10000);
        refill_ = false;
        return {done_, failed_};
    }

private:
    static void Pump(const std::function<bool()>& Done, int Ms) {
        quelvan::platform::Application().ProcessMessagesUntil(Done, std::chrono::milliseconds(Ms));
    }

    quelvan::TModbusConnection connection_;
    quelvan::TModbusClient client_;
    uint64_t done_ = 0, failed_ = 0;
    bool refill_ = false;
    Clock::time_point until_;
};

struct TSamples {
    std::vector<double> Ms;
    int Failures = 0;
    double Quantile(double Q) {
        std::sort(Ms.begin(), Ms.end());
        return Ms.empty() ? 0 : Ms[std::min(Ms.size() - 1, static_cast<size_t>(static_cast<double>(Ms.size()) * Q))];
    }
};

// Warm-up, then Count samples of Read, each after the line's silence.
template <typename TRead>
void Sample(TSamples& Into, int Count, TRead Read) {
    for (int i = 0; i < 50; ++i) Read();
    for (int i = 0; i < Count; ++i) {
        std::this_thread::sleep_for(kSilence);
        const auto start = Clock::now();
        if (!Read()) ++Into.Failures;
        Into.Ms.push_back(Ms(Clock::now() - start));
    }
}

std::vector<std::string> GatewayOptions(uint32_t Pace) {
    std::vector<std::string> o = LineOptions(Pace);
    o.insert(o.end(), {"--reply-end", "length", "--timeout", std::to_string(kReceiveTimeoutMs)});
    return o;
}

// CPU time (user and system) a process has used, in ms, from /proc/PID/stat.
double ProcessCpuMs(pid_t Pid) {
    std::ifstream stat("/proc/" + std::to_string(Pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void Latency(const std::string& Tool, int Samples, int Rounds) {
    std::vector<std::string> serve = LineOptions(0);
    serve.insert(serve.end(), {"--holding", "0-999=7"});
    TGatewayRig rig(Tool, 0, serve);
    TSamples direct, gateway;
    for (int r = 0; r < Rounds; ++r) {
        {
            TDirectClient client(rig.LinePort(), 0);
            Sample(direct, Samples / Rounds, [&] { return client.Read(); });
        }
        const uint16_t port = rig.StartGateway(GatewayOptions(0));
        {
            TTcpClient client(port);
            Sample(gateway, Samples / Rounds, [&] { return client.Read(0); });
        }
        rig.StopGateway();
    }
    std::printf("\nLatency: read %u holding registers, unpaced line, %zu samples each (ms)\n\n", kRegisters,
                direct.Ms.size());
    std::printf("| path | median | p99 | failed |\n|---|---|---|---|\n");
    const double dm = direct.Quantile(0.5), dp = direct.Quantile(0.99);
    const double gm = gateway.Quantile(0.5), gp = gateway.Quantile(0.99);
    std::printf("| library client on the line | %.3f | %.3f | %d |\n", dm, dp, direct.Failures);
    std::printf("| TCP client through the gateway | %.3f | %.3f | %d |\n", gm, gp, gateway.Failures);
    std::printf("| the gateway adds | %.3f | %.3f | |\n", gm - dm, gp - dp);
    std::fflush(stdout);
}

void Throughput(const std::string& Tool, double Seconds) {
    std::printf("\nThroughput: read %u holding registers, %.1f s a cell (transactions/s)\n\n", kRegisters, Seconds);
    std::printf("| line | path | clients | tx/s | of direct | failed | gateway CPU us/tx |\n|---|---|---|---|---|---|---|\n");
    for (uint32_t pace : {0u, 115200u}) {
        const std::string line = pace ? std::to_string(pace) + " baud" : "unpaced";
        std::vector<std::string> serve = LineOptions(pace);
        serve.insert(serve.end(), {"--holding", "0-999=7"});
        TGatewayRig rig(Tool, pace, serve);
        double direct = 0;
        {
            TDirectClient client(rig.LinePort(), pace);
            client.Flood(0.5);  // warm-up
            const auto [done, failed] = client.Flood(Seconds);
            direct = static_cast<double>(done) / Seconds;
            std::printf("| %s | library client, 2 queued | 1 | %.0f | 1.00 | %llu | |\n", line.c_str(), direct,
                        static_cast<unsigned long long>(failed));
        }
        const uint16_t port = rig.StartGateway(GatewayOptions(pace));
        const pid_t pid = rig.Gateway().Pid();
        for (int clients : {1, 8, 64}) {
            std::atomic<uint64_t> done{0}, failed{0};
            std::atomic<bool> measuring{false};
            const auto start = Clock::now() + std::chrono::milliseconds(500);  // after the warm-up
            const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(Seconds));
            double cpuBefore = 0;
            std::vector<std::thread> threads;
            for (int c = 0; c < clients; ++c)
                threads.emplace_back([&, c] {
                    try {
                        TTcpClient client(port);
                        while (Clock::now() < until) {
                            const bool ok = client.Read(static_cast<uint16_t>(c * kRegisters % 900));
                            if (Clock::now() < start || Clock::now() >= until) continue;
                            ++(ok ? done : failed);
                        }
                    } catch (const std::exception& e) {
                        std::fprintf(stderr, "client %d: %s\n", c, e.what());
                        ++failed;
                    }
                });
            std::this_thread::sleep_until(start);
            cpuBefore = ProcessCpuMs(pid);
            std::this_thread::sleep_until(until);
            const double cpu = ProcessCpuMs(pid) - cpuBefore;
            for (std::thread& t : threads) t.join();
            const double rate = static_cast<double>(done.load()) / Seconds;
            std::printf("| %s | gateway | %d | %.0f | %.2f | %llu | %.0f |\n", line.c_str(), clients, rate,
                        rate / direct, static_cast<unsigned long long>(failed.load()),
                        done ? cpu * 1000.0 / static_cast<double>(done.load()) : 0.0);
            std::fflush(stdout);
        }
        rig.StopGateway();
    }
}

}  // namespace

int main(int argc, char** argv) {
    int samples = 2000, rounds = 4;
    double seconds = 3;
    std::string tool = QUELVAN_TOOL, sections = "latency,throughput";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--samples") samples = std::max(10, std::atoi(argv[i + 1]));
        else if (a == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--seconds") seconds = std::max(0.5, std::atof(argv[i + 1]));
        else if (a == "--sections") sections = argv[i + 1];
        else if (a == "--tool") tool = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: %s [--samples N] [--rounds N] [--seconds S] [--sections latency,throughput] "
                                 "[--tool PATH]\n", argv[0]);
            return 2;
        }
    }
    try {
        if (sections.find("latency") != std::string::npos) Latency(tool, samples, rounds);
        if (sections.find("throughput") != std::string::npos) Throughput(tool, seconds);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quelvan_gateway_bench: %s\n", e.what());
        return 1;
    }
}
