/*
 * Turns a form's text into components under a root. ReadForm loads the whole stream. TFormReader
 * then checks the root's header against the root's class, creates each nested object through the
 * class registry and sets properties as they are read. Component references are queued as fixups
 * and resolved only after all the text is read, so a property can name a component declared
 * further down. A failure while reading or resolving deletes every created component in reverse
 * order and restores the root's old name. On success, every component leaves loading before any
 * Loaded runs.
 */
#include <algorithm>
#include <cstdint>
#include <exception>
#include <iterator>
#include <sstream>
#include <vector>

#include "platform/detail/form_lexer.h"
#include "quelvan/platform/form_stream.h"
#include "quelvan/platform/format.h"
#include "quelvan/platform/properties.h"

namespace quelvan::platform {

using detail::TFormLexer;
using detail::TFormToken;
using detail::TFormTokenKind;

// The message starts with "Line N: ", and the line is kept as well for callers.
EFormError::EFormError(int Line, const std::string& What)
    : Exception("Line " + std::to_string(Line) + ": " + What), line_(Line) {}

// Returns a pointer into the table's own map, or null when no handler has that name.
const std::any* THandlerTable::Find(const std::string& Name) const {
    auto it = handlers_.find(Name);
    return it == handlers_.end() ? nullptr : &it->second;
}

namespace {

// Deeper nesting than any real form; the limit keeps hostile input off the stack's end.
constexpr int kMaxDepth = 64;

class TFormReader {
public:
    TFormReader(std::string Text, TComponent& Root, const THandlerTable& Handlers)
        : lex_(std::move(Text)), root_(Root), handlers_(Handlers) {}

    void Read();

private:
    // A component-valued property waiting for its target. Line is kept so an unknown name is
    // reported where it was written.
    struct Fixup {
        TComponent* Component;
        const TPropInfo* Prop;
        std::string Target;
        int Line;
    };

    void ReadRoot();
    void ReadObjectHeader(std::string& Name, std::string& Class, int& Line);
    void ReadBody(TComponent* Component, int Depth);
    void ReadProperty(TComponent& C, const TFormToken& Name);
    TPropValue Convert(const TPropInfo& P, const TFormToken& V) const;
    TPropValue ConvertInteger(const TPropInfo& P, const TFormToken& V) const;
    void Assign(TComponent& C, const TPropInfo& P, const TPropValue& V, int Line);
    void BindHandler(TComponent& C, const TPropInfo& P, const TFormToken& V);
    void ResolveReferences();
    void FinishLoading();
    void Rollback();

    TFormToken Expect(int Line, TFormTokenKind Kind, const std::string& What, const char* Text = nullptr);
    void ExpectLineEnd(int Line);
    [[noreturn]] static void Fail(int Line, const std::string& What) { throw EFormError(Line, What); }
    [[noreturn]] static void WrongKind(const TPropInfo& P, const TFormToken& V, const char* Expected);
    [[noreturn]] static void SetterFailed(const TComponent& C, const TPropInfo& P, int Line,
                                          const std::exception& E);

