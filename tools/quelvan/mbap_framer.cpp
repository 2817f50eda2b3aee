/*
 * Cuts a Modbus TCP byte stream into frames and builds outgoing frames. Feed appends to a single
 * buffer, and Next reads from head_ onward, advancing head_ past each frame instead of erasing it;
 * the next Feed compacts the buffer. A bad protocol id or length sets error_, after which Feed and
 * Next do nothing.
 */
#include "mbap_framer.h"

#include <algorithm>

namespace quelvan::cli {

namespace {
// Reads a big-endian 16-bit field.
uint16_t Word(const uint8_t* P) { return static_cast<uint16_t>(P[0] << 8 | P[1]); }
}  // namespace

void TMbapFramer::Feed(const uint8_t* Data, size_t Count) {
    if (!error_.empty()) return;
    // Taken frames are dropped before the buffer grows, so it never holds more than one
    // frame's worth beyond what the caller gave at once.
    if (head_ > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    buffer_.insert(buffer_.end(), Data, Data + Count);
}

bool TMbapFramer::Next(TMbapFrame& Frame) {
    if (!error_.empty() || Pending() < MbapHeaderSize) return false;
    const uint8_t* h = buffer_.data() + head_;
    const uint16_t protocol = Word(h + 2);
    const uint16_t length = Word(h + 4);
    if (protocol != 0) {
        error_ = "protocol id " + std::to_string(protocol) + " is not Modbus (0)";
        return false;
    }
    // The length counts the unit byte plus the PDU, so at least 2 guarantees a function code.
    if (length < 2 || length > MaxMbapLength) {
        error_ = "length " + std::to_string(length) + " is outside 2.." + std::to_string(MaxMbapLength);
        return false;
    }
    // The whole frame is 6 header bytes plus length; for example, length 6 needs 12 bytes and
    // yields a 5-byte PDU.
    if (Pending() < 6u + length) return false;
    Frame.TransactionId = Word(h);
    Frame.Unit = h[6];
    Frame.PDU.assign(h + MbapHeaderSize, h + 6 + length);
    head_ += 6u + length;
    return true;
}

std::vector<uint8_t> MbapFrame(uint16_t TransactionId, uint8_t Unit, const std::vector<uint8_t>& PDU) {
    // Bytes 2 and 3 stay zero from the vector's initialisation, which gives protocol id 0; the
    // length field is the PDU size plus 1 for the unit byte.
    const auto length = static_cast<uint16_t>(PDU.size() + 1);
    std::vector<uint8_t> frame(MbapHeaderSize + PDU.size());
    frame[0] = static_cast<uint8_t>(TransactionId >> 8);
    frame[1] = static_cast<uint8_t>(TransactionId);
    frame[4] = static_cast<uint8_t>(length >> 8);
    frame[5] = static_cast<uint8_t>(length);
    frame[6] = Unit;
    std::copy(PDU.begin(), PDU.end(), frame.begin() + MbapHeaderSize);
    return frame;
}

}  // namespace quelvan::cli
