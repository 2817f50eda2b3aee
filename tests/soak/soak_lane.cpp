/*
 * Runs one soak lane. A client connection and a server connection are joined by a relaying null
 * modem, optionally reached through ser2net, with three servers backed by item maps and four
 * clients, one of them addressed to no server. Run issues requests from the mix while Advance
 * keeps at most InFlight awaiting events, redraws the line faults at each phase and switches the
 * echo only when the line is quiet. Each client event goes through OnEvent, which checks order,
 * reported fields and outcome against what the witness saw cross the line, and updates the item
 * oracles. Verify reads every item back on a clean line, and FinishVerify checks the values the
 * servers hold against the oracles. Expected order: construct, Open, Run until idle, then Verify.
 */
#include "soak_lane.h"

#include <algorithm>
#include <cstdio>

#include "quelvan/client_event_wiring.h"
#include "quelvan/function_catalogue.h"

namespace quelvan::test {

using platform::TNullModemSide;

namespace {

// The position in this list is the index into clients_ that Call uses. 9 gives a client for
// requests to the missing address.
constexpr uint8_t kClientAddresses[] = {1, 2, 3, 9};  // 9: no server has it
constexpr uint8_t kMissingAddress = 9;
constexpr uint8_t kForeignAddress = 200;  // a device on the bus that nobody here talks to
constexpr size_t kFailuresKept = 30;
// A verification read is issued at most this many times before the lane fails it.
constexpr int kVerifyTries = 10;

Bytes Copy(const TFrameData& D) { return Bytes(D.begin(), D.end()); }

// This is never null and is distinct for each ID (ID 3 gives 32), so CheckFields can tell whether
// an event carries another transaction's UserData.
void* UserDataOf(uint32_t ID) { return reinterpret_cast<void*>(static_cast<uintptr_t>(ID) * 8 + 8); }

std::string Describe(const TSoakRequest& R) {
    char text[160];
    std::snprintf(text, sizeof text, "transaction %u (command 0x%02X to %u, start %u, count %u)", R.ID, R.Command,
                  R.Server, R.Start, R.Count);
    return text;
}

// Exactly three values are passed, each as unsigned long long, so patterns use ll conversions and
// at most three of them.
std::string Format(const char* Pattern, uint64_t A, uint64_t B = 0, uint64_t C = 0) {
    char text[200];
    std::snprintf(text, sizeof text, Pattern, static_cast<unsigned long long>(A), static_cast<unsigned long long>(B),
                  static_cast<unsigned long long>(C));
    return text;
}

}  // namespace

// ByCommand is indexed by the command byte and Outcomes by Reply & 3.
void TSoakFigures::Add(const TSoakFigures& O) {
    Transactions += O.Transactions;
    Broadcasts += O.Broadcasts;
    for (size_t i = 0; i < 256; ++i) ByCommand[i] += O.ByCommand[i];
    for (size_t i = 0; i < 4; ++i) Outcomes[i] += O.Outcomes[i];
    Attempts += O.Attempts;
    Refused += O.Refused;
    NoServer += O.NoServer;
    Phases += O.Phases;
    EchoPhases += O.EchoPhases;
    Injections += O.Injections;
    LateEchoes += O.LateEchoes;
    Unauthentic += O.Unauthentic;
    StrayRequests += O.StrayRequests;
    StrayWrites += O.StrayWrites;
    ItemsVerified += O.ItemsVerified;
    // Both relay directions are summed in the same way.
    for (auto [mine, theirs] : {std::pair{&ToServer, &O.ToServer}, std::pair{&ToClient, &O.ToClient}}) {
        mine->Received += theirs->Received;
        mine->Delivered += theirs->Delivered;
        mine->Dropped += theirs->Dropped;
        mine->Corrupted += theirs->Corrupted;
        mine->Echoed += theirs->Echoed;
        mine->Injected += theirs->Injected;
        mine->Writes += theirs->Writes;
    }
}

// The modem and the mix get seeds derived differently from rng_, so the three random streams
// differ under one lane seed.
TSoakLane::TSoakLane(const TLaneOptions& Options)
    : options_(Options),
      rng_(Options.Seed),
      modem_(Options.Seed ^ 0x9E3779B97F4A7C15ull),
      mix_(Options.Mode, Options.Seed * 31 + 7, {1, 2, 3}, kMissingAddress) {
    for (TModbusConnection* c : {&clientConnection_, &serverConnection_}) {
        c->SetTransmissionMode(Options.Mode);
        c->SetBaudRate(br115200);
    }
    clientConnection_.SetPort(modem_.PortA());
    // In network mode, an odd seed reaches port A through an RFC 2217 URL and an even seed through
    // a raw socket.
    if (Options.Network) {
        ser2net_ = std::make_unique<TSer2netProcess>(modem_.PortA());
        clientConnection_.SetPort(Options.Seed % 2 ? ser2net_->Rfc2217Url() : ser2net_->SocketUrl());
    }
    serverConnection_.SetPort(modem_.PortB());
    serverConnection_.SetConnectionMode(cmServer);
    clientConnection_.SetReceiveTimeout(Options.ReceiveTimeout);
    clientConnection_.SetMaxRetries(Options.MaxRetries);
    // Long enough for an RTU server to see the end of a broadcast before the next request.
    clientConnection_.SetTurnaroundDelay(Options.Mode == tmRTU ? 30 : 10);
    // Fast lanes use standard timing and end a reply once its expected length has arrived, instead
    // of waiting for a gap.
    if (Options.Fast) {
        clientConnection_.SetLineTiming(ltStandard);
        serverConnection_.SetLineTiming(ltStandard);
        clientConnection_.SetReplyEnd(reExpectedLength);
    }

    // Servers get addresses 1 to 3. Each map is seeded from the lane seed, and its oracle starts
    // from the map's contents. Every change a server makes goes to OnServerWrite with the server's
    // index.
    for (size_t i = 0; i < servers_.size(); ++i) {
        servers_[i] = std::make_unique<TModbusServer>();
        servers_[i]->SetAddress(static_cast<uint8_t>(i + 1));
        servers_[i]->SetConnection(&serverConnection_);
        maps_[i] = std::make_unique<TModbusItemMap>();
        FillItems(*maps_[i], Options.Seed * 7 + i);
        maps_[i]->Attach(*servers_[i]);
        oracles_[i] = std::make_unique<TItemOracle>(*maps_[i]);
        maps_[i]->OnChanged = [this, i](TItemKind K, uint16_t A, uint16_t V) { OnServerWrite(i, K, A, V); };
    }
    for (size_t i = 0; i < clients_.size(); ++i) {
        clients_[i] = std::make_unique<TModbusClient>();
        clients_[i]->SetServerAddress(kClientAddresses[i]);
        clients_[i]->SetConnection(&clientConnection_);
        Bind(*clients_[i]);
    }
    // Each send is checked for order, and each receive is recorded for CheckOutcome to find the
    // deciding frame.
    clientConnection_.OnFrameSend = [this](TModbusConnection&, const TFrameData& D) { OnClientSent(Copy(D)); };
    clientConnection_.OnFrameReceive = [this](TModbusConnection&, const TFrameData& D) {
        witness_.ClientReceived(Copy(D));
    };
    serverConnection_.OnFrameReceive = [this](TModbusConnection&, const TFrameData& D) {
        witness_.ServerReceived(Copy(D));
    };
    serverConnection_.OnFrameSend = [this](TModbusConnection&, const TFrameData& D) {
        // A non-empty send while the witness has no current server request is counted as a stray
        // request.
        if (!D.empty() && !witness_.ServerRequest()) ++figures_.StrayRequests;
        witness_.ServerSent(Copy(D));
    };
}

TSoakLane::~TSoakLane() {
    // The client first: its thread may still wait for a reply that the server must give.
    try {
        clientConnection_.Close();
        serverConnection_.Close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "soak: closing a lane raised: %s\n", e.what());
    }
}

