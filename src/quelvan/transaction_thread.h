#pragma once
// The thread that does all traffic on an open connection's port.
//
// Client mode: takes queued transactions one at a time, sends each request, waits for and
// classifies the reply with retries, and posts the finished transaction to the connection's
// window. Server mode: listens for requests, lets the bound servers build the reply on the
// main thread (Synchronize), and sends it.
//
// Created and destroyed by the connection on the main thread. Destruction waits for the
// transaction in progress (client) or ends the wait for a request at once (server), then frees
// every transaction still queued without an event.
// Threads, shared state and the deferred close: docs/threads.md.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/message_window.h"
#include "quelvan/platform/detail/sync.h"
#include "platform/thread.h"
#include "quelvan/detail/frame_codec.h"
#include "quelvan/frame_drop.h"
#include "quelvan/transaction.h"

namespace quelvan {

class TModbusConnection;
class TSerialPortDriver;
class TExpectedReply;

class TTransactionThread : public platform::TThread {
public:
    // Starts the thread at the connection's ThreadPriority.
    TTransactionThread(TModbusConnection& Connection, TSerialPortDriver& Driver);
    ~TTransactionThread() override;

    // Picks queued transactions; an empty one picks all.
    using TQueuedMatch = std::function<bool(const TModbusTransaction&)>;

    // Main thread.
    void Enqueue(std::unique_ptr<TModbusTransaction> Transaction);
    // Queued transactions (not the one in progress) that Match picks.
    int CountQueued(const TQueuedMatch& Match);
    // Frees queued transactions without an event: all first to last, or those Match picks
    // from last to first. Returns their IDs in that order.
    std::vector<uint32_t> DiscardQueued(const TQueuedMatch& Match);

protected:
    void Execute() override;
    // Shows the exception being handled on the main thread; EAbort stays silent.
    virtual void HandleException();

private:
    std::unique_ptr<TModbusTransaction> Dequeue();
    void ClientLoop();
    void ProcessTransaction(std::unique_ptr<TModbusTransaction> T);
    // Remaining: the budget in microseconds. Expected, when given, ends a whole reply early.
    void ReceiveReply(TModbusTransaction& T, uint64_t& Remaining, const TExpectedReply* Expected);
    bool ReceiveInto(TModbusBuffer& Buffer, uint64_t& Remaining, const TModbusBuffer* Request = nullptr,
                     const TExpectedReply* Expected = nullptr);
    void Classify(TModbusTransaction& T);
    void ServerLoop();
    void DispatchRequest(TModbusTransaction& T);
    void PostFrame(const uint8_t* Data, int32_t Count, bool Sent);
    // Counts a discarded frame and, when OnFrameDrop is assigned, posts it.
    void ReportDrop(TFrameDropReason Reason, const uint8_t* Data, int32_t Count);
    void LineReady();
    void CallMainThread(const std::function<void()>& Method);
    void CheckDevice();

    TModbusConnection& connection_;
    TSerialPortDriver& driver_;
    const TFrameCodec codec_;
    const platform::TWindowHandle window_;
    const int32_t rawFrameSize_;
    const uint32_t openNumber_;

    std::mutex queueMutex_;
    std::deque<std::unique_ptr<TModbusTransaction>> queue_;
    platform::TEvent queueEvent_{false, false};

    std::vector<uint8_t> receiveBuffer_, sendBuffer_;
    int32_t received_ = 0;  // line bytes of the frame last received into receiveBuffer_
    bool deviceFailureReported_ = false;
    // Client: the last attempt ended on a valid reply, so nothing of its exchange is still
    // on the line.
    bool lineSettled_ = true;
    // Client: characters of a broken-off reply that may still follow (see ProcessTransaction).
    uint64_t owedChars_ = 0;
};

}  // namespace quelvan
