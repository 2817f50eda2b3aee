#pragma once
// The shots dialog_screenshots can take. A file per dialog registers its shots with a static
// TRegisterScreenshot; the program runs them in name order.

#include <QWidget>
#include <functional>
#include <map>
#include <string>

namespace quelvan::screenshots {

struct TScreenshot {
    // Opens the dialog and returns once it is closed (a modal call such as ShowQuelvanAboutBox).
    std::function<void()> Show;
    // Optional: brings the open dialog into the state to picture (a page, a mode). Runs from
    // the dialog's modal loop, before the picture is taken.
    std::function<void(QWidget* Dialog)> Prepare;
};

// Name (also the PNG's file name, without ".png") to shot.
std::map<std::string, TScreenshot>& Screenshots();

struct TRegisterScreenshot {
    TRegisterScreenshot(const std::string& Name, TScreenshot Shot);
};

}  // namespace quelvan::screenshots