void TSoakLane::Open() {
    // The server is opened first, so it is listening before the client can send.
    serverConnection_.Open();
    clientConnection_.Open();
}

void TSoakLane::Bind(TModbusClient& C) {
    // The outcome is shaped like TSoakRequest: single writes report count 1 and their value,
    // diagnostics report the action in Start, and file records keep only the first record.
    // CheckFields can then compare fields directly.
    SetClientOutcomeEvents(C, [this](TModbusClient&, const TTransactionInfo& I, const TClientOutcome& O) {
        TEvent e{O.Command, I, O.Start, O.Count, {}};
        switch (O.Command) {
        case mcReadCoils:
        case mcReadDiscreteInputs:
        case mcWriteMultipleCoils: e.Values.assign(O.Bits.begin(), O.Bits.end()); break;
        case mcReadHoldingRegisters:
        case mcReadInputRegisters:
        case mcWriteMultipleRegisters: e.Values = O.Regs; break;
        case mcWriteSingleCoil: e = TEvent{O.Command, I, O.Start, 1, {O.BitValue}}; break;
        case mcWriteSingleRegister: e = TEvent{O.Command, I, O.Start, 1, {O.RegValue}}; break;
        case mcDiagnostics: e.Start = O.Action; break;
        case mcMaskWriteRegister: e.Values = {O.AndMask, O.OrMask}; break;
        default:  // file records: the first one's file and record, its size (read) or values (write)
            if (O.Records.empty()) break;
            e.Values = {O.Records[0].FileNumber, O.Records[0].StartReg};
            if (O.Command == mcReadFileRecord) e.Values.push_back(static_cast<uint16_t>(O.Records[0].Values.size()));
            else e.Values.insert(e.Values.end(), O.Records[0].Values.begin(), O.Records[0].Values.end());
            break;
        }
        OnEvent(e);
    });
}

