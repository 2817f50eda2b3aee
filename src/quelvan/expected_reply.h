#pragma once
// What a client knows of an RTU reply before it arrives: the request fixes the length of a
// normal reply for every command the client sends, and an exception reply is always 5
// bytes. Lets a receive end on the reply's last byte instead of at the frame-end gap.

#include <cstdint>

namespace quelvan {

class TExpectedReply {
public:
    // Request: the RTU request frame as sent (address, PDU, CRC).
    TExpectedReply(const uint8_t* Request, int32_t Count);

    // Line bytes of a normal reply; 0 when the request does not fix it (a command the
    // client does not know, or a request too short to read).
    int32_t NormalSize() const { return normalSize_; }
    // True when Data is exactly a normal reply of NormalSize or an exception reply, from
    // the addressed server, for the request's command, with a valid CRC. A broadcast
    // expects nothing.
    bool IsComplete(const uint8_t* Data, int32_t Count) const;
    // Line bytes of the reply that Data begins, judged by its address and command alone (a
    // head broken off by a pause, say); 0 when it begins no reply to the request or the
    // request does not fix the length.
    int32_t SizeOfReplyBegunBy(const uint8_t* Data, int32_t Count) const;

private:
    uint8_t address_ = 0;
    uint8_t command_ = 0;
    int32_t normalSize_ = 0;
};

}  // namespace quelvan
