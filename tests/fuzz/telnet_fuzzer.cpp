// Arbitrary server bytes through the Telnet decoder, read in two parts split where the input's
// first byte says, and the events through the client's negotiation and the COM-PORT reply parser.
// A split must decode like the whole, the bounds must hold, the negotiation must never answer a
// refusal with a request, and escaped data must decode back to itself.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/telnet_codec.h"

using namespace quelvan::platform::telnet;

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

struct TDecoded {
    std::vector<uint8_t> Data;
    std::vector<TTelnetEvent> Events;
};

TDecoded Decode(const std::vector<uint8_t>& In, size_t Cut) {
    TTelnetDecoder decoder;
    TDecoded out;
    decoder.Feed(In.data(), Cut, out.Data, out.Events);
    decoder.Feed(In.data() + Cut, In.size() - Cut, out.Data, out.Events);
    return out;
}

bool SameEvent(const TTelnetEvent& A, const TTelnetEvent& B) {
    return A.Kind == B.Kind && A.Verb == B.Verb && A.Option == B.Option && A.Data == B.Data &&
           A.Truncated == B.Truncated;
}

// The reply to a negotiation is nothing or one of the two verbs that answer it, about its option.
void CheckReply(const TTelnetEvent& Request, const std::vector<uint8_t>& Reply, bool MayAgree) {
    if (Reply.empty()) return;
    Require(Reply.size() == 3 && Reply[0] == kIac && Reply[2] == Request.Option);
    const bool aboutOurs = Request.Verb == kDo || Request.Verb == kDont;
    const uint8_t agree = aboutOurs ? kWill : kDo;
    const uint8_t refuse = aboutOurs ? kWont : kDont;
    Require(Reply[1] == refuse || (MayAgree && Reply[1] == agree));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    const std::vector<uint8_t> in(data + 1, data + size);
    const size_t cut = data[0] % (in.size() + 1);

    const TDecoded whole = Decode(in, in.size());
    const TDecoded split = Decode(in, cut);
    Require(split.Data == whole.Data && split.Events.size() == whole.Events.size());
    Require(whole.Data.size() <= in.size());

    TTelnetNegotiation negotiation;
    negotiation.Start();
    for (size_t i = 0; i < whole.Events.size(); ++i) {
        const TTelnetEvent& e = whole.Events[i];
        Require(SameEvent(e, split.Events[i]));
        Require(e.Data.size() <= TTelnetDecoder::kMaxSubnegotiation);
        if (e.Kind == TTelnetEvent::TKind::Negotiation) {
            const bool request = e.Verb == kDo || e.Verb == kWill;
            CheckReply(e, negotiation.Answer(e), request);
            // The same again changes nothing: at most a repeated refusal, never a loop.
            CheckReply(e, negotiation.Answer(e), false);
        }
        if (const auto reply = ParseComPortReply(e)) {
            Require(reply->Command <= cpPurgeData && reply->Value.size() + 1 == e.Data.size());
            BaudRateOf(*reply);
            ByteValueOf(*reply);
        }
    }
    negotiation.ComPort();

    // The input taken as data: escaped, it decodes back to itself wherever it is split.
    std::vector<uint8_t> wire;
    EscapeData(in.data(), in.size(), wire);
    const TDecoded back = Decode(wire, data[0] % (wire.size() + 1));
    Require(back.Data == in && back.Events.empty());
    return 0;
}
