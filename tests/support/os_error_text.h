#pragma once
// How an EOSError names a system error on this operating system: "Invalid argument (errno 22)"
// on Linux; on Windows the system's text for its own code, "(error 22)". Tests of how errors
// are nested and shown use it, so they hold wherever they run.

#include <string>

#include "platform/detail/system_error.h"

namespace quelvan::test {

inline std::string OSErrorText(int Code) {
    return quelvan::platform::detail::SystemErrorText(Code) + " (" +
           quelvan::platform::detail::SystemErrorLabel() + " " + std::to_string(Code) + ")";
}

}  // namespace quelvan::test
