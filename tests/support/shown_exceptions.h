#pragma once
// Records what Application().HandleException shows while it lives, then puts the previous
// OnException back, also when a failed assertion ends the test early, so no handler is left
// pointing into a finished test. Main thread only, like the display itself.

#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "quelvan/platform/application.h"

namespace quelvan::test {

class TShownExceptions {
public:
    using THandler = std::function<void(const std::exception& E)>;

    // Also (optional) runs after each message is recorded, for a display that does more.
    explicit TShownExceptions(THandler Also = nullptr)
        : previous_(std::move(platform::Application().OnException)), also_(std::move(Also)) {
        platform::Application().OnException = [this](const std::exception& E) {
            messages_.emplace_back(E.what());
            if (also_) also_(E);
        };
    }
    ~TShownExceptions() { platform::Application().OnException = std::move(previous_); }
    TShownExceptions(const TShownExceptions&) = delete;
    TShownExceptions& operator=(const TShownExceptions&) = delete;

    // The outer message of each exception shown, in order.
    const std::vector<std::string>& Messages() const { return messages_; }

private:
    THandler previous_;
    THandler also_;
    std::vector<std::string> messages_;
};

}  // namespace quelvan::test