    TFormLexer lex_;
    TComponent& root_;
    const THandlerTable& handlers_;
    // Restored by Rollback, since ReadRoot may already have renamed the root when a later step
    // fails.
    std::string oldRootName_;
    // Every component this read created, in creation order. EndLoading and Loaded follow this
    // order, and Rollback deletes in reverse.
    std::vector<TComponent*> created_;
    std::vector<Fixup> fixups_;
};

// Only ReadRoot and ResolveReferences are rolled back. FinishLoading runs after the try, so a
// throwing Loaded leaves the created components in place.
void TFormReader::Read() {
    oldRootName_ = root_.Name();
    try {
        ReadRoot();
        ResolveReferences();
    } catch (...) {
        Rollback();
        throw;
    }
    FinishLoading();
}

// The next token, which must be of Kind (and Text, when given) and still on Line.
TFormToken TFormReader::Expect(int Line, TFormTokenKind Kind, const std::string& What, const char* Text) {
    const TFormToken& t = lex_.Peek();
    // End of text counts as the same line, so the message says "end of file" rather than "end of
    // line".
    const bool sameLine = t.Kind == TFormTokenKind::EndOfText || t.Line == Line;
    if (!sameLine || t.Kind != Kind || (Text && t.Text != Text))
        Fail(Line, What + " expected but " + (sameLine ? t.Describe() : "end of line") + " found");
    return lex_.Next();
}

void TFormReader::ExpectLineEnd(int Line) {
    const TFormToken& t = lex_.Peek();
    if (t.Kind != TFormTokenKind::EndOfText && t.Line == Line)
        Fail(Line, "End of line expected but " + t.Describe() + " found");
}

void TFormReader::ReadObjectHeader(std::string& Name, std::string& Class, int& Line) {
    if (!lex_.Peek().Is(TFormTokenKind::Identifier, "object"))
        Fail(lex_.Peek().Line, "'object' expected but " + lex_.Peek().Describe() + " found");
    Line = lex_.Next().Line;
    Class = Expect(Line, TFormTokenKind::Identifier, "Class name").Text;
    Name.clear();
    // "object Btn1: TButton" gives the name Btn1 and the class TButton. With no colon on the line,
    // the only identifier is the class and the name stays empty.
    if (lex_.Peek().Is(TFormTokenKind::Symbol, ":") && lex_.Peek().Line == Line) {
        lex_.Next();
        Name = std::move(Class);
        Class = Expect(Line, TFormTokenKind::Identifier, "Class name").Text;
    }
    ExpectLineEnd(Line);
}

void TFormReader::ReadRoot() {
    std::string name, cls;
    int line = 0;
    ReadObjectHeader(name, cls, line);
    const TClassInfo& info = root_.ClassInfo();
    // A root of the base component class appears as "TForm" in the text, the same name WriteForm
    // writes for it.
    const std::string& expected = &info == &ComponentClassInfo() ? std::string("TForm") : info.Name();
    if (cls != expected) Fail(line, "Form class " + Clipped(cls) + " does not match the root's class " + expected);
    // The root is renamed before its body is read. Rollback puts the old name back if anything
    // later fails.
    if (!name.empty()) {
        try {
            root_.SetName(name);
        } catch (const Exception& e) {
            Fail(line, e.Message());
        }
    }
    // The root's body is depth 1 and each object goes one deeper, so objects can nest at most 63
    // levels below the root.
    ReadBody(nullptr, 1);
    // Anything after the root's closing "end" is an error.
    if (lex_.Peek().Kind != TFormTokenKind::EndOfText)
        Fail(lex_.Peek().Line, "End of file expected but " + lex_.Peek().Describe() + " found");
}

// Reads properties and nested objects up to the matching "end"; Component is null for the
// root, whose own properties are not streamed.
void TFormReader::ReadBody(TComponent* Component, int Depth) {
    for (;;) {
        const TFormToken& t = lex_.Peek();
        if (t.Is(TFormTokenKind::Identifier, "end")) {
            int line = lex_.Next().Line;
            ExpectLineEnd(line);
            return;
        }
        if (t.Is(TFormTokenKind::Identifier, "object")) {
            if (Depth >= kMaxDepth) Fail(t.Line, "Objects nested too deeply");
            std::string name, cls;
            int line = 0;
            ReadObjectHeader(name, cls, line);
            const TClassInfo* info = FindClass(cls);
            if (!info) Fail(line, "Unknown class " + Clipped(cls));
            TComponent* c = nullptr;
            // The component goes into created_ before BeginLoading and SetName, so Rollback
            // deletes it even when naming fails. Form errors pass through unchanged, and other
            // exceptions become form errors on the header's line.
            try {
                c = info->Create(&root_);
                if (!c) Fail(line, "Class " + cls + " cannot be created");
                created_.push_back(c);
                c->BeginLoading();
                c->SetName(name);
            } catch (const EFormError&) {
                throw;
            } catch (const std::exception& e) {
                Fail(line, e.what());
            }
            // Every object is created with &root_ whatever its depth. The recursion only reads its
            // body.
            ReadBody(c, Depth + 1);
            continue;
        }
        if (t.Kind == TFormTokenKind::EndOfText) Fail(t.Line, "'end' expected but end of file found");
        if (t.Kind != TFormTokenKind::Identifier)
            Fail(t.Line, "Property name expected but " + t.Describe() + " found");
        TFormToken name = lex_.Next();
        // The root reaches this point with a null Component, so any property line directly in its
        // body is refused.
        if (!Component) Fail(name.Line, "The form's own properties are not streamed ('" + Clipped(name.Text) + "')");
        ReadProperty(*Component, name);
    }
}

void TFormReader::ReadProperty(TComponent& C, const TFormToken& Name) {
    const TPropInfo* p = C.ClassInfo().FindProperty(Name.Text);
    if (!p) Fail(Name.Line, "Unknown property '" + Clipped(Name.Text) + "'");
    // The '=' and the value must both follow the name on the same line, and ExpectLineEnd then
    // allows nothing after the value.
    Expect(Name.Line, TFormTokenKind::Symbol, "'='", "=");
    if (lex_.Peek().Kind == TFormTokenKind::EndOfText || lex_.Peek().Line != Name.Line)
        Fail(Name.Line, "Value expected for " + Name.Text);
    TFormToken v = lex_.Next();
    ExpectLineEnd(v.Line);
    // A component reference is only recorded here. ResolveReferences assigns it once every object
    // exists.
    if (p->Kind == TPropKind::Component) {
        if (v.Kind != TFormTokenKind::Identifier) WrongKind(*p, v, "Component name");
        fixups_.push_back({&C, p, v.Text, v.Line});
    } else if (p->Kind == TPropKind::Event) {
        BindHandler(C, *p, v);
    } else {
        Assign(C, *p, Convert(*p, v), v.Line);
    }
}

void TFormReader::WrongKind(const TPropInfo& P, const TFormToken& V, const char* Expected) {
    Fail(V.Line, std::string(Expected) + " expected for " + P.Name + " but " + V.Describe() + " found");
}

TPropValue TFormReader::Convert(const TPropInfo& P, const TFormToken& V) const {
    switch (P.Kind) {
    case TPropKind::Integer:
    case TPropKind::Unsigned:
        if (V.Kind != TFormTokenKind::Integer) WrongKind(P, V, "Integer");
        return ConvertInteger(P, V);
    case TPropKind::Boolean:
        if (V.Is(TFormTokenKind::Identifier, "True")) return true;
        if (V.Is(TFormTokenKind::Identifier, "False")) return false;
        // WrongKind never returns, so this case never runs on into Enumeration.
        WrongKind(P, V, "True or False");
    case TPropKind::Enumeration: {
        if (V.Kind != TFormTokenKind::Identifier) WrongKind(P, V, "Identifier");
        // A negative ordinal means the identifier is not one of the property's values.
        int64_t ordinal = P.EnumOrdinal(V.Text);
        if (ordinal < 0) Fail(V.Line, Clipped(V.Text) + " is not a value of " + P.Name);
        return ordinal;
    }
    case TPropKind::String:
        // The message shows the quoted form, e.g. Caption = Hello suggests Caption = 'Hello'.
        if (V.Kind != TFormTokenKind::String)
            Fail(V.Line, "String expected for " + P.Name + " but " + Clipped(V.Text) +
                             " found: strings are quoted, as in " + P.Name + " = '" + Clipped(V.Text) + "'");
        return V.Text;
    default:
        Fail(V.Line, "Property " + P.Name + " cannot be read");
    }
}

// The literal must be one the property accepts, so no value wraps.
TPropValue TFormReader::ConvertInteger(const TPropInfo& P, const TFormToken& V) const {
    // The range is checked on sign and magnitude before any cast. For an Integer property, "-5"
    // passes, and 0 - 5 computed unsigned and then cast gives int64 -5. For an Unsigned property,
    // the value is returned as the magnitude.
    if (!P.InRange(V.Negative, V.Magnitude)) Fail(V.Line, P.OutOfRange(Clipped(V.Text)));
    if (P.Kind != TPropKind::Integer) return V.Magnitude;
    return V.Negative ? static_cast<int64_t>(0 - V.Magnitude) : static_cast<int64_t>(V.Magnitude);
}

void TFormReader::SetterFailed(const TComponent& C, const TPropInfo& P, int Line,
                               const std::exception& E) {
    // An unnamed component is reported by its class name.
    const std::string& who = C.Name().empty() ? C.ClassInfo().Name() : C.Name();
    Fail(Line, "Error reading " + who + "." + P.Name + ": " + E.what());
}

void TFormReader::Assign(TComponent& C, const TPropInfo& P, const TPropValue& V, int Line) {
    try {
        P.Set(C, V);
    } catch (const std::exception& e) {
        SetterFailed(C, P, Line, e);
    }
}

void TFormReader::BindHandler(TComponent& C, const TPropInfo& P, const TFormToken& V) {
    if (V.Kind != TFormTokenKind::Identifier) WrongKind(P, V, "Handler name");
    // A form in a designer has no code behind it: the handler is only named.
    if (C.IsDesigning()) {
        C.SetEventHandlerName(P.Name, V.Text);
        return;
    }
    // Handlers come from the table only outside the designer. An unknown name fails on the value's
    // line.
    const std::any* handler = handlers_.Find(V.Text);
    if (!handler) Fail(V.Line, "Unknown handler '" + Clipped(V.Text) + "'");
    try {
        P.BindEvent(C, *handler);
    } catch (const std::exception& e) {
        SetterFailed(C, P, V.Line, e);
    }
    // The name is recorded only after BindEvent succeeds, so a failed bind leaves no name behind.
    C.SetEventHandlerName(P.Name, V.Text);
}

void TFormReader::ResolveReferences() {
    for (const Fixup& f : fixups_) {
        // A target equal to the root's own name is the root. Any other name is looked up with
        // FindComponent.
        TComponent* target = f.Target == root_.Name() ? &root_ : root_.FindComponent(f.Target);
        if (!target) Fail(f.Line, "Unknown component '" + Clipped(f.Target) + "'");
        // An empty ComponentClass accepts a target of any class.
        if (!f.Prop->ComponentClass.empty() && !target->ClassInfo().InheritsFrom(f.Prop->ComponentClass))
            Fail(f.Line, Clipped(f.Target) + " is not a " + f.Prop->ComponentClass);
        Assign(*f.Component, *f.Prop, target, f.Line);
    }
}

// Every component is complete before any Loaded runs, so a Loaded may rely on its peers.
void TFormReader::FinishLoading() {
    for (TComponent* c : created_) c->EndLoading();
    // Every Loaded is called even after one throws. The first exception is rethrown once all have
    // run.
    std::exception_ptr first;
    for (TComponent* c : created_) {
        try {
            c->Loaded();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

void TFormReader::Rollback() {
    // Deleted newest first, the reverse of creation order.
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) delete *it;
    created_.clear();
    try {
        root_.SetName(oldRootName_);
    } catch (...) {
        // Cannot happen: the old name was valid and unique before the read.
    }
}

}  // namespace

void ReadForm(std::istream& In, TComponent& Root, const THandlerTable& Handlers) {
    // Reads the whole stream. Only In.bad() counts as a read failure, since reaching the end
    // normally sets eof and fail but not bad.
    std::string text{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
    if (In.bad()) throw EFormError(1, "The form could not be read");
    TFormReader(std::move(text), Root, Handlers).Read();
}

}  // namespace quelvan::platform
