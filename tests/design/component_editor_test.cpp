/*
 * Tests the base component editor and the registry that picks an editor class for a component
 * class. TVerbEditor records which verb indexes ran, so a test can see what Edit does for a given
 * verb count. Each test builds its own bare classes with unique names, registers editors for them,
 * and then asks ComponentEditorName or GetComponentEditor what resolves. Lookup goes to the
 * nearest registered ancestor and falls back to TComponentEditor. A refused registration leaves
 * both the registration log and the lookup unchanged.
 */
#include <gtest/gtest.h>

#include <vector>

#include "design_test_components.h"

namespace quelvan::design::testing {
namespace {

// An editor with a chosen number of verbs that records which ones ran.
class TVerbEditor : public TComponentEditor {
public:
    using TComponentEditor::TComponentEditor;
    // Returns whatever the test stored in VerbCount, so one editor class can stand in for editors
    // with 0, 1 or 2 verbs.
    int GetVerbCount() override { return VerbCount; }
    // Appends instead of counting, so a test can check both which index ran and how many times.
    void ExecuteVerb(int Index) override { Executed.push_back(Index); }

    int VerbCount = 0;
    std::vector<int> Executed;
};

// Adds nothing to the base, so it only gives the registry a second, distinguishable editor class.
class TOtherEditor : public TComponentEditor {
public:
    using TComponentEditor::TComponentEditor;
};

// For 0 verbs Edit runs nothing; for 1 or 2 it runs index 0 exactly once, so with 2 verbs index 1
// is never run.
TEST(ComponentEditor, EditRunsTheFirstVerbWhenThereIsOne) {
    static const TClassInfo cls = BareClass("TEditTarget");
    TClassedComponent component(cls);
    for (int verbs : {0, 1, 2}) {
        // A fresh editor each round keeps Executed empty at the start; no designer is passed
        // because these calls are never expected to notify one.
        TVerbEditor editor(component, nullptr);
        editor.VerbCount = verbs;
        editor.Edit();
        EXPECT_EQ(editor.Executed, verbs > 0 ? std::vector<int>{0} : std::vector<int>{}) << verbs << " verbs";
    }
}

// A class with no registration gets the plain TComponentEditor: zero verbs, an empty caption even
// for index 0, and Edit, ExecuteVerb and Copy all do nothing visible.
TEST(ComponentEditor, TheBaseHasNoVerbs) {
    static const TClassInfo cls = BareClass("TBaseEditorTarget");
    TClassedComponent component(cls);
    TCountingDesigner designer;
    auto editor = GetComponentEditor(component, &designer);
    EXPECT_EQ(editor->GetVerbCount(), 0);
    EXPECT_EQ(editor->GetVerb(0), "");
    editor->Edit();
    editor->ExecuteVerb(0);
    editor->Copy();
    EXPECT_EQ(&editor->Component(), &component);
    EXPECT_EQ(editor->Designer(), &designer);
    // Still zero after the three calls, so none of them sent a Modified notice.
    EXPECT_EQ(designer.ModifiedCount, 0);
    EXPECT_EQ(ComponentEditorName(cls), "TComponentEditor");
}

// The chain is base <- middle <- leaf. Leaf has no entry of its own and resolves to middle's
// editor, not base's, and the unrelated class falls back to the default.
TEST(ComponentEditor, TheNearestRegisteredAncestorsEditorServes) {
    static const TClassInfo base = BareClass("TEditorBase");
    static const TClassInfo middle = BareClass("TEditorMiddle", &base);
    static const TClassInfo leaf = BareClass("TEditorLeaf", &middle);
    static const TClassInfo unrelated = BareClass("TEditorUnrelated");
    RegisterComponentEditor(base, ComponentEditorClass<TOtherEditor>("TBaseEditor"));
    RegisterComponentEditor(middle, ComponentEditorClass<TVerbEditor>("TMiddleEditor"));
    // The log line has the form "component editor: <class> -> <editor class name>".
    EXPECT_EQ(RegistrationLog().back(), "component editor: TEditorMiddle -> TMiddleEditor");

    const struct {
        const TClassInfo& Class;
        const char* Editor;
    } cases[] = {{base, "TBaseEditor"}, {middle, "TMiddleEditor"}, {leaf, "TMiddleEditor"},
                 {unrelated, "TComponentEditor"}};
    for (const auto& c : cases) EXPECT_EQ(ComponentEditorName(c.Class), c.Editor) << c.Class.Name();

    TClassedComponent component(leaf);
    TCountingDesigner designer;
    auto editor = GetComponentEditor(component, &designer);
    // Asserted because the editor made for leaf must be an instance of the C++ class registered
    // for middle, not merely carry its name.
    ASSERT_NE(dynamic_cast<TVerbEditor*>(editor.get()), nullptr);
    EXPECT_EQ(&editor->Component(), &component);
    EXPECT_EQ(editor->Designer(), &designer);

    // A later registration for the same class replaces the earlier one.
    RegisterComponentEditor(base, ComponentEditorClass<TVerbEditor>("TNewBaseEditor"));
    // Re-registering base replaces its entry instead of adding a second one.
    EXPECT_EQ(ComponentEditorName(base), "TNewBaseEditor");
    // Leaf keeps middle's editor, because the nearest registered ancestor wins over the newer base
    // entry.
    EXPECT_EQ(ComponentEditorName(leaf), "TMiddleEditor");
}

// A null constructor and an empty class name are each refused with an EDesignError whose message
// names the target class.
TEST(ComponentEditor, RefusesAnEditorClassItCannotMake) {
    static const TClassInfo cls = BareClass("TEditorRefused");
    // The log is shared by the whole process, so only its size before and after is compared.
    const size_t logLines = RegistrationLog().size();
    EXPECT_EQ(DesignErrorOf([&] { RegisterComponentEditor(cls, {"TNoConstructor", nullptr}); }),
              "The component editor registered for TEditorRefused needs a class name and a constructor");
    EXPECT_EQ(DesignErrorOf([&] { RegisterComponentEditor(cls, ComponentEditorClass<TOtherEditor>("")); }),
              "The component editor registered for TEditorRefused needs a class name and a constructor");
    EXPECT_EQ(RegistrationLog().size(), logLines);
    EXPECT_EQ(ComponentEditorName(cls), "TComponentEditor");
}

}  // namespace
}  // namespace quelvan::design::testing
