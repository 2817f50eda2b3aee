// The Qt adapter's exception display in a Qt Widgets program (the suite's main installs the
// adapter under a QApplication): a critical message box with the error and its causes.

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "modal_watch.h"
#include "quelvan/platform/application.h"
#include "quelvan/platform/exceptions.h"
#include "support/shown_exceptions.h"

namespace quelvan::platform {
namespace {

using test::TModalWatch;

// Sets the application title while it lives.
class TTitle {
public:
    // Saves the title before replacing it, so the destructor restores it for the other tests
    // sharing the one Application.
    explicit TTitle(const std::string& Title) : previous_(Application().Title()) { Application().SetTitle(Title); }
    ~TTitle() { Application().SetTitle(previous_); }

private:
    std::string previous_;
};

// Wraps an OS error (EACCES) in an outer Exception with throw_with_nested and captures the pair as
// an exception_ptr, so the box has a cause to show.
std::exception_ptr ErrorWithCause() {
    try {
        try {
            RaiseOSError(EACCES, "Cannot open serial port /dev/ttyS7");
        } catch (...) {
            std::throw_with_nested(Exception("Failed to open Modbus connection"));
        }
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

TEST(QtExceptionDisplay, ShowsTheMessageAndItsCausesInACriticalBoxTitledWithTheApplication) {
    // An OnException set by the application would take the error instead, and no box would appear.
    ASSERT_FALSE(Application().OnException) << "the suite must run with the default display";
    TTitle title("Quelvan display test");
    // The outer message, then its cause in parentheses: the OS message, the strerror text and the
    // errno number.
    const std::string expected = std::string("Failed to open Modbus connection (Cannot open serial port /dev/ttyS7: ") +
                                 std::strerror(EACCES) + " (errno " + std::to_string(EACCES) + "))";
    // Runs from the box's own modal loop; clicking Ok ends that loop, so HandleException can
    // return.
    TModalWatch<QMessageBox> watch([&](QMessageBox* box) {
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->text().toStdString(), expected);
        EXPECT_EQ(box->windowTitle().toStdString(), "Quelvan display test");
        ASSERT_NE(box->button(QMessageBox::Ok), nullptr);
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    Application().HandleException(ErrorWithCause());
    // Proves the checks inside the watch ran at all.
    EXPECT_TRUE(watch.Seen());
}

TEST(QtExceptionDisplay, AnOnExceptionOfTheApplicationComesFirst) {
    test::TShownExceptions shown;
    TModalWatch<QMessageBox> watch([](QMessageBox* box) { box->close(); });
    Application().HandleException(std::make_exception_ptr(Exception("handled by the application")));
    // A box would have been closed by the watch and marked Seen, so false means none opened.
    EXPECT_FALSE(watch.Seen()) << "a message box appeared as well";
    EXPECT_EQ(shown.Messages(), std::vector<std::string>{"handled by the application"});
}

}  // namespace
}  // namespace quelvan::platform
