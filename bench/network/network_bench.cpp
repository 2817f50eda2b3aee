// What a line behind the network costs: the same transaction (read 10 holding registers, RTU)
// from a client on a pseudo-terminal straight to `quelvan serve`, and through ser2net's raw
// TCP accepter (socket://) in front of that pseudo-terminal. The line is unpaced, so what
// differs is the network path alone: median and p99 of call to outcome.
//
// Usage: quelvan_network_bench [--samples N] [--chardelay on|off] [--tool PATH] [--ser2net PATH]
// (--chardelay: ser2net's own option of that name; off by default here)
// Loopback only; the server, ser2net and the cable are this program's and end with it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/virtual_null_modem.h"
#include "quelvan/quelvan.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A child process, ended with SIGTERM when it goes out of scope.
class TChild {
public:
    explicit TChild(std::vector<std::string> Args) {
        std::vector<char*> argv;
        for (std::string& a : Args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Quiet: the server reports each request on its output.
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        const int e = posix_spawnp(&pid_, argv[0], &quiet, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&quiet);
        if (e != 0) throw std::runtime_error("cannot start " + Args[0]);
    }
    ~TChild() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

private:
    pid_t pid_ = -1;
};

struct TFigures {
    double Median = 0, P99 = 0;
    int Failures = 0;
};

// Samples transactions on Port after a warm-up; each one is timed from the call to its event.
TFigures Measure(const std::string& Port, int Samples) {
    using namespace quelvan;
    TModbusConnection connection;
    TModbusClient client;
    client.SetConnection(&connection);
    connection.SetPort(Port);
    connection.SetCustomBaudRate(115200);
    connection.SetLineTiming(ltStandard);
    connection.SetReplyEnd(reExpectedLength);
    connection.SetReceiveTimeout(1000);
    bool done = false, ok = false;
    client.OnHoldingRegistersRead = [&](TModbusClient&, const TTransactionInfo& Info, uint16_t, uint16_t,
                                        const TRegValues&) {
        ok = Info.Reply == rkNormalReply;
        done = true;
    };
    // ser2net and the server may still be starting: the first answer opens the run.
    for (int i = 0; i < 100 && !connection.Active(); ++i) {
        try {
            connection.Open();
        } catch (...) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (!connection.Active()) throw std::runtime_error("cannot open " + Port);
    const auto one = [&] {
        done = ok = false;
        client.ReadHoldingRegisters(0, 10);
        platform::Application().ProcessMessagesUntil([&] { return done; }, std::chrono::milliseconds(5000));
        return ok;
    };
    for (int i = 0; i < 100 && !one(); ++i) {}
    for (int i = 0; i < 50; ++i) one();
    std::vector<double> ms;
    TFigures f;
    for (int i = 0; i < Samples; ++i) {
        // The line's silence after the last reply, as a poller leaves it.
        std::this_thread::sleep_for(std::chrono::microseconds(2000));
        const auto start = Clock::now();
        if (!one()) ++f.Failures;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    f.Median = ms[ms.size() / 2];
    f.P99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    connection.Close();
    return f;
}

int FreeLoopbackPort() {
    // The kernel's choice, released at once: ser2net binds it a moment later.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), length);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
    int samples = 2000;
    std::string tool = QUELVAN_TOOL, ser2net = "ser2net";
    bool chardelay = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--samples") samples = std::max(10, std::atoi(argv[i + 1]));
        else if (a == "--tool") tool = argv[i + 1];
        else if (a == "--ser2net") ser2net = argv[i + 1];
        else if (a == "--chardelay") chardelay = std::string(argv[i + 1]) == "on";
    }
    try {
        quelvan::platform::TVirtualNullModem modem;
        TChild server({tool, "serve", "-p", modem.PortB(), "--baud", "115200", "--line-timing", "standard",
                       "--holding", "0-124=7"});
        const int port = FreeLoopbackPort();
        const std::string config = "/tmp/quelvan-network-bench-" + std::to_string(getpid()) + ".yaml";
        // ser2net holds received characters for a while to send them in larger pieces
        // (chardelay); a Modbus client that ends replies on their length needs no such wait.
        std::ofstream(config) << "connection: &bench\n  accepter: tcp,127.0.0.1," << port
                              << "\n  connector: serialdev," << modem.PortA() << ",115200e81,local"
                              << "\n  options:\n    chardelay: " << (chardelay ? "true" : "false") << "\n";
        std::printf("read 10 holding registers, RTU, unpaced line, %d samples each, ser2net chardelay %s (ms)\n",
                    samples, chardelay ? "on" : "off");
        std::printf("%-34s %8s %8s %8s\n", "path", "median", "p99", "failed");
        const TFigures local = Measure(modem.PortA(), samples);
        std::printf("%-34s %8.3f %8.3f %8d\n", "pseudo-terminal", local.Median, local.P99, local.Failures);
        TChild relay({ser2net, "-n", "-c", config});
        const TFigures remote = Measure("socket://127.0.0.1:" + std::to_string(port), samples);
        std::printf("%-34s %8.3f %8.3f %8d\n", "socket:// through ser2net", remote.Median, remote.P99,
                    remote.Failures);
        std::printf("%-34s %8.3f %8.3f\n", "network path adds", remote.Median - local.Median, remote.P99 - local.P99);
        std::remove(config.c_str());
        return local.Failures + remote.Failures == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quelvan_network_bench: %s\n", e.what());
        return 1;
    }
}
