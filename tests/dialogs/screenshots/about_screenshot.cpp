/*
 * Registers the about box as the shot "about-box", with no Prepare step.
 */
#include "quelvan/dialogs.h"
#include "screenshot_registry.h"

namespace quelvan::screenshots {
namespace {

const TRegisterScreenshot aboutBox("about-box", {[] { ShowQuelvanAboutBox(); }, nullptr});

}  // namespace
}  // namespace quelvan::screenshots
