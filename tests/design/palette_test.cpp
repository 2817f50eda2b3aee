/*
 * Tests RegisterComponents and the palette it fills. Classes are appended under a page in the
 * order given, and each accepted call adds one line to the registration log. A call is refused as
 * a whole when it names a class already on the palette, repeats a class, passes a null class or
 * has no page name. Tests read only entries past the index recorded before their call, since the
 * palette is shared across the process.
 */
#include <gtest/gtest.h>

#include "design_test_components.h"

namespace quelvan::design::testing {
namespace {

// Formats entries from index First onward as "Page/ClassName"; a First at or past the end gives an
// empty vector.
std::vector<std::string> NamesFrom(size_t First) {
    std::vector<std::string> names;
    for (size_t i = First; i < PaletteEntries().size(); ++i)
        names.push_back(PaletteEntries()[i].Page + "/" + PaletteEntries()[i].Class->Name());
    return names;
}

TEST(Palette, AddsClassesInOrderAndLogsTheCall) {
    static const TClassInfo a = BareClass("TPaletteA"), b = BareClass("TPaletteB"), c = BareClass("TPaletteC");
    const size_t before = PaletteEntries().size();
    RegisterComponents("Test Page", {&a, &b, &c});
    EXPECT_EQ(NamesFrom(before), (std::vector<std::string>{"Test Page/TPaletteA", "Test Page/TPaletteB",
                                                           "Test Page/TPaletteC"}));
    // An entry registered outside a package has an empty Package.
    EXPECT_EQ(PaletteEntries().back().Package, "");
    EXPECT_EQ(RegistrationLog().back(), "components: Test Page: TPaletteA, TPaletteB, TPaletteC");
}

TEST(Palette, RefusesATakenNameAndKeepsThePaletteAsItWas) {
    static const TClassInfo taken = BareClass("TPaletteTaken"), fresh = BareClass("TPaletteFresh");
    // sameName is a separate TClassInfo with a taken name; its refusal shows the check goes by
    // name, not by address.
    static const TClassInfo sameName = BareClass("TPaletteTaken");
    RegisterComponents("First Page", {&taken});
    const size_t entries = PaletteEntries().size(), logLines = RegistrationLog().size();

    const std::string refusal = "Class TPaletteTaken is already on the palette (page First Page)";
    // fresh comes before taken in the list, yet the size checks below show it was not added
    // either.
    EXPECT_EQ(DesignErrorOf([&] { RegisterComponents("Second Page", {&fresh, &taken}); }), refusal);
    EXPECT_EQ(DesignErrorOf([&] { RegisterComponents("Second Page", {&sameName}); }), refusal);
    EXPECT_EQ(DesignErrorOf([&] { RegisterComponents("Second Page", {&fresh, &fresh}); }),
              "Class TPaletteFresh is already on the palette (page Second Page)");
    EXPECT_EQ(DesignErrorOf([&] { RegisterComponents("Second Page", {&fresh, nullptr}); }),
              "Cannot register a null component class on palette page Second Page");
    EXPECT_EQ(DesignErrorOf([&] { RegisterComponents("", {&fresh}); }),
              "Cannot register components on a palette page without a name");
    EXPECT_EQ(PaletteEntries().size(), entries);
    EXPECT_EQ(RegistrationLog().size(), logLines);

    // Nothing of the refused calls stayed behind.
    RegisterComponents("Second Page", {&fresh});
    EXPECT_EQ(PaletteEntries().back().Class, &fresh);
}

TEST(Palette, EntriesAndRefusalsNameTheRegisteringPackage) {
    static const TClassInfo packaged = BareClass("TPalettePackaged");
    // The registering package must be reset to empty, or entries added later by other tests would
    // carry this package name.
    SetRegisteringPackage("somepackage40d");
    RegisterComponents("Packaged", {&packaged});
    SetRegisteringPackage("");
    EXPECT_EQ(PaletteEntries().back().Package, "somepackage40d");
    // When the existing entry has a package, the refusal names it after the page.
    EXPECT_EQ(DesignErrorOf([&] { RegisterComponents("Elsewhere", {&packaged}); }),
              "Class TPalettePackaged is already on the palette (page Packaged, package somepackage40d)");
}

}  // namespace
}  // namespace quelvan::design::testing
