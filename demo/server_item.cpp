/*
 * Backs the item map's texts and ordering with pure functions over TServerItem. Kind names come
 * from one table indexed by the kind's ordinal. The kind predicates choose between bit and
 * register handling, and ServerItemRowTexts combines the two into a row's column texts.
 * CompareServerItems gives the map's sort key, kind first and then address, reduced to -1, 0 or 1
 * by Sign.
 */
#include "server_item.h"

namespace quelvan::demo {

namespace {

// Indexed by TServerItemKind.
const std::array<const char*, 4> DialogKindNames = {"Coil", "Discrete Input", "Holding Register",
                                                    "Input Register"};

// A kind outside the enumeration (a stray cast) reads as a coil rather than past the table.
size_t KindIndex(TServerItemKind Kind) { return Kind < DialogKindNames.size() ? Kind : ikCoil; }

// Reduces a difference to -1, 0 or 1 with two comparisons; for example, Sign(-7) is 0 - 1 = -1.
int Sign(int Difference) { return (Difference > 0) - (Difference < 0); }

}  // namespace

QString DialogKindName(TServerItemKind Kind) { return QString::fromLatin1(DialogKindNames[KindIndex(Kind)]); }

QString LogKindName(TServerItemKind Kind) { return DialogKindName(Kind).toLower(); }

bool IsRegisterKind(TServerItemKind Kind) { return Kind == ikHoldingRegister || Kind == ikInputRegister; }

bool IsWriteableKind(TServerItemKind Kind) { return Kind == ikCoil || Kind == ikHoldingRegister; }

std::optional<TServerItemKind> ServerItemKindFromTag(int Tag) {
    if (Tag < ikCoil || Tag > ikInputRegister) return std::nullopt;
    return static_cast<TServerItemKind>(Tag);
}

int CompareServerItems(const TServerItem* A, const TServerItem* B) {
    if (!A || !B) return 0;
    // Both values are widened to int before subtracting, so address 0 minus address 65535 gives
    // -65535 rather than a wrapped unsigned value, and Sign turns that into -1.
    if (A->Kind != B->Kind) return Sign(int(A->Kind) - int(B->Kind));
    return Sign(int(A->Address) - int(B->Address));
}

std::array<QString, ServerItemColumnCount> ServerItemRowTexts(const TServerItem& Item) {
    const bool registerKind = IsRegisterKind(Item.Kind);
    // Bit kinds have no range, so their Min and Max columns read N/A whatever the record holds.
    const auto rangeText = [registerKind](uint16_t Bound) {
        return registerKind ? QString::number(Bound) : QStringLiteral("N/A");
    };
    QString value;
    if (registerKind)
        value = QString::number(Item.Value);
    else
        value = Item.Value == 1 ? QStringLiteral("On") : QStringLiteral("Off");
    // Writeable counts only for coils and holding registers, so a discrete input reads Read-Only
    // even though Writeable defaults to true.
    const bool readWrite = IsWriteableKind(Item.Kind) && Item.Writeable;
    return {QString::number(Item.Address),
            DialogKindName(Item.Kind),
            value,
            rangeText(Item.MinValue),
            rangeText(Item.MaxValue),
            readWrite ? QStringLiteral("Read/Write") : QStringLiteral("Read-Only")};
}

}  // namespace quelvan::demo
