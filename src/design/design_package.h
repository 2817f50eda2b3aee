#pragma once
// The host's side of design-time packages: loading a package module, checking that it is one
// of this designer's generation, running its Register, and reading the resources it carries.
//
// A package module is a shared object that exports, with C linkage:
//   void Register();                                   // the package's registrations
//   const char* QuelvanPackageDescription();
//   int QuelvanPackageGeneration();                    // must equal kDesignGeneration
//   const unsigned char* QuelvanPackageResource(const char* Name, size_t* Size);
//                                                      // null when it has no such resource
// The first three are required; without the resource function a package has no resources.
// Main thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "design/design_intf.h"

namespace quelvan::design {

class EPackageError : public EDesignError {
public:
    using EDesignError::EDesignError;
};

struct TDesignPackage {
    std::string FileName;     // as given to LoadDesignPackage
    std::string Name;         // the file's base name without extension ("quelvan60d")
    std::string Description;
    int Generation;
    void* Handle;             // the module's dlopen handle
};

// Loads a package module with dlopen(RTLD_NOW | RTLD_LOCAL), checks it and runs its Register
// with RegisteringPackage() set to its Name. Raises EPackageError naming the file when it
// cannot be loaded, is no package, is of another generation (refused before Register runs and
// unloaded again), is already loaded (the same file by its real path), or when Register raises
// (the cause nested). A package whose Register failed is not listed but stays loaded, since
// what it did register may point into it; it cannot be loaded again.
// The reference is valid until the next call.
const TDesignPackage& LoadDesignPackage(const std::string& FileName);
// The packages loaded successfully, in load order.
const std::vector<TDesignPackage>& LoadedPackages();

// A resource the package carries (e.g. its palette bitmap "TMODBUSCONNECTION"); empty when none.
std::vector<uint8_t> PackageResource(const TDesignPackage& Package, const std::string& ResourceName);
// The palette bitmap of a class on the palette: the resource named after the class in capitals
// from the package that registered it; empty when none.
std::vector<uint8_t> PaletteBitmap(const platform::TClassInfo& Class);

}  // namespace quelvan::design
