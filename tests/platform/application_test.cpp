// The main-thread queue, the exception display and Synchronize.

#include "quelvan/platform/application.h"

#include <gtest/gtest.h>

#include "support/os_error_text.h"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/message_window.h"
#include "support/shown_exceptions.h"

namespace quelvan::platform {
namespace {

using namespace std::chrono_literals;

// A wait that never sees its predicate hold fails after this bound instead of hanging the run.
constexpr auto kLongWait = 30s;  // bound for waits that should end much sooner

// Each test starts and ends with an empty queue, so messages one test leaves posted are never
// delivered to another test's window.
class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override { Application().ProcessMessages(); }
    void TearDown() override {
        Application().ProcessMessages();
        // A hook left installed would still refer to the locals of a test that has ended, so it is
        // cleared after every test.
        Application().SetWakeHook(nullptr);
    }

    // A window that records each message's Msg in delivery order.
    std::vector<uint32_t> delivered;
    // delivered is declared before window, so it is built before the window can deliver into it
    // and destroyed only after the window is gone.
    TMessageWindow window{[this](TMessage& M) { delivered.push_back(M.Msg); }};

    // Returns PostMessage's result, which the tests assert so that a refused post fails at once
    // rather than as a missing delivery.
    bool Post(uint32_t Msg) { return PostMessage(window.Handle(), Msg, 0, nullptr); }
};

// Five messages are posted, and the predicate holds after two are delivered, so the call stops
// there; 3 to 5 stay queued for the next ProcessMessages. This shows the predicate is checked
// between deliveries, not only at the end.
TEST_F(ApplicationTest, UntilStopsAsSoonAsThePredicateHolds) {
    for (uint32_t i = 1; i <= 5; ++i) ASSERT_TRUE(Post(i));
    EXPECT_TRUE(Application().ProcessMessagesUntil([&] { return delivered.size() == 2; }, kLongWait));
    EXPECT_EQ(delivered, (std::vector<uint32_t>{1, 2}));
    Application().ProcessMessages();
    EXPECT_EQ(delivered, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
}

// The predicate already holds, so message 1 stays queued; TearDown's ProcessMessages delivers it.
TEST_F(ApplicationTest, UntilChecksThePredicateBeforeDelivering) {
    ASSERT_TRUE(Post(1));
    EXPECT_TRUE(Application().ProcessMessagesUntil([] { return true; }, kLongWait));
    EXPECT_TRUE(delivered.empty());
}

// A predicate that never holds ends in false at the time-out; a negative time-out also gives
// false, and WaitAndProcessMessages on an empty queue gives false after 20 ms.
TEST_F(ApplicationTest, UntilReportsATimeOutWithAFalsePredicate) {
    EXPECT_FALSE(Application().ProcessMessagesUntil([] { return false; }, 20ms));
    EXPECT_FALSE(Application().ProcessMessagesUntil([] { return false; }, -5ms));
    EXPECT_FALSE(Application().WaitAndProcessMessages(20ms));
}

// The post from the worker must end the wait long before kLongWait, since the predicate can only
// become true through that delivery.
TEST_F(ApplicationTest, UntilWakesForAMessagePostedByAnotherThread) {
    std::thread worker([this] { Post(7); });
    EXPECT_TRUE(Application().ProcessMessagesUntil([&] { return !delivered.empty(); }, kLongWait));
    worker.join();
    EXPECT_EQ(delivered, std::vector<uint32_t>{7});
}

// One call may deliver one post or both, so the loop keeps waiting until two have arrived; a call
// that times out fails the test.
TEST_F(ApplicationTest, WaitAndProcessDeliversWhatAnotherThreadPosted) {
    std::thread worker([this] {
        Post(1);
        Post(2);
    });
    while (delivered.size() < 2) ASSERT_TRUE(Application().WaitAndProcessMessages(kLongWait));
    worker.join();
    EXPECT_EQ(delivered, (std::vector<uint32_t>{1, 2}));
}

TEST_F(ApplicationTest, ProcessMessagesLeavesWhatHandlersPostForTheNextCall) {
    // A handler that posts again must not keep ProcessMessages going forever.
    TMessageWindow echo([&](TMessage& M) {
        delivered.push_back(M.Msg);
        // WParam carries echo's own handle, so each delivery posts Msg + 1 back to the same
        // window.
        PostMessage(M.WParam, M.Msg + 1, M.WParam, nullptr);
    });
    ASSERT_TRUE(PostMessage(echo.Handle(), 1, echo.Handle(), nullptr));
    // Delivers 1 only: the 2 its handler posts waits for the next call, which in turn leaves the 3
    // posted by 2's handler.
    Application().ProcessMessages();
    EXPECT_EQ(delivered, std::vector<uint32_t>{1});
    Application().ProcessMessages();
    EXPECT_EQ(delivered, (std::vector<uint32_t>{1, 2}));
}

// Message 1's handler pumps again and so delivers 2. Message 2's handler pumps until trace holds
// "begin 1", "begin 2", "begin 3" and "end 3", so 3 runs inside it. The pump inside 1 then
// delivers 4 before 1 ends.
TEST_F(ApplicationTest, HandlersMayPumpTheQueueAgain) {
    std::vector<std::string> trace;
    TMessageWindow nested([&](TMessage& M) {
        trace.push_back("begin " + std::to_string(M.Msg));
        if (M.Msg == 1) Application().ProcessMessages();
        if (M.Msg == 2)
            Application().ProcessMessagesUntil([&] { return trace.size() >= 4; }, kLongWait);
        trace.push_back("end " + std::to_string(M.Msg));
    });
    for (uint32_t i = 1; i <= 4; ++i) ASSERT_TRUE(PostMessage(nested.Handle(), i, 0, nullptr));
    Application().ProcessMessages();
    EXPECT_EQ(trace, (std::vector<std::string>{"begin 1", "begin 2", "begin 3", "end 3", "end 2",
                                               "begin 4", "end 4", "end 1"}));
    // Every message was delivered by the nested calls and none twice, so this call adds nothing.
    Application().ProcessMessages();
    EXPECT_EQ(trace.size(), 8u);
}

// Synchronize's method goes through the same queue as the posts, so it runs between 1 and 2.
TEST_F(ApplicationTest, MessagesAndSynchronizeKeepPostingOrder) {
    std::thread worker([this] {
        Post(1);
        Synchronize([this] { delivered.push_back(100); });
        Post(2);
    });
    EXPECT_TRUE(Application().ProcessMessagesUntil([&] { return delivered.size() == 3; }, kLongWait));
    worker.join();
    EXPECT_EQ(delivered, (std::vector<uint32_t>{1, 100, 2}));
}

// Each delivery call made from another thread throws EAssertionFailed. The exception is carried
// out in an exception_ptr and rethrown here to check its type.
TEST_F(ApplicationTest, DeliveryCallsRefuseOtherThreads) {
    const std::vector<std::function<void()>> calls = {
        [] { Application().ProcessMessages(); },
        [] { Application().ProcessMessagesUntil([] { return true; }, 0ms); },
        [] { Application().WaitAndProcessMessages(0ms); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        std::exception_ptr error;
        // The thread is joined at once, so error is read only after the thread has finished.
        std::thread([&] {
            try {
                calls[i]();
            } catch (...) {
                error = std::current_exception();
            }
        }).join();
        SCOPED_TRACE(i);
        ASSERT_TRUE(error);
        EXPECT_THROW(std::rethrow_exception(error), EAssertionFailed);
    }
}

TEST_F(ApplicationTest, WakeHookRunsOnThePostingThreadWithNoLockHeld) {
    std::mutex m;
    std::vector<std::thread::id> hookThreads;
    // The hook runs once for each post: the worker's Post(1), the hook's own Post(99) and the
    // Synchronize. Only the first call posts again, so the hook does not set off an endless chain
    // of posts.
    Application().SetWakeHook([&] {
        size_t calls;
        {
            std::lock_guard<std::mutex> lock(m);
            hookThreads.push_back(std::this_thread::get_id());
            calls = hookThreads.size();
        }
        // Posting from the hook would deadlock if the hook ran under the queue's lock.
        if (calls == 1) Post(99);
    });
    bool synchronized = false;
    std::thread worker([&] {
        Post(1);
        Synchronize([&] { synchronized = true; });
    });
    EXPECT_TRUE(Application().ProcessMessagesUntil([&] { return synchronized; }, kLongWait));
    const auto workerId = worker.get_id();
    worker.join();
    // Cleared before the checks, since the hook refers to m and hookThreads, which are local to
    // this test.
    Application().SetWakeHook(nullptr);
    // The post, the hook's own post, Synchronize: all on the worker.
    EXPECT_EQ(hookThreads, std::vector<std::thread::id>(3, workerId));
    // Synchronize's method is not a window message, so only 1 and 99 reach the window.
    EXPECT_EQ(delivered, (std::vector<uint32_t>{1, 99}));
}

// ---- the exception display ----

struct ShownCase {
    const char* Name;
    std::exception_ptr Error;
    // Each case gives one message and names its test through Name; the Abort and Null cases expect
    // nothing to be shown.
    const char* Shown;  // nullptr: nothing is shown
};

class HandleExceptionTest : public ApplicationTest,
                            public ::testing::WithParamInterface<ShownCase> {};

TEST_P(HandleExceptionTest, GoesToOnException) {
    test::TShownExceptions shown;
    Application().HandleException(GetParam().Error);
    if (GetParam().Shown)
        EXPECT_EQ(shown.Messages(), std::vector<std::string>{GetParam().Shown});
    else
        EXPECT_TRUE(shown.Messages().empty());
}

// With no OnException handler, the text goes to stderr after the title, for example "Quelvan test:
// Port closed\n" for the Library case.
TEST_P(HandleExceptionTest, GoesToStderrWithTheTitle) {
    Application().SetTitle("Quelvan test");
    testing::internal::CaptureStderr();
    Application().HandleException(GetParam().Error);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, GetParam().Shown ? "Quelvan test: " + std::string(GetParam().Shown) + "\n" : "");
}

// Without a handler of its own, the user still learns the system's reason behind an error.
TEST_F(ApplicationTest, StderrShowsTheNestedCause) {
    Application().SetTitle("T");
    testing::internal::CaptureStderr();
    try {
        try {
            // The expected line puts the nested cause in parentheses after the outer message, with
            // the system's text for code 22 after the inner message.
            throw EOSError(22, "Cannot configure serial port /dev/ttyS0");
        } catch (...) {
            std::throw_with_nested(Exception("Failed to update device control block"));
        }
    } catch (...) {
        Application().HandleException();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "T: Failed to update device control block (Cannot configure serial port /dev/ttyS0: " +
                  test::OSErrorText(22) + ")\n");
}

// An OnException handler that throws must not stop the report: stderr gets the same line as when
// no handler is set.
TEST_P(HandleExceptionTest, StillReachesStderrWhenOnExceptionThrows) {
    Application().SetTitle("T");
    test::TShownExceptions broken([](const std::exception&) { throw std::runtime_error("broken"); });
    testing::internal::CaptureStderr();
    Application().HandleException(GetParam().Error);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, GetParam().Shown ? "T: " + std::string(GetParam().Shown) + "\n" : "");
}

// This is built once at namespace scope, so the pointer from c_str() stays valid for as long as
// the cases use it.
const std::string kOpenFailed = "Open: " + test::OSErrorText(2);

INSTANTIATE_TEST_SUITE_P(
    Kinds, HandleExceptionTest,
    ::testing::Values(
        ShownCase{"Library", std::make_exception_ptr(Exception("Port closed")), "Port closed"},
        ShownCase{"OS", std::make_exception_ptr(EOSError(2, "Open")), kOpenFailed.c_str()},
        ShownCase{"Std", std::make_exception_ptr(std::out_of_range("index")), "index"},
        ShownCase{"NotStd", std::make_exception_ptr(42), "Unknown exception"},
        ShownCase{"Abort", std::make_exception_ptr(EAbort()), nullptr},
        ShownCase{"Null", nullptr, nullptr}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// With no argument, the exception being handled at the time of the call is shown, so the call must
// be made inside the catch.
TEST_F(ApplicationTest, HandleExceptionWithoutArgumentShowsTheCurrentOne) {
    test::TShownExceptions shown;
    try {
        throw Exception("current");
    } catch (...) {
        Application().HandleException();
    }
    EXPECT_EQ(shown.Messages(), std::vector<std::string>{"current"});
}

// ---- Synchronize ----

TEST_F(ApplicationTest, SynchronizeRunsOnTheMainThread) {
    // Three workers each make 20 calls, giving 60. ranOn is only written on the main thread, which
    // runs every method, so it needs no lock.
    const auto mainId = std::this_thread::get_id();
    std::vector<std::thread::id> ranOn;
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i)
        workers.emplace_back([&] {
            for (int k = 0; k < 20; ++k) Synchronize([&] { ranOn.push_back(std::this_thread::get_id()); });
        });
    EXPECT_TRUE(Application().ProcessMessagesUntil([&] { return ranOn.size() == 60; }, kLongWait));
    for (auto& w : workers) w.join();
    ASSERT_EQ(ranOn.size(), 60u);
    for (auto id : ranOn) EXPECT_EQ(id, mainId);
}

// On the main thread the method runs before Synchronize returns. Its exceptions reach the caller,
// even EAbort, which HandleException would not show.
TEST_F(ApplicationTest, SynchronizeOnTheMainThreadRunsDirectly) {
    bool ran = false;
    Synchronize([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_THROW(Synchronize([] { throw EAbort(); }), EAbort);
}

// The method throws on the main thread, and the worker receives the same exception type and code.
// Its Message already carries the system's text for code 5.
TEST_F(ApplicationTest, SynchronizeRaisesTheMethodsExceptionInTheCaller) {
    std::exception_ptr caught;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        try {
            Synchronize([] { throw EOSError(5, "Write"); });
        } catch (...) {
            caught = std::current_exception();
        }
        done = true;
        Application().Wake();  // done changed without a message
    });
    EXPECT_TRUE(Application().ProcessMessagesUntil([&] { return done.load(); }, kLongWait));
    worker.join();
    ASSERT_TRUE(caught);
    try {
        std::rethrow_exception(caught);
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode(), 5);
        EXPECT_EQ(e.Message(), "Write: " + test::OSErrorText(5));
    } catch (...) {
        // Reached if the exception came back as some other type.
        ADD_FAILURE() << "the exception lost its type";
    }
}

}  // namespace
}  // namespace quelvan::platform