void TSoakLane::Fail(const std::string& What) {
    // Every failure is counted, but only the first kFailuresKept messages are kept.
    ++failureCount_;
    if (failures_.size() < kFailuresKept)
        failures_.push_back(Name() + " " + std::to_string(options_.Seed) + ": " + What);
}

std::string TSoakLane::Name() const {
    return options_.Mode == tmASCII ? "ASCII lane" : options_.Fast ? "RTU fast lane" : "RTU lane";
}

// Issuing ------------------------------------------------------------------------------------

void TSoakLane::Run(uint32_t Count) {
    // Nothing happens until Advance; at most InFlight go out now, and the rest follow as events
    // arrive.
    toIssue_ = Count;
    state_ = sRunning;
    Advance();
}

// Broadcasts never enter pending_, so they do not hold the lane out of quiet.
bool TSoakLane::Quiet() const { return pending_.empty(); }

// Keeps the queue filled while running; switches the echo, and ends a round, once the last
// transaction has had its event (a broadcast has none, so a read follows the last one).
void TSoakLane::Advance() {
    if (state_ == sRunning) {
        while (state_ == sRunning && toIssue_ > 0 && pending_.size() < options_.InFlight) {
            // At a phase boundary where the echo must change, issuing stops until every pending
            // transaction has had its event.
            if (untilPhase_ == 0) {
                NewPhase();
                if (echoWanted_ != echo_) {
                    state_ = sQuieting;
                    break;
                }
            }
            Issue(mix_.Next(true));
            --toIssue_;
            --untilPhase_;
        }
        if (state_ == sRunning && toIssue_ == 0) state_ = sQuieting;
        // Issuing a read clears lastWasBroadcast_, so a quieting lane adds at most one such read.
        if (state_ == sQuieting && lastWasBroadcast_) Issue(mix_.NextRead());
    }
    // Once quiet, the echo change is applied and the lane resumes. The recursive call happens only
    // while requests remain.
    if (state_ == sQuieting && Quiet()) {
        if (echoWanted_ != echo_) ApplyEcho(echoWanted_);
        state_ = toIssue_ > 0 ? sRunning : sIdle;
        if (state_ == sRunning) Advance();
    }
}

