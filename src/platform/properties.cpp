/*
 * Describes component classes and their properties at run time and answers questions about them:
 * whether two property values match, whether a number fits a property's range, whether a property
 * needs to be written, and which properties and ancestors a class has. Each class info links to
 * its parent, so lookups walk from a class toward the root. Classes are found by name in one
 * process-wide map that RegisterClass fills.
 */
#include "quelvan/platform/properties.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "quelvan/platform/exceptions.h"
#include "quelvan/platform/format.h"

namespace quelvan::platform {

// A signed and an unsigned integer match by value, tried in both orders: int64 5 matches uint64 5,
// and a negative int64 never matches any uint64. Any other pair falls to the variant's own
// equality, which needs the same alternative.
bool SameValue(const TPropValue& A, const TPropValue& B) {
    auto s = std::get_if<int64_t>(&A);
    auto u = std::get_if<uint64_t>(&B);
    if (!s || !u) {
        s = std::get_if<int64_t>(&B);
        u = std::get_if<uint64_t>(&A);
    }
    if (s && u) return *s >= 0 && static_cast<uint64_t>(*s) == *u;
    return A == B;
}

// Each type info is a function-local static built on first call, so the returned reference stays
// valid for the whole process.
const TTypeInfo& BooleanTypeInfo() {
    static const TTypeInfo info{"Boolean", TPropKind::Boolean, {}};
    return info;
}
const TTypeInfo& ByteTypeInfo() {
    static const TTypeInfo info{"Byte", TPropKind::Unsigned, {}};
    return info;
}
const TTypeInfo& CardinalTypeInfo() {
    static const TTypeInfo info{"Cardinal", TPropKind::Unsigned, {}};
    return info;
}
const TTypeInfo& StringTypeInfo() {
    static const TTypeInfo info{"string", TPropKind::String, {}};
    return info;
}
const TTypeInfo& NotifyEventTypeInfo() {
    static const TTypeInfo info{"TNotifyEvent", TPropKind::Event, {}};
    return info;
}
const TTypeInfo& ThreadPriorityTypeInfo() {
    static const TTypeInfo info{
        "TThreadPriority",
        TPropKind::Enumeration,
        {"tpIdle", "tpLowest", "tpLower", "tpNormal", "tpHigher", "tpHighest", "tpTimeCritical"}};
    return info;
}

// An ordinal outside the names, negative ones included, yields an empty string instead of
// throwing.
std::string TPropInfo::EnumName(int64_t Ordinal) const {
    if (Ordinal < 0 || static_cast<uint64_t>(Ordinal) >= EnumNames.size()) return {};
    return EnumNames[static_cast<size_t>(Ordinal)];
}

// Returns the first matching position, or -1 when no name matches.
int64_t TPropInfo::EnumOrdinal(const std::string& Identifier) const {
    for (size_t i = 0; i < EnumNames.size(); ++i)
        if (EnumNames[i] == Identifier) return static_cast<int64_t>(i);
    return -1;
}

namespace {
// The range as numbers of the property's sign: an unsigned property is never below 0 and a
// signed one never above INT64_MAX.
int64_t Lowest(const TPropInfo& P) {
    return P.Kind == TPropKind::Integer ? P.MinValue : std::max<int64_t>(P.MinValue, 0);
}
uint64_t Highest(const TPropInfo& P) {
    return P.Kind == TPropKind::Integer ? std::min<uint64_t>(P.MaxValue, INT64_MAX) : P.MaxValue;
}
}  // namespace

// With range -10..20: negative 10 passes, negative 11 fails, 20 passes. For INT64_MIN, -(min + 1)
// is INT64_MAX and adding 1 gives 2^63 without signed overflow.
bool TPropInfo::InRange(bool Negative, uint64_t Magnitude) const {
    const int64_t min = Lowest(*this);
    // -min as a magnitude, computed without overflowing for INT64_MIN.
    const uint64_t minMagnitude = min < 0 ? static_cast<uint64_t>(-(min + 1)) + 1 : 0;
    if (Negative) return min < 0 && Magnitude <= minMagnitude;
    // A positive minimum also rejects small magnitudes: with range 3..9, a value of 2 fails.
    return Magnitude <= Highest(*this) && (min <= 0 || Magnitude >= static_cast<uint64_t>(min));
}

std::string TPropInfo::OutOfRange(const std::string& Value) const {
    return "Value " + Value + " out of range for " + Name + " (" + std::to_string(Lowest(*this)) + ".." +
           std::to_string(Highest(*this)) + ")";
}

// The new range must lie within the type's current range; a positive Min above Max is also
// rejected, while a negative Min passes the order check with any Max.
TPropInfo WithRange(TPropInfo P, int64_t Min, uint64_t Max) {
    if (Min < P.MinValue || Max > P.MaxValue || (Min > 0 && static_cast<uint64_t>(Min) > Max))
        throw EAssertionFailed("The range of " + P.Name + " is not within its type's");
    P.MinValue = Min;
    P.MaxValue = Max;
    return P;
}

// An event is stored only when a handler is assigned and its Stored predicate, if any, agrees.
// Other kinds defer to Stored when present; otherwise they are stored when there is no default or
// the value differs from it by SameValue.
bool IsPropertyStored(const TComponent& C, const TPropInfo& P) {
    if (P.Kind == TPropKind::Event) {
        // A designed component names its handlers without having them.
        const bool assigned = (P.Assigned && P.Assigned(C)) || (C.IsDesigning() && !C.EventHandlerName(P.Name).empty());
        return assigned && (!P.Stored || P.Stored(C));
    }
    // A null reference has nothing to write, whatever the predicate says.
    if (P.Kind == TPropKind::Component && !std::get<TComponent*>(P.Get(C))) return false;
    if (P.Stored) return P.Stored(C);
    return std::holds_alternative<std::monostate>(P.Default) || !SameValue(P.Get(C), P.Default);
}

TClassInfo::TClassInfo(std::string Name, const TClassInfo* Parent, Factory Create,
                       std::vector<TPropInfo> Properties)
    : name_(std::move(Name)), parent_(Parent), create_(std::move(Create)),
      properties_(std::move(Properties)) {}

// Ancestors' properties come first, root class outermost, then this class's in declaration order.
std::vector<const TPropInfo*> TClassInfo::AllProperties() const {
    std::vector<const TPropInfo*> all = parent_ ? parent_->AllProperties()
                                                : std::vector<const TPropInfo*>{};
    for (const TPropInfo& p : properties_) all.push_back(&p);
    return all;
}

// The search starts at this class, so a name declared here hides the same name in an ancestor.
const TPropInfo* TClassInfo::FindProperty(const std::string& Name) const {
    for (const TClassInfo* c = this; c; c = c->parent_)
        for (const TPropInfo& p : c->properties_)
            if (p.Name == Name) return &p;
    return nullptr;
}

bool TClassInfo::InheritsFrom(const TClassInfo& Other) const {
    for (const TClassInfo* c = this; c; c = c->parent_)
        if (c == &Other) return true;
    return false;
}

bool TClassInfo::InheritsFrom(const std::string& ClassName) const {
    for (const TClassInfo* c = this; c; c = c->parent_)
        if (c->name_ == ClassName) return true;
    return false;
}

const TClassInfo& ComponentClassInfo() {
    static const TClassInfo info("TComponent", nullptr, nullptr, {});
    return info;
}

namespace {
std::map<std::string, const TClassInfo*>& Registry() {
    static std::map<std::string, const TClassInfo*> registry;
    return registry;
}
}  // namespace

// emplace keeps the first registration of a name and ignores later ones; only the address is kept,
// so Info must outlive every lookup.
void RegisterClass(const TClassInfo& Info) { Registry().emplace(Info.Name(), &Info); }

const TClassInfo* FindClass(const std::string& Name) {
    auto it = Registry().find(Name);
    return it == Registry().end() ? nullptr : it->second;
}

void ThrowEventTypeMismatch(const std::string& Event) {
    throw EAssertionFailed(Format("Handler of the wrong type for event %s", {Event}));
}

void ThrowComponentClassMismatch(const std::string& Property, const std::string& RefClass) {
    throw EAssertionFailed(Format("Property %s needs a component of class %s", {Property, RefClass}));
}

void ThrowKindMismatch(const std::string& Property) {
    throw EAssertionFailed(Format("Property %s: kind does not fit its type", {Property}));
}

}  // namespace quelvan::platform
