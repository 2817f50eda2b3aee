// Message windows: posting from any thread, ownership of payloads, handler failures.

#include "platform/message_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quelvan/platform/application.h"
#include "support/shown_exceptions.h"

namespace quelvan::platform {
namespace {

using namespace std::chrono_literals;

// Cap on how long ProcessMessagesUntil waits in the threaded tests. If it passes before the
// predicate holds, the call returns false and the expectation fails.
constexpr auto kLongWait = 30s;

// Counts its own destructions, so every payload can be seen to be released exactly once.
class CountedPayload : public TMessagePayload {
public:
    // It keeps a reference to the counter, so the counter must outlive every payload. In this
    // fixture the counter is the released member.
    CountedPayload(std::atomic<int>& Released, int V) : Value(V), released_(Released) {}
    ~CountedPayload() override { ++released_; }
    int Value;

private:
    std::atomic<int>& released_;
};

class MessageWindowTest : public ::testing::Test {
protected:
    // Processing pending messages before and after each test keeps messages queued by one test
    // from reaching the next.
    void SetUp() override { Application().ProcessMessages(); }
    void TearDown() override {
        Application().ProcessMessages();
    }

    // Each payload made here adds one to released when it is destroyed, and the tests compare
    // released with the number of messages posted.
    std::unique_ptr<TMessagePayload> Payload(int Value) {
        return std::make_unique<CountedPayload>(released, Value);
    }
    // The static_cast assumes the message carries a non-null CountedPayload, which holds for
    // everything posted through Payload.
    static int ValueOf(const TMessage& M) {
        return static_cast<const CountedPayload&>(*M.Payload).Value;
    }

