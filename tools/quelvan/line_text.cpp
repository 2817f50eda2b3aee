/*
 * Formats raw line bytes for printing: RTU bytes as space-separated uppercase hex pairs, ASCII
 * bytes as themselves when printable, CR and LF as \r and \n, and any other byte as \xNN.
 */
#include "line_text.h"

#include <cstdio>

namespace quelvan::cli {

std::string LineBytesText(TTransmissionMode Mode, std::span<const uint8_t> Data) {
    std::string s;
    char buf[8];
    for (const uint8_t b : Data) {
        if (Mode == tmRTU) {
            // The separator is chosen by whether s is still empty, so {0x01,0x03} becomes "01 03"
            // with no leading space.
            std::snprintf(buf, sizeof buf, s.empty() ? "%02X" : " %02X", b);
        } else if (b == '\r') {
            std::snprintf(buf, sizeof buf, "\\r");
        } else if (b == '\n') {
            std::snprintf(buf, sizeof buf, "\\n");
        } else if (b >= 0x20 && b < 0x7F) {
            std::snprintf(buf, sizeof buf, "%c", b);
        } else {
            std::snprintf(buf, sizeof buf, "\\x%02X", b);
        }
        s += buf;
    }
    return s;
}

}  // namespace quelvan::cli
