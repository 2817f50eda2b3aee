/*
 * The map is function-local, so registrations from other files' statics find it already built.
 */
#include "screenshot_registry.h"

namespace quelvan::screenshots {

std::map<std::string, TScreenshot>& Screenshots() {
    static std::map<std::string, TScreenshot> shots;
    return shots;
}

TRegisterScreenshot::TRegisterScreenshot(const std::string& Name, TScreenshot Shot) {
    // Registering a name again replaces its earlier shot.
    Screenshots()[Name] = std::move(Shot);
}

}  // namespace quelvan::screenshots
