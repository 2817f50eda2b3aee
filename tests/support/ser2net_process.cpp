/*
 * Runs ser2net on one serial device behind two loopback accepters, raw TCP and telnet RFC 2217.
 * The constructor finds the program and picks two free ports. It then writes a YAML configuration
 * with both accepters on the same device and starts ser2net with its output sent to /dev/null. It
 * returns once the kernel lists both ports as listening. Stop, also run by the destructor, ends
 * the process and deletes the configuration, and a second call has no effect.
 */
#include "ser2net_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <stdexcept>
#include <thread>

#include "loopback_listener.h"

extern char** environ;

namespace quelvan::test {

namespace {

const char* const kSer2net[] = {"/usr/sbin/ser2net", "/usr/bin/ser2net"};

std::string Ser2netPath() {
    // Returns the first executable of the two paths, or empty when neither is.
    for (const char* path : kSer2net)
        if (access(path, X_OK) == 0) return path;
    return {};
}

// Whether something listens on Port, from the kernel's table: a probing connection would
// make ser2net open the device, and the session it starts could still hold it when the test
// connects.
bool Listening(uint16_t Port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char local[64];
    unsigned port = 0, state = 0;
    // Each line of the IPv4 table holds the local address and port in hex, then the remote
    // address, then the state; state 0x0A is LISTEN.
    while (std::getline(table, line))
        if (std::sscanf(line.c_str(), " %*d: %63[0-9A-Fa-f]:%x %*s %x", local, &port, &state) == 3 && port == Port &&
            state == 0x0A)
            return true;
    return false;
}

}  // namespace

bool TSer2netProcess::Available() { return !Ser2netPath().empty(); }

TSer2netProcess::TSer2netProcess(const std::string& Device, uint32_t Baud) {
    const std::string program = Ser2netPath();
    if (program.empty()) throw std::runtime_error("ser2net is not installed (scripts/setup.sh installs it)");
    rawPort_ = UnusedLoopbackPort();
    // Both ports are released after picking, so the second could repeat the first; it is drawn
    // again until they differ.
    do {
        rfcPort_ = UnusedLoopbackPort();
    } while (rfcPort_ == rawPort_);
    // The process id and port in the name keep concurrent test processes from sharing a
    // configuration file.
    config_ = "/tmp/quelvan-ser2net-" + std::to_string(getpid()) + "-" + std::to_string(rawPort_) + ".yaml";
    // Baud followed by e81 sets even parity, 8 data bits and 1 stop bit.
    const std::string connector = "serialdev," + Device + "," + std::to_string(Baud) + "e81,local";
    std::ofstream(config_) << "connection: &raw\n  accepter: tcp,127.0.0.1," << rawPort_ << "\n  connector: "
                           << connector << "\n  options:\n    chardelay: false\n"
                           << "connection: &rfc2217\n  accepter: telnet(rfc2217),tcp,127.0.0.1," << rfcPort_
                           << "\n  connector: " << connector << "\n  options:\n    chardelay: false\n";
    // -n keeps ser2net in the foreground, so pid_ is the process that kill and waitpid reach.
    std::string args[] = {program, "-n", "-c", config_};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    // The child's descriptors 1 and 2 are opened on /dev/null, silencing its output.
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    const int e = posix_spawn(&pid_, program.c_str(), &quiet, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (e != 0) throw std::runtime_error("cannot start ser2net");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(Listening(rawPort_) && Listening(rfcPort_))) {
        // A process that already exited is reaped here, and pid_ is cleared so Stop does not
        // signal a reaped id.
        const bool ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
        if (ended) pid_ = -1;
        if (ended || std::chrono::steady_clock::now() > until) {
            Stop();
            throw std::runtime_error("ser2net did not start on 127.0.0.1");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TSer2netProcess::~TSer2netProcess() { Stop(); }

void TSer2netProcess::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Waits for the exit so the process is reaped before Stop returns.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Clearing config_, with pid_ already -1, makes a second call do nothing.
    if (!config_.empty()) std::remove(config_.c_str());
    config_.clear();
}

}  // namespace quelvan::test
