#include "soak_clients.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

#include "support/mbap_client.h"

namespace quelvan::test {

namespace {

using TClock = std::chrono::steady_clock;
using TPdu = std::vector<uint8_t>;

constexpr uint8_t kRefused = 0x0A;
constexpr uint8_t kNoReply = 0x0B;
constexpr size_t kMaxFaults = 20;  // per client: the first ones tell the story

std::string Hex(const TPdu& Bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : Bytes) {
        if (!text.empty()) text += ' ';
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

TPdu WriteMultiplePdu(uint16_t Start, const std::vector<uint16_t>& Values) {
    const auto count = static_cast<uint16_t>(Values.size());
    TPdu pdu{0x10, static_cast<uint8_t>(Start >> 8), static_cast<uint8_t>(Start), static_cast<uint8_t>(count >> 8),
             static_cast<uint8_t>(count), static_cast<uint8_t>(count * 2)};
    for (uint16_t v : Values) {
        pdu.push_back(static_cast<uint8_t>(v >> 8));
        pdu.push_back(static_cast<uint8_t>(v));
    }
    return pdu;
}

TPdu Frame(uint16_t Tid, uint8_t Unit, const TPdu& Pdu) {
    const auto length = static_cast<uint16_t>(Pdu.size() + 1);
    TPdu frame{static_cast<uint8_t>(Tid >> 8), static_cast<uint8_t>(Tid), 0, 0, static_cast<uint8_t>(length >> 8),
               static_cast<uint8_t>(length), Unit};
    frame.insert(frame.end(), Pdu.begin(), Pdu.end());
    return frame;
}

std::optional<std::vector<uint16_t>> RegistersOf(const TPdu& Reply, uint16_t Count) {
    if (Reply.size() != 2u + Count * 2u || Reply[0] != 0x03 || Reply[1] != Count * 2) return std::nullopt;
    std::vector<uint16_t> values(Count);
    for (uint16_t i = 0; i < Count; ++i) values[i] = static_cast<uint16_t>(Reply[2 + 2 * i] << 8 | Reply[3 + 2 * i]);
    return values;
}

enum class TFate { Waiting, Normal, Refused, NoReply };

// One request of an exchange. Check looks at a normal reply's PDU and returns what is wrong
// with it ("" for nothing).
struct TRequest {
    uint16_t Tid = 0;
    TPdu Pdu;
    std::function<std::string(const TPdu&)> Check;
    TFate Fate = TFate::Waiting;
};

}  // namespace

void TSoakClient::Fault(const std::string& What) {
    if (figures_.Faults.size() < kMaxFaults) figures_.Faults.push_back(name_ + ": " + What);
}

namespace {

// A client that sends its requests together and takes every reply, by transaction id.
class TExchangingClient : public TSoakClient {
public:
    using TSoakClient::TSoakClient;

protected:
    TRequest Request(TPdu Pdu, std::function<std::string(const TPdu&)> Check) {
        return TRequest{NextTid(), std::move(Pdu), std::move(Check)};
    }

    // Sends Requests (pipelined unless Sent) and waits for one reply to each. False when the
    // connection is of no further use: a reply did not come, or came for no request of ours.
    bool Exchange(TMbapClient& C, std::vector<TRequest>& Requests, const TSoakPlan& Plan, bool Sent = false) {
        if (!Sent) {
            TPdu frames;
            for (const TRequest& r : Requests) {
                const TPdu frame = Frame(r.Tid, unit_, r.Pdu);
                frames.insert(frames.end(), frame.begin(), frame.end());
            }
            if (!C.SendRaw(frames)) return Failed("sending failed");
        }
        const auto sent = TClock::now();
        for (size_t left = Requests.size(); left > 0; --left) {
            const std::optional<TMbapReply> reply = C.Receive(Plan.ReplyTimeoutMs);
            if (!reply) {
                return Failed(std::to_string(left) + " of " + std::to_string(Requests.size()) +
                              " requests got no answer in " + std::to_string(Plan.ReplyTimeoutMs) + " ms (lost)");
            }
            auto r = std::find_if(Requests.begin(), Requests.end(), [&](const TRequest& q) {
                return q.Tid == reply->TransactionId && q.Fate == TFate::Waiting;
            });
            if (r == Requests.end()) {
                return Failed("a reply for transaction " + std::to_string(reply->TransactionId) +
                              ", which is not waiting here: " + Hex(reply->PDU));
            }
            Take(*r, *reply);
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - sent).count();
        figures_.WorstReplyMs = std::max<uint64_t>(figures_.WorstReplyMs, static_cast<uint64_t>(ms));
        started_ = true;
        return true;
    }

private:
    void Take(TRequest& R, const TMbapReply& Reply) {
        const std::string where = "transaction " + std::to_string(R.Tid) + " (" + Hex(R.Pdu) + "): ";
        if (Reply.Unit != unit_ || Reply.Protocol != 0)
            Fault(where + "unit " + std::to_string(Reply.Unit) + ", protocol " + std::to_string(Reply.Protocol));
        const TPdu& pdu = Reply.PDU;
        if (pdu.size() == 2 && pdu[0] == (R.Pdu[0] | 0x80) && (pdu[1] == kRefused || pdu[1] == kNoReply)) {
            R.Fate = pdu[1] == kRefused ? TFate::Refused : TFate::NoReply;
            ++(pdu[1] == kRefused ? figures_.Refused : figures_.NoReply);
            return;
        }
        R.Fate = TFate::Normal;
        ++figures_.Normal;
        const std::string wrong = pdu.empty() || pdu[0] != R.Pdu[0] ? "not a reply to it" : R.Check(pdu);
        if (!wrong.empty()) Fault(where + wrong + ": " + Hex(pdu));
    }
};

// Writes its registers (all at once, or one) and reads them back in the same breath, round
// after round: the read goes to the line behind the write, so it must show what the write
// left, whatever else the line carried meanwhile.
class TPoller : public TExchangingClient {
public:
    using TExchangingClient::TExchangingClient;

