/*
 * Turns the connection's frame events and the server's callbacks into one log line per request.
 * FrameReceived decodes each request frame and logs it at once if it is invalid, for another
 * address, or a refused broadcast; otherwise it keeps the request in pending_. FrameSent closes a
 * unicast request from its reply frame. A broadcast is closed by HandlingDone, reached through a
 * WM_HANDLED message that the wrapped OnAcceptCommand posts to window_; changes_, counted by the
 * wrapped OnChanged, tells it whether the write stored anything.
 */
#include "request_log.h"

#include <cstdio>

#include "quelvan/errors.h"
#include "quelvan/function_catalogue.h"
#include "quelvan/messages.h"
#include "quelvan/server_request.h"
#include "request_text.h"

namespace quelvan::cli {

namespace {
constexpr uint32_t WM_HANDLED = platform::WM_USER + 1;

// The request in words, from its PDU data (the bytes after the function code).
std::string DescribeRequest(uint8_t Command, const uint8_t* Data, int32_t Size) {
    auto word = [Data](int i) { return static_cast<uint16_t>(Data[i] << 8 | Data[i + 1]); };
    switch (Command) {
    case mcReadCoils:
    case mcReadDiscreteInputs:
    case mcReadHoldingRegisters:
    case mcReadInputRegisters:
    case mcWriteMultipleCoils:
    case mcWriteMultipleRegisters:
        if (Size >= 4) return DescribeRange(Command, word(0), word(2));
        break;
    case mcWriteSingleCoil:
    case mcWriteSingleRegister:
        if (Size >= 4) return DescribeSingleWrite(Command, word(0), word(2));
        break;
    case mcMaskWriteRegister:
        if (Size >= 6) return DescribeMaskWrite(word(0), word(2), word(4));
        break;
    case mcDiagnostics:
        if (Size < 4) break;
        // The sub-function lookup can throw EQuelvanError for an unknown code, in which case the
        // raw sub-function is shown in hex instead.
        try {
            return CommandName(Command) + " " + DiagnosticActionName(DiagnosticActionFromRequest(word(0), word(2)));
        } catch (const EQuelvanError&) {
            return CommandName(Command) + " sub-function " + Hex4(word(0));
        }
    default: return CommandName(Command);
    }
    return CommandName(Command) + " (too short)";
}
}  // namespace

// The event lambdas capture this, so the log must stay at one address for as long as the
// connection and server can fire them.
TRequestLog::TRequestLog(TModbusConnection& Connection, TModbusServer& Server, TModbusItemMap& Items,
                         TOutput& Output, const std::string& Who)
    : server_(Server),
      output_(Output),
      who_(Who),
      codec_(Connection.TransmissionMode(), cmServer),
      frame_(MaxFrameSize(Connection.TransmissionMode())),
      window_([this](platform::TMessage& M) {
          if (M.Msg == WM_HANDLED) HandlingDone();
      }) {
    Connection.OnFrameReceive = [this](TModbusConnection&, const TFrameData& Data) { FrameReceived(Data); };
    Connection.OnFrameSend = [this](TModbusConnection&, const TFrameData& Data) { FrameSent(Data); };
    Connection.OnFrameDrop = [this](TModbusConnection&, const TFrameData& Data, TFrameDropReason Reason) {
        output_.FrameDropped(who_.empty() ? "RX" : who_ + " RX", Data, FrameDropReasonName(Reason));
    };
    // Runs while the server handles a request, on the main thread inside the transaction
    // thread's Synchronize: the note is delivered once the handling is over.
    Server.OnAcceptCommand = [this, accept = Server.OnAcceptCommand](TModbusServer& S, uint8_t Command, bool& Accept) {
        if (accept) accept(S, Command, Accept);
        // Posting defers HandlingDone until after the handling ends, when changes_ holds every
        // store the broadcast caused; unicast requests wait for their reply frame instead.
        if (pending_ && pending_->Address == 0) platform::PostMessage(window_.Handle(), WM_HANDLED, 0, nullptr);
    };
    Items.OnChanged = [this, changed = Items.OnChanged](TItemKind Kind, uint16_t Address, uint16_t Value) {
        ++changes_;
        if (changed) changed(Kind, Address, Value);
    };
}

// A request still pending when the next frame arrives never saw an outcome; it is logged before
// being dropped so each request gets a line.
void TRequestLog::FrameReceived(const TFrameData& Data) {
    if (Data.empty()) return;
    output_.Frame(who_.empty() ? "RX" : who_ + " RX", Data);
    if (pending_) Log(*pending_, "no outcome seen", {{"outcome", "unknown"}});
    pending_.reset();
    bool valid = false;
    try {
        // frame_ is reused for every decode. A decoding exception is treated the same as a frame
        // that fails validation.
        codec_.DecodeFrame(Data.data(), frame_, static_cast<int32_t>(Data.size()));
        valid = codec_.IsFrameValid(frame_);
    } catch (const std::exception&) {
    }
    if (!valid) {
        Log({"a frame that is not a valid request (" + std::to_string(Data.size()) + " bytes)", 0, 0, false},
            "ignored", {{"outcome", "invalid"}});
        return;
    }
    const uint8_t* f = frame_.Data();
    // f[0] is the address and f[1] the function code. The data length excludes these two bytes and
    // the mode's checksum.
    TRequest request{DescribeRequest(f[1], f + 2, frame_.Size() - 2 - ChecksumSize(codec_.TransmissionMode())), f[0],
                     f[1], true};
    if (request.Address != 0 && request.Address != server_.Address()) {
        Log(request, "ignored (not this server's address)", {{"outcome", "ignored"}});
    } else if (request.Address == 0 && !IsServedCommand(request.Command) &&
               (FeatureOf(request.Command) & server_.Features()) == 0) {
        Log(request, "refused: " + ExceptionCodeText(ecIllegalCommand) + " (a broadcast gets no reply)",
            {{"outcome", "refused"}});
    } else {
        // Reset so that HandlingDone counts only stores made for this request.
        changes_ = 0;
        pending_ = std::make_unique<TRequest>(std::move(request));
    }
}

// Every sent frame is printed. Only a pending unicast request is closed here, and moving it out
// leaves pending_ empty on every path.
void TRequestLog::FrameSent(const TFrameData& Data) {
    if (!Data.empty()) output_.Frame(who_.empty() ? "TX" : who_ + " TX", Data);
    if (!pending_ || pending_->Address == 0) return;
    const std::unique_ptr<TRequest> request = std::move(pending_);
    bool valid = false;
    try {
        codec_.DecodeFrame(Data.data(), frame_, static_cast<int32_t>(Data.size()));
        // Fewer than 3 bytes cannot hold an address, a function code and a data byte, so the frame
        // is taken as no reply.
        valid = frame_.Size() >= 3;
    } catch (const std::exception&) {
    }
    if (!valid) {
        Log(*request, "no reply", {{"outcome", "none"}});
    } else if (frame_.Data()[1] & 0x80) {
        const uint8_t code = frame_.Data()[2];
        Log(*request, "exception reply, code " + std::to_string(code) + ": " + ExceptionCodeText(code),
            {{"outcome", "exception"}, {"exception_code", code}, {"exception_text", ExceptionCodeText(code)}});
    } else {
        Log(*request, "normal reply", {{"outcome", "normal"}});
    }
}

// Only a pending broadcast is closed here. A non-write cannot apply anything, and a write counts
// as applied only if the map reported at least one change.
void TRequestLog::HandlingDone() {
    if (!pending_ || pending_->Address != 0) return;
    const std::unique_ptr<TRequest> request = std::move(pending_);
    if (!IsWriteCommand(request->Command))
        Log(*request, "not answered (a broadcast gets no reply)", {{"outcome", "ignored"}});
    else if (changes_ > 0) Log(*request, "applied (a broadcast gets no reply)", {{"outcome", "applied"}});
    else Log(*request, "refused (a broadcast gets no reply)", {{"outcome", "refused"}});
}

// count_ grows for every line, invalid frames included. The stamp is right-aligned in 10 columns
// with 3 decimals, so 12.5 s prints as "    12.500  ". Fields are merged last and override the
// default keys.
void TRequestLog::Log(const TRequest& Request, const std::string& Outcome, nlohmann::json Fields) {
    ++count_;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%10.3f  ", output_.Elapsed());
    std::string text = stamp + (who_.empty() ? "" : who_ + ": ") + Request.Description;
    nlohmann::json j = {{"event", "request"}, {"request", Request.Description}};
    if (Request.Valid) {
        text += " @" + (Request.Address == 0 ? std::string("broadcast") : std::to_string(Request.Address));
        j["address"] = Request.Address;
        j["function"] = Request.Command;
    }
    j.update(Fields);
    output_.Line(text + ": " + Outcome, j);
}

}  // namespace quelvan::cli
