#pragma once
// The application's default exception display: what HandleException uses when the
// application has set no OnException of its own. Stderr unless a user interface installs a
// display of its own (the Qt adapter shows a message box). Main thread only, like
// HandleException itself.

#include <exception>
#include <functional>

namespace quelvan::platform::detail {

using TExceptionDisplay = std::function<void(const std::exception& E)>;

// Installs Display (empty: the stderr display) and returns the one it replaces, so the
// installer can put it back. When Display throws, the error goes to stderr.
TExceptionDisplay SetDefaultExceptionDisplay(TExceptionDisplay Display);

// The built-in display: "<Title>: <message> (<nested causes>)" on stderr.
void ShowExceptionOnStderr(const std::exception& E);

}  // namespace quelvan::platform::detail
