// A design-time package for the loader's tests. FAKE_CLASS names the class it puts on the
// palette page "Fake"; FAKE_NO_REGISTER leaves Register out, FAKE_REGISTER_THROWS makes it
// fail after registering.

#include <cstddef>

#include "design/design_intf.h"
#include "quelvan/platform/exceptions.h"

#define FAKE_TEXT(x) FAKE_TEXT_(x)
#define FAKE_TEXT_(x) #x

namespace {

const char* const kClassName = FAKE_TEXT(FAKE_CLASS);

#ifndef FAKE_NO_REGISTER
const quelvan::platform::TClassInfo& FakeClass() {
    static const quelvan::platform::TClassInfo info(kClassName, &quelvan::platform::ComponentClassInfo(), nullptr,
                                                    {});
    return info;
}
#endif

// The palette bitmap: named after the class in capitals.
const unsigned char kBitmap[] = {'B', 'M', QUELVAN_DESIGN_GENERATION, 0x24, 0x24};

bool IsBitmapName(const char* Name) {
    const char* c = kClassName;
    for (; *c && *Name; ++c, ++Name)
        if (*Name != (*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c)) return false;
    return !*c && !*Name;
}

}  // namespace

extern "C" {

#ifndef FAKE_NO_REGISTER
__attribute__((visibility("default"))) void Register() {
    quelvan::design::RegisterComponents("Fake", {&FakeClass()});
#ifdef FAKE_REGISTER_THROWS
    throw quelvan::platform::Exception("The fake package gives up");
#endif
}
#endif

__attribute__((visibility("default"))) const char* QuelvanPackageDescription() { return "Fake Designtime Package"; }

__attribute__((visibility("default"))) int QuelvanPackageGeneration() { return QUELVAN_DESIGN_GENERATION; }

__attribute__((visibility("default"))) const unsigned char* QuelvanPackageResource(const char* Name, size_t* Size) {
    if (!Name || !Size || !IsBitmapName(Name)) return nullptr;
    *Size = sizeof kBitmap;
    return kBitmap;
}
}
