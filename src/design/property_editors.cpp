/*
 * Implements the property sheet's editors and their registry. A TPropertyEditor converts between a
 * property's TPropValue and text: GetValue formats through ValueText, and SetValue parses through
 * ParseValue, calls the property's setter, then notifies the designer. RegisterPropertyEditor
 * appends bindings keyed by type, an optional class and an optional property name.
 * GetPropertyEditor and PropertyEditorName resolve through the same FindEditor and fall back by
 * property kind. KindEditorName must keep naming the class that GetPropertyEditor's fallback
 * switch builds.
 */
#include <cctype>
#include <charconv>
#include <string>
#include <variant>
#include <vector>

#include "design/design_intf.h"
#include "design/registration_log.h"
#include "quelvan/platform/format.h"

namespace quelvan::design {

using platform::TPropKind;
using platform::TPropValue;

TPropertyAttributes::TPropertyAttributes(std::initializer_list<TPropertyAttribute> Attributes) {
    for (TPropertyAttribute a : Attributes) Include(a);
}

TPropertyAttributes& TPropertyAttributes::Include(TPropertyAttribute A) {
    // A is the bit number, so paSortList (5) sets 1 << 5 = 32; all attributes fit in the 32-bit
    // mask.
    bits_ |= 1u << A;
    return *this;
}

TPropertyAttributes& TPropertyAttributes::Exclude(TPropertyAttribute A) {
    bits_ &= ~(1u << A);
    return *this;
}

namespace {

bool SameTextIgnoringCase(const std::string& A, const char* B) {
    size_t i = 0;
    for (; i < A.size() && B[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(A[i])) != std::tolower(static_cast<unsigned char>(B[i])))
            return false;
    // Equal only when both texts end together, so "Tru" and "Truee" both differ from "True".
    return i == A.size() && !B[i];
}

// A whole text as a decimal number of type T; false for anything else (signs, spaces, overflow).
template <typename T>
bool ParseDecimal(const std::string& Text, T& Value) {
    const char* end = Text.data() + Text.size();
    // from_chars skips no spaces and accepts no plus sign, and for an unsigned T no minus sign
    // either; a value too large for T gives result_out_of_range.
    auto [ptr, ec] = std::from_chars(Text.data(), end, Value);
    return ec == std::errc() && ptr == end && !Text.empty();
}

std::string NumberText(const TPropValue& Value) {
    // ParseValue stores int64_t for Integer properties and uint64_t for Unsigned ones; either
    // alternative is formatted here.
    if (auto* s = std::get_if<int64_t>(&Value)) return std::to_string(*s);
    if (auto* u = std::get_if<uint64_t>(&Value)) return std::to_string(*u);
    return {};
}

std::string ValueText(const platform::TPropInfo& Prop, const TPropValue& Value) {
    switch (Prop.Kind) {
    case TPropKind::Enumeration: {
        auto* ordinal = std::get_if<int64_t>(&Value);
        // A value held in any other alternative shows as empty rather than raising.
        return ordinal ? Prop.EnumName(*ordinal) : std::string();
    }
    case TPropKind::Integer:
    case TPropKind::Unsigned: return NumberText(Value);
    case TPropKind::Boolean: {
        auto* b = std::get_if<bool>(&Value);
        return b ? (*b ? "True" : "False") : std::string();
    }
    case TPropKind::String: {
        auto* s = std::get_if<std::string>(&Value);
        return s ? *s : std::string();
    }
    case TPropKind::Component: {
        auto* c = std::get_if<platform::TComponent*>(&Value);
        // A null component reference shows as empty, as does every event property.
        return c && *c ? (*c)->Name() : std::string();
    }
    case TPropKind::Event: break;
    }
    return {};
}

// The value Text stands for in Prop's kind; false when it is none. A number outside the
// property's range raises EDesignError naming the range.
bool ParseValue(const platform::TPropInfo& Prop, const std::string& Text, TPropValue& Value) {
    switch (Prop.Kind) {
    case TPropKind::Enumeration: {
        int64_t ordinal = Prop.EnumOrdinal(Text);
        if (ordinal < 0) return false;
        Value = ordinal;
        return true;
    }
    case TPropKind::Integer:
    case TPropKind::Unsigned: {
        // A decimal number with an optional minus sign; one outside the property's range is
        // refused with that range, as a form file's would be.
        const bool minus = !Text.empty() && Text[0] == '-';
        uint64_t magnitude = 0;
        if (!ParseDecimal(minus ? Text.substr(1) : Text, magnitude)) return false;
        // "-0" counts as zero, not as negative, so it passes an Unsigned property's range check.
        const bool negative = minus && magnitude != 0;
        if (!Prop.InRange(negative, magnitude)) throw EDesignError(Prop.OutOfRange(platform::Clipped(Text)));
        if (Prop.Kind == TPropKind::Unsigned) Value = magnitude;
        else Value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
        return true;
    }
    case TPropKind::Boolean:
        // Case-insensitive, so "true" and "TRUE" are accepted, although GetValue shows only "True"
        // or "False".
        if (SameTextIgnoringCase(Text, "True")) Value = true;
        else if (SameTextIgnoringCase(Text, "False")) Value = false;
        else return false;
        return true;
    // Any text, the empty one included, is a valid string value.
    case TPropKind::String: Value = Text; return true;
    case TPropKind::Component:
    case TPropKind::Event: break;
    }
    // Component and Event properties have no text form; SetValue refuses them before calling this.
    return false;
}

}  // namespace

TPropertyAttributes TPropertyEditor::GetAttributes() { return {paRevertable}; }

std::string TPropertyEditor::GetValue() {
    // Events and properties without a getter show as empty instead of raising.
    if (Property().Kind == TPropKind::Event || !Property().Get) return {};
    return ValueText(Property(), Property().Get(Component()));
}

void TPropertyEditor::SetValue(const std::string& Value) {
    const platform::TPropInfo& prop = Property();
    if (prop.Kind == TPropKind::Component || prop.Kind == TPropKind::Event)
        throw EDesignError("Property " + prop.Name + " cannot be set from a text");
    if (!prop.Set) throw EDesignError("Property " + prop.Name + " is read-only");
    TPropValue parsed;
    // The text is parsed completely before the setter runs, so an invalid text leaves the property
    // unchanged.
    if (!ParseValue(prop, Value, parsed)) throw EDesignError("'" + platform::Clipped(Value) + "' is not a valid value for " + prop.Name);
    prop.Set(Component(), parsed);
    // Reached only when the setter returned normally; a null designer is allowed, and the change
    // then goes unreported.
    if (Designer()) Designer()->Modified();
}

void TPropertyEditor::GetValues(const std::function<void(const std::string&)>&) {}

TPropertyAttributes TEnumProperty::GetAttributes() {
    return {paMultiSelect, paValueList, paSortList, paRevertable};
}

void TEnumProperty::GetValues(const std::function<void(const std::string&)>& Proc) {
    for (const std::string& identifier : Property().EnumNames) Proc(identifier);
}

TPropertyAttributes TStringProperty::GetAttributes() { return {paMultiSelect, paRevertable}; }

namespace {

struct TPropertyEditorBinding {
    const platform::TTypeInfo* Type;
    const platform::TClassInfo* Class;  // null: every class
    std::string Name;                    // empty: every property of the type
    TPropertyEditorClass Editor;
};

std::vector<TPropertyEditorBinding>& Bindings() {
    static std::vector<TPropertyEditorBinding> bindings;
    return bindings;
}

const TPropertyEditorClass* FindEditor(const platform::TClassInfo& ComponentClass, const platform::TPropInfo& Prop) {
    for (auto it = Bindings().rbegin(); it != Bindings().rend(); ++it) {
        // Types are compared by pointer, so a binding must use the same TTypeInfo object that the
        // property refers to.
        if (it->Type != Prop.Type) continue;
        // Scanned newest first, and the first binding that passes all three tests wins, so a later
        // wildcard binding overrides an earlier specific one. E.g. bindings [TBaudRate for
        // TBase.BaudRate -> E1, TBaudRate for every class -> E2] give E2.
        if (it->Class && !ComponentClass.InheritsFrom(*it->Class)) continue;
        if (!it->Name.empty() && it->Name != Prop.Name) continue;
        return &it->Editor;
    }
    return nullptr;
}

const char* KindEditorName(TPropKind Kind) {
    switch (Kind) {
    case TPropKind::Enumeration: return "TEnumProperty";
    case TPropKind::String: return "TStringProperty";
    default: return "TPropertyEditor";
    }
}

}  // namespace

void RegisterPropertyEditor(const platform::TTypeInfo& PropertyType, const platform::TClassInfo* ComponentClass,
                            const std::string& PropertyName, TPropertyEditorClass EditorClass) {
    // Checked before logging or storing, so no binding without a constructor ever reaches the
    // Create call in GetPropertyEditor.
    if (EditorClass.Name.empty() || !EditorClass.Create)
        throw EDesignError("The property editor registered for type " + PropertyType.Name +
                           " needs a class name and a constructor");
    detail::LogRegistration("property editor: " + PropertyType.Name + " " +
                            (ComponentClass ? ComponentClass->Name() : "*") + "." +
                            (PropertyName.empty() ? "*" : PropertyName) + " -> " + EditorClass.Name);
    Bindings().push_back({&PropertyType, ComponentClass, PropertyName, std::move(EditorClass)});
}

std::unique_ptr<TPropertyEditor> GetPropertyEditor(TDesigner* Designer, platform::TComponent& Component,
                                                   const platform::TPropInfo& Prop) {
    if (const TPropertyEditorClass* editor = FindEditor(Component.ClassInfo(), Prop))
        return editor->Create(Designer, Component, Prop);
    switch (Prop.Kind) {
    case TPropKind::Enumeration: return std::make_unique<TEnumProperty>(Designer, Component, Prop);
    case TPropKind::String: return std::make_unique<TStringProperty>(Designer, Component, Prop);
    default: return std::make_unique<TPropertyEditor>(Designer, Component, Prop);
    }
}

std::string PropertyEditorName(const platform::TClassInfo& ComponentClass, const platform::TPropInfo& Prop) {
    const TPropertyEditorClass* editor = FindEditor(ComponentClass, Prop);
    return editor ? editor->Name : KindEditorName(Prop.Kind);
}

}  // namespace quelvan::design
