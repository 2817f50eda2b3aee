#pragma once
// Serial ports known to the system: /sys/class/tty entries that have a backing device,
// as "/dev/<name>" paths, sorted by name. SysfsRoot is injectable for tests. On Windows the
// ports the registry lists (HARDWARE\DEVICEMAP\SERIALCOMM), "COM2" before "COM10"; there is
// no sysfs there, and the root is ignored.

#include <string>
#include <vector>

namespace quelvan::platform {

std::vector<std::string> ListSerialPorts(const std::string& SysfsRoot);
// The same under the process's sysfs root: "/sys" unless SetSerialPortSysfsRoot chose another
// (a test's fake tree, seen also by libraries and packages that list ports). Main thread.
std::vector<std::string> ListSerialPorts();
void SetSerialPortSysfsRoot(const std::string& SysfsRoot);

}  // namespace quelvan::platform
