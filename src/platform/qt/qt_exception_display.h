#pragma once
// The application's default exception display in a Qt Widgets program: a message box with
// the critical icon, the error's message and its nested causes (ExceptionText), titled with
// Application().Title(). Installed by the Qt wake adapter for its lifetime.
//
// The box needs a QApplication (widgets) and the main thread; a QCoreApplication program,
// or a call from another thread, gets the display that was installed before (normally
// stderr). An OnException the application sets still takes precedence.

#include "platform/detail/exception_display.h"

namespace quelvan::platform {

class TQtExceptionDisplay {
public:
    // Main thread. Installs the message box as the default display.
    TQtExceptionDisplay();
    // Puts back the display that was installed before.
    ~TQtExceptionDisplay();
    TQtExceptionDisplay(const TQtExceptionDisplay&) = delete;
    TQtExceptionDisplay& operator=(const TQtExceptionDisplay&) = delete;

private:
    detail::TExceptionDisplay previous_;
};

}  // namespace quelvan::platform
