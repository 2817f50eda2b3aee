// Arbitrary client bytes through the gateway's MBAP framer, fed whole and in chunks of the sizes
// the input's first byte gives. Chunking must not change what comes out; every frame must hold
// a PDU of 1 to 253 bytes; the frames, built again, must be the input's prefix the framer took;
// and a stream stays broken once it broke.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mbap_framer.h"

using namespace quelvan::cli;

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

struct TRun {
    std::vector<TMbapFrame> Frames;
    std::string Error;
    size_t Pending = 0;
};

TRun Frame(const uint8_t* Data, size_t Size, size_t Chunk) {
    TMbapFramer framer;
    TRun run;
    for (size_t at = 0; at < Size; at += Chunk) {
        framer.Feed(Data + at, std::min(Chunk, Size - at));
        TMbapFrame f;
        while (framer.Next(f)) run.Frames.push_back(f);
    }
    run.Error = framer.Error();
    run.Pending = framer.Pending();
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 1) return 0;
    const size_t chunk = 1 + Data[0] % 32;
    ++Data;
    --Size;
    const TRun whole = Frame(Data, Size, Size == 0 ? 1 : Size);
    const TRun pieces = Frame(Data, Size, chunk);
    Require(whole.Frames.size() == pieces.Frames.size() && whole.Error == pieces.Error);
    size_t taken = 0;
    for (size_t i = 0; i < whole.Frames.size(); ++i) {
        const TMbapFrame& f = whole.Frames[i];
        Require(f.PDU.size() >= 1 && f.PDU.size() <= 253);
        Require(f.TransactionId == pieces.Frames[i].TransactionId && f.Unit == pieces.Frames[i].Unit &&
                f.PDU == pieces.Frames[i].PDU);
        const std::vector<uint8_t> again = MbapFrame(f.TransactionId, f.Unit, f.PDU);
        Require(taken + again.size() <= Size && std::memcmp(Data + taken, again.data(), again.size()) == 0);
        taken += again.size();
    }
    Require(whole.Error.empty() ? taken + whole.Pending == Size : whole.Pending == Size - taken);
    return 0;
}
