/*
 * Loads design-time package modules with dlopen, checks their required exports and design
 * generation, runs their Register with the registering package set, and lists those that succeed.
 * A module's real path goes into HeldModules before Register runs, so a package whose Register
 * failed still cannot be loaded twice, while Packages gets an entry only after Register returns.
 * TModuleGuard unloads a refused module until Release leaves it loaded for good, and
 * TRegisteringScope resets RegisteringPackage on every exit. PackageResource and PaletteBitmap
 * read resources through a listed package's optional resource export.
 */
#include "design/design_package.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <utility>

namespace quelvan::design {

namespace {

using TRegisterProc = void (*)();
using TDescriptionProc = const char* (*)();
using TGenerationProc = int (*)();
using TResourceProc = const unsigned char* (*)(const char*, size_t*);

std::vector<TDesignPackage>& Packages() {
    static std::vector<TDesignPackage> packages;
    return packages;
}

// Real paths of every module this host holds, listed or not.
std::vector<std::string>& HeldModules() {
    static std::vector<std::string> held;
    return held;
}

std::string RealPath(const std::string& FileName) {
    // When realpath fails, for example for a file that does not exist, the given name is kept as
    // is and dlopen below reports the error.
    char resolved[PATH_MAX];
    return realpath(FileName.c_str(), resolved) ? std::string(resolved) : FileName;
}

template <typename Proc>
Proc Symbol(void* Handle, const char* Name) {
    // Yields null when the module does not export Name; every caller checks the result before
    // calling it.
    return reinterpret_cast<Proc>(dlsym(Handle, Name));
}

// Unloads a module that was refused before it registered anything.
class TModuleGuard {
public:
    explicit TModuleGuard(void* Handle) : handle_(Handle) {}
    ~TModuleGuard() {
        if (handle_) dlclose(handle_);
    }
    TModuleGuard(const TModuleGuard&) = delete;
    TModuleGuard& operator=(const TModuleGuard&) = delete;
    // After Release the destructor closes nothing, so the module stays loaded for the rest of the
    // process.
    void* Release() { return std::exchange(handle_, nullptr); }

private:
    void* handle_;
};

// Clears RegisteringPackage on every way out of Register.
class TRegisteringScope {
public:
    explicit TRegisteringScope(const std::string& Package) { SetRegisteringPackage(Package); }
    // Runs even when Register throws, so later registrations by the host are not attributed to the
    // failed package.
    ~TRegisteringScope() { SetRegisteringPackage({}); }
    TRegisteringScope(const TRegisteringScope&) = delete;
    TRegisteringScope& operator=(const TRegisteringScope&) = delete;
};

void RunRegister(const std::string& FileName, const std::string& Name, TRegisterProc Register) {
    // The scope is inside the try, so it is destroyed and the package name cleared before either
    // handler runs.
    try {
        TRegisteringScope scope(Name);
        Register();
    } catch (const std::exception& e) {
        // The original exception stays reachable as the nested one through std::rethrow_if_nested.
        std::throw_with_nested(EPackageError("Design package " + FileName + " failed to register: " + e.what()));
    } catch (...) {
        std::throw_with_nested(
            EPackageError("Design package " + FileName + " failed to register: unknown exception"));
    }
}

}  // namespace

const TDesignPackage& LoadDesignPackage(const std::string& FileName) {
    if (FileName.empty()) throw EPackageError("Cannot load a design package without a file name");
    const std::string real = RealPath(FileName);
    // Compared by real path, so a relative name or a symlink leading to a module already held is
    // refused as well.
    if (std::ranges::find(HeldModules(), real) != HeldModules().end())
        throw EPackageError("Design package " + FileName + " is already loaded");

    // Clears any earlier error so that the dlerror call after a failed dlopen reports this
    // failure.
    dlerror();
    // RTLD_NOW resolves every symbol while loading, so an unresolved one fails here and not at a
    // later call into the package.
    void* handle = dlopen(FileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        throw EPackageError("Cannot load design package " + FileName + ": " + (reason ? reason : "unknown error"));
    }
    TModuleGuard module(handle);

    auto reg = Symbol<TRegisterProc>(handle, "Register");
    auto description = Symbol<TDescriptionProc>(handle, "QuelvanPackageDescription");
    auto generation = Symbol<TGenerationProc>(handle, "QuelvanPackageGeneration");
    // Checked in this order, so a module that lacks several exports is reported by the first one
    // missing.
    for (auto [found, symbol] : {std::pair{reg != nullptr, "Register"},
                                 std::pair{description != nullptr, "QuelvanPackageDescription"},
                                 std::pair{generation != nullptr, "QuelvanPackageGeneration"}})
        if (!found) throw EPackageError(FileName + " is not a design package: it exports no " + symbol);

    // A mismatch throws while the guard still owns the handle, so the refused module is closed
    // before Register could run.
    const int packageGeneration = generation();
    if (packageGeneration != kDesignGeneration)
        throw EPackageError(FileName + " is built for design generation " + std::to_string(packageGeneration) +
                            "; this designer is generation " + std::to_string(kDesignGeneration));

    const char* text = description();
    // Name is the file stem, e.g. "dir/quelvan60d.so" gives "quelvan60d"; a null description
    // becomes an empty string.
    TDesignPackage package{FileName, std::filesystem::path(FileName).stem().string(), text ? text : "",
                           packageGeneration, handle};
    // From here on the module stays: its Register may leave registrations that point into it.
    HeldModules().push_back(real);
    module.Release();
    RunRegister(FileName, package.Name, reg);
    // Reached only when Register returned normally; pushing may reallocate Packages, which is why
    // the returned reference lasts only until the next call.
    Packages().push_back(std::move(package));
    return Packages().back();
}

const std::vector<TDesignPackage>& LoadedPackages() { return Packages(); }

std::vector<uint8_t> PackageResource(const TDesignPackage& Package, const std::string& ResourceName) {
    if (!Package.Handle) return {};
    auto resource = Symbol<TResourceProc>(Package.Handle, "QuelvanPackageResource");
    // The resource export is optional; without it every lookup comes back empty.
    if (!resource) return {};
    size_t size = 0;
    const unsigned char* data = resource(ResourceName.c_str(), &size);
    if (!data) return {};
    // The bytes are copied out of the module's memory into the returned vector.
    return {data, data + size};
}

std::vector<uint8_t> PaletteBitmap(const platform::TClassInfo& Class) {
    const auto& palette = PaletteEntries();
    // Matched by class name, the key RegisterComponents keeps unique, so at most one entry can
    // match.
    auto entry = std::ranges::find_if(palette, [&](const TPaletteEntry& e) { return e.Class->Name() == Class.Name(); });
    // Classes the host registered itself carry an empty package name and so have no bitmap.
    if (entry == palette.end() || entry->Package.empty()) return {};
    // A package whose Register failed is not in Packages, so classes it did put on the palette get
    // no bitmap.
    auto package = std::ranges::find_if(Packages(), [&](const TDesignPackage& p) { return p.Name == entry->Package; });
    if (package == Packages().end()) return {};
    std::string resourceName = Class.Name();
    // The resource name is the class name in capitals, e.g. TModbusConnection looks up
    // TMODBUSCONNECTION.
    std::ranges::transform(resourceName, resourceName.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return PackageResource(*package, resourceName);
}

}  // namespace quelvan::design
