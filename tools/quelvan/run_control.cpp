#include "quelvan/platform/exceptions.h"
#include "run_control.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "quelvan/platform/application.h"

namespace quelvan::cli {

namespace {
std::atomic<bool> stopRequested{false};
std::atomic<bool> statusRequested{false};
bool lineFailed = false;

#ifdef _WIN32
// Ctrl+C, Ctrl+Break and the console closing ask for a stop; the handler runs on a thread of
// its own, so it may wake the main thread.
BOOL WINAPI OnConsoleControl(DWORD) {
    stopRequested.store(true);
    platform::Application().Wake();
    return TRUE;
}
#else
// SIGINT and SIGTERM are blocked in every thread and taken by this one with sigwait, so a
// stop can wake the main thread's wait directly (a signal handler could not: waking takes a
// lock). An idle tool then sleeps until something happens, with no periodic wake-up.
void WaitForStopSignals(sigset_t Signals) {
    for (;;) {
        int signal = 0;
        if (sigwait(&Signals, &signal) != 0) continue;
        if (signal == SIGUSR1) statusRequested.store(true);
        else stopRequested.store(true);
        platform::Application().Wake();
    }
}
#endif
}  // namespace

void InstallRunControl() {
    platform::Application().SetTitle("quelvan");
    platform::Application().OnException = [](const std::exception& E) {
        lineFailed = true;
        std::fprintf(stderr, "quelvan: %s\n", platform::ExceptionText(E).c_str());
        std::fflush(stderr);
    };
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
    // Before any other thread exists, so that every later thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread(WaitForStopSignals, signals).detach();
#endif
}

bool StopRequested() { return stopRequested.load(); }
bool LineFailed() { return lineFailed; }
void ForgetLineFailure() { lineFailed = false; }
bool TakeStatusRequest() { return statusRequested.exchange(false); }
bool StatusRequested() { return statusRequested.load(); }

bool PumpUntil(const std::function<bool()>& Condition, std::chrono::milliseconds Timeout) {
    // Longer than any real limit, and short enough not to overflow the clock.
    const auto limit = std::min(Timeout, std::chrono::milliseconds(std::chrono::hours(24 * 365)));
    platform::Application().ProcessMessagesUntil([&] { return StopRequested() || Condition(); }, limit);
    return Condition();
}

void PumpUntilStopped(const std::function<bool()>& Condition) {
    const auto forever = std::chrono::milliseconds(std::chrono::hours(24 * 365));
    while (!StopRequested() && !Condition())
        platform::Application().ProcessMessagesUntil([&] { return StopRequested() || Condition(); }, forever);
}

}  // namespace quelvan::cli
