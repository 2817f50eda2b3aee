/*
 * Checks resource string lookup by module name and identifier. A registered table supplies each
 * entry's text, and a translation replaces only the entry it names. An unknown identifier, an
 * unknown module, a null module or an empty module name each raise a design error naming what was
 * missing.
 */
#include <gtest/gtest.h>

#include "design_test_components.h"

namespace quelvan::design::testing {
namespace {

TEST(ResourceStrings, TablesTranslationsAndUnknownStrings) {
    RegisterStringTable("testpackage60d", {{65520, "Serial"}, {65521, "Timing"}});
    EXPECT_EQ(LoadResString({"testpackage60d", 65520}), "Serial");
    SetTranslation("testpackage60d", 65521, "Zeitverhalten");
    EXPECT_EQ(LoadResString({"testpackage60d", 65521}), "Zeitverhalten");
    // The translation of 65521 leaves its neighbour 65520 untouched.
    EXPECT_EQ(LoadResString({"testpackage60d", 65520}), "Serial");

    EXPECT_EQ(DesignErrorOf([] { LoadResString({"testpackage60d", 65530}); }),
              "No resource string 65530 in module testpackage60d");
    EXPECT_EQ(DesignErrorOf([] { LoadResString({"nosuchmodule", 65520}); }),
              "No resource string 65520 in module nosuchmodule");
    EXPECT_EQ(DesignErrorOf([] { LoadResString({nullptr, 1}); }), "Resource string 1 names no module");
    EXPECT_EQ(DesignErrorOf([] { RegisterStringTable("", {{1, "x"}}); }),
              "A string table needs the name of its module");
}

#if QUELVAN_DESIGN_GENERATION >= 60
TEST(ResourceStrings, TheLocalizableCategoryNameIsThereFromTheStart) {
    // In the newer generation this name resolves without any table the test registers.
    EXPECT_EQ(LoadResString(sLocalizableCategoryName), "Localizable");
}
#endif

}  // namespace
}  // namespace quelvan::design::testing
