#pragma once
// Modbus TCP framing: the MBAP header (transaction id, protocol 0, length, unit id) before
// each PDU. The framer cuts a connection's byte stream into requests however it arrives
// (split, glued, a byte at a time) and builds the replies.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quelvan::cli {

inline constexpr size_t MbapHeaderSize = 7;
// Unit id and a PDU of at most 253 bytes.
inline constexpr uint16_t MaxMbapLength = 254;

struct TMbapFrame {
    uint16_t TransactionId = 0;
    uint8_t Unit = 0;
    std::vector<uint8_t> PDU;  // function code first; at least one byte
};

class TMbapFramer {
public:
    // Appends received bytes. Complete frames are taken with Next.
    void Feed(const uint8_t* Data, size_t Count);
    // The next complete frame into Frame; false when none is complete yet or the stream is
    // broken (then Error() tells why, and nothing more comes out of this stream).
    bool Next(TMbapFrame& Frame);
    const std::string& Error() const { return error_; }
    // Bytes received and not yet part of a frame taken.
    size_t Pending() const { return buffer_.size() - head_; }

private:
    std::vector<uint8_t> buffer_;
    size_t head_ = 0;
    std::string error_;
};

// The whole Modbus TCP frame of a reply (or of a request, for clients and tests).
std::vector<uint8_t> MbapFrame(uint16_t TransactionId, uint8_t Unit, const std::vector<uint8_t>& PDU);

}  // namespace quelvan::cli
