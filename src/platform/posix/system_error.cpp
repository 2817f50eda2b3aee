/*
 * Maps the platform's error kinds and texts onto errno: each TSystemErrorKind gets a POSIX code,
 * messages come from strerror_r, and "errno" is the label shown with codes.
 */
#include "platform/detail/system_error.h"
#include "platform/message_window.h"

#include <cerrno>
#include <cstring>

namespace quelvan::platform::detail {

int SystemErrorCode(TSystemErrorKind Kind) {
    switch (Kind) {
    case TSystemErrorKind::NotFound: return ENOENT;
    case TSystemErrorKind::Busy: return EBUSY;
    case TSystemErrorKind::NotOpen: return EBADF;
    case TSystemErrorKind::Disconnected: return EIO;
    case TSystemErrorKind::NotSupported: return EOPNOTSUPP;
    case TSystemErrorKind::InvalidArgument: return EINVAL;
    }
    // A kind not matched above maps to EINVAL.
    return EINVAL;
}

int LastSystemError() { return errno; }

std::string SystemErrorText(int Code) {
    char buf[256];
    // GNU strerror_r returns the text (possibly not in buf).
    const char* text = strerror_r(Code, buf, sizeof buf);
    return text ? text : "Unknown error";
}

const char* SystemErrorLabel() { return "errno"; }

std::string RuntimeErrorText(int Errno) { return SystemErrorText(Errno); }

}  // namespace quelvan::platform::detail

namespace quelvan::platform {
// A bad window is reported as a bad descriptor.
int InvalidWindowError() { return EBADF; }
}  // namespace quelvan::platform
