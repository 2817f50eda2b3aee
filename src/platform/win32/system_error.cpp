/*
 * Maps the platform's error kinds to Win32 error codes and turns codes into text. System codes go
 * through FormatMessage, and C runtime errno values through strerror_s. SystemErrorLabel gives the
 * plain word "error" for these codes.
 */
#include "platform/detail/system_error.h"
#include "platform/message_window.h"

#include <cstring>

#include "platform/win32/windows_api.h"

namespace quelvan::platform::detail {

int SystemErrorCode(TSystemErrorKind Kind) {
    switch (Kind) {
    case TSystemErrorKind::NotFound: return ERROR_FILE_NOT_FOUND;
    // Busy maps to access denied, the code Windows gives for a port already open elsewhere.
    case TSystemErrorKind::Busy: return ERROR_ACCESS_DENIED;
    case TSystemErrorKind::NotOpen: return ERROR_INVALID_HANDLE;
    case TSystemErrorKind::Disconnected: return ERROR_DEVICE_NOT_CONNECTED;
    case TSystemErrorKind::NotSupported: return ERROR_NOT_SUPPORTED;
    case TSystemErrorKind::InvalidArgument: return ERROR_INVALID_PARAMETER;
    }
    // Reached only for a value outside the enumeration, which gets the invalid-parameter code.
    return ERROR_INVALID_PARAMETER;
}

int LastSystemError() { return static_cast<int>(GetLastError()); }

std::string SystemErrorText(int Code) {
    char* buffer = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(Code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&buffer), 0,
        nullptr);
    // FormatMessage allocates the buffer, which is freed with LocalFree. A code it cannot describe
    // gives "Unknown error".
    std::string text = length && buffer ? std::string(buffer, length) : "Unknown error";
    if (buffer) LocalFree(buffer);
    // Messages end in ".\r\n"; the callers add their own context around them.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

const char* SystemErrorLabel() { return "error"; }

std::string RuntimeErrorText(int Errno) {
    char buf[256];
    if (strerror_s(buf, sizeof buf, Errno) != 0) return "Unknown error";
    return buf;
}

}  // namespace quelvan::platform::detail

namespace quelvan::platform {
int InvalidWindowError() { return ERROR_INVALID_WINDOW_HANDLE; }
}  // namespace quelvan::platform