void TSoakLane::NewPhase() {
    auto pick = [this](std::initializer_list<double> Choices) {
        // Repeated entries weight a value: {0, 0, 0.001, 0.004, 0.015} gives 0 two times in five.
        return *(Choices.begin() + std::uniform_int_distribution<size_t>(0, Choices.size() - 1)(rng_));
    };
    auto draw = [&] {
        platform::TRelayControls c;
        // Per byte: a long ASCII frame has some 500, so the worst phases lose most of those.
        c.DropProbability = pick({0, 0, 0.001, 0.004, 0.015});
        c.CorruptProbability = pick({0, 0, 0.001, 0.004, 0.015});
        // Splits: pieces of 1, 3 or 16 bytes, with pauses short enough that the line still
        // carries more than the traffic (a slower line only builds a backlog that fails
        // every transaction behind it) and shorter than the end-of-frame gap. In fast lanes
        // (1.75 ms) a 2 ms pause splits the frame, as a slow adapter would: the pieces are
        // dropped and the attempt repeated, an outcome the checks take like any lost frame.
        c.ChunkSize = static_cast<uint32_t>(pick({0, 0, 1, 3, 16}));
        if (c.ChunkSize == 3) c.ChunkDelayMs = static_cast<uint32_t>(pick({0, 1}));
        if (c.ChunkSize == 16) c.ChunkDelayMs = static_cast<uint32_t>(pick({0, 1, 2}));
        c.DelayMs = static_cast<uint32_t>(pick({0, 0, 1, 5, 10, 20}));
        // A zero rate, four times in six, leaves the line rate unchanged.
        c.BaudRate = static_cast<uint32_t>(pick({0, 0, 0, 0, 460800, 921600}));
        return c;
    };
    platform::TRelayControls toServer = draw(), toClient = draw();
    toServer.Echo = echo_;  // the echo changes only once the line is quiet
    modem_.SetControls(TNullModemSide::A, toServer);
    modem_.SetControls(TNullModemSide::B, toClient);
    // The echo changes with a chance of one in four. Advance applies it only once the lane is
    // quiet.
    echoWanted_ = pick({0, 0, 0, 1}) != 0;
    injectRate_ = pick({0, 0, 0.05, 0.2});
    // A phase lasts 15 to 60 issued requests.
    untilPhase_ = std::uniform_int_distribution<uint32_t>(15, 60)(rng_);
    ++figures_.Phases;
}

// Only while nothing is in flight: with the echo flag set and no echo on the line, the reply
// to a single write (which repeats the request) would be taken for the echo.
void TSoakLane::ApplyEcho(bool On) {
    // Side A's other controls are kept; only the echo toggles.
    platform::TRelayControls c = modem_.Controls(TNullModemSide::A);
    c.Echo = On;
    modem_.SetControls(TNullModemSide::A, c);
    clientConnection_.SetEchoQueryBeforeReply(On);
    echo_ = On;
    if (On) ++figures_.EchoPhases;
}

void TSoakLane::Inject() {
    ++figures_.Injections;
    auto uniform = [this](int Low, int High) { return std::uniform_int_distribution<int>(Low, High)(rng_); };
    // The junk is 1 to 12 random bytes. Each of the four injection kinds is equally likely.
    Bytes junk(static_cast<size_t>(uniform(1, 12)));
    for (uint8_t& b : junk) b = static_cast<uint8_t>(uniform(0, 255));
    switch (uniform(0, 3)) {
    case 0: modem_.Inject(TNullModemSide::A, junk); break;
    case 1: modem_.Inject(TNullModemSide::B, junk); break;
    case 2:  // a well-formed frame from another device: the client must keep waiting
        // This looks like a holding-register reply from address 200 with byte count 2.
        modem_.Inject(TNullModemSide::A, LineFrame(options_.Mode, {kForeignAddress, mcReadHoldingRegisters, 2,
                                                                   junk[0], static_cast<uint8_t>(junk.size())}));
        break;
    default: {  // the start of an ASCII frame that never ends
        // A colon, then one hex digit per junk byte from its low nibble, with no line end.
        static const char digits[] = "0123456789ABCDEF";
        Bytes partial{':'};
        for (uint8_t b : junk) partial.push_back(static_cast<uint8_t>(digits[b & 15]));
        modem_.Inject(uniform(0, 1) ? TNullModemSide::A : TNullModemSide::B, partial);
    }
    }
}

