#include "child_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "resident_set.h"

extern char** environ;

namespace quelvan::test {

namespace {
// Enough for every line a test waits for; a server that logs each request would otherwise
// grow without bound over a long run.
constexpr size_t kKeptLines = 20000;
}  // namespace

TChildProgram::TChildProgram(const std::vector<std::string>& Args) {
    if (Args.empty() || Args[0].empty() || Args[0][0] != '/') throw std::runtime_error("no program path to start");
    int out[2];
    // Close-on-exec: other children started meanwhile must not hold the write end open.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe for " + Args[0]);
    std::vector<std::string> args = Args;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // The child of a threaded process: only async-signal-safe calls until exec. It ends with
        // this process, however that ends (a test killed at its time-out leaves nothing behind).
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent || dup2(out[1], 1) < 0) _exit(127);
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    ::close(out[1]);
    if (pid_ < 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start " + Args[0]);
    }
    reader_ = std::thread([this, fd = out[0]] { ReadOutput(fd); });
}

TChildProgram::~TChildProgram() { Stop(); }

void TChildProgram::ReadOutput(int Fd) {
    std::string partial;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(Fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        partial.append(chunk, static_cast<size_t>(n));
        size_t start = 0, end;
        std::lock_guard<std::mutex> lock(mutex_);
        while ((end = partial.find('\n', start)) != std::string::npos) {
            lines_.push_back(partial.substr(start, end - start));
            if (lines_.size() > kKeptLines) lines_.pop_front();
            start = end + 1;
        }
        partial.erase(0, start);
        changed_.notify_all();
    }
    ::close(Fd);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!partial.empty()) lines_.push_back(partial);
    ended_ = true;
    changed_.notify_all();
}

std::optional<std::string> TChildProgram::WaitForLine(const std::string& Text, int TimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        while (!lines_.empty()) {
            std::string line = std::move(lines_.front());
            lines_.pop_front();
            if (line.find(Text) != std::string::npos) return line;
        }
        if (ended_) return std::nullopt;
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && lines_.empty()) return std::nullopt;
    }
}

long TChildProgram::ResidentKiB() const { return test::ResidentKiB(std::to_string(pid_)); }

int TChildProgram::Stop(int TimeoutMs) {
    if (pid_ <= 0) return exitCode_;
    ::kill(pid_, SIGTERM);
    {
        // The output ends when the program does (it shares that pipe with no one).
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [this] { return ended_; }))
            ::kill(pid_, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (reader_.joinable()) reader_.join();
    return exitCode_;
}

}  // namespace quelvan::test
