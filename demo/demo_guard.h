#pragma once
// Errors in the demo's handlers end the handler and go to the application's exception
// display; a Qt slot must not let them leave (Qt's loop cannot carry them).

#include <exception>
#include <string>
#include <utility>

#include "quelvan/platform/application.h"
#include "quelvan/platform/exceptions.h"

namespace quelvan::demo {

template <typename F>
void Guarded(F&& Handler) {
    try {
        std::forward<F>(Handler)();
    } catch (...) {
        platform::Application().HandleException();
    }
}

// The message of an error with its nested causes, as the display shows it.
inline std::string ErrorText(const std::exception_ptr& Error) {
    try {
        std::rethrow_exception(Error);
    } catch (const std::exception& E) {
        return platform::ExceptionText(E);
    } catch (...) {
        return "Unknown exception";
    }
}

}  // namespace quelvan::demo
