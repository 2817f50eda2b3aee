/*
 * Lists the serial ports Windows drivers have registered, read from the registry, in natural order
 * with duplicates removed. SortKey splits each name into its letters and its trailing number, so
 * numbers compare as numbers. The whole name is the last key, so equal names end up side by side
 * for std::unique.
 */
#include "platform/serial_port_enum.h"

#include <algorithm>
#include <cctype>
#include <tuple>

#include "platform/win32/windows_api.h"

namespace quelvan::platform {

namespace {
// "COM2" before "COM10": by the name's letters, then by its number.
std::tuple<std::string, unsigned long, std::string> SortKey(const std::string& Name) {
    size_t digits = Name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(Name[digits - 1]))) --digits;
    // A name with no trailing digits, or more than nine of them (too many for stoul to be sure to
    // fit), sorts on its own with number 0. For example, "COM10" gives ("COM", 10, "COM10").
    if (digits == Name.size() || Name.size() - digits > 9) return {Name, 0, Name};
    return {Name.substr(0, digits), std::stoul(Name.substr(digits)), Name};
}
}  // namespace

// Every port a driver has announced: the values under HARDWARE\DEVICEMAP\SERIALCOMM.
std::vector<std::string> ListSerialPorts() {
    std::vector<std::string> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ports;
    for (DWORD i = 0;; ++i) {
        char name[256];
        BYTE data[256];
        // One byte is held back so the data can always be terminated below, even when the value
        // fills the buffer.
        DWORD nameLength = sizeof name, dataLength = sizeof data - 1, type = 0;
        const LONG r = RegEnumValueA(key, i, name, &nameLength, nullptr, &type, data, &dataLength);
        if (r == ERROR_NO_MORE_ITEMS) break;
        // Values that fail to read, including ones too long for the buffers, and values that are
        // not strings are skipped rather than ending the list.
        if (r != ERROR_SUCCESS || type != REG_SZ) continue;
        data[dataLength] = 0;
        std::string port(reinterpret_cast<const char*>(data));
        while (!port.empty() && port.back() == '\0') port.pop_back();
        if (!port.empty()) ports.push_back(port);
    }
    RegCloseKey(key);
    std::sort(ports.begin(), ports.end(), [](const std::string& a, const std::string& b) { return SortKey(a) < SortKey(b); });
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

// Windows has no sysfs: the registry is the only list.
std::vector<std::string> ListSerialPorts(const std::string&) { return ListSerialPorts(); }
void SetSerialPortSysfsRoot(const std::string&) {}

}  // namespace quelvan::platform
