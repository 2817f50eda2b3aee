#pragma once
// What a virtual null-modem cable does to the bytes each side sends, and what it counts.

#include <cstdint>

namespace quelvan::platform {

enum class TNullModemSide : uint8_t { A, B };

// What the relay does to the bytes one side sends. Defaults: a perfect, instant cable.
struct TRelayControls {
    uint32_t BaudRate = 0;    // pace bytes at this rate (0: as fast as they come)
    uint8_t BitsPerChar = 10;  // line bits per character for pacing (8N1: 10, 8E1: 11)
    uint32_t ChunkSize = 0;    // deliver in pieces of at most this many bytes (0: whole)
    uint32_t ChunkDelayMs = 0;  // pause between two pieces
    uint32_t DelayMs = 0;      // extra delay before any byte is delivered
    double DropProbability = 0;     // chance that a byte is lost
    double CorruptProbability = 0;  // chance that one random bit of a byte is flipped
    bool Echo = false;         // also deliver the bytes, as sent, back to the sender

    bool operator==(const TRelayControls&) const = default;
};

// Counts for the bytes one side sends, since the null-modem was made.
struct TRelayCounters {
    uint64_t Received = 0;   // bytes the relay read from the sending side
    uint64_t Delivered = 0;  // bytes written to the other side (injected ones included)
    uint64_t Dropped = 0;    // bytes lost (by the controls or because the other side is unplugged)
    uint64_t Corrupted = 0;  // bytes changed on the way
    uint64_t Echoed = 0;     // bytes written back to the sender
    uint64_t Injected = 0;   // bytes injected toward the other side
    uint64_t Writes = 0;     // write calls toward the other side (one per chunk)
};

}  // namespace quelvan::platform
