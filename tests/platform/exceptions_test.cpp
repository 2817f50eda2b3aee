// The text shown for an exception: its message and every cause nested in it.

#include "quelvan/platform/exceptions.h"

#include <gtest/gtest.h>

#include "support/os_error_text.h"

#include <stdexcept>
#include <string>

namespace quelvan::platform {
namespace {

// Throws Outer with whatever is being handled nested in it, and returns that.
template <typename E>
std::exception_ptr WrapCurrent(E Outer) {
    try {
        std::throw_with_nested(std::move(Outer));
    } catch (...) {
        return std::current_exception();
    }
}

template <typename Inner, typename Outer>
std::exception_ptr Nest(Inner Cause, Outer Wrapper) {
    try {
        throw Cause;
    } catch (...) {
        return WrapCurrent(std::move(Wrapper));
    }
}

std::string TextOf(const std::exception_ptr& E) {
    try {
        std::rethrow_exception(E);
    } catch (const std::exception& e) {
        return ExceptionText(e);
    }
}

TEST(ExceptionText, ShowsEveryNestedCauseInnermostLast) {
    EXPECT_EQ(TextOf(std::make_exception_ptr(Exception("Port closed"))), "Port closed");
    EXPECT_EQ(TextOf(Nest(EOSError(22, "Cannot configure serial port /dev/ttyS0"),
                          Exception("Failed to update device control block"))),
              "Failed to update device control block (Cannot configure serial port /dev/ttyS0: " +
                  quelvan::test::OSErrorText(22) + ")");
    // Two levels: the middle one carries its own cause on.
    std::exception_ptr twoLevels;
    try {
        std::rethrow_exception(Nest(EOSError(5, "read"), std::runtime_error("poll loop")));
    } catch (...) {
        twoLevels = WrapCurrent(Exception("Connection lost"));
    }
    EXPECT_EQ(TextOf(twoLevels), "Connection lost (poll loop (read: " + quelvan::test::OSErrorText(5) + "))");
    // A cause that is no std::exception is still mentioned, not dropped silently.
    EXPECT_EQ(TextOf(Nest(42, Exception("Outer"))), "Outer (Unknown exception)");
}

}  // namespace
}  // namespace quelvan::platform
