#include "quelvan/ascii_frame_scanner.h"

#include <cstring>

namespace quelvan {

int32_t TAsciiFrameScanner::Scan(uint8_t* Dest, int32_t& Total, int32_t Length) {
    uint8_t* chunk = Dest + Total;
    int32_t kept = Total;     // characters of earlier chunks still in the frame
    int32_t frameStart = -1;  // offset in the chunk of a frame started in it
    int32_t count = 0;        // frame characters found in this chunk
    // The frame collected so far goes to the discarded characters.
    auto abandon = [&] {
        if (frameStart < 0) discarded_.insert(discarded_.end(), Dest, Dest + kept);
        const uint8_t* first = frameStart < 0 ? chunk : chunk + frameStart;
        discarded_.insert(discarded_.end(), first, first + count);
    };
    int32_t i = 0;
    for (; i < Length && state_ != Complete; ++i) {
        const uint8_t c = chunk[i];
        if (c == ':') {
            if (state_ != WaitingForColon) abandon();
            state_ = InFrame;
            kept = 0;
            frameStart = i;
            count = 1;
            continue;
        }
        switch (state_) {
        case InFrame:
            if (c == '\r') state_ = CRSeen;
            ++count;
            break;
        case CRSeen:
            if (c == '\n') {
                state_ = Complete;
                ++count;
            } else {
                // Nothing of the abandoned frame stays, whichever chunk it began in.
                abandon();
                discarded_.push_back(c);
                state_ = WaitingForColon;
                kept = 0;
                frameStart = -1;
                count = 0;
            }
            break;
        case WaitingForColon:
            discarded_.push_back(c);
            break;
        case Complete:
            break;
        }
    }
    if (frameStart >= 0) std::memmove(Dest, chunk + frameStart, static_cast<size_t>(count));
    Total = kept + count;
    return i;
}

}  // namespace quelvan
