#pragma once
// A program run beside a test or a benchmark (the quelvan tool as a cable, a server, a
// gateway): its standard output is read on a thread of its own, line by line, so the child
// never blocks on a full pipe and the caller waits for the lines it needs with a bound. Its
// standard error is ours. No gtest here: benchmarks use it too.

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quelvan::test {

class TChildProgram {
public:
    // Args: the program's absolute path and its arguments. Raises std::runtime_error when it
    // cannot be started; exits with 127 when it cannot be run. The program gets SIGTERM when
    // the thread that started it ends (so start it from one that lives as long as the test).
    explicit TChildProgram(const std::vector<std::string>& Args);
    // Stop() with its default bound.
    ~TChildProgram();
    TChildProgram(const TChildProgram&) = delete;
    TChildProgram& operator=(const TChildProgram&) = delete;

    pid_t Pid() const { return pid_; }
    // Takes lines in the order written, up to and including the first that contains Text
    // within TimeoutMs, and returns it; nothing when none came (or the output ended). Lines
    // nobody takes are kept up to a limit, the oldest dropped first: a chatty child whose
    // output is never read costs bounded memory.
    std::optional<std::string> WaitForLine(const std::string& Text, int TimeoutMs);
    // The program's resident set in KiB (VmRSS), 0 once it has ended.
    long ResidentKiB() const;
    // SIGTERM, then up to TimeoutMs for the program to end (SIGKILL after that). Returns its
    // exit code, -1 when it was killed by a signal. Its output up to its end stays readable.
    int Stop(int TimeoutMs = 10000);

private:
    void ReadOutput(int Fd);

    pid_t pid_ = -1;
    int exitCode_ = -1;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> lines_;
    bool ended_ = false;  // end of output: the program closed it, normally by ending
    std::thread reader_;
};

}  // namespace quelvan::test