TRequestPtr TSoakLane::Issue(TSoakRequest Request) {
    // The client is expected to hand out consecutive IDs. A different ID is reported, and the lane
    // continues from it.
    Request.ID = nextID_;
    uint32_t id = 0;
    try {
        id = Call(Request, UserDataOf(Request.ID));
    } catch (const std::exception& e) {
        Fail(Describe(Request) + ": issuing it raised: " + e.what());
        // Nothing is recorded and nextID_ stays, so the next request is expected to take the same
        // ID.
        return nullptr;
    }
    if (id != Request.ID) {
        Fail(Format("the call returned ID %llu where %llu was next", id, Request.ID));
        Request.ID = id;
    }
    nextID_ = id + 1;
    auto r = std::make_shared<const TSoakRequest>(std::move(Request));
    ++figures_.ByCommand[r->Command];
    // Broadcasts wait in broadcasts_ for ApplyBroadcastsBefore. Others await their event in
    // pending_. Both go on onLine_ for the send-order check.
    if (r->Server == 0) {
        ++figures_.Broadcasts;
        broadcasts_.push_back(r);
    } else {
        pending_[r->ID] = r;
        figures_.Refused += r->Refusal != 0;
        figures_.NoServer += r->NoServer;
    }
    lastWasBroadcast_ = r->Server == 0;
    onLine_.push_back(r);
    return r;
}

uint32_t TSoakLane::Call(const TSoakRequest& R, void* UserData) {
    const std::vector<uint16_t>& v = R.Values;
    if (R.Server == 0) {
        switch (R.Command) {
        case mcWriteSingleCoil: return clientConnection_.BroadcastWriteSingleCoil(R.Start, v[0] != 0, UserData);
        case mcWriteSingleRegister: return clientConnection_.BroadcastWriteSingleRegister(R.Start, v[0], UserData);
        case mcWriteMultipleCoils:
            return clientConnection_.BroadcastWriteMultipleCoils(R.Start, TBitValues(v.begin(), v.end()), UserData);
        default: return clientConnection_.BroadcastWriteMultipleRegisters(R.Start, v, UserData);
        }
    }
    // R.Server must be one of kClientAddresses to find its client.
    const auto slot = std::find(std::begin(kClientAddresses), std::end(kClientAddresses), R.Server);
    TModbusClient& c = *clients_[static_cast<size_t>(slot - std::begin(kClientAddresses))];
    switch (R.Command) {
    case mcReadCoils: return c.ReadCoils(R.Start, R.Count, UserData);
    case mcReadDiscreteInputs: return c.ReadDiscreteInputs(R.Start, R.Count, UserData);
    case mcReadHoldingRegisters: return c.ReadHoldingRegisters(R.Start, R.Count, UserData);
    case mcReadInputRegisters: return c.ReadInputRegisters(R.Start, R.Count, UserData);
    case mcWriteSingleCoil: return c.WriteSingleCoil(R.Start, v[0] != 0, UserData);
    case mcWriteSingleRegister: return c.WriteSingleRegister(R.Start, v[0], UserData);
    case mcWriteMultipleCoils: return c.WriteMultipleCoils(R.Start, TBitValues(v.begin(), v.end()), UserData);
    case mcWriteMultipleRegisters: return c.WriteMultipleRegisters(R.Start, v, UserData);
    case mcDiagnostics: return c.Diagnostics(static_cast<TDiagnosticAction>(R.Start), UserData);
    case mcMaskWriteRegister: return c.MaskWriteSingleRegister(R.Start, v[0], v[1], UserData);
    case mcReadFileRecord: {
        TModbusFileRecordList list;
        list.Add(v[0], v[1], v[2]);
        return c.ReadFileRecord(list, UserData);
    }
    default: {
        TModbusFileRecordList list;
        // The record length is the values after file number and first record.
        TModbusFileRecord& r = list.Add(v[0], v[1], static_cast<int32_t>(v.size() - 2));
        for (size_t k = 2; k < v.size(); ++k) r.SetRegValues(static_cast<int32_t>(k - 2), v[k]);
        return c.WriteFileRecord(list, UserData);
    }
    }
}

// Checking -----------------------------------------------------------------------------------

// Each frame the client sends is the current transaction's request again (a retry) or the
// next one's: nothing is skipped, reordered or encoded differently from the reference.
void TSoakLane::OnClientSent(const Bytes& Frame) {
    // A repeat of the front request is a retry. A match with the second means the front is
    // finished, and unless it was a broadcast it must already have had its event.
    if (!onLine_.empty() && onLine_.front()->Line == Frame) {
        witness_.ClientSent(Frame, onLine_.front());
        return;
    }
    if (onLine_.size() >= 2 && onLine_[1]->Line == Frame) {
        const TRequestPtr done = onLine_.front();
        onLine_.pop_front();
        if (done->Server != 0 && pending_.count(done->ID))
            Fail(Describe(*done) + ": the next request went out before its event");
        witness_.ClientSent(Frame, onLine_.front());
        return;
    }
    Fail("the client sent " + Hex(Frame) + ", which is not the next request" +
         (onLine_.empty() ? std::string() : " (expected " + Hex(onLine_.front()->Line) + ")"));
}

