/*
 * Holds the process-wide registration log and the name of the package whose Register is running,
 * each in a function-local static; the loader sets the name and the registration functions append
 * log lines.
 */
#include <string>
#include <vector>

#include "design/design_intf.h"
#include "design/registration_log.h"

namespace quelvan::design {

namespace {

std::vector<std::string>& Log() {
    static std::vector<std::string> log;
    return log;
}

std::string& CurrentPackage() {
    static std::string package;
    return package;
}

}  // namespace

const std::vector<std::string>& RegistrationLog() { return Log(); }

const std::string& RegisteringPackage() { return CurrentPackage(); }

void SetRegisteringPackage(const std::string& Package) { CurrentPackage() = Package; }

void detail::LogRegistration(std::string Line) { Log().push_back(std::move(Line)); }

}  // namespace quelvan::design
