/*
 * Tests how property editors are chosen. RegisterPropertyEditor binds an editor class to a type,
 * optionally narrowed to one class and its descendants and to one property name.
 * PropertyEditorName reports the editor a property would get, and GetPropertyEditor constructs
 * that editor for a component. Without a matching binding the kind decides: enumerations get
 * TEnumProperty, strings TStringProperty, the rest TPropertyEditor. Registrations accumulate for
 * the whole process, so each test uses its own type names.
 */
#include <gtest/gtest.h>

#include "design_test_components.h"

namespace quelvan::design::testing {
namespace {

// A distinct subclass lets dynamic_cast tell a bound editor apart from the default TEnumProperty.
class TMarkedEditor : public TEnumProperty {
public:
    using TEnumProperty::TEnumProperty;
};

// The kind is copied from Type and the property keeps Type's address, which is what binding
// compares.
TPropInfo PropOf(const std::string& Name, const TTypeInfo& Type) {
    TPropInfo p;
    p.Name = Name;
    p.Kind = Type.Kind;
    p.Type = &Type;
    return p;
}

TEST(PropertyEditorBinding, FollowsTheTypesIdentityTheClassAndItsDescendantsAndTheName) {
    static const TTypeInfo parity{"TBindParity", TPropKind::Enumeration, {"paNone", "paOdd"}};
    // lookalike equals parity in name and values but is another object; its case below gets the
    // default editor, so types match by identity.
    static const TTypeInfo lookalike{"TBindParity", TPropKind::Enumeration, {"paNone", "paOdd"}};
    static const TClassInfo owner = BareClass("TBindOwner");
    static const TClassInfo child = BareClass("TBindChild", &owner);
    static const TClassInfo stranger = BareClass("TBindStranger");
    RegisterPropertyEditor(parity, &owner, "Parity", PropertyEditorClass<TMarkedEditor>("TParityEditor"));
    EXPECT_EQ(RegistrationLog().back(), "property editor: TBindParity TBindOwner.Parity -> TParityEditor");

    const TPropInfo bound = PropOf("Parity", parity);
    const TPropInfo sameNameOtherType = PropOf("Parity", lookalike);
    const TPropInfo otherName = PropOf("Checking", parity);
    const struct {
        const TClassInfo& Class;
        const TPropInfo& Prop;
        const char* Editor;
    } cases[] = {{owner, bound, "TParityEditor"},
                 {child, bound, "TParityEditor"},
                 {stranger, bound, "TEnumProperty"},
                 {owner, sameNameOtherType, "TEnumProperty"},
                 {owner, otherName, "TEnumProperty"}};
    for (const auto& c : cases)
        EXPECT_EQ(PropertyEditorName(c.Class, c.Prop), c.Editor) << c.Class.Name() << "." << c.Prop.Name;
}

TEST(PropertyEditorBinding, NoClassAndNoNameMeanEveryClassAndEveryPropertyOfTheType) {
    static const TTypeInfo text{"TBindAnyText", TPropKind::String, {}};
    static const TClassInfo someClass = BareClass("TBindAnyOwner");
    // A null class and an empty name widen the binding to every class and property of the type,
    // shown in the log as "*.*".
    RegisterPropertyEditor(text, nullptr, "", PropertyEditorClass<TStringProperty>("TAnyTextEditor"));
    EXPECT_EQ(RegistrationLog().back(), "property editor: TBindAnyText *.* -> TAnyTextEditor");
    EXPECT_EQ(PropertyEditorName(someClass, PropOf("Title", text)), "TAnyTextEditor");
    EXPECT_EQ(PropertyEditorName(platform::ComponentClassInfo(), PropOf("Hint", text)), "TAnyTextEditor");
}

TEST(PropertyEditorBinding, TheMostRecentMatchingRegistrationWins) {
    static const TTypeInfo count{"TBindCount", TPropKind::Unsigned, {}};
    static const TClassInfo owner = BareClass("TBindCounter");
    const TPropInfo level = PropOf("Level", count), depth = PropOf("Depth", count);
    RegisterPropertyEditor(count, &owner, "", PropertyEditorClass<TPropertyEditor>("TFirstEditor"));
    // When two bindings match, the later one wins: Level gets TSecondEditor, while Depth,
    // unmatched by the second binding, keeps TFirstEditor; the third binding then wins for Level
    // by coming last.
    RegisterPropertyEditor(count, nullptr, "Level", PropertyEditorClass<TPropertyEditor>("TSecondEditor"));
    EXPECT_EQ(PropertyEditorName(owner, level), "TSecondEditor");
    EXPECT_EQ(PropertyEditorName(owner, depth), "TFirstEditor");
    RegisterPropertyEditor(count, &owner, "Level", PropertyEditorClass<TPropertyEditor>("TThirdEditor"));
    EXPECT_EQ(PropertyEditorName(owner, level), "TThirdEditor");
}

TEST(PropertyEditorBinding, GetPropertyEditorMakesTheBoundEditorForTheComponent) {
    static const TTypeInfo mode{"TBindMode", TPropKind::Enumeration, {"mdA", "mdB"}};
    static const TClassInfo owner = BareClass("TBindModeOwner");
    RegisterPropertyEditor(mode, &owner, "Mode", PropertyEditorClass<TMarkedEditor>("TModeEditor"));
    TClassedComponent component(owner);
    TCountingDesigner designer;
    const TPropInfo prop = PropOf("Mode", mode);
    auto editor = GetPropertyEditor(&designer, component, prop);
    EXPECT_NE(dynamic_cast<TMarkedEditor*>(editor.get()), nullptr);
    // The editor refers to the very component and property passed in, not to copies, so both must
    // stay alive while it is used.
    EXPECT_EQ(&editor->Component(), &component);
    EXPECT_EQ(&editor->Property(), &prop);
    EXPECT_EQ(editor->Designer(), &designer);
}

TEST(PropertyEditorBinding, WithoutARegistrationTheKindChoosesTheEditor) {
    TTestDevice device(nullptr);
    const struct {
        const char* Property;
        const char* Editor;
    } cases[] = {{"Speed", "TEnumProperty"},     {"Port", "TStringProperty"},   {"Level", "TPropertyEditor"},
                 {"Offset", "TPropertyEditor"},  {"Enabled", "TPropertyEditor"}, {"Peer", "TPropertyEditor"},
                 {"OnChange", "TPropertyEditor"}};
    for (const auto& c : cases) {
        const TPropInfo& prop = TTestDevice::Prop(c.Property);
        EXPECT_EQ(PropertyEditorName(device.ClassInfo(), prop), c.Editor) << c.Property;
        // A null designer is accepted; the editor's actual type must agree with the name
        // PropertyEditorName reported.
        auto editor = GetPropertyEditor(nullptr, device, prop);
        const std::string made = dynamic_cast<TEnumProperty*>(editor.get())     ? "TEnumProperty"
                                 : dynamic_cast<TStringProperty*>(editor.get()) ? "TStringProperty"
                                                                                : "TPropertyEditor";
        EXPECT_EQ(made, c.Editor) << c.Property;
    }
}

TEST(PropertyEditorBinding, RefusesAnEditorClassItCannotMake) {
    static const TTypeInfo type{"TBindRefused", TPropKind::String, {}};
    const size_t logLines = RegistrationLog().size();
    // An editor class without a constructor is refused before anything is logged.
    EXPECT_EQ(DesignErrorOf([&] { RegisterPropertyEditor(type, nullptr, "", {"TNoConstructor", nullptr}); }),
              "The property editor registered for type TBindRefused needs a class name and a constructor");
    EXPECT_EQ(RegistrationLog().size(), logLines);
}

}  // namespace
}  // namespace quelvan::design::testing
