// The dialog suites run in one QApplication: its loop on this (the main) thread delivers Qt's
// events and Quelvan's messages. The platform plug-in is offscreen unless QT_QPA_PLATFORM
// says otherwise (xcb under xvfb-run).

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "quelvan/platform/application.h"
#include "quelvan/platform/qt/qt_wake_adapter.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    quelvan::platform::Application();  // this thread is Quelvan's main thread too
    quelvan::platform::TQtWakeAdapter adapter;
    return RUN_ALL_TESTS();
}