void TSoakLane::OnServerWrite(size_t Server, TItemKind Kind, uint16_t Address, uint16_t Value) {
    // A write with no request being served is a stray one. Its value is recorded as possible from
    // the witness's current server sequence.
    const TRequestPtr& r = witness_.ServerRequest();
    if (!r) {
        ++figures_.StrayWrites;
        oracles_[Server]->Item(Kind, Address).AddStray(Value, witness_.ServerSequence());
        return;
    }
    const uint8_t address = static_cast<uint8_t>(Server + 1);
    // A write fits only a served write request, to this server or broadcast, for the same kind of
    // item, inside Start to Start+Count, and with the value sent for that address.
    const bool fits = r->IsWrite() && (r->Server == address || r->Server == 0) && r->Refusal == 0 &&
                      ItemKindOf(r->Command) == Kind && Address >= r->Start && Address - r->Start < r->Count &&
                      r->Values[Address - r->Start] == Value;
    if (!fits)
        Fail(Describe(*r) + Format(": server %llu wrote %llu to item %llu, which the request does not ask for",
                                   address, Value, Address));
}

void TSoakLane::ApplyBroadcastsBefore(uint32_t ID) {
    // Every broadcast with a smaller ID has been sent by now. Each server may or may not have
    // applied it, so its values become possible in every oracle.
    while (!broadcasts_.empty() && broadcasts_.front()->ID < ID) {
        const TSoakRequest& b = *broadcasts_.front();
        for (auto& oracle : oracles_)
            for (uint16_t i = 0; i < b.Count; ++i) oracle->Item(ItemKindOf(b.Command), b.Start + i).AddPossible(b.Values[i]);
        broadcasts_.pop_front();
    }
}

void TSoakLane::OnEvent(const TEvent& E) {
    const uint32_t id = E.Info.ID;
    // An event for an ID no longer pending is a second event or an unknown ID.
    auto it = pending_.find(id);
    if (it == pending_.end()) {
        Fail(Format("an event for transaction %llu, which awaits none (a second event, or an unknown ID)", id));
        return;
    }
    // Events come in issue order, so any pending transaction older than this one has lost its
    // event. It is failed and dropped.
    for (auto early = pending_.begin(); early != it;) {
        Fail(Describe(*early->second) + Format(": no event, though transaction %llu sent after it had one", id));
        early = pending_.erase(early);
    }
    const TRequestPtr r = it->second;
    pending_.erase(it);
    // Broadcasts are applied before the checks, so a read after a broadcast may return the
    // broadcast value.
    ApplyBroadcastsBefore(id);
    CheckFields(*r, E);
    const bool settled = CheckOutcome(*r, E);
    ++figures_.Transactions;
    ++figures_.Outcomes[E.Info.Reply & 3];
    figures_.Attempts += E.Info.Attempts;
    // The next transaction must decide on its own received frames.
    witness_.ForgetClientReceived();

    // While verifying, a settled read adds its items. An unsettled read is issued again with one
    // more try, up to kVerifyTries. The check runs once every read has ended.
    if (state_ == sVerifying) {
        auto v = verifying_.find(id);
        if (v != verifying_.end()) {
            auto [request, tries] = v->second;
            verifying_.erase(v);
            if (settled) {
                figures_.ItemsVerified += request.Count;
            } else if (tries < kVerifyTries) {
                const TRequestPtr again = Issue(request);
                if (again) verifying_[again->ID] = {request, tries + 1};
            } else {
                Fail(Describe(*r) + ": no normal reply on a clean line");
            }
        }
        if (verifying_.empty()) FinishVerify();
        return;
    }
    // At most one injection per event, and only while running, so verification and quieting see a
    // clean line.
    if (state_ == sRunning && std::uniform_real_distribution<double>(0, 1)(rng_) < injectRate_) Inject();
    Advance();
}

