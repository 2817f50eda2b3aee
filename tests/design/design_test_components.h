#pragma once
// Components, a designer and helpers for the design-interface suites. The registries live for
// the whole process, so each test registers its own classes and types and looks only at what
// it added.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "design/design_intf.h"
#include "quelvan/platform/exceptions.h"
#include "quelvan/platform/properties.h"

namespace quelvan::design::testing {

using platform::TClassInfo;
using platform::TComponent;
using platform::TPropInfo;
using platform::TPropKind;
using platform::TTypeInfo;

enum TTestSpeed : uint8_t { spLow, spMedium, spHigh };

inline const TTypeInfo& SpeedTypeInfo() {
    static const TTypeInfo type{"TTestSpeed", TPropKind::Enumeration, {"spLow", "spMedium", "spHigh"}};
    return type;
}
inline const TTypeInfo& PortTypeInfo() {
    static const TTypeInfo type{"TTestPort", TPropKind::String, {}};
    return type;
}
inline const TTypeInfo& OffsetTypeInfo() {
    static const TTypeInfo type{"TTestOffset", TPropKind::Integer, {}};
    return type;
}

// One published property of every kind; Limit's setter refuses 0.
class TTestDevice : public TComponent {
public:
    using TComponent::TComponent;

    TTestSpeed Speed() const { return speed_; }
    void SetSpeed(TTestSpeed v) { speed_ = v; }
    std::string Port() const { return port_; }
    void SetPort(std::string v) { port_ = std::move(v); }
    uint8_t Level() const { return level_; }
    void SetLevel(uint8_t v) { level_ = v; }
    int8_t Offset() const { return offset_; }
    void SetOffset(int8_t v) { offset_ = v; }
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool v) { enabled_ = v; }
    uint32_t Limit() const { return limit_; }
    void SetLimit(uint32_t v) {
        if (v == 0) throw platform::Exception("Limit must be at least 1");
        limit_ = v;
    }
    TTestDevice* Peer() const { return peer_; }
    void SetPeer(TTestDevice* v) { peer_ = v; }

    std::function<void(TComponent& Sender)> OnChange;

    static const TClassInfo& StaticClassInfo() {
        using platform::MakeTypedProperty;
        static const TClassInfo info(
            "TTestDevice", &platform::ComponentClassInfo(), nullptr,
            {MakeTypedProperty("Speed", SpeedTypeInfo(), &TTestDevice::Speed, &TTestDevice::SetSpeed, spLow),
             MakeTypedProperty("Port", PortTypeInfo(), &TTestDevice::Port, &TTestDevice::SetPort, ""),
             MakeTypedProperty("Level", platform::ByteTypeInfo(), &TTestDevice::Level, &TTestDevice::SetLevel, 0),
             MakeTypedProperty("Offset", OffsetTypeInfo(), &TTestDevice::Offset, &TTestDevice::SetOffset, 0),
             MakeTypedProperty("Enabled", platform::BooleanTypeInfo(), &TTestDevice::Enabled,
                               &TTestDevice::SetEnabled, true),
             MakeTypedProperty("Limit", platform::CardinalTypeInfo(), &TTestDevice::Limit, &TTestDevice::SetLimit,
                               1),
             platform::MakeComponentProperty("Peer", "TTestDevice", &TTestDevice::Peer, &TTestDevice::SetPeer),
             platform::MakeEventProperty("OnChange", &TTestDevice::OnChange, &platform::NotifyEventTypeInfo())});
        return info;
    }
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

    static const TPropInfo& Prop(const std::string& Name) { return *StaticClassInfo().FindProperty(Name); }

private:
    TTestSpeed speed_ = spLow;
    std::string port_;
    uint8_t level_ = 0;
    int8_t offset_ = 0;
    bool enabled_ = true;
    uint32_t limit_ = 1;
    TTestDevice* peer_ = nullptr;
};

// A component of any class a test describes; for lookups that need no property values.
class TClassedComponent : public TComponent {
public:
    explicit TClassedComponent(const TClassInfo& Info) : TComponent(nullptr), info_(Info) {}
    const TClassInfo& ClassInfo() const override { return info_; }

private:
    const TClassInfo& info_;
};

// A class without properties or factory, derived from Parent (TComponent by default).
inline TClassInfo BareClass(const std::string& Name, const TClassInfo* Parent = nullptr) {
    return TClassInfo(Name, Parent ? Parent : &platform::ComponentClassInfo(), nullptr, {});
}

class TCountingDesigner : public TDesigner {
public:
    void Modified() override { ++ModifiedCount; }
    int ModifiedCount = 0;
};

// The message of the EDesignError that Action raises, or a note that it raised none.
template <typename F>
std::string DesignErrorOf(F&& Action) {
    try {
        Action();
    } catch (const EDesignError& e) {
        return e.what();
    }
    return "(no EDesignError)";
}

}  // namespace quelvan::design::testing
