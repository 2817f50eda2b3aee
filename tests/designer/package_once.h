#pragma once
// The design-time package, loaded once for a test program, as the designer loads it at start.

#include "design/design_package.h"

namespace quelvan::test {

inline void LoadPackageOnce() {
    static const bool loaded = (design::LoadDesignPackage(QUELVAN_PACKAGE), true);
    (void)loaded;
}

}  // namespace quelvan::test
