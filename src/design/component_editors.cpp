/*
 * Keeps a process-wide list of component-editor bindings and decides which editor class to build
 * for a component's class. RegisterComponentEditor checks a binding, logs it and appends it.
 * GetComponentEditor and ComponentEditorName both resolve through FindEditor. FindEditor walks
 * from the class up its Parent chain and, at each level, scans the bindings newest first, so a
 * binding for a nearer ancestor beats a later one for a farther ancestor. The base
 * TComponentEditor does nothing and is the fallback.
 */
#include <string>
#include <vector>

#include "design/design_intf.h"
#include "design/registration_log.h"

namespace quelvan::design {

void TComponentEditor::Edit() {
    // Verb 0 is the double-click action, so an editor that reports no verbs makes the double click
    // do nothing.
    if (GetVerbCount() > 0) ExecuteVerb(0);
}

void TComponentEditor::ExecuteVerb(int) {}

std::string TComponentEditor::GetVerb(int) { return {}; }

int TComponentEditor::GetVerbCount() { return 0; }

void TComponentEditor::Copy() {}

namespace {

struct TComponentEditorBinding {
    const platform::TClassInfo* Class;
    TComponentEditorClass Editor;
};

std::vector<TComponentEditorBinding>& Bindings() {
    // A function-local static is built on first use, so registrations made from other modules'
    // static initializers find it ready.
    static std::vector<TComponentEditorBinding> bindings;
    return bindings;
}

// The binding for the class itself or its nearest ancestor; the latest one for a class wins.
const TComponentEditorClass* FindEditor(const platform::TClassInfo& ComponentClass) {
    // Example: C's parent is B, and B's parent is A. With bindings [A->E1, C->E2, C->E3], C gets
    // E3 (the newest for C itself) and B gets E1 (from its ancestor A).
    for (const platform::TClassInfo* cls = &ComponentClass; cls; cls = cls->Parent())
        for (auto it = Bindings().rbegin(); it != Bindings().rend(); ++it)
            if (it->Class == cls) return &it->Editor;
    return nullptr;
}

}  // namespace

void RegisterComponentEditor(const platform::TClassInfo& ComponentClass, TComponentEditorClass EditorClass) {
    // Checked before logging or storing, so no binding without a constructor ever reaches the
    // Create call in GetComponentEditor.
    if (EditorClass.Name.empty() || !EditorClass.Create)
        throw EDesignError("The component editor registered for " + ComponentClass.Name() +
                           " needs a class name and a constructor");
    detail::LogRegistration("component editor: " + ComponentClass.Name() + " -> " + EditorClass.Name);
    Bindings().push_back({&ComponentClass, std::move(EditorClass)});
}

std::unique_ptr<TComponentEditor> GetComponentEditor(platform::TComponent& Component, TDesigner* Designer) {
    if (const TComponentEditorClass* editor = FindEditor(Component.ClassInfo()))
        return editor->Create(Component, Designer);
    return std::make_unique<TComponentEditor>(Component, Designer);
}

std::string ComponentEditorName(const platform::TClassInfo& ComponentClass) {
    const TComponentEditorClass* editor = FindEditor(ComponentClass);
    return editor ? editor->Name : "TComponentEditor";
}

}  // namespace quelvan::design
