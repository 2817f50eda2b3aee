#pragma once
// The design interfaces: what a form designer (the host) and a design-time package share. A
// package's Register puts component classes on the palette and binds component editors,
// property editors and (newer generation) property categories to them; the host asks for them
// while it shows a form. Main thread only, like the components themselves.
//
// Two generations are built from this source, chosen by QUELVAN_DESIGN_GENERATION:
//   60, the newer: property categories, the wider attribute set, and IDesigner;
//   40, the older: no categories, the narrower attribute set, and IFormDesigner.
// A package and its host must be of the same generation (design_package.h checks it).
//
// Registrations are kept by the library for the life of the process; RegisteringPackage tells
// which loaded package made each one (empty while the host registers something itself).

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "quelvan/platform/component.h"
#include "quelvan/platform/exceptions.h"
#include "quelvan/platform/properties.h"

#ifndef QUELVAN_DESIGN_GENERATION
#error "QUELVAN_DESIGN_GENERATION must be 60 or 40 (set by the quelvandesign60/40 targets)"
#endif

namespace quelvan::design {

inline constexpr int kDesignGeneration = QUELVAN_DESIGN_GENERATION;

// A registration the host cannot accept (a class put on the palette twice, an unknown class).
class EDesignError : public platform::Exception {
public:
    using Exception::Exception;
};

// The designer's side of a designed form --------------------------------------------------

#if QUELVAN_DESIGN_GENERATION >= 60
class IDesigner {
public:
    virtual ~IDesigner() = default;
    // The designed form changed: the host marks it unsaved.
    virtual void Modified() = 0;
};
using TDesigner = IDesigner;
#else
class IFormDesigner {
public:
    virtual ~IFormDesigner() = default;
    virtual void Modified() = 0;
};
using TDesigner = IFormDesigner;
#endif

// Palette -----------------------------------------------------------------------------------

struct TPaletteEntry {
    std::string Page;
    const platform::TClassInfo* Class;
    std::string Package;  // the package that registered it ("" for the host)
};

// Adds Classes, in order, to the palette page Page (created when new). Raises EDesignError
// for a class whose name is already on the palette (from this or another package), leaving
// the palette as it was before the call.
void RegisterComponents(const std::string& Page, std::initializer_list<const platform::TClassInfo*> Classes);
// Every entry in registration order.
const std::vector<TPaletteEntry>& PaletteEntries();

// Component editors --------------------------------------------------------------------------

// What a component's context menu and a double click do in the designer.
class TComponentEditor {
public:
    TComponentEditor(platform::TComponent& Component, TDesigner* Designer)
        : component_(Component), designer_(Designer) {}
    virtual ~TComponentEditor() = default;
    TComponentEditor(const TComponentEditor&) = delete;
    TComponentEditor& operator=(const TComponentEditor&) = delete;

    // The double click: executes verb 0 when there is one; nothing otherwise.
    virtual void Edit();
    virtual void ExecuteVerb(int Index);          // none here
    virtual std::string GetVerb(int Index);       // "" here
    virtual int GetVerbCount();                   // 0 here
    // Puts the component on the clipboard as text (the host decides what that is); nothing here.
    virtual void Copy();

    platform::TComponent& Component() const { return component_; }
    TDesigner* Designer() const { return designer_; }

private:
    platform::TComponent& component_;
    TDesigner* designer_;
};

// A component-editor class: its name and how to make one.
struct TComponentEditorClass {
    std::string Name;
    std::function<std::unique_ptr<TComponentEditor>(platform::TComponent&, TDesigner*)> Create;
};

template <typename E>
TComponentEditorClass ComponentEditorClass(std::string Name) {
    return {std::move(Name), [](platform::TComponent& C, TDesigner* D) { return std::make_unique<E>(C, D); }};
}

// Binds EditorClass to ComponentClass and its descendants; a later registration for the same
// class wins.
void RegisterComponentEditor(const platform::TClassInfo& ComponentClass, TComponentEditorClass EditorClass);
// The editor for Component: the registration for its class or the nearest ancestor, else the
// base TComponentEditor.
std::unique_ptr<TComponentEditor> GetComponentEditor(platform::TComponent& Component, TDesigner* Designer);
// The name of the editor class GetComponentEditor would use ("TComponentEditor" for the base).
std::string ComponentEditorName(const platform::TClassInfo& ComponentClass);

// Property editors ---------------------------------------------------------------------------

// The attribute set. Bits 0 (value list) and 5 (sort list) are the same in both generations.
enum TPropertyAttribute : uint8_t {
    paValueList = 0,
    paSubProperties = 1,
    paDialog = 2,
    paMultiSelect = 3,
    paAutoUpdate = 4,
    paSortList = 5,
    paReadOnly = 6,
    paRevertable = 7,
#if QUELVAN_DESIGN_GENERATION >= 60
    paFullWidthName = 8,
    paVolatileSubProperties = 9,
    paVCL = 10,
    paNotNestable = 11,
#endif
};
#if QUELVAN_DESIGN_GENERATION >= 60
inline constexpr int kPropertyAttributeCount = 12;
#else
inline constexpr int kPropertyAttributeCount = 8;
#endif

class TPropertyAttributes {
public:
    TPropertyAttributes() = default;
    TPropertyAttributes(std::initializer_list<TPropertyAttribute> Attributes);
    bool Contains(TPropertyAttribute A) const { return (bits_ & (1u << A)) != 0; }
    TPropertyAttributes& Include(TPropertyAttribute A);
    TPropertyAttributes& Exclude(TPropertyAttribute A);
    uint32_t Bits() const { return bits_; }
    bool operator==(const TPropertyAttributes&) const = default;

private:
    uint32_t bits_ = 0;
};

// Shows and sets one published property of one component in the property sheet. Values are
// texts: an enumeration's identifier, a number in decimal, "True"/"False", a string as is.
class TPropertyEditor {
public:
    TPropertyEditor(TDesigner* Designer, platform::TComponent& Component, const platform::TPropInfo& Prop)
        : designer_(Designer), component_(Component), prop_(Prop) {}
    virtual ~TPropertyEditor() = default;
    TPropertyEditor(const TPropertyEditor&) = delete;
    TPropertyEditor& operator=(const TPropertyEditor&) = delete;

