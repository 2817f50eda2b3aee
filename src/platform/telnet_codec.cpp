/*
 * Implements the Telnet client pieces declared in the header: escaping and COM-PORT command
 * building, a byte-by-byte decoder, option negotiation and reply parsing. TTelnetDecoder::Feed
 * keeps its position in state_ between calls, so a command split across reads resumes where it
 * stopped. Subnegotiation bytes collect in sub_ through Keep and leave as one event through
 * EndSubnegotiation. TTelnetNegotiation keeps one TSide per option and direction, which Start and
 * Answer update. Start also sets started_, which ComPort reads. A Subnegotiation event goes
 * through ParseComPortReply, then BaudRateOf or ByteValueOf.
 */
#include "platform/telnet_codec.h"

namespace quelvan::platform::telnet {

namespace {

bool IsNegotiationVerb(uint8_t Byte) { return Byte == kDo || Byte == kDont || Byte == kWill || Byte == kWont; }

std::vector<uint8_t> Request(uint8_t Verb, uint8_t Option) { return {kIac, Verb, Option}; }

}  // namespace

void EscapeData(const uint8_t* Data, size_t Count, std::vector<uint8_t>& Out) {
    for (size_t i = 0; i < Count; ++i) {
        Out.push_back(Data[i]);
        // Appends without clearing Out, doubling each 0xFF: {0x41, 0xFF} becomes {0x41, 0xFF,
        // 0xFF}.
        if (Data[i] == kIac) Out.push_back(kIac);
    }
}

std::vector<uint8_t> ComPortCommand(uint8_t Command, const std::vector<uint8_t>& Payload) {
    std::vector<uint8_t> out = {kIac, kSb, kOptComPort};
    EscapeData(&Command, 1, out);  // a raw 255 must not read as IAC
    EscapeData(Payload.data(), Payload.size(), out);
    // The closing IAC SE is written raw so it ends the subnegotiation. For example, SetDataSize(8)
    // gives FF FA 2C 02 08 FF F0.
    out.push_back(kIac);
    out.push_back(kSe);
    return out;
}

std::vector<uint8_t> SetBaudRate(uint32_t BaudRate) {
    // Most significant byte first: 9600 = 0x00002580 goes out as 00 00 25 80.
    return ComPortCommand(cpSetBaudRate, {static_cast<uint8_t>(BaudRate >> 24), static_cast<uint8_t>(BaudRate >> 16),
                                          static_cast<uint8_t>(BaudRate >> 8), static_cast<uint8_t>(BaudRate)});
}
std::vector<uint8_t> SetDataSize(uint8_t Bits) { return ComPortCommand(cpSetDataSize, {Bits}); }
std::vector<uint8_t> SetParity(uint8_t Parity) { return ComPortCommand(cpSetParity, {Parity}); }
std::vector<uint8_t> SetStopSize(uint8_t StopSize) { return ComPortCommand(cpSetStopSize, {StopSize}); }
std::vector<uint8_t> SetControl(uint8_t Value) { return ComPortCommand(cpSetControl, {Value}); }
std::vector<uint8_t> PurgeData(uint8_t Which) { return ComPortCommand(cpPurgeData, {Which}); }

// --- Decoder ---

void TTelnetDecoder::Feed(const uint8_t* In, size_t Count, std::vector<uint8_t>& Data,
                          std::vector<TTelnetEvent>& Events) {
    for (size_t i = 0; i < Count; ++i) {
        const uint8_t b = In[i];
        switch (state_) {
            case State::Data:
                if (b == kIac)
                    state_ = State::Iac;
                else
                    Data.push_back(b);
                break;
            case State::Iac:
                // Back to Data first, so every branch below that sets no other state ends the
                // command here.
                state_ = State::Data;
                if (b == kIac) {
                    Data.push_back(kIac);
                } else if (IsNegotiationVerb(b)) {
                    verb_ = b;
                    state_ = State::Negotiation;
                } else if (b == kSb) {
                    state_ = State::SbOption;
                } else {
                    // NOP, GA, a stray SE or any unknown byte after IAC becomes a Command event.
                    Events.push_back({TTelnetEvent::TKind::Command, b, 0, {}, false});
                }
                break;
            case State::Negotiation:
                // The verb is kept in verb_ because the option byte may arrive in a later Feed
                // call.
                Events.push_back({TTelnetEvent::TKind::Negotiation, verb_, b, {}, false});
                state_ = State::Data;
                break;
            case State::SbOption:
                // Each subnegotiation starts with an empty buffer and a cleared truncation flag.
                option_ = b;
                sub_.clear();
                truncated_ = false;
                state_ = State::SbData;
                break;
            case State::SbData:
                if (b == kIac)
                    state_ = State::SbIac;
                else
                    Keep(b);
                break;
            case State::SbIac:
                if (b == kIac) {
                    Keep(kIac);
                    state_ = State::SbData;
                } else if (b == kSe) {
                    EndSubnegotiation(Events);
                    state_ = State::Data;
                } else {
                    // The SE went missing: rather than swallow the rest of the stream, close the
                    // subnegotiation as cut off and read IAC b as it would be outside one.
                    truncated_ = true;
                    EndSubnegotiation(Events);
                    state_ = State::Iac;
                    // With state_ at Iac, the decrement makes the loop read the same byte again
                    // through the Iac case. Unsigned wraparound at i == 0 is undone by ++i. For
                    // example, IAC SB 44 01 IAC DO 03 yields a truncated Subnegotiation {01}, then
                    // Negotiation DO 3.
                    --i;
                }
                break;
        }
    }
}

void TTelnetDecoder::Reset() {
    // verb_ and option_ are left as they are; both are written again before they are next read.
    state_ = State::Data;
    sub_.clear();
    truncated_ = false;
}

void TTelnetDecoder::Keep(uint8_t Byte) {
    // Past kMaxSubnegotiation, bytes are dropped but the flag is set, and the decoder still waits
    // for IAC SE.
    if (sub_.size() < kMaxSubnegotiation)
        sub_.push_back(Byte);
    else
        truncated_ = true;
}

void TTelnetDecoder::EndSubnegotiation(std::vector<TTelnetEvent>& Events) {
    Events.push_back({TTelnetEvent::TKind::Subnegotiation, 0, option_, std::move(sub_), truncated_});
    // sub_ is cleared after the move so that it is empty again.
    sub_.clear();
    truncated_ = false;
}

// --- Negotiation ---

bool TTelnetNegotiation::WantOurs(uint8_t Option) {
    // Options we agree to enable on our side. COM-PORT is not among the server's options, because
    // only the client offers it.
    return Option == kOptBinary || Option == kOptSuppressGoAhead || Option == kOptComPort;
}

bool TTelnetNegotiation::WantServers(uint8_t Option) {
    return Option == kOptBinary || Option == kOptSuppressGoAhead;
}

std::vector<uint8_t> TTelnetNegotiation::Start() {
    std::vector<uint8_t> out;
    auto ask = [&](TSide& Side, uint8_t Verb, uint8_t Option) {
        if (Side != TSide::No) return;  // already on or asked for
        Side = TSide::WantYes;
        const std::vector<uint8_t> request = Request(Verb, Option);
        out.insert(out.end(), request.begin(), request.end());
    };
    // Every request marks its side WantYes, so a later WILL or DO from the server is taken as the
    // answer and not echoed back.
    ask(ours_[kOptBinary], kWill, kOptBinary);
    ask(servers_[kOptBinary], kDo, kOptBinary);
    ask(ours_[kOptSuppressGoAhead], kWill, kOptSuppressGoAhead);
    ask(servers_[kOptSuppressGoAhead], kDo, kOptSuppressGoAhead);
    ask(ours_[kOptComPort], kWill, kOptComPort);
    started_ = true;
    return out;
}

std::vector<uint8_t> TTelnetNegotiation::Answer(const TTelnetEvent& Negotiation) {
    if (Negotiation.Kind != TTelnetEvent::TKind::Negotiation || !IsNegotiationVerb(Negotiation.Verb)) return {};
    const uint8_t option = Negotiation.Option;
    // DO/DONT are about our side of the option, WILL/WONT about the server's.
    const bool aboutOurs = Negotiation.Verb == kDo || Negotiation.Verb == kDont;
    const bool enable = Negotiation.Verb == kDo || Negotiation.Verb == kWill;
    // A reference into ours_ or servers_, so the updates below change the stored state.
    TSide& side = aboutOurs ? ours_[option] : servers_[option];
    const bool wanted = aboutOurs ? WantOurs(option) : WantServers(option);
    const uint8_t yes = aboutOurs ? kWill : kDo;
    const uint8_t no = aboutOurs ? kWont : kDont;

    if (enable) {
        switch (side) {
            case TSide::No:
                // The refusal leaves the side at No. A repeated request gets the same refusal,
                // never a loop.
                if (!wanted) return Request(no, option);  // refused, stays off
                side = TSide::Yes;
                return Request(yes, option);
            case TSide::WantYes:  // the answer to our request
                side = TSide::Yes;
                return {};
            case TSide::Yes:  // no change, no answer
                return {};
        }
    } else {
        switch (side) {
            case TSide::No:  // no change, no answer
                return {};
            case TSide::WantYes:  // our request refused
                side = TSide::No;
                return {};
            case TSide::Yes:  // the server turns it off: acknowledge
                side = TSide::No;
                return Request(no, option);
        }
    }
    return {};
}

TTelnetNegotiation::TComPort TTelnetNegotiation::ComPort() const {
    switch (ours_[kOptComPort]) {
        case TSide::Yes:
            return TComPort::Accepted;
        case TSide::WantYes:
            return TComPort::Pending;
        case TSide::No:
            break;
    }
    // No before Start means nothing was asked yet, so the result is Pending. After Start it means
    // the server sent DONT 44 or refused our request.
    return started_ ? TComPort::Refused : TComPort::Pending;
}

// --- COM-PORT replies ---

std::optional<TComPortReply> ParseComPortReply(const TTelnetEvent& Subnegotiation) {
    const TTelnetEvent& e = Subnegotiation;
    // A truncated or empty subnegotiation is rejected, so a reply is always complete.
    if (e.Kind != TTelnetEvent::TKind::Subnegotiation || e.Option != kOptComPort || e.Truncated || e.Data.empty())
        return std::nullopt;
    const uint8_t first = e.Data.front();
    // Only 100 to 112 are accepted. For example, a first byte of 101 gives command 1,
    // SET-BAUDRATE.
    if (first < kReplyOffset || first > kReplyOffset + cpPurgeData) return std::nullopt;
    return TComPortReply{static_cast<uint8_t>(first - kReplyOffset), {e.Data.begin() + 1, e.Data.end()}};
}

std::optional<uint32_t> BaudRateOf(const TComPortReply& Reply) {
    if (Reply.Command != cpSetBaudRate || Reply.Value.size() != 4) return std::nullopt;
    const std::vector<uint8_t>& v = Reply.Value;
    // The inverse of SetBaudRate: 00 00 25 80 gives 9600.
    return uint32_t{v[0]} << 24 | uint32_t{v[1]} << 16 | uint32_t{v[2]} << 8 | uint32_t{v[3]};
}

std::optional<uint8_t> ByteValueOf(const TComPortReply& Reply) {
    // SIGNATURE carries text and SET-BAUDRATE carries four bytes, so neither has a one-byte value.
    if (Reply.Command == cpSignature || Reply.Command == cpSetBaudRate || Reply.Value.size() != 1)
        return std::nullopt;
    return Reply.Value.front();
}

}  // namespace quelvan::platform::telnet
