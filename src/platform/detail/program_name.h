#pragma once

#include <string>

namespace quelvan::platform::detail {

// The running program's file name without its folder (and without ".exe" on Windows).
std::string ProgramName();

}  // namespace quelvan::platform::detail