    virtual TPropertyAttributes GetAttributes();  // {paRevertable}
    // The value shown.
    virtual std::string GetValue();
    // Sets the property from a text through its setter, whose refusal raises out of here with
    // the setter's message; a text that is no value of the type raises EDesignError. Notifies
    // the designer after a successful change.
    virtual void SetValue(const std::string& Value);
    // Calls Proc once per value of the drop-down list, in order (none here).
    virtual void GetValues(const std::function<void(const std::string&)>& Proc);

    TDesigner* Designer() const { return designer_; }
    platform::TComponent& Component() const { return component_; }
    const platform::TPropInfo& Property() const { return prop_; }

private:
    TDesigner* designer_;
    platform::TComponent& component_;
    const platform::TPropInfo& prop_;
};

// The property sheet's editor for enumerations: {paMultiSelect, paValueList, paSortList,
// paRevertable}; the values are the identifiers in declaration order.
class TEnumProperty : public TPropertyEditor {
public:
    using TPropertyEditor::TPropertyEditor;
    TPropertyAttributes GetAttributes() override;
    void GetValues(const std::function<void(const std::string&)>& Proc) override;
};

// The property sheet's editor for strings: {paMultiSelect, paRevertable}.
class TStringProperty : public TPropertyEditor {
public:
    using TPropertyEditor::TPropertyEditor;
    TPropertyAttributes GetAttributes() override;
};

struct TPropertyEditorClass {
    std::string Name;
    std::function<std::unique_ptr<TPropertyEditor>(TDesigner*, platform::TComponent&, const platform::TPropInfo&)>
        Create;
};

template <typename E>
TPropertyEditorClass PropertyEditorClass(std::string Name) {
    return {std::move(Name), [](TDesigner* D, platform::TComponent& C, const platform::TPropInfo& P) {
                return std::make_unique<E>(D, C, P);
            }};
}

// Binds EditorClass to the properties of type PropertyType named PropertyName of
// ComponentClass and its descendants. A null ComponentClass means every class; an empty
// PropertyName every property of the type. The most recent matching registration wins.
void RegisterPropertyEditor(const platform::TTypeInfo& PropertyType, const platform::TClassInfo* ComponentClass,
                            const std::string& PropertyName, TPropertyEditorClass EditorClass);
// The editor for Prop of Component: the most recent matching registration, else by kind
// (TEnumProperty for enumerations, TStringProperty for strings, TPropertyEditor otherwise).
std::unique_ptr<TPropertyEditor> GetPropertyEditor(TDesigner* Designer, platform::TComponent& Component,
                                                   const platform::TPropInfo& Prop);
// The name of the editor class GetPropertyEditor would use.
std::string PropertyEditorName(const platform::TClassInfo& ComponentClass, const platform::TPropInfo& Prop);

// Resource strings ---------------------------------------------------------------------------

// A string resource: the module (package or library) that owns the table and the identifier.
struct TResStringRec {
    const char* Module;
    int Identifier;
};

// A module's string table, registered when the module is loaded (from a static initializer).
void RegisterStringTable(const std::string& Module, std::vector<std::pair<int, std::string>> Table);
// A translation the host installs for the current language; it takes precedence.
void SetTranslation(const std::string& Module, int Identifier, const std::string& Text);
// The text of Rec in the current language. Raises EDesignError for a string no table has.
std::string LoadResString(const TResStringRec& Rec);

#if QUELVAN_DESIGN_GENERATION >= 60
// Property categories --------------------------------------------------------------------------

// The predefined category of localizable properties; its name is a resource string of this
// library ("Localizable").
extern const TResStringRec sLocalizableCategoryName;

// Puts the properties of ComponentClass (and its descendants) whose names match one of Filters
// into Category. A filter's '*' matches any run of characters (also none); the match is
// case-sensitive and whole-name.
void RegisterPropertiesInCategory(const std::string& Category, const platform::TClassInfo& ComponentClass,
                                  std::initializer_list<std::string> Filters);

struct TCategoryRegistration {
    std::string Category;
    const platform::TClassInfo* Class;
    std::vector<std::string> Filters;
    std::string Package;
};
const std::vector<TCategoryRegistration>& CategoryRegistrations();
// The category of property PropertyName of ComponentClass: the first registration, in order,
// for the class or an ancestor with a matching filter; "" for none.
std::string PropertyCategory(const platform::TClassInfo& ComponentClass, const std::string& PropertyName);
#endif

// Registration log -----------------------------------------------------------------------------

// Every registration call in order, as "<kind>: <details>", for hosts and tests that show
// what a package did: "components: Quelvan: TModbusConnection, TModbusClient, TModbusServer",
// "component editor: TModbusConnection -> TModbusConnectionEditor",
// "property editor: TBaudRate TModbusConnection.BaudRate -> TUnsortedEnumProperty",
// "category: Serial Communication: TModbusConnection: BaudRate, CustomBaudRate, ...".
const std::vector<std::string>& RegistrationLog();

// The package whose Register is running ("" otherwise); set by the package loader.
const std::string& RegisteringPackage();
void SetRegisteringPackage(const std::string& Package);

}  // namespace quelvan::design
