/*
 * Builds the platform's exception messages. OS errors read "Context: text (label code)" in the
 * system's own words, and RaiseLastOSError, RaiseOSError and RaiseErrnoError are throwing
 * shortcuts for them. ExceptionText flattens a chain of nested exceptions into one line.
 */
#include "quelvan/platform/exceptions.h"

#include "platform/detail/system_error.h"

namespace quelvan::platform {

Exception::Exception(std::string Message) : message_(std::move(Message)) {}

namespace {
// Example: Context "Open", Text "No such file", Label "errno" and Code 2 give "Open: No such file
// (errno 2)". An empty Context drops the "Open: " prefix.
std::string OSErrorMessage(const std::string& Context, const std::string& Text, const char* Label, int Code) {
    return (Context.empty() ? std::string() : Context + ": ") + Text + " (" + Label + " " + std::to_string(Code) + ")";
}
}  // namespace

EOSError::EOSError(int ErrorCode, const std::string& Context)
    : EOSError(ErrorCode,
               OSErrorMessage(Context, detail::SystemErrorText(ErrorCode), detail::SystemErrorLabel(), ErrorCode),
               true) {}

// The unnamed bool only sets this constructor apart from the public (int, string) one, so Message
// is taken as the finished text.
EOSError::EOSError(int ErrorCode, std::string Message, bool) : Exception(std::move(Message)), errorCode_(ErrorCode) {}

EOSError EOSError::FromErrno(int Errno, const std::string& Context) {
    return EOSError(Errno, OSErrorMessage(Context, detail::RuntimeErrorText(Errno), "errno", Errno), true);
}

EAbort::EAbort() : Exception("Operation aborted") {}

std::string ExceptionText(const std::exception& E) {
    std::string text = E.what();
    try {
        std::rethrow_if_nested(E);
    } catch (const std::exception& cause) {
        text += " (" + ExceptionText(cause) + ")";
    } catch (...) {
        text += " (Unknown exception)";
    }
    return text;
}

void RaiseLastOSError(const std::string& Context) { throw EOSError(detail::LastSystemError(), Context); }

void RaiseOSError(int ErrorCode, const std::string& Context) { throw EOSError(ErrorCode, Context); }

void RaiseErrnoError(int Errno, const std::string& Context) { throw EOSError::FromErrno(Errno, Context); }
}  // namespace quelvan::platform
