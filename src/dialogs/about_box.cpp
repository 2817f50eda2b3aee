#include <QApplication>
#include <QThread>
#include <memory>

#include "dialogs/about_form.h"
#include "platform/qt/classic_fonts.h"
#include "quelvan/dialogs.h"
#include "quelvan/platform/exceptions.h"

namespace quelvan {

namespace {
// The library version the about box shows.
constexpr const char* AboutVersion = "2.4";
}  // namespace

void ShowQuelvanAboutBox() {
    // Widgets off the GUI thread, or without a QApplication, would crash inside Qt.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread())
        throw platform::EAssertionFailed("ShowQuelvanAboutBox needs a QApplication and its thread");
    platform::RegisterClassicFonts();
    // No owner: the form is centred on the screen and destroyed here on every path.
    const auto form = std::make_unique<TQuelvanAboutForm>();
    form->SetVersion(AboutVersion);
    form->exec();
}

}  // namespace quelvan
