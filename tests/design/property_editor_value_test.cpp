/*
 * Checks how the editor from GetPropertyEditor turns each kind of TTestDevice property into text
 * and back: enumerations, strings, bounded integers, booleans, a reference, an event and an
 * unsigned limit. Each test gets its editors from the fixture, which ties them to a counting
 * designer, so ModifiedCount shows how many sets reached it. A set that succeeds must count
 * exactly once. Refused text must leave the shown value and the count unchanged, and a setter's
 * own exception must reach the caller as it was thrown. The last tests cover the value list of an
 * enumeration, each kind's attributes and the bit layout of TPropertyAttributes in both
 * generations.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "design_test_components.h"

namespace quelvan::design::testing {
namespace {

class PropertyEditorValue : public ::testing::Test {
protected:
    // Each call builds a fresh editor for the named property of the fixture's device, bound to the
    // counting designer.
    std::unique_ptr<TPropertyEditor> Editor(const char* Property) {
        return GetPropertyEditor(&designer, device, TTestDevice::Prop(Property));
    }

    TCountingDesigner designer;
    TTestDevice device{nullptr};
};

TEST_F(PropertyEditorValue, ShowsEachKindAsText) {
    TTestDevice peer(nullptr);
    peer.SetName("Peer1");
    device.SetSpeed(spMedium);
    device.SetPort("/dev/ttyUSB0");
    device.SetLevel(200);
    device.SetOffset(-7);
    device.SetEnabled(false);
    device.SetPeer(&peer);
    // An assigned handler still reads as empty text, as the "OnChange" case below expects.
    device.OnChange = [](TComponent&) {};
    const struct {
        const char* Property;
        const char* Text;
    } cases[] = {{"Speed", "spMedium"}, {"Port", "/dev/ttyUSB0"}, {"Level", "200"},  {"Offset", "-7"},
                 {"Enabled", "False"},  {"Peer", "Peer1"},        {"OnChange", ""}, {"Limit", "1"}};
    // Limit is never set here, so "1" is its starting value; booleans read as "True"/"False"
    // whatever text set them.
    for (const auto& c : cases) EXPECT_EQ(Editor(c.Property)->GetValue(), c.Text) << c.Property;

    // Without a peer, the reference reads as empty text, like the event.
    device.SetPeer(nullptr);
    EXPECT_EQ(Editor("Peer")->GetValue(), "");
}

TEST_F(PropertyEditorValue, SetsFromTextAndNotifiesTheDesignerOnce) {
    const struct {
        const char* Property;
        const char* Text;
        const char* Shown;
    } cases[] = {{"Speed", "spHigh", "spHigh"},  {"Port", "COM3", "COM3"},     {"Port", "", ""},
                 {"Level", "255", "255"},        {"Level", "0", "0"},          {"Offset", "-128", "-128"},
                 {"Offset", "127", "127"},       {"Enabled", "true", "True"},  {"Enabled", "FALSE", "False"},
                 {"Limit", "4294967295", "4294967295"}};
    for (const auto& c : cases) {
        auto editor = Editor(c.Property);
        // The count grows over the loop, so each case checks only its own step of one.
        const int before = designer.ModifiedCount;
        editor->SetValue(c.Text);
        EXPECT_EQ(editor->GetValue(), c.Shown) << c.Property << " = " << c.Text;
        EXPECT_EQ(designer.ModifiedCount, before + 1) << c.Property << " = " << c.Text;
    }
}

// Enumeration names must match case exactly ("sphigh" fails), unlike booleans. Integers refuse a
// leading space, a plus sign, hex and empty text. Text that parses but lies outside the range gets
// its own message naming the bounds: 256 against Level's 0..255, or 4294967296, one above Limit's
// top.
TEST_F(PropertyEditorValue, RefusesTextThatIsNoValueOfTheType) {
    const struct {
        const char* Property;
        const char* Text;
        const char* Message = nullptr;  // null: "'Text' is not a valid value for Property"
    } cases[] = {{"Speed", "spTurbo"},
                 {"Speed", "sphigh"},
                 {"Speed", ""},
                 {"Level", "12a"},
                 {"Level", " 1"},
                 {"Level", ""},
                 {"Level", "+1"},
                 {"Level", "-"},
                 {"Offset", "0x10"},
                 {"Offset", "--1"},
                 {"Enabled", "yes"},
                 {"Enabled", "1"},
                 {"Level", "256", "Value 256 out of range for Level (0..255)"},
                 {"Level", "-1", "Value -1 out of range for Level (0..255)"},
                 {"Offset", "-129", "Value -129 out of range for Offset (-128..127)"},
                 {"Offset", "128", "Value 128 out of range for Offset (-128..127)"},
                 {"Limit", "4294967296", "Value 4294967296 out of range for Limit (0..4294967295)"}};
    for (const auto& c : cases) {
        auto editor = Editor(c.Property);
        const std::string shown = editor->GetValue();
        EXPECT_EQ(DesignErrorOf([&] { editor->SetValue(c.Text); }),
                  c.Message ? c.Message : std::string("'") + c.Text + "' is not a valid value for " + c.Property);
        // A refusal leaves the shown value as it was before the attempt.
        EXPECT_EQ(editor->GetValue(), shown) << c.Property;
    }
    // A huge entry is cut in the message.
    const std::string huge(100000, '7');
    // The 100000-character entry is cut to its first 40 characters plus "..." for a number and for
    // an enumeration alike.
    for (const char* property : {"Level", "Speed"})
        EXPECT_EQ(DesignErrorOf([&] { Editor(property)->SetValue(huge); }),
                  "'" + std::string(40, '7') + "...' is not a valid value for " + property);
    // None of the refusals in this test reached the designer.
    EXPECT_EQ(designer.ModifiedCount, 0);
}

// "0" is valid text for Limit, so the editor passes it on and the device's setter refuses it.
// EDesignError is caught first, so a refusal rewrapped as a design error fails the test.
TEST_F(PropertyEditorValue, ASettersRefusalReachesTheCallerUnchanged) {
    auto editor = Editor("Limit");
    try {
        editor->SetValue("0");
        ADD_FAILURE() << "the setter's refusal was lost";
    } catch (const EDesignError& e) {
        ADD_FAILURE() << "the setter's refusal became " << e.what();
    } catch (const platform::Exception& e) {
        EXPECT_STREQ(e.what(), "Limit must be at least 1");
    }
    // After the refusal Limit keeps 1 and nothing is counted as modified.
    EXPECT_EQ(device.Limit(), 1u);
    EXPECT_EQ(designer.ModifiedCount, 0);
}

TEST_F(PropertyEditorValue, ReferencesAndEventsAreNotSetFromText) {
    for (const char* property : {"Peer", "OnChange"})
        EXPECT_EQ(DesignErrorOf([&] { Editor(property)->SetValue("Something"); }),
                  std::string("Property ") + property + " cannot be set from a text");
    EXPECT_EQ(designer.ModifiedCount, 0);
}

TEST_F(PropertyEditorValue, WorksWithoutADesigner) {
    // With a null designer the set still reaches the device; only the notification is absent.
    auto editor = GetPropertyEditor(nullptr, device, TTestDevice::Prop("Level"));
    editor->SetValue("9");
    EXPECT_EQ(device.Level(), 9);
}

TEST_F(PropertyEditorValue, AnEnumerationListsItsIdentifiersInDeclarationOrder) {
    std::vector<std::string> values;
    Editor("Speed")->GetValues([&](const std::string& v) { values.push_back(v); });
    EXPECT_EQ(values, (std::vector<std::string>{"spLow", "spMedium", "spHigh"}));
    values.clear();
    // Strings and integers offer no list, so the callback never runs and values stays empty.
    Editor("Port")->GetValues([&](const std::string& v) { values.push_back(v); });
    Editor("Level")->GetValues([&](const std::string& v) { values.push_back(v); });
    EXPECT_TRUE(values.empty());
}

TEST_F(PropertyEditorValue, TheBasesAttributes) {
    const struct {
        const char* Property;
        TPropertyAttributes Attributes;
    } cases[] = {{"Level", {paRevertable}},
                 {"Speed", {paMultiSelect, paValueList, paSortList, paRevertable}},
                 {"Port", {paMultiSelect, paRevertable}}};
    // Level, an integer, has only paRevertable. Speed, an enumeration, adds multi-select, value
    // list and sort list. Port, a string, has multi-select and revertable.
    for (const auto& c : cases) EXPECT_EQ(Editor(c.Property)->GetAttributes(), c.Attributes) << c.Property;
}

TEST(PropertyAttributes, BitsOfBothGenerations) {
    // The value-list and sort-list attributes sit at the same bits in both generations.
    EXPECT_EQ(TPropertyAttributes{paValueList}.Bits(), 1u << 0);
    EXPECT_EQ(TPropertyAttributes{paSortList}.Bits(), 1u << 5);
    EXPECT_EQ(TPropertyAttributes{paRevertable}.Bits(), 1u << 7);
#if QUELVAN_DESIGN_GENERATION >= 60
    // The newer generation adds four attributes at bits 8 to 11, which together give 0xF00.
    EXPECT_EQ(kPropertyAttributeCount, 12);
    EXPECT_EQ((TPropertyAttributes{paFullWidthName, paVolatileSubProperties, paVCL, paNotNestable}.Bits()),
              0xF00u);
#else
    EXPECT_EQ(kPropertyAttributeCount, 8);
#endif
    TPropertyAttributes a{paValueList, paSortList};
    // Exclude and Include return the set, so they chain.
    a.Exclude(paSortList).Include(paDialog);
    EXPECT_EQ(a, (TPropertyAttributes{paValueList, paDialog}));
    EXPECT_FALSE(a.Contains(paSortList));
    EXPECT_TRUE(a.Contains(paDialog));
}

}  // namespace
}  // namespace quelvan::design::testing
