/*
 * In the newer generation only, keeps property-category registrations in order and answers which
 * category a property of a class falls into. Each registration stores the category, the class, the
 * filters and the registering package once its arguments pass the checks; PropertyCategory scans
 * the stored registrations oldest first.
 */
#include "design/design_intf.h"

#if QUELVAN_DESIGN_GENERATION >= 60
#include <algorithm>
#include <string>
#include <vector>

#include "design/name_filter.h"
#include "design/registration_log.h"

namespace quelvan::design {

namespace {

std::vector<TCategoryRegistration>& Registrations() {
    static std::vector<TCategoryRegistration> registrations;
    return registrations;
}

}  // namespace

void RegisterPropertiesInCategory(const std::string& Category, const platform::TClassInfo& ComponentClass,
                                  std::initializer_list<std::string> Filters) {
    if (Category.empty())
        throw EDesignError("Cannot put properties of " + ComponentClass.Name() + " into a category without a name");
    // An empty filter could match only an empty property name, so it is refused together with an
    // empty filter list.
    if (Filters.size() == 0 || std::ranges::any_of(Filters, [](const std::string& f) { return f.empty(); }))
        throw EDesignError("Category " + Category + " of " + ComponentClass.Name() +
                           " needs property-name filters that are not empty");
    TCategoryRegistration registration{Category, &ComponentClass, Filters, RegisteringPackage()};
    detail::LogRegistration("category: " + Category + ": " + ComponentClass.Name() + ": " +
                            detail::JoinNames(registration.Filters, [](const std::string& f) { return f; }));
    Registrations().push_back(std::move(registration));
}

const std::vector<TCategoryRegistration>& CategoryRegistrations() { return Registrations(); }

std::string PropertyCategory(const platform::TClassInfo& ComponentClass, const std::string& PropertyName) {
    for (const TCategoryRegistration& r : Registrations()) {
        // Registrations for unrelated classes are skipped. The first match in registration order
        // wins, so an earlier registration for an ancestor beats a later one for the class itself.
        if (!ComponentClass.InheritsFrom(*r.Class)) continue;
        for (const std::string& filter : r.Filters)
            if (MatchesNameFilter(filter, PropertyName)) return r.Category;
    }
    return {};
}

}  // namespace quelvan::design
#endif
