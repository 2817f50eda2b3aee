// The Qt adapter's exception display without Qt Widgets: a QCoreApplication program keeps the
// display it had, and removing the adapter puts that display back.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <exception>
#include <string>
#include <vector>

#include "platform/detail/exception_display.h"
#include "quelvan/platform/application.h"
#include "quelvan/platform/exceptions.h"
#include "quelvan/platform/qt/qt_wake_adapter.h"

namespace quelvan::platform {
namespace {

struct TRecorder {
    std::vector<std::string>* Shown;
    void operator()(const std::exception& E) const { Shown->push_back(ExceptionText(E)); }
};

TEST(QtExceptionFallback, ACoreApplicationKeepsThePreviousDisplayAndGetsItBack) {
    int argc = 1;
    char name[16] = "qt_tests";
    char* argv[2] = {name, nullptr};
    QCoreApplication app(argc, argv);
    ASSERT_FALSE(Application().OnException);
    std::vector<std::string> shown;
    const auto original = detail::SetDefaultExceptionDisplay(TRecorder{&shown});
    {
        TQtWakeAdapter adapter;
        Application().HandleException(std::make_exception_ptr(Exception("while installed")));
    }
    auto restored = detail::SetDefaultExceptionDisplay(original);
    EXPECT_EQ(shown, std::vector<std::string>{"while installed"});
    EXPECT_NE(restored.target<TRecorder>(), nullptr) << "the adapter did not restore the display";
}

}  // namespace
}  // namespace quelvan::platform
