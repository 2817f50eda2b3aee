#pragma once
// Drives a modal dialog from the test: once a modal widget of type T is showing, Action runs
// on it (from Qt's loop, inside the dialog's own modal loop). Checked on a short timer until
// it appears; if none of that type appears within a generous bound, the test fails and
// whatever modal widget is open is closed, so a broken dialog cannot hang the suite.
// Destroying the watch stops it. Main thread only.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

namespace quelvan::test {

template <class T>
class TModalWatch {
public:
    explicit TModalWatch(std::function<void(T*)> Action) : action_(std::move(Action)) {
        waited_.start();
        QObject::connect(&timer_, &QTimer::timeout, [this] { Check(); });
        timer_.start(10);
    }

    // Whether Action has run.
    bool Seen() const { return seen_; }

private:
    void Check() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* widget = qobject_cast<T*>(modal); widget && widget->isVisible()) {
            timer_.stop();
            seen_ = true;
            action_(widget);
            return;
        }
        if (waited_.elapsed() > 30000) {
            timer_.stop();
            ADD_FAILURE() << "the expected modal dialog did not appear";
            if (modal) modal->close();
        }
    }

    std::function<void(T*)> action_;
    QTimer timer_;
    QElapsedTimer waited_;
    bool seen_ = false;
};

}  // namespace quelvan::test
