#pragma once
// One entry of the demo server's item map, and the texts the map page and the log show for it.
// Plain data and pure functions: the window owns the records, one per list row.

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace quelvan::demo {

// The ordinal is also the Tag of the menu item that adds the kind, and the first sort key.
enum TServerItemKind : uint8_t { ikCoil, ikDiscreteInput, ikHoldingRegister, ikInputRegister };

struct TServerItem {
    uint16_t Address = 0;
    TServerItemKind Kind = ikCoil;
    uint16_t Value = 0;  // bit kinds: 0 = OFF, 1 = ON
    // The range a remote client may write; registers only.
    uint16_t MinValue = 0;
    uint16_t MaxValue = 65535;
    bool Writeable = true;  // coils and holding registers only

    friend bool operator==(const TServerItem&, const TServerItem&) = default;
};

// "Coil", "Discrete Input", "Holding Register", "Input Register".
QString DialogKindName(TServerItemKind Kind);
// The same in lower case, for the log: "coil", "discrete input", ...
QString LogKindName(TServerItemKind Kind);

bool IsRegisterKind(TServerItemKind Kind);
// Coils and holding registers; a remote client never writes the other two.
bool IsWriteableKind(TServerItemKind Kind);

// The kind a menu item's Tag stands for; nothing for a Tag outside the four kinds.
std::optional<TServerItemKind> ServerItemKindFromTag(int Tag);

// Sort order of the map: kind, then address, both ascending. A missing record compares equal
// to anything, as a row does before its record is attached. Returns -1, 0 or 1.
int CompareServerItems(const TServerItem* A, const TServerItem* B);

// Column texts of an item's row: Addr, Kind, Value, Min, Max, Status.
constexpr int ServerItemColumnCount = 6;
std::array<QString, ServerItemColumnCount> ServerItemRowTexts(const TServerItem& Item);

}  // namespace quelvan::demo
