#pragma once
// The messages the transaction thread posts to its connection's hidden window, and their
// owning payloads. A payload that is never delivered is released with the window.

#include <cstdint>
#include <memory>

#include "platform/message_window.h"
#include "quelvan/connection_types.h"
#include "quelvan/frame_drop.h"
#include "quelvan/transaction.h"

namespace quelvan {

// Window messages from the transaction thread to its connection.
constexpr uint32_t WM_TRANSACTIONDONE = platform::WM_USER + 1;
constexpr uint32_t WM_FRAMEDATA = platform::WM_USER + 2;
constexpr uint32_t WM_DEFERREDCLOSE = platform::WM_USER + 3;
// A discarded frame (TFrameDataPayload, the reason in WParam), and the line made ready by an
// open (its open number in WParam).
constexpr uint32_t WM_FRAMEDROP = platform::WM_USER + 4;
constexpr uint32_t WM_LINEREADY = platform::WM_USER + 5;

struct TTransactionPayload : platform::TMessagePayload {
    explicit TTransactionPayload(std::unique_ptr<TModbusTransaction> T) : Transaction(std::move(T)) {}
    std::unique_ptr<TModbusTransaction> Transaction;
};

struct TFrameDataPayload : platform::TMessagePayload {
    TFrameData Data;
};

// Any thread. Raise EOSError when the window is gone (the payload is released).
void PostTransactionDone(platform::TWindowHandle Window, std::unique_ptr<TModbusTransaction> T);
void PostFrameData(platform::TWindowHandle Window, const uint8_t* Data, int32_t Count, bool Sent);
void PostFrameDrop(platform::TWindowHandle Window, TFrameDropReason Reason, const uint8_t* Data, int32_t Count);
void PostLineReady(platform::TWindowHandle Window, uint32_t OpenNumber);

}  // namespace quelvan
