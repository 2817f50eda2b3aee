/*
 * Maps a port name to a device path on POSIX. An empty name or one starting with '/' passes
 * through unchanged, "COMn" with n from 1 becomes a ttyS device, and any other name is taken as a
 * name under /dev.
 */
#include <cctype>

#include "quelvan/platform/serial_device.h"

namespace quelvan::platform {

std::string MapPortName(const std::string& PortName) {
    if (PortName.empty() || PortName.front() == '/') return PortName;
    // "COMn": Windows numbers ports from 1, Linux numbers ttyS devices from 0.
    if (PortName.size() > 3 && PortName.size() <= 12 &&
        std::toupper(static_cast<unsigned char>(PortName[0])) == 'C' &&
        std::toupper(static_cast<unsigned char>(PortName[1])) == 'O' &&
        std::toupper(static_cast<unsigned char>(PortName[2])) == 'M') {
        // The size limit of 12 allows at most nine digits, so n cannot overflow.
        unsigned long n = 0;
        bool digits = true;
        for (size_t i = 3; i < PortName.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(PortName[i]))) {
                digits = false;
                break;
            }
            n = n * 10 + static_cast<unsigned long>(PortName[i] - '0');
        }
        // "COM1" gives "/dev/ttyS0"; "COM0" and "COMx" fall through to "/dev/COM0" and
        // "/dev/COMx".
        if (digits && n >= 1) return "/dev/ttyS" + std::to_string(n - 1);
    }
    return "/dev/" + PortName;
}

}  // namespace quelvan::platform