void TSoakLane::CheckFields(const TSoakRequest& R, const TEvent& E) {
    const TTransactionInfo& info = E.Info;
    if (E.Command != R.Command) Fail(Describe(R) + Format(": fired the event of command 0x%02llX", E.Command));
    if (info.ServerAddress != R.Server) Fail(Describe(R) + Format(": reported server %llu", info.ServerAddress));
    if (info.UserData != UserDataOf(R.ID)) Fail(Describe(R) + ": UserData changed");
    // Attempts must lie between 1 and MaxRetries.
    if (info.Attempts < 1 || info.Attempts > options_.MaxRetries)
        Fail(Describe(R) + Format(": %llu attempts", info.Attempts));
    // Codes 1 to 8 are reported as is, and others as 0: raw 0x0B gives ExceptionCode 0.
    if (info.Reply == rkExceptionReply && info.ExceptionCode != (info.RawExceptionCode <= 8 ? info.RawExceptionCode : 0))
        Fail(Describe(R) + ": exception code and raw code disagree");
    switch (R.Command) {
    case mcDiagnostics:
        if (E.Start != R.Start) Fail(Describe(R) + ": reported another diagnostic action");
        return;
    case mcMaskWriteRegister:
    case mcReadFileRecord:
    case mcWriteFileRecord:
        if (E.Values != R.Values || (R.Command == mcMaskWriteRegister && E.Start != R.Start))
            Fail(Describe(R) + ": reported other fields than those sent");
        return;
    default: break;
    }
    if (E.Start != R.Start || E.Count != R.Count || E.Values.size() != R.Count)
        Fail(Describe(R) + Format(": reported start %llu count %llu with %llu values", E.Start, E.Count, E.Values.size()));
    else if (R.IsWrite() && E.Values != R.Values)
        Fail(Describe(R) + ": reported other values than those written");
    else if (!R.IsWrite() && info.Reply != rkNormalReply &&
             std::any_of(E.Values.begin(), E.Values.end(), [](uint16_t v) { return v != 0; }))
        Fail(Describe(R) + ": values other than zero without a normal reply");
}

// The verdict must fit what crossed the line. Returns true when the reply settled the items.
bool TSoakLane::CheckOutcome(const TSoakRequest& R, const TEvent& E) {
    const TTransactionInfo& info = E.Info;
    // No reply and unmatched replies leave a write's effect unknown. Any other outcome value is
    // itself a failure.
    if (info.Reply != rkNormalReply && info.Reply != rkExceptionReply) {
        if (info.Reply != rkNoReply && info.Reply != rkUnmatchedReply)
            Fail(Describe(R) + Format(": outcome %llu", info.Reply));
        Unknown(R);
        return false;
    }
    // The frame that decided: the last one received, without the echo of the request when
    // both came as one block.
    Bytes reply = witness_.LastClientReceived();
    // With the echo on, a block that starts with the request is the echo and reply together; the
    // prefix is stripped.
    if (echo_ && reply.size() > R.Line.size() && std::equal(R.Line.begin(), R.Line.end(), reply.begin()))
        reply.erase(reply.begin(), reply.begin() + static_cast<ptrdiff_t>(R.Line.size()));
    // The witness must have seen this reply leave the server for this request. Otherwise the
    // outcome is noted as a late echo or an unauthentic reply, not failed, and the items stay
    // unsettled.
    const std::optional<uint64_t> sequence = witness_.FindReply(R.Line, reply);
    if (!sequence) {
        ++(reply == R.Line ? figures_.LateEchoes : figures_.Unauthentic);
        if (notes_.size() < kFailuresKept)
            notes_.push_back(Name() + ": " + Describe(R) +
                             (info.Reply == rkNormalReply ? " ended normal" : " ended with an exception") +
                             (echo_ ? " (echoing line)" : "") + " on " + Hex(reply) + ": " +
                             witness_.Explain(R.Line, reply));
        Unknown(R);
        return false;
    }
    // An exception is correct only for a refusal, and only with the code the mix assigned.
    if (info.Reply == rkExceptionReply) {
        if (R.Refusal == 0)
            Fail(Describe(R) + Format(": refused with exception %llu", info.RawExceptionCode));
        else if (info.RawExceptionCode != R.Refusal)
            Fail(Describe(R) + Format(": exception %llu where %llu was due", info.RawExceptionCode, R.Refusal));
        return false;
    }
    if (R.Refusal != 0 || R.NoServer) {
        Fail(Describe(R) + ": a normal reply where none may come");
        return false;
    }
    const TItemKind kind = ItemKindOf(R.Command);
    TItemOracle& oracle = OracleOf(R.Server);
    // Each read value must be among the item's possible values. Reads and writes then settle the
    // item at the reply's sequence.
    for (uint16_t i = 0; i < R.Count; ++i) {
        TPossibleValues& item = oracle.Item(kind, static_cast<uint16_t>(R.Start + i));
        const uint16_t value = IsRead(R.Command) ? E.Values[i] : R.Values[i];
        if (IsRead(R.Command) && !item.Contains(value))
            Fail(Describe(R) + Format(": item %llu read as %llu, which it cannot hold (%llu candidates)",
                                      R.Start + i, value, item.Size()));
        item.Settle(value, *sequence);
    }
    return true;
}

