#include <cctype>

#include "quelvan/platform/serial_device.h"

namespace quelvan::platform {

namespace {
bool IsComName(const std::string& Name) {
    if (Name.size() < 4 || Name.size() > 12) return false;
    for (size_t i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(Name[i])) != "COM"[i]) return false;
    for (size_t i = 3; i < Name.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(Name[i]))) return false;
    return Name[3] != '0';
}
}  // namespace

// COM1 to COM9 open by their plain names; the device namespace prefix opens any port, and is
// required from COM10 on.
std::string MapPortName(const std::string& PortName) {
    if (PortName.empty() || PortName.rfind("\\\\.\\", 0) == 0 || PortName.rfind("\\\\?\\", 0) == 0) return PortName;
    if (IsComName(PortName)) {
        std::string name = "COM" + PortName.substr(3);
        return name.size() == 4 ? name : "\\\\.\\" + name;
    }
    return "\\\\.\\" + PortName;
}

}  // namespace quelvan::platform
