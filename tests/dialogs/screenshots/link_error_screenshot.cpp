#include <cerrno>

#include "dialogs/link_opener.h"
#include "quelvan/platform/application.h"
#include "screenshot_registry.h"

namespace quelvan::screenshots {
namespace {

// The exception display of a Qt Widgets program reporting a link of the about box that the
// desktop could not open, under the demo program's title. The opener is replaced, so no
// program is started.
void ShowLinkError() {
    const dialogs::TLinkOpener desktop = dialogs::LinkOpener();
    const std::string title = platform::Application().Title();
    dialogs::LinkOpener() = [](const QString&) { return EOPNOTSUPP; };
    platform::Application().SetTitle("QuelvanDemo");
    try {
        dialogs::OpenLink("mailto:help@quelvan.example?subject=Quelvan Inquiry");
    } catch (...) {
        platform::Application().HandleException();
    }
    platform::Application().SetTitle(title);
    dialogs::LinkOpener() = desktop;
}

const TRegisterScreenshot linkError("link-error", {ShowLinkError, nullptr});

}  // namespace
}  // namespace quelvan::screenshots
