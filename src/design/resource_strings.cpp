/*
 * Keeps two process-wide maps keyed by module name and string identifier: registered string tables
 * and translations overriding them. LoadResString checks translations first, then tables, and
 * raises EDesignError when neither holds the record. With design generation 60 or later, the
 * library's own entry is registered during static initialization.
 */
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "design/design_intf.h"

namespace quelvan::design {

namespace {

using TStringKey = std::pair<std::string, int>;

// A function-local static is built on first use, so the static initializer below can register into
// it regardless of initialization order across files.
std::map<TStringKey, std::string>& Tables() {
    static std::map<TStringKey, std::string> tables;
    return tables;
}

std::map<TStringKey, std::string>& Translations() {
    static std::map<TStringKey, std::string> translations;
    return translations;
}

}  // namespace

void RegisterStringTable(const std::string& Module, std::vector<std::pair<int, std::string>> Table) {
    if (Module.empty()) throw EDesignError("A string table needs the name of its module");
    // A repeated module and identifier replaces the earlier text.
    for (auto& [id, text] : Table) Tables()[{Module, id}] = std::move(text);
}

void SetTranslation(const std::string& Module, int Identifier, const std::string& Text) {
    Translations()[{Module, Identifier}] = Text;
}

std::string LoadResString(const TResStringRec& Rec) {
    if (!Rec.Module) throw EDesignError("Resource string " + std::to_string(Rec.Identifier) + " names no module");
    TStringKey key{Rec.Module, Rec.Identifier};
    if (auto it = Translations().find(key); it != Translations().end()) return it->second;
    if (auto it = Tables().find(key); it != Tables().end()) return it->second;
    throw EDesignError("No resource string " + std::to_string(Rec.Identifier) + " in module " + Rec.Module);
}

#if QUELVAN_DESIGN_GENERATION >= 60
const TResStringRec sLocalizableCategoryName = {"quelvandesign", 65000};

namespace {

// This library's own string table is there as soon as the library is loaded.
const bool ownTableRegistered = [] {
    RegisterStringTable(sLocalizableCategoryName.Module, {{sLocalizableCategoryName.Identifier, "Localizable"}});
    return true;
}();

}  // namespace
#endif

}  // namespace quelvan::design
