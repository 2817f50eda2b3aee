/*
 * Derives the program's name from the executable's path: the part after the last slash or
 * backslash, without a trailing ".exe".
 */
#include "platform/detail/program_name.h"

#include "platform/win32/windows_api.h"

namespace quelvan::platform::detail {

std::string ProgramName() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    // A result filling the whole buffer may be cut short, so it is treated like a failure (0) and
    // the name comes out empty.
    std::string name(path, n < sizeof path ? n : 0);
    name = name.substr(name.find_last_of("\\/") + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
    return name;
}

}  // namespace quelvan::platform::detail