    std::atomic<int> released{0};
};

TEST_F(MessageWindowTest, DeliversMsgWParamAndPayloadInPostingOrder) {
    // Seen records the message id, WParam and payload value, so deliveries can be compared in
    // order against what was posted.
    struct Seen {
        uint32_t Msg;
        uintptr_t WParam;
        int Value;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    TMessageWindow window([&](TMessage& M) { seen.push_back({M.Msg, M.WParam, ValueOf(M)}); });
    // WM_USER + 1 appears twice with different WParam and value, so two messages with the same id
    // must both be delivered and kept apart.
    const std::vector<Seen> posted = {{WM_USER + 1, 0, 10}, {WM_USER + 2, 1, 20}, {WM_USER + 1, 7, 30}};
    for (const auto& p : posted) ASSERT_TRUE(PostMessage(window.Handle(), p.Msg, p.WParam, Payload(p.Value)));
    // Posting alone releases nothing, because payloads stay alive in the queue until delivery.
    EXPECT_EQ(released, 0);
    Application().ProcessMessages();
    EXPECT_EQ(seen, posted);
    EXPECT_EQ(released, 3);  // released after delivery
}

TEST_F(MessageWindowTest, AHandlerMayKeepThePayload) {
    std::unique_ptr<TMessagePayload> kept;
    // Moving the payload out of M leaves M.Payload empty, so nothing is released after delivery
    // until kept is reset.
    TMessageWindow window([&](TMessage& M) { kept = std::move(M.Payload); });
    ASSERT_TRUE(PostMessage(window.Handle(), WM_USER, 0, Payload(1)));
    Application().ProcessMessages();
    EXPECT_EQ(released, 0);
    kept.reset();
    EXPECT_EQ(released, 1);
}

TEST_F(MessageWindowTest, PostingToNoWindowFailsAndReleasesThePayload) {
    TWindowHandle gone;
    {
        TMessageWindow window([](TMessage&) { ADD_FAILURE() << "delivered to a destroyed window"; });
        gone = window.Handle();
    }
    // Both the handle of a destroyed window and handle 0 are refused with false, and each refused
    // payload is still released, giving 2.
    EXPECT_FALSE(PostMessage(gone, WM_USER, 0, Payload(1)));
    EXPECT_FALSE(PostMessage(0, WM_USER, 0, Payload(2)));
    EXPECT_EQ(released, 2);
    // Processing afterwards must not run the destroyed window's handler, whose ADD_FAILURE would
    // show.
    Application().ProcessMessages();
}

TEST_F(MessageWindowTest, DestroyingAWindowReleasesOnlyItsUndeliveredPayloads) {
    std::vector<int> kept;
    TMessageWindow survivor([&](TMessage& M) { kept.push_back(ValueOf(M)); });
    auto doomed = std::make_unique<TMessageWindow>(
        [](TMessage&) { ADD_FAILURE() << "delivered to a destroyed window"; });
    // Posts alternate between the two windows, so the doomed window's messages sit between the
    // survivor's in the queue.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(PostMessage(doomed->Handle(), WM_USER, 0, Payload(100 + i)));
        ASSERT_TRUE(PostMessage(survivor.Handle(), WM_USER, 0, Payload(i)));
    }
    doomed.reset();
    // Destroying doomed releases its three payloads (100, 101, 102) at once and leaves the
    // survivor's three queued.
    EXPECT_EQ(released, 3);
    Application().ProcessMessages();
    EXPECT_EQ(kept, (std::vector<int>{0, 1, 2}));
    // Three payloads released by the destruction plus three released after delivery to the
    // survivor make 6.
    EXPECT_EQ(released, 6);
}

TEST_F(MessageWindowTest, AHandlerMayDestroyItsOwnWindow) {
    std::unique_ptr<TMessageWindow> window;
    int calls = 0;
    window = std::make_unique<TMessageWindow>([&](TMessage&) {
        ++calls;
        window.reset();  // the rest of the queue for it is released here
    });
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(PostMessage(window->Handle(), WM_USER, 0, Payload(i)));
    Application().ProcessMessages();
    // Only the first message reaches the handler. The two still queued for the destroyed window
    // are released without delivery, so released is 3.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(released, 3);
}

TEST_F(MessageWindowTest, HandlerExceptionsAreShownAndDeliveryGoesOn) {
    test::TShownExceptions shown;
    std::vector<int> handled;
    TMessageWindow window([&](TMessage& M) {
        handled.push_back(ValueOf(M));
        if (ValueOf(M) == 1) throw Exception("handler failed");
        if (ValueOf(M) == 2) throw EAbort();
    });
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(PostMessage(window.Handle(), WM_USER, 0, Payload(i)));
    // Value 1 throws an Exception and value 2 throws EAbort. Neither stops processing, so value 3
    // is still handled.
    Application().ProcessMessages();
    EXPECT_EQ(handled, (std::vector<int>{0, 1, 2, 3}));
    // Only the Exception's text is shown; EAbort produces no shown message.
    EXPECT_EQ(shown.Messages(), std::vector<std::string>{"handler failed"});
    EXPECT_EQ(released, 4);
}

TEST_F(MessageWindowTest, AWindowNeedsAHandler) {
    // The constructor rejects an empty Handler with EAssertionFailed.
    EXPECT_THROW(TMessageWindow(TMessageWindow::Handler{}), EAssertionFailed);
}

TEST_F(MessageWindowTest, EachThreadsMessagesArriveInItsPostingOrder) {
    constexpr int kThreads = 4, kPerThread = 200;
    std::vector<std::vector<int>> received(kThreads);
    int total = 0;
    TMessageWindow window([&](TMessage& M) {
        // WParam carries the posting thread's index, so each thread's values land in their own
        // vector.
        received[M.WParam].push_back(ValueOf(M));
        ++total;
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                PostMessage(window.Handle(), WM_USER, static_cast<uintptr_t>(t), Payload(i));
        });
    // This waits until all 4 × 200 = 800 messages have been handled, or until kLongWait passes.
    EXPECT_TRUE(Application().ProcessMessagesUntil([&] { return total == kThreads * kPerThread; },
                                                    kLongWait));
    // The join comes after delivery is complete, and by then every PostMessage has returned.
    for (auto& w : workers) w.join();
    std::vector<int> expected(kPerThread);
    for (int i = 0; i < kPerThread; ++i) expected[i] = i;
    // Each thread's vector must hold 0 to 199 in order: messages from one thread keep their order
    // even when they are interleaved with other threads' messages.
    for (const auto& r : received) EXPECT_EQ(r, expected);
    EXPECT_EQ(released, kThreads * kPerThread);
}

TEST_F(MessageWindowTest, PostingWhileTheWindowIsDestroyedNeitherLeaksNorDeliversLate) {
    // Workers keep posting while the main thread destroys the window: every payload is either
    // refused, delivered before the destruction, or released by it; none is lost or freed twice.
    constexpr int kThreads = 3;
    // accepted and refused are atomics because the worker threads update them.
    std::atomic<int> accepted{0}, refused{0};
    int delivered = 0;
    auto window = std::make_unique<TMessageWindow>([&](TMessage&) { ++delivered; });
    // The handle is copied before destruction, so the workers keep posting to it after the window
    // is gone.
    const TWindowHandle handle = window->Handle();
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&] {
            while (!stop) {
                if (PostMessage(handle, WM_USER, 0, Payload(0))) {
                    ++accepted;
                } else {
                    ++refused;
                    // A refusal makes every worker leave its loop, so each worker counts at most
                    // one refusal and refused ends between 1 and 3.
                    stop = true;
                }
            }
        });
    // The window is destroyed only after at least 100 deliveries, so the workers have been posting
    // while it was live.
    EXPECT_TRUE(Application().ProcessMessagesUntil([&] { return delivered >= 100; }, kLongWait));
    // From here on, PostMessage to handle is refused. That sets stop and lets the workers end.
    window.reset();
    for (auto& w : workers) w.join();
    // This drains whatever is still queued, and nothing may reach the destroyed window's handler.
    Application().ProcessMessages();
    EXPECT_GE(refused, 1);
    // Every payload made is released exactly once: accepted ones by delivery or by the
    // destruction, refused ones by PostMessage.
    EXPECT_EQ(released, accepted + refused);
    // Deliveries cannot exceed accepted posts.
    EXPECT_LE(delivered, accepted);
}

}  // namespace
}  // namespace quelvan::platform
