// The item map's record: its sort order, the texts of its list row, and the kind names.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "server_item.h"

namespace quelvan::demo {
namespace {

// Only kind and address are set. The sort ignores the other fields, which keep their defaults.
TServerItem Item(TServerItemKind Kind, uint16_t Address) {
    TServerItem item;
    item.Kind = Kind;
    item.Address = Address;
    return item;
}

TEST(ServerItem, SortsByKindThenAddressAndMissingRecordsCompareEqual) {
    const TServerItem coil5 = Item(ikCoil, 5);
    const TServerItem coil65535 = Item(ikCoil, 65535);
    const TServerItem input0 = Item(ikDiscreteInput, 0);
    const TServerItem input5 = Item(ikDiscreteInput, 5);
    const TServerItem holding0 = Item(ikHoldingRegister, 0);
    const TServerItem register0 = Item(ikInputRegister, 0);
    TServerItem coil5Other = Item(ikCoil, 5);
    coil5Other.Value = 1;
    coil5Other.Writeable = false;
    struct Case {
        const char* Name;
        const TServerItem* A;
        const TServerItem* B;
        int Expected;
    };
    // Expected is -1 when A sorts first. Kinds order coil, discrete input, holding register, input
    // register, and the address decides only within one kind. A null record on either side
    // compares equal to anything.
    const std::vector<Case> cases = {
        {"same kind, smaller address first", &coil5, &coil65535, -1},
        {"every coil before every discrete input", &coil65535, &input0, -1},
        {"kind decides before address", &input5, &coil65535, 1},
        {"discrete input before holding register", &input0, &holding0, -1},
        {"holding register before input register", &holding0, &register0, -1},
        {"other fields do not count", &coil5, &coil5Other, 0},
        {"same record", &input5, &input5, 0},
        {"no first record", nullptr, &coil5, 0},
        {"no second record", &register0, nullptr, 0},
        {"no records", nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(CompareServerItems(c.A, c.B), c.Expected);
        // Every case also runs swapped, so the comparison must be antisymmetric. For example, coil
        // 5 against coil 65535 gives -1 and the reverse gives 1; the null cases give 0 both ways.
        EXPECT_EQ(CompareServerItems(c.B, c.A), -c.Expected);
    }
}

TEST(ServerItem, RowTextsPerKind) {
    struct Case {
        TServerItem Item;
        std::array<const char*, ServerItemColumnCount> Texts;
    };
    // Bit kinds show On or Off and N/A for both bounds, even when the record holds other bounds
    // (the coil with 3..9). Only coils and holding registers can show Read/Write. Discrete inputs
    // and input registers read Read-Only whatever Writeable holds.
    const std::vector<Case> cases = {
        {{0, ikCoil, 0, 0, 65535, true}, {"0", "Coil", "Off", "N/A", "N/A", "Read/Write"}},
        {{65535, ikCoil, 1, 3, 9, false}, {"65535", "Coil", "On", "N/A", "N/A", "Read-Only"}},
        {{7, ikDiscreteInput, 1, 0, 65535, true}, {"7", "Discrete Input", "On", "N/A", "N/A", "Read-Only"}},
        {{8, ikDiscreteInput, 0, 0, 65535, false}, {"8", "Discrete Input", "Off", "N/A", "N/A", "Read-Only"}},
        {{100, ikHoldingRegister, 65535, 10, 65535, true},
         {"100", "Holding Register", "65535", "10", "65535", "Read/Write"}},
        {{101, ikHoldingRegister, 0, 0, 0, false}, {"101", "Holding Register", "0", "0", "0", "Read-Only"}},
        {{40000, ikInputRegister, 1234, 5, 60000, true},
         {"40000", "Input Register", "1234", "5", "60000", "Read-Only"}},
    };
    for (const Case& c : cases) {
        // The failure message names the item's address and the column, so a wrong cell can be
        // found within the row.
        const std::array<QString, ServerItemColumnCount> texts = ServerItemRowTexts(c.Item);
        for (int column = 0; column < ServerItemColumnCount; ++column)
            EXPECT_EQ(texts[column].toStdString(), c.Texts[column])
                << "item " << c.Item.Address << ", column " << column;
    }
}

TEST(ServerItem, KindNamesAndPropertiesFollowTheMenuTags) {
    struct Case {
        int Tag;
        const char* DialogName;
        const char* LogName;
        bool Register;
        bool Writeable;
    };
    // The tag equals the kind's integer value, 0 through 3. The same tags drive the menu items and
    // the name functions.
    const std::vector<Case> cases = {
        {0, "Coil", "coil", false, true},
        {1, "Discrete Input", "discrete input", false, false},
        {2, "Holding Register", "holding register", true, true},
        {3, "Input Register", "input register", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.DialogName);
        const std::optional<TServerItemKind> kind = ServerItemKindFromTag(c.Tag);
        ASSERT_TRUE(kind);
        EXPECT_EQ(*kind, c.Tag);
        EXPECT_EQ(DialogKindName(*kind).toStdString(), c.DialogName);
        EXPECT_EQ(LogKindName(*kind).toStdString(), c.LogName);
        EXPECT_EQ(IsRegisterKind(*kind), c.Register);
        EXPECT_EQ(IsWriteableKind(*kind), c.Writeable);
    }
    // -1 and 4 lie just outside the valid tags. 255 and 256 are the largest 8-bit value and the
    // first one past it (256 mod 256 is 0).
    for (const int tag : {-1, 4, 255, 256})
        EXPECT_FALSE(ServerItemKindFromTag(tag)) << tag;
}

}  // namespace
}  // namespace quelvan::demo
