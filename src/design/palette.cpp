/*
 * Keeps the component palette as one process-wide list of page, class and registering package, in
 * registration order. RegisterComponents checks a whole batch against the palette and against
 * itself before appending it, then logs it; class names stay unique across all pages and packages.
 */
#include <string>
#include <vector>

#include "design/design_intf.h"
#include "design/registration_log.h"

namespace quelvan::design {

namespace {

std::vector<TPaletteEntry>& Palette() {
    static std::vector<TPaletteEntry> palette;
    return palette;
}

const TPaletteEntry* FindOnPalette(const std::string& ClassName) {
    for (const TPaletteEntry& entry : Palette())
        if (entry.Class->Name() == ClassName) return &entry;
    return nullptr;
}

[[noreturn]] void RaiseAlreadyOnPalette(const std::string& ClassName, const TPaletteEntry& Entry) {
    std::string where = "page " + Entry.Page;
    // A host registration has no package, so only the page is named.
    if (!Entry.Package.empty()) where += ", package " + Entry.Package;
    throw EDesignError("Class " + ClassName + " is already on the palette (" + where + ")");
}

}  // namespace

void RegisterComponents(const std::string& Page, std::initializer_list<const platform::TClassInfo*> Classes) {
    if (Page.empty()) throw EDesignError("Cannot register components on a palette page without a name");
    // Everything is checked before anything is added, so a refused call changes nothing.
    std::vector<TPaletteEntry> added;
    for (const platform::TClassInfo* cls : Classes) {
        if (!cls) throw EDesignError("Cannot register a null component class on palette page " + Page);
        if (const TPaletteEntry* existing = FindOnPalette(cls->Name())) RaiseAlreadyOnPalette(cls->Name(), *existing);
        // Catches a class listed twice in the same call, which FindOnPalette cannot see before the
        // batch is appended.
        for (const TPaletteEntry& pending : added)
            if (pending.Class->Name() == cls->Name()) RaiseAlreadyOnPalette(cls->Name(), pending);
        // Records the package whose Register is running; PaletteBitmap uses it to find the bitmap.
        added.push_back({Page, cls, RegisteringPackage()});
    }
    Palette().insert(Palette().end(), added.begin(), added.end());
    detail::LogRegistration("components: " + Page + ": " +
                            detail::JoinNames(added, [](const TPaletteEntry& e) { return e.Class->Name(); }));
}

const std::vector<TPaletteEntry>& PaletteEntries() { return Palette(); }

}  // namespace quelvan::design
