/*
 * Tests property categories, built only for design generation 60 and later.
 * RegisterPropertiesInCategory records a category, a class, property-name filters and the
 * registering package. PropertyCategory answers with the earliest registration whose class is the
 * asked class or an ancestor and one of whose filters matches the name, or an empty string.
 * Refused registrations leave the list unchanged.
 */
#include <gtest/gtest.h>

#include "design_test_components.h"

#if QUELVAN_DESIGN_GENERATION >= 60
namespace quelvan::design::testing {
namespace {

TEST(PropertyCategories, TheFirstMatchingRegistrationForTheClassOrAnAncestorWins) {
    static const TClassInfo base = BareClass("TCategoryBase");
    static const TClassInfo child = BareClass("TCategoryChild", &base);
    static const TClassInfo stranger = BareClass("TCategoryStranger");
    // "*" matches any run of characters: "On*Close" matches OnAfterClose but not OnClosed, which
    // falls through to the later "*" of Everything Else.
    RegisterPropertiesInCategory("Serial", base, {"On*Close", "Port"});
    EXPECT_EQ(RegistrationLog().back(), "category: Serial: TCategoryBase: On*Close, Port");
    // Registered after Serial, so child's Port still goes to Serial; only OnFrameSend, which
    // Serial does not match, reaches Child Only.
    RegisterPropertiesInCategory("Child Only", child, {"Port", "OnFrame*"});
    RegisterPropertiesInCategory("Everything Else", base, {"*"});

    // base's OnFrameSend skips Child Only because base is an ancestor of child, not a descendant,
    // and stranger has no registration at all, so it gets "".
    const struct {
        const TClassInfo& Class;
        const char* Property;
        const char* Category;
    } cases[] = {{child, "Port", "Serial"},
                 {child, "OnAfterClose", "Serial"},
                 {child, "OnFrameSend", "Child Only"},
                 {base, "OnFrameSend", "Everything Else"},
                 {base, "OnClosed", "Everything Else"},
                 {stranger, "Port", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(PropertyCategory(c.Class, c.Property), c.Category) << c.Class.Name() << "." << c.Property;
}

TEST(PropertyCategories, RegistrationsKeepTheirFiltersAndPackage) {
    static const TClassInfo cls = BareClass("TCategoryPackaged");
    SetRegisteringPackage("categorypackage60d");
    // The category name comes from a resource string, which the check below shows to be
    // "Localizable".
    RegisterPropertiesInCategory(LoadResString(sLocalizableCategoryName), cls, {"OnTranslate*"});
    SetRegisteringPackage("");
    const TCategoryRegistration& r = CategoryRegistrations().back();
    EXPECT_EQ(r.Category, "Localizable");
    EXPECT_EQ(r.Class, &cls);
    EXPECT_EQ(r.Filters, std::vector<std::string>{"OnTranslate*"});
    EXPECT_EQ(r.Package, "categorypackage60d");
    EXPECT_EQ(PropertyCategory(cls, "OnTranslateExceptionCode"), "Localizable");
}

TEST(PropertyCategories, RefusesAnUnnamedCategoryAndMissingFilters) {
    static const TClassInfo cls = BareClass("TCategoryRefused");
    const size_t registrations = CategoryRegistrations().size();
    EXPECT_EQ(DesignErrorOf([&] { RegisterPropertiesInCategory("", cls, {"Port"}); }),
              "Cannot put properties of TCategoryRefused into a category without a name");
    // An empty filter list and a list containing an empty filter are refused with the same
    // message.
    for (auto filters : {std::initializer_list<std::string>{}, {"Port", ""}})
        EXPECT_EQ(DesignErrorOf([&] { RegisterPropertiesInCategory("Serial", cls, filters); }),
                  "Category Serial of TCategoryRefused needs property-name filters that are not empty");
    EXPECT_EQ(CategoryRegistrations().size(), registrations);
}

}  // namespace
}  // namespace quelvan::design::testing
#endif
