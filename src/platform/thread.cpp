#include "platform/thread.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "quelvan/platform/application.h"
#include "platform/detail/main_queue.h"
#include "platform/detail/native_thread.h"
#include "quelvan/platform/exceptions.h"

namespace quelvan::platform {

using detail::TNativeThreadId;

struct TThread::Impl {
    std::atomic<bool> Started{false};
    std::atomic<bool> TerminatedFlag{false};
    // Set (release) after Execute returned and FatalError was stored.
    std::atomic<bool> FinishedFlag{false};
    std::thread Handle;
    std::exception_ptr FatalError;

    // Guards Handle and Joined: several threads may call WaitFor, but only one may join.
    std::mutex JoinMutex;
    bool Joined = false;

    // Guards the priority and the kernel id, which is non-zero exactly while the thread
    // runs, so a priority is never applied to an id the kernel may have reused.
    mutable std::mutex PriorityMutex;
    TThreadPriority Priority = tpNormal;
    TNativeThreadId Tid = 0;

    // True on the thread itself while it runs Execute.
    bool OnOwnThread() const {
        std::lock_guard<std::mutex> lock(PriorityMutex);
        return Tid != 0 && Tid == detail::CurrentNativeThreadId();
    }

    struct StartArgs {
        TThread* Self;
        std::shared_ptr<Impl> State;
    };

    static void Main(std::unique_ptr<StartArgs> args) {
        Impl& d = *args->State;
        {
            std::lock_guard<std::mutex> lock(d.PriorityMutex);
            d.Tid = detail::CurrentNativeThreadId();
            if (d.Priority != tpNormal) detail::ApplyThreadPriority(d.Priority, d.Tid);
        }
        try {
            args->Self->Execute();
        } catch (...) {
            d.FatalError = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(d.PriorityMutex);
            d.Tid = 0;
        }
        d.FinishedFlag.store(true, std::memory_order_release);
        // A main thread waiting in WaitFor or ProcessMessagesUntil re-checks its condition.
        detail::TMainQueue::Instance().Wake();
    }
};

TThread::TThread() : impl_(std::make_shared<Impl>()) { Application(); }

TThread::~TThread() {
    Impl& d = *impl_;
    if (!d.Started.load()) return;
    if (d.OnOwnThread()) {
        // Destroyed by its own Execute: nobody can join it; the shared state outlives us.
        std::lock_guard<std::mutex> lock(d.JoinMutex);
        d.Handle.detach();
        return;
    }
    Terminate();
    WaitFor();
}

void TThread::Start() {
    Impl& d = *impl_;
    if (d.Started.exchange(true)) throw EAssertionFailed("Thread already started");
    auto args = std::make_unique<Impl::StartArgs>(Impl::StartArgs{this, impl_});
    // The thread may end, and detach itself, before the handle is stored.
    std::lock_guard<std::mutex> lock(d.JoinMutex);
    try {
        d.Handle = std::thread(&Impl::Main, std::move(args));
    } catch (const std::system_error& e) {
        d.Started.store(false);
        RaiseOSError(e.code().value(), "Cannot create thread");
    }
}

void TThread::Terminate() { impl_->TerminatedFlag.store(true); }

bool TThread::Terminated() const { return impl_->TerminatedFlag.load(); }

bool TThread::Finished() const { return impl_->FinishedFlag.load(std::memory_order_acquire); }

std::exception_ptr TThread::FatalException() const {
    return Finished() ? impl_->FatalError : nullptr;
}

void TThread::WaitFor() {
    Impl& d = *impl_;
    if (!d.Started.load()) return;
    if (d.OnOwnThread())
        throw EAssertionFailed("A thread cannot wait for itself");
    // Joining blocks everything; on the main thread first wait (serving Synchronize) until
    // Execute has returned, after which the join is immediate.
    if (Application().IsMainThread())
        detail::TMainQueue::Instance().ServeSynchronizeUntil([&d] {
            return d.FinishedFlag.load(std::memory_order_acquire);
        });
    std::lock_guard<std::mutex> lock(d.JoinMutex);
    if (!d.Joined) {
        d.Handle.join();
        d.Joined = true;
    }
}

void TThread::SetPriority(TThreadPriority Priority) {
    if (Priority > tpTimeCritical) throw EAssertionFailed("Invalid thread priority");
    Impl& d = *impl_;
    std::lock_guard<std::mutex> lock(d.PriorityMutex);
    d.Priority = Priority;
    if (d.Tid != 0) detail::ApplyThreadPriority(Priority, d.Tid);
}

TThreadPriority TThread::Priority() const {
    std::lock_guard<std::mutex> lock(impl_->PriorityMutex);
    return impl_->Priority;
}

void TThread::Sleep(uint32_t Milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

void TThread::Yield() { std::this_thread::yield(); }

void UsePreciseTimers() { detail::RequestPreciseTimers(); }

uint32_t GetTickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace quelvan::platform
