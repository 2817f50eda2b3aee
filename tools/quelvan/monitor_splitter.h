#pragma once
// Cuts what a line carries into frames the way a device listening on it would: in RTU at a
// silence of the frame-end gap, in ASCII at ':' ... CR LF (a pause of the gap inside an ASCII
// frame breaks it off). Pure: bytes with their arrival times in, frames out; the caller says
// when time has passed without bytes (Idle), so that a frame ends without waiting for the next.
//
// RTU frames that arrive joined (a reader woken late, a line behind the network) are cut
// again where the pieces are whole frames by their CRC. Memory is bounded: a line that never
// goes quiet gives a "too long" frame every kMaxRunBytes bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quelvan/connection_types.h"

namespace quelvan::cli {

enum class TLineFault : uint8_t {
    None,       // a whole frame by its delimiters (its checksum is not judged here)
    Noise,      // too short to be a frame, outside ':' ... CR LF, or broken off
    TooLong,    // longer than any frame of the mode
    LineError,  // the driver reported a parity, framing or overrun error in it
};

struct TLineFrame {
    uint64_t StartUs = 0;        // arrival of the first byte, on the caller's clock
    uint64_t EndUs = 0;          // arrival of the last byte
    std::vector<uint8_t> Bytes;  // as received; only the first kKeptBytes of a long run
    uint64_t Length = 0;         // bytes the line carried (more than Bytes when cut short)
    TLineFault Fault = TLineFault::None;
};

class TLineSplitter {
public:
    static constexpr size_t kKeptBytes = 1024;
    static constexpr uint64_t kMaxRunBytes = 4096;

    TLineSplitter(TTransmissionMode Mode, uint64_t GapUs);

    // Bytes read at ArrivalUs (not earlier than any time given before). LineError: the driver
    // reported a line error with them. Frames that end go to Out, in line order.
    void Feed(const uint8_t* Data, size_t Count, uint64_t ArrivalUs, bool LineError, std::vector<TLineFrame>& Out);
    // Nothing arrived until NowUs: ends the frame in hand once its gap has passed.
    void Idle(uint64_t NowUs, std::vector<TLineFrame>& Out);
    // When Idle would end the frame in hand; UINT64_MAX when nothing is in hand.
    uint64_t DeadlineUs() const;
    // Ends whatever is in hand (the listener stops).
    void Finish(std::vector<TLineFrame>& Out);

private:
    enum class TAsciiState : uint8_t { Outside, InFrame, CRSeen };

    void Append(uint8_t Byte, uint64_t ArrivalUs);
    void End(TLineFault Fault, std::vector<TLineFrame>& Out);
    void EndRtu(std::vector<TLineFrame>& Out);
    void FeedAscii(uint8_t Byte, uint64_t ArrivalUs, std::vector<TLineFrame>& Out);

    TTransmissionMode mode_;
    uint64_t gapUs_;
    TLineFrame hand_;  // the frame being collected (Length 0: none)
    bool lineError_ = false;
    TAsciiState ascii_ = TAsciiState::Outside;
};

// Cuts Bytes into consecutive frames that each hold their CRC, when it can be done; empty
// otherwise. Each piece's length is returned, in order.
std::vector<size_t> CutJoinedRtuFrames(const std::vector<uint8_t>& Bytes);

}  // namespace quelvan::cli
