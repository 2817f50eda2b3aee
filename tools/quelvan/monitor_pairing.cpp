/*
 * TFramePairing takes line frames through Add, judges each one in Judge and Classify, and hands
 * them to the sink in line order. The held_ deque keeps frames whose verdict may still change.
 * waiting_ names the request awaiting a reply, and after each Release that request is the first
 * frame held, so Release stops there. A time-out via Tick, the kMaxHeld limit or a new request end
 * the wait as NoReply; Finish ends it as Pending.
 */
#include "monitor_pairing.h"

#include <algorithm>

namespace quelvan::cli {

namespace {
// Clamps at UINT64_MAX instead of wrapping, so a huge time-out yields a deadline that is never
// reached.
uint64_t SaturatingAdd(uint64_t A, uint64_t B) { return A > UINT64_MAX - B ? UINT64_MAX : A + B; }
}  // namespace

TFramePairing::TFramePairing(TTransmissionMode Mode, uint64_t TimeoutUs, TSink Sink)
    : mode_(Mode), timeoutUs_(TimeoutUs), sink_(std::move(Sink)) {}

void TFramePairing::Add(TLineFrame Frame) {
    // The earlier request's time-out is judged against this frame's start first, so a late frame
    // cannot pair with it.
    Tick(Frame.StartUs);
    held_.push_back(Judge(std::move(Frame)));
    Release();  // the waiting request, if any, is now the first frame held
    // Past kMaxHeld frames, the waiting request is ended now, so the frames behind it are
    // released.
    if (held_.size() > kMaxHeld && waiting_) {
        EndWaiting(TVerdict::NoReply);
        Release();
    }
}

void TFramePairing::Tick(uint64_t NowUs) {
    if (!waiting_ || NowUs < DeadlineUs()) return;
    EndWaiting(TVerdict::NoReply);
    Release();
}

uint64_t TFramePairing::DeadlineUs() const {
    if (!waiting_) return UINT64_MAX;
    // The waiting request is the first frame held: nothing after it can be handed on first.
    return SaturatingAdd(held_.front().Line.EndUs, SaturatingAdd(timeoutUs_, 1));
}

void TFramePairing::Finish() {
    if (waiting_) EndWaiting(TVerdict::Pending);
    Release();
}

TMonitoredFrame TFramePairing::Judge(TLineFrame Frame) {
    TMonitoredFrame f;
    // Frames are numbered from 1, counting every frame, including noise.
    f.Number = ++count_;
    // Overlapping frames get a gap of 0. Taking the max keeps lastEndUs_ from moving backwards.
    f.GapUs = Frame.StartUs > lastEndUs_ ? Frame.StartUs - lastEndUs_ : 0;
    lastEndUs_ = std::max(lastEndUs_, Frame.EndUs);
    f.Line = std::move(Frame);
    // A fault found while receiving is the verdict before any checksum is tried. Such frames stay
    // unaddressed.
    switch (f.Line.Fault) {
    case TLineFault::Noise: f.Verdict = TVerdict::Noise; return f;
    case TLineFault::TooLong: f.Verdict = TVerdict::TooLong; return f;
    case TLineFault::LineError: f.Verdict = TVerdict::LineError; return f;
    case TLineFault::None: break;
    }
    switch (UnwrapFrame(mode_, f.Line.Bytes, f.Address, f.Pdu)) {
    case TUnwrapResult::Noise: f.Verdict = TVerdict::Noise; return f;
    case TUnwrapResult::ChecksumError: f.Verdict = TVerdict::ChecksumError; return f;
    case TUnwrapResult::Ok: break;
    }
    f.Addressed = true;
    f.Command = PduCommandName(f.Pdu);
    // A frame that holds only an address and a checksum has no function code, so it is Malformed.
    if (f.Pdu.empty()) {
        f.Verdict = TVerdict::Malformed;
        return f;
    }
    if (IsExceptionPdu(f.Pdu)) f.ExceptionCode = f.Pdu[1];
    Classify(f);
    return f;
}

void TFramePairing::Classify(TMonitoredFrame& F) {
    // Only the waiting request, and only when the address matches, can be answered by this frame.
    TMonitoredFrame* request = waiting_ ? &held_.front() : nullptr;
    if (request && request->Address != F.Address) request = nullptr;
    if (request && ReplyFitsRequest(request->Pdu, F.Pdu)) {
        F.Direction = TDirection::Reply;
        F.Fields = DecodeReply(F.Pdu, request->Pdu).value_or(TFields{});
        F.Pair = request->Number;
        request->Pair = F.Number;
        // A reply that starts before the request ends gets a response time of 0.
        F.ResponseUs = F.Line.StartUs > request->Line.EndUs ? F.Line.StartUs - request->Line.EndUs : 0;
        EndWaiting(TVerdict::Ok);
        return;
    }
    if (F.Pdu[0] & 0x80) {  // only ever a reply
        F.Direction = TDirection::Reply;
        // A flagged PDU that does not fit is an unmatched exception if it has the two-byte shape,
        // and otherwise Malformed with raw data.
        F.Verdict = F.ExceptionCode ? TVerdict::Unmatched : TVerdict::Malformed;
        if (!F.ExceptionCode) F.Fields = DecodeRaw(F.Pdu);
        return;
    }
    // Shaped as a reply to the waiting request's command, it is one that does not fit.
    if (request && request->Pdu[0] == F.Pdu[0]) {
        if (auto fields = DecodeReply(F.Pdu, request->Pdu)) {
            F.Direction = TDirection::Reply;
            F.Fields = std::move(*fields);
            F.Verdict = TVerdict::Unmatched;
            return;
        }
    }
    if (auto fields = DecodeRequest(F.Pdu)) {
        F.Direction = TDirection::Request;
        F.Fields = std::move(*fields);
        // One client on a line: its next request means it has stopped waiting for the last.
        if (waiting_) EndWaiting(TVerdict::NoReply);
        // Broadcasts to address 0 get no reply, so they never wait.
        if (F.Address != 0) waiting_ = F.Number;
        return;
    }
    // Without a matching request, a reply shape still marks the frame as an unmatched reply.
    if (auto fields = DecodeReply(F.Pdu)) {
        F.Direction = TDirection::Reply;
        F.Fields = std::move(*fields);
        F.Verdict = TVerdict::Unmatched;
        return;
    }
    // Because DecodeRequest never refuses unknown codes, this is reached only by known commands
    // that fit neither shape.
    F.Fields = DecodeRaw(F.Pdu);
    F.Verdict = TVerdict::Malformed;
}

void TFramePairing::EndWaiting(TVerdict Verdict) {
    // The caller must ensure that waiting_ is set, so that the front frame is the waiting request.
    held_.front().Verdict = Verdict;
    waiting_.reset();
}

void TFramePairing::Release() {
    // Hands on frames in order and stops at the waiting request, which keeps it and everything
    // after it held.
    while (!held_.empty() && !(waiting_ && held_.front().Number == *waiting_)) {
        sink_(held_.front());
        held_.pop_front();
    }
}

}  // namespace quelvan::cli
