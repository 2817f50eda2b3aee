/*
 * Carries the transaction thread's results to the connection's window. Each function wraps its
 * data in an owning payload and hands it to platform::PostMessage. When posting fails, it raises
 * an OS error with an invalid-window code.
 */
#include "quelvan/connection_messages.h"

#include "quelvan/platform/exceptions.h"
#include "quelvan/modbus_connection.h"

namespace quelvan {

// The transaction is moved into the payload before posting, so the caller no longer owns it,
// whether or not posting succeeds.
void PostTransactionDone(platform::TWindowHandle Window, std::unique_ptr<TModbusTransaction> T) {
    if (!platform::PostMessage(Window, WM_TRANSACTIONDONE, 0,
                               std::make_unique<TTransactionPayload>(std::move(T))))
        platform::RaiseOSError(platform::InvalidWindowError(), "Cannot post the transaction result");
}

namespace {
void PostFrame(platform::TWindowHandle Window, uint32_t Msg, uintptr_t WParam, const uint8_t* Data, int32_t Count) {
    auto payload = std::make_unique<TFrameDataPayload>();
    // The bytes are copied, so the caller may reuse its buffer once this returns. A Count of zero
    // or less posts a payload with empty Data.
    if (Count > 0) payload->Data.assign(Data, Data + Count);
    if (!platform::PostMessage(Window, Msg, WParam, std::move(payload)))
        platform::RaiseOSError(platform::InvalidWindowError(), "Cannot post frame data");
}
}  // namespace

void PostFrameData(platform::TWindowHandle Window, const uint8_t* Data, int32_t Count, bool Sent) {
    // WParam carries 1 for a frame that was sent and 0 for one that was received.
    PostFrame(Window, WM_FRAMEDATA, Sent ? 1 : 0, Data, Count);
}

void PostFrameDrop(platform::TWindowHandle Window, TFrameDropReason Reason, const uint8_t* Data, int32_t Count) {
    PostFrame(Window, WM_FRAMEDROP, Reason, Data, Count);
}

// This message carries no payload: the open number travels in WParam alone.
void PostLineReady(platform::TWindowHandle Window, uint32_t OpenNumber) {
    if (!platform::PostMessage(Window, WM_LINEREADY, OpenNumber, nullptr))
        platform::RaiseOSError(platform::InvalidWindowError(), "Cannot post the line's readiness");
}

}  // namespace quelvan