    void Run(const TSoakPlan& Plan) override {
        TMbapClient c("127.0.0.1", Plan.Port);
        if (!c.Connected()) return Fault("cannot connect");
        for (uint32_t round = 0; TClock::now() < Plan.Until; ++round) {
            std::vector<uint16_t> next = model_;
            TPdu write;
            if (round % 2 == 0) {
                for (uint16_t& v : next) v = Value(serial_++);
                write = WriteMultiplePdu(First(), next);
            } else {
                const uint16_t i = static_cast<uint16_t>(round / 2 % kBlock);
                next[i] = Value(serial_++);
                write = WriteSinglePdu(static_cast<uint16_t>(First() + i), next[i]);
            }
            const TPdu echo = write[0] == 0x06 ? write : TPdu(write.begin(), write.begin() + 5);
            std::vector<uint16_t> read;
            std::vector<TRequest> requests{
                Request(write, [echo](const TPdu& P) { return P == echo ? "" : "not the write's echo"; }),
                Request(ReadHoldingPdu(First(), kBlock), [&read](const TPdu& P) {
                    const auto values = RegistersOf(P, kBlock);
                    if (!values) return "not 8 registers";
                    read = *values;
                    return "";
                })};
            if (!Exchange(c, requests, Plan)) return;
            ++figures_.Rounds;
            if (requests[0].Fate == TFate::Normal) model_ = next;
            // Without a reply the write may or may not have reached the server.
            if (requests[0].Fate == TFate::NoReply) known_ = false;
            if (requests[1].Fate != TFate::Normal || read.empty()) continue;
            if (!known_) {
                for (uint16_t v : read)
                    if (v != 0 && v >> 8 != index_ + 1) Fault("register value " + std::to_string(v) + " is another's");
                model_ = read;
                known_ = true;
            } else if (read != model_) {
                Fault("read back " + Hex(RegistersBytes(read)) + " after writing " + Hex(RegistersBytes(model_)));
            }
        }
    }

private:
    static TPdu RegistersBytes(const std::vector<uint16_t>& Values) {
        TPdu bytes;
        for (uint16_t v : Values) bytes.insert(bytes.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
        return bytes;
    }

    std::vector<uint16_t> model_ = std::vector<uint16_t>(kBlock, 0);  // the server starts at 0
    bool known_ = true;
    uint32_t serial_ = 0;
};

// The misbehaving clients that read: their registers are set once, then read round after
// round until the run's end.
class TReader : public TExchangingClient {
public:
    using TExchangingClient::TExchangingClient;

    void Run(const TSoakPlan& Plan) final {
        TMbapClient c("127.0.0.1", Plan.Port);
        if (!Prepare(c, Plan)) return;
        while (TClock::now() < Plan.Until && Round(c, Plan)) ++figures_.Rounds;
        Finish(Plan);
    }

protected:
    // False when the client cannot go on (a fault is recorded).
    virtual bool Round(TMbapClient& C, const TSoakPlan& Plan) = 0;
    virtual void Finish(const TSoakPlan&) {}

    TRequest Read() {
        return Request(ReadHoldingPdu(First(), kBlock), [this](const TPdu& P) {
            return RegistersOf(P, kBlock) == values_ ? "" : "not this client's values";
        });
    }

private:
    bool Prepare(TMbapClient& C, const TSoakPlan& Plan) {
        if (!C.Connected()) return Failed("cannot connect");
        for (uint16_t i = 0; i < kBlock; ++i) values_.push_back(Value(i));
        std::vector<TRequest> write{Request(WriteMultiplePdu(First(), values_), [](const TPdu&) { return ""; })};
        if (!Exchange(C, write, Plan)) return false;
        return write[0].Fate == TFate::Normal || Failed("the first write was not carried out");
    }

