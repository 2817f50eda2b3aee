#pragma once
// A process's resident set, from /proc, for the soaks' memory checks and reports.

#include <fstream>
#include <string>

namespace quelvan::test {

// VmRSS in KiB of Process ("self" or a process id); 0 when it cannot be read.
inline long ResidentKiB(const std::string& Process = "self") {
    std::ifstream status("/proc/" + Process + "/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

}  // namespace quelvan::test