// A write that may or may not have taken effect.
void TSoakLane::Unknown(const TSoakRequest& R) {
    // Only served writes to an existing server can have changed an item.
    if (!R.IsWrite() || R.Refusal != 0 || R.NoServer) return;
    TItemOracle& oracle = OracleOf(R.Server);
    for (uint16_t i = 0; i < R.Count; ++i)
        oracle.Item(ItemKindOf(R.Command), static_cast<uint16_t>(R.Start + i)).AddPossible(R.Values[i]);
}

// Verification -------------------------------------------------------------------------------

void TSoakLane::Verify() {
    state_ = sVerifying;
    // Verification runs on a clean line: no faults, no echo, no injections, and a receive timeout
    // of at least 1000 ms.
    modem_.SetControls(TNullModemSide::A, {});
    modem_.SetControls(TNullModemSide::B, {});
    ApplyEcho(false);
    injectRate_ = 0;
    clientConnection_.SetReceiveTimeout(std::max<uint32_t>(options_.ReceiveTimeout, 1000));
    for (uint8_t server : {1, 2, 3}) {
        for (auto [command, size, most] : {std::tuple{mcReadCoils, TItemLayout::Coils, 2000},
                                           std::tuple{mcReadDiscreteInputs, TItemLayout::DiscreteInputs, 2000},
                                           std::tuple{mcReadHoldingRegisters, TItemLayout::HoldingRegisters, 125},
                                           std::tuple{mcReadInputRegisters, TItemLayout::InputRegisters, 125}}) {
            // Each table is read in runs of at most one frame's worth. For example, 300 registers
            // would be read as 125, 125 and 50.
            for (int start = 0; start < size; start += most) {
                const TSoakRequest read = mix_.Read(server, command, static_cast<uint16_t>(start),
                                                    static_cast<uint16_t>(std::min(most, size - start)));
                const TRequestPtr r = Issue(read);
                if (r) verifying_[r->ID] = {read, 1};
            }
        }
    }
    if (verifying_.empty()) FinishVerify();
}

// Every item the servers hold is one the clients may read back.
void TSoakLane::FinishVerify() {
    // Every value a server holds must be one the oracle allows for that item.
    for (size_t s = 0; s < maps_.size(); ++s)
        for (TItemKind kind : {ikCoil, ikDiscreteInput, ikHoldingRegister, ikInputRegister})
            for (uint16_t a = 0; a < TItemLayout::Size(kind); ++a)
                if (!oracles_[s]->Item(kind, a).Contains(maps_[s]->Value(kind, a)))
                    Fail(Format("server %llu holds %llu in item %llu, which no client could know", s + 1,
                                maps_[s]->Value(kind, a), a));
    state_ = sIdle;
}

int TSoakLane::PendingCount() {
    // Broadcasts are pending on the connection itself, and the rest on each client.
    int n = clientConnection_.GetPendingTransactionCount();
    for (auto& c : clients_) n += clientConnection_.GetPendingTransactionCount(c.get());
    return n;
}

const TSoakFigures& TSoakLane::Figures() {
    // The relay counters are refreshed on each call, so Figures reflects the modem at that moment.
    figures_.ToServer = modem_.Counters(TNullModemSide::A);
    figures_.ToClient = modem_.Counters(TNullModemSide::B);
    return figures_;
}

}  // namespace quelvan::test