    std::vector<uint16_t> values_;
};

// Pipelines far more requests than the gateway queues for one client: the excess must come
// back as 0x0A at once, the rest as replies, each under its own transaction id.
class TFlood : public TReader {
public:
    using TReader::TReader;

protected:
    bool Round(TMbapClient& C, const TSoakPlan& Plan) override {
        std::vector<TRequest> burst;
        for (size_t i = 0; i < Plan.FloodBurst; ++i) burst.push_back(Read());
        return Exchange(C, burst, Plan);
    }
    void Finish(const TSoakPlan& Plan) override {
        if (figures_.Rounds > 0 && figures_.Refused == 0)
            Fault(std::to_string(figures_.Rounds) + " bursts of " + std::to_string(Plan.FloodBurst) +
                  " and not one request refused");
    }
};

// Sends each read in pieces, First bytes and then Then bytes at a time, with a silence after
// each piece: Plan.TrickleMs, or with HoldUntilEnd until the end of the run. The gateway must
// neither answer nor close before the frame is whole, and must answer once it is.
class TPiecewise : public TReader {
public:
    struct TCut {
        size_t First, Then;
        bool HoldUntilEnd;
    };
    TPiecewise(std::string Name, uint16_t Index, uint8_t Unit, TCut Cut)
        : TReader(std::move(Name), Index, Unit), cut_(Cut) {}

protected:
    bool Round(TMbapClient& C, const TSoakPlan& Plan) override {
        std::vector<TRequest> read{Read()};
        const TPdu frame = Frame(read[0].Tid, unit_, read[0].Pdu);
        for (size_t at = 0, n = cut_.First;; at += n, n = cut_.Then) {
            const size_t end = at + std::min(n, frame.size() - at);
            if (!C.SendRaw(TPdu(frame.begin() + static_cast<std::ptrdiff_t>(at),
                                frame.begin() + static_cast<std::ptrdiff_t>(end))))
                return Failed("sending failed");
            if (end == frame.size()) break;
            const auto untilEnd = std::chrono::duration_cast<std::chrono::milliseconds>(Plan.Until - TClock::now());
            const int pause = cut_.HoldUntilEnd ? static_cast<int>(std::max<int64_t>(0, untilEnd.count())) : Plan.TrickleMs;
            if (C.ClosedByPeer(pause))
                return Failed("the connection closed (or something came) with " + std::to_string(end) +
                              " bytes of a frame sent");
        }
        return Exchange(C, read, Plan, true);
    }

private:
    TCut cut_;
};

// Connects, sends and hangs up before the answer: a write, or a read and half of another, or
// nothing at all. Ten times a second.
class THangUp : public TSoakClient {
public:
    using TSoakClient::TSoakClient;

    void Run(const TSoakPlan& Plan) override {
        auto next = TClock::now();
        for (uint32_t n = 0; TClock::now() < Plan.Until; ++n) {
            TMbapClient c("127.0.0.1", Plan.Port);
            if (!c.Connected()) return Fault("cannot connect");
            started_ = true;
            const TPdu read = ReadHoldingPdu(First(), kBlock);
            bool sent = true;
            if (n % 3 == 0) sent = c.Send(NextTid(), unit_, WriteSinglePdu(First(), Value(n)));
            if (n % 3 == 1) {
                sent = c.Send(NextTid(), unit_, read) &&
                       c.SendRaw({static_cast<uint8_t>(NextTid() >> 8), 0, 0, 0, 0, 6, unit_, 0x03});
            }
            if (!sent) return Fault("sending failed");
            c.Close();
            ++figures_.Rounds;
            // The client's own pace, not a wait for anything.
            next += std::chrono::milliseconds(100);
            std::this_thread::sleep_until(next);
        }
    }
};

}  // namespace

std::vector<std::unique_ptr<TSoakClient>> MakeSoakClients(uint16_t Pollers) {
    std::vector<std::unique_ptr<TSoakClient>> clients;
    for (uint16_t i = 0; i < Pollers; ++i)
        clients.push_back(
            std::make_unique<TPoller>("poller " + std::to_string(i), i, static_cast<uint8_t>(i % 16 + 1)));
    clients.push_back(std::make_unique<TFlood>("flood", Pollers, 1));
    // A byte at a time; the first 3 bytes of a header and nothing more until the end of the run.
    clients.push_back(std::make_unique<TPiecewise>("trickle", static_cast<uint16_t>(Pollers + 1), 1,
                                                   TPiecewise::TCut{1, 1, false}));
    clients.push_back(std::make_unique<TPiecewise>("half header", static_cast<uint16_t>(Pollers + 2), 1,
                                                   TPiecewise::TCut{3, SIZE_MAX, true}));
    clients.push_back(std::make_unique<THangUp>("hang-up", static_cast<uint16_t>(Pollers + 3), 1));
    return clients;
}

}  // namespace quelvan::test
