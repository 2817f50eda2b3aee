#pragma once
// The system's own words for its error codes, and its last error, on each operating system:
// errno and strerror on POSIX, GetLastError and FormatMessage on Windows.

#include <string>

namespace quelvan::platform::detail {

// Failures the platform reports itself, as the system's own code for them.
enum class TSystemErrorKind { NotFound, Busy, NotOpen, Disconnected, NotSupported, InvalidArgument };
int SystemErrorCode(TSystemErrorKind Kind);

// The calling thread's last system error (errno; GetLastError on Windows).
int LastSystemError();
// The system's text for Code, without a trailing full stop or line break.
std::string SystemErrorText(int Code);
// How the code is named after the text: "errno" or "error".
const char* SystemErrorLabel();
// The C run-time library's text for an errno value (the same as SystemErrorText on POSIX).
std::string RuntimeErrorText(int Errno);

}  // namespace quelvan::platform::detail
