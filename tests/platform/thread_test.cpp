// TThread: life cycle, waiting (and serving Synchronize meanwhile), failures, priorities and
// the tick counter.

#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "quelvan/platform/application.h"
#include "platform/message_window.h"
#include "quelvan/platform/detail/sync.h"
#include "support/test_thread.h"

namespace quelvan::platform {
namespace {

using namespace std::chrono_literals;
using test::TFunctionThread;

// Pending messages are drained before and after each test, so work queued by one test does not run
// in the next.
class ThreadTest : public ::testing::Test {
protected:
    void SetUp() override { Application().ProcessMessages(); }
    void TearDown() override { Application().ProcessMessages(); }
};

TEST_F(ThreadTest, RunsOnlyAfterStartAndUntilTerminated) {
    TEvent wake(false, false);
    std::atomic<bool> ran{false};
    // The loop waits again if woken before Terminate, so the body ends only once Terminated is
    // true.
    TFunctionThread thread([&](TFunctionThread& Self) {
        ran = true;
        while (!Self.Terminated()) wake.WaitFor(INFINITE_WAIT);
    });
    // Constructed but not started, so the body has not run.
    EXPECT_FALSE(ran);
    EXPECT_FALSE(thread.Finished());
    thread.Start();
    // Terminate only sets the flag; the body is blocked on wake, and SetEvent is what lets it see
    // the flag.
    thread.Terminate();
    EXPECT_TRUE(thread.Terminated());
    wake.SetEvent();
    thread.WaitFor();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(thread.Finished());
    EXPECT_FALSE(thread.FatalException());
    thread.WaitFor();  // waiting again is harmless
}

TEST_F(ThreadTest, MisuseIsRefusedClearly) {
    TFunctionThread never([](TFunctionThread&) {});
    never.WaitFor();  // never started: nothing to wait for

    std::exception_ptr selfWait;
    TFunctionThread thread([&](TFunctionThread& Self) {
        try {
            // Waiting on itself throws EAssertionFailed; it is caught here because an escaping
            // exception would only become FatalException.
            Self.WaitFor();
        } catch (...) {
            selfWait = std::current_exception();
        }
    });
    thread.Start();
    // A second Start on a started thread is refused.
    EXPECT_THROW(thread.Start(), EAssertionFailed);
    thread.WaitFor();
    ASSERT_TRUE(selfWait);
    EXPECT_THROW(std::rethrow_exception(selfWait), EAssertionFailed);
}

TEST_F(ThreadTest, AnExceptionEscapingExecuteEndsOnlyThatThread) {
    // The escaping exception is kept as FatalException and rethrows with its own type.
    TFunctionThread thread([](TFunctionThread&) { throw std::length_error("escaped"); });
    thread.Start();
    thread.WaitFor();
    ASSERT_TRUE(thread.FatalException());
    EXPECT_THROW(std::rethrow_exception(thread.FatalException()), std::length_error);
}

TEST_F(ThreadTest, WaitForOnTheMainThreadServesSynchronize) {
    const auto mainId = std::this_thread::get_id();
    int served = 0;  // touched only on the main thread
    std::vector<std::unique_ptr<TFunctionThread>> threads;
    for (int t = 0; t < 3; ++t) {
        // Three threads call Synchronize 50 times each, so 150 closures must run on the main
        // thread.
        threads.push_back(std::make_unique<TFunctionThread>([&](TFunctionThread&) {
            for (int i = 0; i < 50; ++i)
                Synchronize([&] {
                    EXPECT_EQ(std::this_thread::get_id(), mainId);
                    ++served;
                });
        }));
        threads.back()->Start();
    }
    // The main thread blocks only here, so Synchronize calls must be served inside WaitFor or the
    // workers would never finish.
    for (auto& t : threads) t->WaitFor();
    EXPECT_EQ(served, 150);
}

TEST_F(ThreadTest, WaitForServesSynchronizeButNotMessages) {
    std::vector<std::string> trace;
    TMessageWindow window([&](TMessage&) { trace.push_back("message"); });
    TFunctionThread thread([&](TFunctionThread&) {
        // Posted before the Synchronize call, yet it is not delivered until ProcessMessages,
        // because WaitFor serves only Synchronize.
        PostMessage(window.Handle(), WM_USER, 0, nullptr);
        Synchronize([&] { trace.push_back("synchronize"); });
    });
    thread.Start();
    thread.WaitFor();
    EXPECT_EQ(trace, std::vector<std::string>{"synchronize"});
    Application().ProcessMessages();
    EXPECT_EQ(trace, (std::vector<std::string>{"synchronize", "message"}));
}

TEST_F(ThreadTest, DestroyingARunningThreadWaitsAndServesSynchronize) {
    // The connection's way of stopping its thread: the destructor terminates, wakes and
    // waits while the thread is still handing work to the main thread.
    TEvent wake(false, false);
    int served = 0;
    {
        TFunctionThread thread([&](TFunctionThread& Self) {
            while (!Self.Terminated()) wake.WaitFor(INFINITE_WAIT);
            // Runs after termination, so the destructor must serve it while it waits.
            Synchronize([&] { ++served; });
        });
        thread.Start();
        thread.Terminate();
        wake.SetEvent();
    }
    // Leaving the scope destroyed the running thread; one served closure shows the destructor
    // waited and ran it.
    EXPECT_EQ(served, 1);
}

TEST_F(ThreadTest, WaitForOffTheMainThreadJoins) {
    TEvent release(true, false);
    std::atomic<bool> ended{false};
    TFunctionThread target([&](TFunctionThread&) {
        release.WaitFor(INFINITE_WAIT);
        ended = true;
    });
    target.Start();
    std::atomic<bool> sawEnd{false};
    // Off the main thread WaitFor joins; ended is read only after it returns, so sawEnd is true
    // only if the body had finished.
    std::thread waiter([&] {
        target.WaitFor();
        sawEnd = ended.load();
    });
    release.SetEvent();
    waiter.join();
    EXPECT_TRUE(sawEnd);
}

TEST_F(ThreadTest, ProcessMessagesUntilNoticesAThreadFinishing) {
    TFunctionThread thread([](TFunctionThread&) {});
    thread.Start();
    // The predicate is polled while messages are processed, and 30 s is only the upper bound.
    EXPECT_TRUE(Application().ProcessMessagesUntil([&] { return thread.Finished(); }, 30s));
}

class PriorityTest : public ThreadTest, public ::testing::WithParamInterface<TThreadPriority> {};

TEST_P(PriorityTest, IsKeptBeforeAndAfterStartWhateverTheSystemGrants) {
    TEvent go(false, false);
    std::atomic<bool> ran{false};
    TFunctionThread thread([&](TFunctionThread&) {
        go.WaitFor(INFINITE_WAIT);
        ran = true;
    });
    thread.SetPriority(GetParam());
    EXPECT_EQ(thread.Priority(), GetParam());
    thread.Start();
    // Switches to some other level and back while the thread runs; tpLower is used when the
    // parameter is tpNormal so that the level really changes.
    thread.SetPriority(GetParam() == tpNormal ? tpLower : tpNormal);
    thread.SetPriority(GetParam());
    EXPECT_EQ(thread.Priority(), GetParam());
    go.SetEvent();
    thread.WaitFor();
    EXPECT_TRUE(ran);
    thread.SetPriority(tpHigher);  // after the end: stored only
    EXPECT_EQ(thread.Priority(), tpHigher);
}

INSTANTIATE_TEST_SUITE_P(Levels, PriorityTest,
                         ::testing::Values(tpIdle, tpLowest, tpLower, tpNormal, tpHigher,
                                           tpHighest, tpTimeCritical));

TEST_F(ThreadTest, AnUnknownPriorityIsRefused) {
    TFunctionThread thread([](TFunctionThread&) {});
    EXPECT_THROW(thread.SetPriority(static_cast<TThreadPriority>(7)), EAssertionFailed);
    // The refused value leaves the priority at tpNormal.
    EXPECT_EQ(thread.Priority(), tpNormal);
}

TEST(TickCount, IsTheMonotonicClockInMillisecondsModulo2To32) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    // Truncates steady_clock milliseconds to 32 bits, the same modulo as GetTickCount.
    auto clockMs = [] {
        return static_cast<uint32_t>(
            duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
    };
    const uint32_t before = clockMs();
    const uint32_t tick = GetTickCount();
    const uint32_t after = clockMs();
    // Unsigned differences stay right across the wrap.
    EXPECT_LE(static_cast<uint32_t>(tick - before), static_cast<uint32_t>(after - before));

    const uint32_t start = GetTickCount();
    TThread::Sleep(20);
    // Sleep(20) must span at least 20 ticks, and the unsigned difference holds even if the counter
    // wraps meanwhile.
    EXPECT_GE(static_cast<uint32_t>(GetTickCount() - start), 20u);
    // Only called; no result is checked.
    TThread::Yield();
}

}  // namespace
}  // namespace quelvan::platform
