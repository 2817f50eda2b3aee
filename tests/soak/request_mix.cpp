/*
 * Draws random soak requests and builds, for each, the frame it must put on the line and the key
 * the reply checks use. Next and NextRead draw through Draw and reject any draw whose key is
 * confusable with one of the last kConfusionWindow accepted keys, then record the one they return
 * in recent_. Read builds a fixed read and records it without that check. Draw picks server,
 * command and fields from rng_, and Finish encodes the request by command, frames it for the mode
 * and fills the key. All state is rng_ and recent_, so one seed and one order of calls give one
 * sequence.
 */
#include "request_mix.h"

#include <algorithm>

#include "item_oracle.h"
#include "quelvan/function_catalogue.h"

namespace quelvan::test {

namespace {

// Transactions within which a reply can still turn up late: far more than a reply ever lags
// (each transaction in between takes a whole receive time-out before the next is sent).
constexpr size_t kConfusionWindow = 12;

// The first four are the reads and the last four the writes; Draw relies on indices 0-3 and 4-7
// for this.
constexpr uint8_t kServedCommands[] = {mcReadCoils, mcReadDiscreteInputs, mcReadHoldingRegisters,
                                       mcReadInputRegisters, mcWriteSingleCoil, mcWriteSingleRegister,
                                       mcWriteMultipleCoils, mcWriteMultipleRegisters};
// Relative frequency of each served command, in the order above.
constexpr int kServedWeights[] = {12, 8, 14, 8, 10, 12, 8, 10};
// Each is drawn with Refusal set to ecIllegalCommand, the exception the servers must answer it
// with.
constexpr uint8_t kRefusedCommands[] = {mcDiagnostics, mcReadFileRecord, mcWriteFileRecord, mcMaskWriteRegister};

// Bit commands cap counts differently, take values 0 or 1, and have their read key counted in
// bytes.
bool IsBitCommand(uint8_t Command) {
    return Command == mcReadCoils || Command == mcReadDiscreteInputs || Command == mcWriteSingleCoil ||
           Command == mcWriteMultipleCoils;
}

// Big-endian: 0x1234 appends 0x12, then 0x34.
void PutWord(Bytes& B, uint16_t W) {
    B.push_back(static_cast<uint8_t>(W >> 8));
    B.push_back(static_cast<uint8_t>(W & 0xFF));
}

}  // namespace

// Either side being refused matches on server and command alone. Example: two holding-register
// reads of count 5 at server 2 have Detail 5 and are confusable even with different starts.
bool TRequestKey::Confusable(const TRequestKey& Other) const {
    return Server == Other.Server && Command == Other.Command && (Any || Other.Any || Detail == Other.Detail);
}

bool TSoakRequest::IsWrite() const { return IsWriteCommand(Command); }

bool TSoakRequest::WritesCoils() const { return Command == mcWriteSingleCoil || Command == mcWriteMultipleCoils; }

TRequestMix::TRequestMix(TTransmissionMode Mode, uint64_t Seed, std::vector<uint8_t> Servers, uint8_t Missing)
    : mode_(Mode), rng_(Seed), servers_(std::move(Servers)), missing_(Missing) {}

// The result is narrowed to 16 bits, so callers keep High at or below 0xFFFF.
uint16_t TRequestMix::Uniform(uint32_t Low, uint32_t High) {
    return static_cast<uint16_t>(std::uniform_int_distribution<uint32_t>(Low, High)(rng_));
}

bool TRequestMix::Recent(const TRequestKey& Key) const {
    return std::any_of(recent_.begin(), recent_.end(), [&](const TRequestKey& k) { return k.Confusable(Key); });
}

// Only the newest kConfusionWindow keys are kept; the oldest falls out first.
void TRequestMix::Remember(const TRequestKey& Key) {
    recent_.push_back(Key);
    if (recent_.size() > kConfusionWindow) recent_.pop_front();
}

// Rejected draws still advance rng_, so the sequence depends on the whole history of accepted
// keys.
TSoakRequest TRequestMix::Next(bool AllowBroadcast) {
    for (;;) {
        TSoakRequest r = Draw(AllowBroadcast, false);
        if (Recent(r.Key)) continue;
        Remember(r.Key);
        return r;
    }
}

TSoakRequest TRequestMix::NextRead() {
    for (;;) {
        TSoakRequest r = Draw(false, true);
        if (Recent(r.Key)) continue;
        Remember(r.Key);
        return r;
    }
}

// Remembered even though unchecked, so later Next calls still avoid being confused with these
// reads.
TSoakRequest TRequestMix::Read(uint8_t Server, uint8_t Command, uint16_t Start, uint16_t Count) {
    TSoakRequest r;
    r.Server = Server;
    r.Command = Command;
    r.Start = Start;
    r.Count = Count;
    Finish(r);
    Remember(r.Key);
    return r;
}

// A dice roll of 0-99 picks the case. With broadcasts allowed, 0-5 is a broadcast. Below 10 is a
// refused command, 10 is the missing server, 11-14 are undefined addresses, and the rest are
// served. ReadsOnly fixes the roll at 100: served reads to real servers.
TSoakRequest TRequestMix::Draw(bool AllowBroadcast, bool ReadsOnly) {
    TSoakRequest r;
    const int dice = ReadsOnly ? 100 : Uniform(0, 99);
    // Chosen first, then overwritten for broadcasts and for the missing address.
    r.Server = servers_[Uniform(0, static_cast<uint32_t>(servers_.size() - 1))];
    bool undefined = false;
    if (dice < 6 && AllowBroadcast) {
        r.Server = 0;
        // Uniform(4, 7) restricts broadcasts to the four write commands.
        r.Command = kServedCommands[Uniform(4, 7)];
    } else if (dice < 10) {
        r.Command = kRefusedCommands[Uniform(0, 3)];
        r.Refusal = ecIllegalCommand;
    } else {
        if (dice < 11) {
            r.Server = missing_;
            r.NoServer = true;
        } else if (dice < 15) {
            undefined = true;
            r.Refusal = ecIllegalDataAddress;
        }
        int total = 0;
        for (int w : kServedWeights) total += w;
        // Weighted pick over a total of 82. For example, pick 25 goes 25→13 past index 0, 13→5
        // past index 1, and stops at index 2: holding registers.
        int pick = Uniform(0, static_cast<uint32_t>(total - 1));
        size_t i = 0;
        while (pick >= kServedWeights[i]) pick -= kServedWeights[i++];
        r.Command = kServedCommands[i];
        // Reads are then chosen uniformly, ignoring the weights.
        if (ReadsOnly) r.Command = kServedCommands[Uniform(0, 3)];
    }

    const bool bits = IsBitCommand(r.Command);
    switch (r.Command) {
    case mcWriteSingleCoil:
    case mcWriteSingleRegister: r.Count = 1; break;
    case mcDiagnostics: r.Start = Uniform(0, DiagnosticActionCount - 1); break;
    case mcMaskWriteRegister:
        r.Start = Uniform(0, 0xFFFF);
        r.Values = {Uniform(0, 0xFFFF), Uniform(0, 0xFFFF)};
        break;
    case mcReadFileRecord: r.Values = {Uniform(1, 20), Uniform(0, 9000), Uniform(1, 5)}; break;
    case mcWriteFileRecord: {
        r.Values = {Uniform(1, 20), Uniform(0, 9000)};
        const uint16_t n = Uniform(1, 5);
        for (uint16_t i = 0; i < n; ++i) r.Values.push_back(Uniform(0, 0xFFFF));
        break;
    }
    default: {
        // Mostly short runs; now and then long ones, up to the largest a frame carries.
        const int size = Uniform(0, 99);
        // Rolls 0-69 allow up to 32 bits or 8 registers, 70-94 up to 400 or 64, and 95-99 the
        // per-frame maximum. All are capped by the table size.
        uint32_t most = bits ? 32 : 8;
        if (size >= 70) most = bits ? 400 : 64;
        if (size >= 95) most = bits ? (r.Command == mcWriteMultipleCoils ? 1968 : 2000)
                                    : (r.Command == mcWriteMultipleRegisters ? 123 : 125);
        const uint32_t limit = TItemLayout::Size(ItemKindOf(r.Command));
        r.Count = Uniform(1, std::min(most, limit));
        break;
    }
    }
    // This selects the eight item commands; mask write and file records fall above the bound.
    if (r.Command <= mcWriteMultipleRegisters && r.Command != mcDiagnostics) {
        const uint32_t size = TItemLayout::Size(ItemKindOf(r.Command));
        // Served runs fit inside the table (0 to size − Count). Undefined ones start at
        // TItemLayout::Undefined or up to 1000 past it.
        r.Start = undefined ? Uniform(TItemLayout::Undefined, TItemLayout::Undefined + 1000)
                            : Uniform(0, size - r.Count);
    }
    if (r.IsWrite()) {
        for (uint16_t i = 0; i < r.Count; ++i) r.Values.push_back(bits ? Uniform(0, 1) : Uniform(0, 0xFFFF));
    }
    Finish(r);
    return r;
}

// The frame and the key, from the fields.
void TRequestMix::Finish(TSoakRequest& R) {
    // LineFrame adds the mode's framing to this address-and-command start at the end.
    Bytes f{R.Server, R.Command};
    TRequestKey& key = R.Key;
    key.Server = R.Server;
    key.Command = R.Command;
    // An exception reply echoes only address and command, so a refused request must be kept apart
    // from any request with the same server and command.
    key.Any = R.Refusal != 0;
    switch (R.Command) {
    case mcReadCoils:
    case mcReadDiscreteInputs:
    case mcReadHoldingRegisters:
    case mcReadInputRegisters:
        PutWord(f, R.Start);
        PutWord(f, R.Count);
        // The key is what the reply carries. For 10 coils it is (10+7)/8 = 2 bytes; for registers
        // it is the count, which fixes the byte count at twice that.
        key.Detail = IsBitCommand(R.Command) ? (R.Count + 7u) / 8 : R.Count;
        break;
    case mcWriteSingleCoil:
    case mcWriteSingleRegister: {
        const uint16_t value = R.Command == mcWriteSingleCoil ? (R.Values[0] ? CoilOn : CoilOff) : R.Values[0];
        PutWord(f, R.Start);
        PutWord(f, value);
        // A single write's reply echoes address and value, packed as address << 16 | value.
        key.Detail = uint32_t{R.Start} << 16 | value;
        break;
    }
    case mcWriteMultipleCoils: {
        PutWord(f, R.Start);
        PutWord(f, R.Count);
        // A byte count, then bits packed least-significant first. For example, values 1, 0, 1 give
        // 0x05.
        f.push_back(static_cast<uint8_t>((R.Count + 7) / 8));
        for (uint16_t i = 0; i < R.Count; i += 8) {
            uint8_t byte = 0;
            for (uint16_t b = 0; b < 8 && i + b < R.Count; ++b) byte |= static_cast<uint8_t>((R.Values[i + b] & 1) << b);
            f.push_back(byte);
        }
        key.Detail = uint32_t{R.Start} << 16 | R.Count;
        break;
    }
    case mcWriteMultipleRegisters:
        PutWord(f, R.Start);
        PutWord(f, R.Count);
        // At most 123 registers, so 246 still fits the byte.
        f.push_back(static_cast<uint8_t>(2 * R.Count));
        for (uint16_t v : R.Values) PutWord(f, v);
        key.Detail = uint32_t{R.Start} << 16 | R.Count;
        break;
    case mcDiagnostics: {
        const auto action = static_cast<TDiagnosticAction>(R.Start);
        PutWord(f, DiagnosticSubFunction(action));
        PutWord(f, DiagnosticRequestData(action));
        break;
    }
    case mcMaskWriteRegister:
        PutWord(f, R.Start);
        PutWord(f, R.Values[0]);
        PutWord(f, R.Values[1]);
        break;
    case mcReadFileRecord:
        // 7 is one sub-request: reference type (1 byte), file (2), record (2) and length (2).
        f.push_back(7);
        f.push_back(FileRecordReferenceType);
        for (uint16_t w : R.Values) PutWord(f, w);
        break;
    case mcWriteFileRecord: {
        const auto n = static_cast<uint16_t>(R.Values.size() - 2);
        f.push_back(static_cast<uint8_t>(7 + 2 * n));
        f.push_back(FileRecordReferenceType);
        PutWord(f, R.Values[0]);
        PutWord(f, R.Values[1]);
        PutWord(f, n);
        for (uint16_t i = 0; i < n; ++i) PutWord(f, R.Values[2 + i]);
        break;
    }
    }
    // This is the exact byte sequence OnClientSent expects the client connection to send.
    R.Line = LineFrame(mode_, f);
}

}  // namespace quelvan::test
