#pragma once
// The exception classes every layer raises. All derive from Exception, which carries the
// message shown to the user by the application's exception display.

#include <exception>
#include <string>

namespace quelvan::platform {

class Exception : public std::exception {
public:
    explicit Exception(std::string Message);
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// An operating-system call failed. Message: "<context>: <system text> (errno N)"; on Windows
// the code is the system's error code: "(error N)".
class EOSError : public Exception {
public:
    EOSError(int ErrorCode, const std::string& Context);
    // A failure the C run-time library reports in errno (a file it could not write), which on
    // Windows is not a system error code.
    static EOSError FromErrno(int Errno, const std::string& Context);
    int ErrorCode() const noexcept { return errorCode_; }

private:
    EOSError(int ErrorCode, std::string Message, bool);
    int errorCode_;
};

// A broken precondition (the run-time library's assertion failure).
class EAssertionFailed : public Exception {
public:
    using Exception::Exception;
};

// The silent exception: aborts an operation without being shown to the user.
class EAbort : public Exception {
public:
    EAbort();
    using Exception::Exception;
};

// The message of E followed by each cause nested in it (std::throw_with_nested), innermost
// last, each in parentheses: "Failed to update device control block (Cannot configure serial
// port /dev/ttyS0: Invalid argument (errno 22))". A library error keeps the system's reason
// as such a cause, so this is the text to show a user.
std::string ExceptionText(const std::exception& E);

// Raises EOSError for the last system error (errno; GetLastError on Windows), or the given
// code, with the context text.
[[noreturn]] void RaiseLastOSError(const std::string& Context);
[[noreturn]] void RaiseOSError(int ErrorCode, const std::string& Context);
// Raises EOSError::FromErrno.
[[noreturn]] void RaiseErrnoError(int Errno, const std::string& Context);

}  // namespace quelvan::platform
