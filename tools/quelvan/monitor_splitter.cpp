#include "monitor_splitter.h"

#include <algorithm>

#include "quelvan/crc16.h"
#include "quelvan/detail/frame_codec.h"

namespace quelvan::cli {

TLineSplitter::TLineSplitter(TTransmissionMode Mode, uint64_t GapUs) : mode_(Mode), gapUs_(std::max<uint64_t>(GapUs, 1)) {}

void TLineSplitter::Feed(const uint8_t* Data, size_t Count, uint64_t ArrivalUs, bool LineError,
                         std::vector<TLineFrame>& Out) {
    if (Count == 0) return;
    Idle(ArrivalUs, Out);
    if (LineError) lineError_ = true;
    for (size_t i = 0; i < Count; ++i) {
        if (mode_ == tmRTU) Append(Data[i], ArrivalUs);
        else FeedAscii(Data[i], ArrivalUs, Out);
        if (hand_.Length >= kMaxRunBytes) {
            End(TLineFault::TooLong, Out);
            ascii_ = TAsciiState::Outside;
        }
    }
}

void TLineSplitter::Idle(uint64_t NowUs, std::vector<TLineFrame>& Out) {
    if (hand_.Length == 0 || NowUs < DeadlineUs()) return;
    if (mode_ == tmRTU) {
        EndRtu(Out);
    } else {
        End(TLineFault::Noise, Out);  // an ASCII frame without its CR LF in time is broken off
        ascii_ = TAsciiState::Outside;
    }
}

uint64_t TLineSplitter::DeadlineUs() const {
    if (hand_.Length == 0) return UINT64_MAX;
    return hand_.EndUs > UINT64_MAX - gapUs_ ? UINT64_MAX : hand_.EndUs + gapUs_;
}

void TLineSplitter::Finish(std::vector<TLineFrame>& Out) {
    if (hand_.Length == 0) return;
    Idle(DeadlineUs(), Out);
}

void TLineSplitter::Append(uint8_t Byte, uint64_t ArrivalUs) {
    if (hand_.Length == 0) hand_.StartUs = ArrivalUs;
    hand_.EndUs = ArrivalUs;
    if (hand_.Bytes.size() < kKeptBytes) hand_.Bytes.push_back(Byte);
    ++hand_.Length;
}

void TLineSplitter::End(TLineFault Fault, std::vector<TLineFrame>& Out) {
    if (hand_.Length == 0) return;
    hand_.Fault = lineError_ ? TLineFault::LineError : Fault;
    Out.push_back(std::move(hand_));
    hand_ = {};
    lineError_ = false;
}

void TLineSplitter::EndRtu(std::vector<TLineFrame>& Out) {
    const auto size = static_cast<uint64_t>(MaxRawFrameSize(tmRTU));
    const bool whole = hand_.Length == hand_.Bytes.size();
    if (lineError_ || hand_.Length < static_cast<uint64_t>(MinRequestFrameSize(tmRTU))) {
        End(TLineFault::Noise, Out);
        return;
    }
    if (whole && (hand_.Length > size || Crc16(hand_.Bytes) != 0)) {
        const std::vector<size_t> pieces = CutJoinedRtuFrames(hand_.Bytes);
        if (pieces.size() > 1) {
            // The pieces came together: only the first one's start and the last one's end are known.
            size_t at = 0;
            for (size_t i = 0; i < pieces.size(); ++i) {
                TLineFrame f;
                f.StartUs = i == 0 ? hand_.StartUs : hand_.EndUs;
                f.EndUs = hand_.EndUs;
                f.Bytes.assign(hand_.Bytes.begin() + static_cast<std::ptrdiff_t>(at),
                               hand_.Bytes.begin() + static_cast<std::ptrdiff_t>(at + pieces[i]));
                f.Length = pieces[i];
                at += pieces[i];
                Out.push_back(std::move(f));
            }
            hand_ = {};
            return;
        }
    }
    End(hand_.Length > size ? TLineFault::TooLong : TLineFault::None, Out);
}

void TLineSplitter::FeedAscii(uint8_t Byte, uint64_t ArrivalUs, std::vector<TLineFrame>& Out) {
    const auto size = static_cast<uint64_t>(MaxRawFrameSize(tmASCII));
    if (Byte == ':') {
        End(TLineFault::Noise, Out);  // what came before: outside a frame, or a frame a new one broke off
        Append(Byte, ArrivalUs);
        ascii_ = TAsciiState::InFrame;
        return;
    }
    Append(Byte, ArrivalUs);
    switch (ascii_) {
    case TAsciiState::Outside: break;
    case TAsciiState::InFrame:
        if (Byte == '\r') ascii_ = TAsciiState::CRSeen;
        break;
    case TAsciiState::CRSeen:
        End(Byte != '\n' ? TLineFault::Noise : hand_.Length > size ? TLineFault::TooLong : TLineFault::None, Out);
        ascii_ = TAsciiState::Outside;
        break;
    }
}

namespace {
// One byte into a running CRC-16/MODBUS; the cut below needs the CRC of every prefix, which
// Crc16 over each one would compute again from the start.
uint16_t CrcStep(uint16_t Crc, uint8_t Byte) {
    unsigned crc = Crc ^ Byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001u : crc >> 1;
    return static_cast<uint16_t>(crc);
}
}  // namespace

std::vector<size_t> CutJoinedRtuFrames(const std::vector<uint8_t>& Bytes) {
    const size_t n = Bytes.size();
    const auto smallest = static_cast<size_t>(MinRequestFrameSize(tmRTU));
    const auto largest = static_cast<size_t>(MaxRawFrameSize(tmRTU));
    // next[i]: where the first frame of a cut of Bytes[i..n) ends, 0 when there is none.
    std::vector<size_t> next(n + 1, 0);
    for (size_t i = n; i-- > 0;) {
        uint16_t crc = 0xFFFF;
        for (size_t j = i; j < n && j - i < largest; ++j) {
            crc = CrcStep(crc, Bytes[j]);
            const size_t end = j + 1;
            // A frame's CRC over itself and its CRC bytes leaves 0.
            if (end - i >= smallest && crc == 0 && (end == n || next[end] != 0)) {
                next[i] = end;
                break;
            }
        }
    }
    std::vector<size_t> pieces;
    for (size_t i = 0; i < n && next[i] != 0; i = next[i]) pieces.push_back(next[i] - i);
    if (n == 0 || next[0] == 0) pieces.clear();
    return pieces;
}

}  // namespace quelvan::cli
