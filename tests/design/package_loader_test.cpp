/*
 * Tests loading design packages as shared modules. A good load runs the package's Register, lists
 * the package and puts its classes on the palette; the package also serves resources and palette
 * bitmaps. Loads are refused for a file already loaded, a file that is no module, a module without
 * Register, a package of another generation, and a Register that throws. The loaded list, palette
 * and log are shared by every test in the process, so checks compare sizes taken before and after
 * each call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "design/design_package.h"
#include "design_test_components.h"

namespace quelvan::design::testing {
namespace {

const std::string kGeneration = std::to_string(kDesignGeneration);
// Picks whichever of 40 and 60 this build is not; a generation-60 build yields "40", the
// generation of the other-generation test package.
const std::string kOtherGeneration = kDesignGeneration == 60 ? "40" : "60";

const TDesignPackage* Listed(const std::string& Name) {
    auto it = std::ranges::find_if(LoadedPackages(), [&](const TDesignPackage& p) { return p.Name == Name; });
    return it == LoadedPackages().end() ? nullptr : &*it;
}

const TPaletteEntry* OnPalette(const std::string& ClassName) {
    auto it = std::ranges::find_if(PaletteEntries(), [&](const TPaletteEntry& e) { return e.Class->Name() == ClassName; });
    return it == PaletteEntries().end() ? nullptr : &*it;
}

// The package of this generation, loaded once per process.
const TDesignPackage& FakePackage() {
    // The list must be searched first, because loading the same file again throws "already
    // loaded", so a plain load would fail in whichever test calls this second.
    if (const TDesignPackage* p = Listed("fake_package" + kGeneration)) return *p;
    return LoadDesignPackage(QUELVAN_TEST_PACKAGE);
}

// Returns the EPackageError text, or a marker when the load returns normally, in which case the
// package stays loaded; other exception types pass through uncaught.
std::string PackageErrorOf(const std::string& FileName) {
    try {
        LoadDesignPackage(FileName);
    } catch (const EPackageError& e) {
        return e.what();
    }
    return "(no EPackageError)";
}

TEST(PackageLoader, LoadsAPackageAndRunsItsRegister) {
    const TDesignPackage& package = FakePackage();
    EXPECT_EQ(package.FileName, QUELVAN_TEST_PACKAGE);
    EXPECT_EQ(package.Name, "fake_package" + kGeneration);
    EXPECT_EQ(package.Description, "Fake Designtime Package");
    EXPECT_EQ(package.Generation, kDesignGeneration);
    EXPECT_NE(package.Handle, nullptr);
    EXPECT_NE(Listed(package.Name), nullptr);

    const TPaletteEntry* entry = OnPalette("TFakeDevice" + kGeneration);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Page, "Fake");
    EXPECT_EQ(entry->Package, package.Name);
    // Once loading ends, the registering package is empty again, so later registrations outside a
    // package are not credited to this one.
    EXPECT_EQ(RegisteringPackage(), "");
}

TEST(PackageLoader, ResourcesAndPaletteBitmapsComeFromTheRegisteringPackage) {
    const TDesignPackage& package = FakePackage();
    // The expected bytes embed the generation number, so a match proves the resource came from
    // this generation's package.
    const std::vector<uint8_t> bitmap{'B', 'M', static_cast<uint8_t>(kDesignGeneration), 0x24, 0x24};
    // The resource is found under the upper-cased class name; the mixed-case spelling and an
    // unknown name both give an empty vector rather than an error.
    EXPECT_EQ(PackageResource(package, "TFAKEDEVICE" + kGeneration), bitmap);
    EXPECT_TRUE(PackageResource(package, "TFakeDevice" + kGeneration).empty());
    EXPECT_TRUE(PackageResource(package, "NOSUCHRESOURCE").empty());

    EXPECT_EQ(PaletteBitmap(*OnPalette("TFakeDevice" + kGeneration)->Class), bitmap);
    // A class registered outside any package has no palette bitmap, and neither has a class that
    // was never put on the palette.
    static const TClassInfo hostClass = BareClass("TLoaderHostClass");
    RegisterComponents("Host", {&hostClass});
    EXPECT_TRUE(PaletteBitmap(hostClass).empty());
    EXPECT_TRUE(PaletteBitmap(BareClass("TLoaderNotOnPalette")).empty());
}

TEST(PackageLoader, RefusesTheSameFileTwice) {
    const TDesignPackage& package = FakePackage();
    const size_t listed = LoadedPackages().size();
    const std::filesystem::path path(package.FileName);
    // Builds a path that differs from the loaded file only by an extra "." directory; the refusal
    // must hold for this spelling too.
    const std::string otherSpelling = (path.parent_path() / "." / path.filename()).string();
    for (const std::string& file : {package.FileName, otherSpelling})
        EXPECT_EQ(PackageErrorOf(file), "Design package " + file + " is already loaded");
    // Neither refused load adds to the list.
    EXPECT_EQ(LoadedPackages().size(), listed);
}

TEST(PackageLoader, RefusesWhatIsNoPackage) {
    const std::string missing = "/nonexistent/quelvan_no_package.so";
    // Only the prefix is compared, since the rest of the message comes from the platform loader;
    // the streamed text shows the whole error if it fails.
    EXPECT_EQ(PackageErrorOf(missing).rfind("Cannot load design package " + missing + ": ", 0), 0u)
        << PackageErrorOf(missing);

    const std::string text = (std::filesystem::temp_directory_path() / "quelvan_design_not_a_module.so").string();
    std::ofstream(text) << "not a shared object\n";
    EXPECT_EQ(PackageErrorOf(text).rfind("Cannot load design package " + text + ": ", 0), 0u) << PackageErrorOf(text);
    std::remove(text.c_str());

    EXPECT_EQ(PackageErrorOf(QUELVAN_TEST_NO_REGISTER_PACKAGE),
              std::string(QUELVAN_TEST_NO_REGISTER_PACKAGE) + " is not a design package: it exports no Register");
    // An empty file name is refused with its own message.
    EXPECT_EQ(PackageErrorOf(""), "Cannot load a design package without a file name");
    EXPECT_EQ(Listed("fake_package_noregister" + kGeneration), nullptr);
}

TEST(PackageLoader, RefusesAnotherGenerationBeforeItsRegisterRuns) {
    // The log size is taken first, so the check at the end proves the other generation's Register
    // never ran.
    const size_t logLines = RegistrationLog().size();
    const std::string refusal = std::string(QUELVAN_TEST_OTHER_GENERATION_PACKAGE) + " is built for design generation " +
                                kOtherGeneration + "; this designer is generation " + kGeneration;
    EXPECT_EQ(PackageErrorOf(QUELVAN_TEST_OTHER_GENERATION_PACKAGE), refusal);
    // Unloaded again, not held: a second attempt meets the same check.
    EXPECT_EQ(PackageErrorOf(QUELVAN_TEST_OTHER_GENERATION_PACKAGE), refusal);
    EXPECT_EQ(OnPalette("TFakeDevice" + kOtherGeneration), nullptr);
    EXPECT_EQ(RegistrationLog().size(), logLines);
    EXPECT_EQ(Listed("fake_package" + kOtherGeneration), nullptr);
}

TEST(PackageLoader, AFailingRegisterIsReportedWithItsCause) {
    const std::string file = QUELVAN_TEST_THROWING_PACKAGE;
    try {
        LoadDesignPackage(file);
        FAIL() << "a failing Register went unnoticed";
    } catch (const EPackageError& e) {
        EXPECT_EQ(std::string(e.what()), "Design package " + file + " failed to register: The fake package gives up");
        // ExceptionText repeats the cause in parentheses after the message.
        EXPECT_EQ(platform::ExceptionText(e),
                  "Design package " + file + " failed to register: The fake package gives up (The fake package gives up)");
    }
    EXPECT_EQ(RegisteringPackage(), "");
    EXPECT_EQ(Listed("fake_package_throwing" + kGeneration), nullptr);
    // What it registered before failing stays, and so does the module it points into.
    const TPaletteEntry* entry = OnPalette("TFakeFailing" + kGeneration);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Package, "fake_package_throwing" + kGeneration);
    // Although Register failed, the module stays loaded, so a second load is refused as already
    // loaded.
    EXPECT_EQ(PackageErrorOf(file), "Design package " + file + " is already loaded");
}

}  // namespace
}  // namespace quelvan::design::testing
