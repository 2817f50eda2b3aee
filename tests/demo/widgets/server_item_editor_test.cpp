// The item editor driven through its widgets: what each kind shows, the caption, the fixed
// address of an existing entry, the order and messages of the OK checks, and what OK and
// Cancel leave in the record.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QScreen>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "dialog_driver.h"
#include "server_item.h"
#include "server_item_editor.h"
#include "support/shown_exceptions.h"

namespace quelvan::demo {

// gtest finds this PrintTo by argument-dependent lookup and uses it when an EXPECT_EQ on two items
// fails. Kind is printed as its integer, so the output needs no name table.
void PrintTo(const TServerItem& I, std::ostream* Out) {
    *Out << "{Address " << I.Address << ", Kind " << int(I.Kind) << ", Value " << I.Value << ", Min "
         << I.MinValue << ", Max " << I.MaxValue << ", Writeable " << I.Writeable << "}";
}

namespace {

using test::TDialogDriver;

const char* const FormName = "TServerItemEditorForm";
// The same 0..65535 message is expected below for a bad address, a negative minimum and a maximum
// above 65535.
const char* const AddressRange = "Value must be between 0 and 65535";

// Every control of the form, top to bottom.
const std::vector<const char*> Controls = {"Label1",       "AddressEdit",  "ValueCheckBox",     "Label2",
                                           "ValueEdit",    "Label3",       "MinValueEdit",      "Label4",
                                           "MaxValueEdit", "WriteableCheckBox", "OKButton",     "Button1"};

// Indexed in step with the visibility table's columns and with kindNames in the first test, so
// index k names the same kind in all three.
const std::vector<TServerItemKind> Kinds = {ikCoil, ikDiscreteInput, ikHoldingRegister, ikInputRegister};

// Only the kind is set; every other field keeps TServerItem's defaults. The tests expect a new
// record to load as address 0, value 0, minimum 0, maximum 65535.
TServerItem NewItem(TServerItemKind Kind) {
    TServerItem item;
    item.Kind = Kind;
    return item;
}

// Brace initialisation in field order: Address, Kind, Value, MinValue, MaxValue, Writeable. This
// is the same order PrintTo prints.
TServerItem MakeItem(uint16_t Address, TServerItemKind Kind, uint16_t Value, uint16_t Min, uint16_t Max,
                     bool Writeable) {
    return {Address, Kind, Value, Min, Max, Writeable};
}

// W's top-left is mapped through its parents into dialog coordinates, so a control inside a nested
// container is compared against the dialog's own rect.
QRect GeometryIn(const QWidget& Dialog, const QWidget& W) { return {W.mapTo(&Dialog, QPoint(0, 0)), W.size()}; }

// The shown controls lie inside the client area, apart from each other, and none is squeezed
// below what its text needs (an edit's width is the layout's to choose).
void ExpectUnclippedAndApart(const TDialogDriver& d) {
    // Visible controls seen so far. Each new one is tested against all of them, so every pair is
    // checked exactly once.
    std::vector<std::pair<const char*, QRect>> shown;
    for (const char* name : Controls) {
        const QWidget* w = d.Find(name);
        // Hidden controls are skipped, so controls never shown for the same kind may share a place
        // on the form.
        if (!w->isVisible()) continue;
        const QRect r = GeometryIn(d.Dialog(), *w);
        EXPECT_TRUE(d.Dialog().rect().contains(r)) << name;
        EXPECT_GE(w->height(), w->sizeHint().height()) << name;
        if (!qobject_cast<const QLineEdit*>(w)) {
            EXPECT_GE(w->width(), w->sizeHint().width()) << name;
        }
        // The failure message names both controls of an overlapping pair.
        for (const auto& [other, otherRect] : shown) EXPECT_FALSE(r.intersects(otherRect)) << name << " on " << other;
        shown.emplace_back(name, r);
    }
}

// The fixture runs the editor modally and checks afterwards that no editor form outlives a test.
class ServerItemEditor : public ::testing::Test {
protected:
    // Steps act on the open dialog, and Edit returns EditServerItem's result. The tests expect
    // true only after OK has passed its checks, and false after Cancel, Esc or a refused OK.
    bool Edit(TServerItem& Item, bool IsNew, std::function<void(TDialogDriver&)> Steps) {
        return test::WithDialog(std::move(Steps), [&] { return EditServerItem(Item, IsNew); });
    }
    // Runs after every test, so an editor form left alive by any case is caught here rather than
    // in a later test.
    void TearDown() override { EXPECT_EQ(test::LiveWindows(FormName), 0); }

    // Collects the messages the editor shows during the whole test. The refusal test uses its own
    // collector per case so that one case's message is not mixed with another's.
    test::TShownExceptions Shown;
};

TEST_F(ServerItemEditor, ShowsTheControlsOfEachKindUnderItsCaption) {
    // Shown per kind, in the order of Kinds.
    struct Row {
        const char* Control;
        std::vector<bool> Shown;
    };
    // The columns follow Kinds. The bit kinds (coil, discrete input) show only the check box for
    // the value. Registers show value, minimum and maximum with their labels. Only coil and
    // holding register show WriteableCheckBox.
    const std::vector<Row> table = {
        {"Label1", {true, true, true, true}},
        {"AddressEdit", {true, true, true, true}},
        {"ValueCheckBox", {true, true, false, false}},
        {"Label2", {false, false, true, true}},
        {"ValueEdit", {false, false, true, true}},
        {"Label3", {false, false, true, true}},
        {"MinValueEdit", {false, false, true, true}},
        {"Label4", {false, false, true, true}},
        {"MaxValueEdit", {false, false, true, true}},
        {"WriteableCheckBox", {true, false, true, false}},
        {"OKButton", {true, true, true, true}},
        {"Button1", {true, true, true, true}},
    };
    const std::vector<const char*> kindNames = {"Coil", "Discrete Input", "Holding Register", "Input Register"};
    for (size_t k = 0; k < Kinds.size(); ++k) {
        // Each kind is run both new and existing, because the caption's first word depends on
        // IsNew.
        for (const bool isNew : {true, false}) {
            SCOPED_TRACE(std::string(kindNames[k]) + (isNew ? ", new" : ", existing"));
            TServerItem item = NewItem(Kinds[k]);
            Edit(item, isNew, [&](TDialogDriver& d) {
                // For example, a new holding register is captioned "New Holding Register" and an
                // existing one "Edit Holding Register".
                EXPECT_EQ(d.Dialog().windowTitle().toStdString(), (isNew ? "New " : "Edit ") + std::string(kindNames[k]));
                // While the dialog is open exactly one form is alive; TearDown expects none once
                // it has closed.
                EXPECT_EQ(test::LiveWindows(FormName), 1);
                for (const Row& row : table) EXPECT_EQ(d.Shown(row.Control), row.Shown[k]) << row.Control;
                ExpectUnclippedAndApart(d);
            });
        }
    }
}

TEST_F(ServerItemEditor, IsAFixedCentredDialogWithoutTitleBarButtons) {
    TServerItem item = NewItem(ikHoldingRegister);
    Edit(item, true, [](TDialogDriver& d) {
        QDialog& dialog = d.Dialog();
        // A fixed client size of 184 by 240. Equal minimum and maximum sizes mean the user cannot
        // resize it.
        EXPECT_EQ(dialog.size(), QSize(184, 240));
        EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
        const Qt::WindowFlags flags = dialog.windowFlags();
        for (const Qt::WindowType button : {Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint,
                                            Qt::WindowMaximizeButtonHint, Qt::WindowContextHelpButtonHint})
            EXPECT_FALSE(flags.testFlag(button)) << button;
        // Within what a window frame adds on either side.
        const QPoint offCentre = dialog.frameGeometry().center() - dialog.screen()->availableGeometry().center();
        // The frame's centre may lie at most 4 pixels (Manhattan distance) from the centre of the
        // screen's available area.
        EXPECT_LE(offCentre.manhattanLength(), 4);
        // Being the default button lets Return in any edit press OK, which the Enter test relies
        // on.
        EXPECT_TRUE(d.Find<QPushButton>("OKButton")->isDefault());
    });
}

TEST_F(ServerItemEditor, CaptionsHintsAndAccelerators) {
    struct Row {
        const char* Control;
        const char* Caption;
        const char* Hint;
    };
    // '&' marks the accelerator letter, and an empty hint means no tooltip. Edits have no caption,
    // so only their hint is compared.
    const std::vector<Row> table = {
        {"Label1", "Item &Address:", ""},
        {"AddressEdit", "", "Specifies the address of this item."},
        {"ValueCheckBox", "&Item is ON (the bit is set)", "If checked, the value of this item is ON, otherwise it is OFF."},
        {"Label2", "Item &Value:", ""},
        {"ValueEdit", "", "Specifies the item's current value."},
        {"Label3", "&Min Value:", ""},
        {"MinValueEdit", "", "Specifies the minimum value this item can have."},
        {"Label4", "M&ax Value:", ""},
        {"MaxValueEdit", "", "Specifies the maximum value this item can have."},
        {"WriteableCheckBox", "Item is &Writeable",
         "If checked, the value of this item is allowed to be modified by a remote client."},
        {"OKButton", "OK", ""},
        {"Button1", "Cancel", ""},
    };
    TServerItem item = NewItem(ikHoldingRegister);
    Edit(item, true, [&](TDialogDriver& d) {
        for (const Row& row : table) {
            // A line edit's Text is its loaded value rather than a caption, so it is left out of
            // the caption check.
            if (!qobject_cast<QLineEdit*>(d.Find(row.Control))) {
                EXPECT_EQ(d.Text(row.Control), row.Caption);
            }
            EXPECT_EQ(d.Find(row.Control)->toolTip().toStdString(), row.Hint) << row.Control;
        }
        // Each label's accelerator reaches its edit (shortcuts need the active window).
        d.Dialog().activateWindow();
        // ASSERT ends the lambda if the window cannot become active, since the key clicks below
        // would reach no shortcut.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d.Dialog()));
        // Alt+V reaches ValueEdit through "Item &Value:", and Alt+M reaches MinValueEdit through
        // "&Min Value:".
        for (const auto& [key, edit] : std::vector<std::pair<Qt::Key, const char*>>{
                 {Qt::Key_V, "ValueEdit"}, {Qt::Key_M, "MinValueEdit"}}) {
            QTest::keyClick(&d.Dialog(), key, Qt::AltModifier);
            EXPECT_TRUE(d.HasFocus(edit)) << edit;
        }
        // Address and maximum share the A: each press moves on to the other.
        QTest::keyClick(&d.Dialog(), Qt::Key_A, Qt::AltModifier);
        // Which of the two edits takes the first Alt+A is not fixed here. Only the second press
        // moving to the other one is required.
        const bool onAddress = d.HasFocus("AddressEdit");
        EXPECT_TRUE(onAddress || d.HasFocus("MaxValueEdit"));
        QTest::keyClick(&d.Dialog(), Qt::Key_A, Qt::AltModifier);
        EXPECT_TRUE(d.HasFocus(onAddress ? "MaxValueEdit" : "AddressEdit"));
    });
}

TEST_F(ServerItemEditor, ShowsTheRecordsValues) {
    // An existing register with Writeable false, so the check box must follow the record rather
    // than any default.
    TServerItem holding = MakeItem(40000, ikHoldingRegister, 300, 10, 1000, false);
    Edit(holding, false, [](TDialogDriver& d) {
        EXPECT_EQ(d.Text("AddressEdit"), "40000");
        EXPECT_EQ(d.Text("ValueEdit"), "300");
        EXPECT_EQ(d.Text("MinValueEdit"), "10");
        EXPECT_EQ(d.Text("MaxValueEdit"), "1000");
        EXPECT_FALSE(d.Checked("WriteableCheckBox"));
    });
    // A coil's Value of 0 or 1 maps to the value check box being unchecked or checked.
    for (const uint16_t value : {0, 1}) {
        TServerItem coil = MakeItem(3, ikCoil, value, 0, 65535, true);
        Edit(coil, false, [value](TDialogDriver& d) {
            EXPECT_EQ(d.Checked("ValueCheckBox"), value == 1);
            EXPECT_TRUE(d.Checked("WriteableCheckBox"));
        });
    }
    // A new input register loads the default record, so the maximum shows 65535 while the other
    // edits show 0.
    TServerItem fresh = NewItem(ikInputRegister);
    Edit(fresh, true, [](TDialogDriver& d) {
        EXPECT_EQ(d.Text("AddressEdit"), "0");
        EXPECT_EQ(d.Text("ValueEdit"), "0");
        EXPECT_EQ(d.Text("MinValueEdit"), "0");
        EXPECT_EQ(d.Text("MaxValueEdit"), "65535");
    });
}

TEST_F(ServerItemEditor, OnlyANewItemsAddressCanBeTyped) {
    for (const bool isNew : {true, false}) {
        SCOPED_TRACE(isNew ? "new" : "existing");
        TServerItem item = MakeItem(12, ikDiscreteInput, 0, 0, 65535, true);
        const bool ok = Edit(item, isNew, [isNew](TDialogDriver& d) {
            auto* edit = d.Find<QLineEdit>("AddressEdit");
            // Only an existing entry's address is read-only.
            EXPECT_EQ(edit->isReadOnly(), !isNew);
            const QPalette system = QApplication::palette(edit);
            // A read-only address takes the system Button colour as its background; an editable
            // one keeps Base.
            EXPECT_EQ(edit->palette().color(QPalette::Base),
                      system.color(isNew ? QPalette::Base : QPalette::Button));
            // The same typing and OK are done in both cases. For an existing entry the stored
            // address must still be 12 afterwards.
            d.Type("AddressEdit", "99");
            d.Click("OKButton");
        });
        EXPECT_TRUE(ok);
        EXPECT_EQ(item.Address, isNew ? 99 : 12);
    }
}

// Texts typed into a new register before OK; a null leaves the edit as loaded.
struct TTyped {
    const char* Address;
    const char* Min;
    const char* Max;
    const char* Value;
};

// Edits are typed in the order address, minimum, maximum, value. A null skips its edit, which
// keeps what the editor loaded (for a new item, minimum 0 and maximum 65535).
void TypeInto(const TDialogDriver& d, const TTyped& T) {
    const std::vector<std::pair<const char*, const char*>> fields = {
        {"AddressEdit", T.Address}, {"MinValueEdit", T.Min}, {"MaxValueEdit", T.Max}, {"ValueEdit", T.Value}};
    for (const auto& [edit, text] : fields)
        if (text) d.Type(edit, text);
}

TEST_F(ServerItemEditor, OkRefusesTheFirstBadEditAndStaysOpen) {
    struct Case {
        const char* Name;
        TServerItemKind Kind;
        TTyped Typed;
        const char* Message;
        const char* Focus;
    };
    // The cases follow OK's check order: address, minimum, maximum, value. Several make later
    // fields bad as well, to show that only the first bad one is reported. For example, in
    // "address before everything else" all four are bad, yet only the address message appears.
    // Text too long for a 64-bit integer, or empty text, gives the "not a valid integer" message
    // instead of a range message.
    const std::vector<Case> cases = {
        {"address before everything else", ikHoldingRegister, {"abc", "x", "x", "x"},
         "'abc' is not a valid integer value", "AddressEdit"},
        {"address above 65535", ikInputRegister, {"65536", nullptr, nullptr, nullptr}, AddressRange, "AddressEdit"},
        {"negative address of a coil", ikCoil, {"-1", nullptr, nullptr, nullptr}, AddressRange, "AddressEdit"},
        {"address beyond 64 bits", ikDiscreteInput, {"99999999999999999999", nullptr, nullptr, nullptr},
         "'99999999999999999999' is not a valid integer value", "AddressEdit"},
        {"empty address", ikCoil, {"", nullptr, nullptr, nullptr}, "'' is not a valid integer value", "AddressEdit"},
        {"minimum before maximum and value", ikHoldingRegister, {"1", "-1", "x", "x"}, AddressRange, "MinValueEdit"},
        {"empty minimum", ikInputRegister, {nullptr, "", nullptr, nullptr}, "'' is not a valid integer value",
         "MinValueEdit"},
        {"maximum below the minimum entered", ikHoldingRegister, {nullptr, "10", "5", "x"},
         "Value must be between 10 and 65535", "MaxValueEdit"},
        {"maximum above 65535", ikInputRegister, {nullptr, nullptr, "65536", "x"}, AddressRange, "MaxValueEdit"},
        {"value above the maximum entered", ikHoldingRegister, {nullptr, "10", "20", "21"},
         "Value must be between 10 and 20", "ValueEdit"},
        {"value below the minimum entered", ikInputRegister, {nullptr, "10", "20", "9"},
         "Value must be between 10 and 20", "ValueEdit"},
        {"value below a one-value range", ikHoldingRegister, {nullptr, "7", "7", "6"}, "Value must be between 7 and 7",
         "ValueEdit"},
        {"value above a one-value range", ikHoldingRegister, {nullptr, "7", "7", "8"}, "Value must be between 7 and 7",
         "ValueEdit"},
        {"value not a number", ikInputRegister, {nullptr, nullptr, nullptr, "1e3"}, "'1e3' is not a valid integer value",
         "ValueEdit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TServerItem item = NewItem(c.Kind);
        const TServerItem before = item;
        // A collector made fresh for each case, so the comparison below sees only this case's
        // messages.
        const test::TShownExceptions caseShown;
        std::vector<std::string> shown;
        const bool ok = Edit(item, true, [&](TDialogDriver& d) {
            TypeInto(d, c.Typed);
            d.Click("OKButton");
            // Read while the dialog is still open, right after the click returns.
            shown = caseShown.Messages();
            // Focus moves to the edit that failed, for example ValueEdit when the value is 8 in a
            // 7..7 range.
            EXPECT_TRUE(d.HasFocus(c.Focus));
            EXPECT_TRUE(d.Dialog().isVisible());
        });
        // Exactly one message per case: checking stops at the first bad field.
        EXPECT_EQ(shown, std::vector<std::string>{c.Message});
        EXPECT_FALSE(ok);
        // A refused OK leaves the record exactly as it was before the dialog opened.
        EXPECT_EQ(item, before);
    }
}

TEST_F(ServerItemEditor, EnterRunsTheSameChecksAsOk) {
    TServerItem item = NewItem(ikHoldingRegister);
    const bool ok = Edit(item, true, [this](TDialogDriver& d) {
        // Minimum 7, maximum 7, value 8: the value check fails with "between 7 and 7".
        TypeInto(d, {nullptr, "7", "7", "8"});
        // Return in an edit reaches the default OK button, so the same checks run as for a click.
        d.Key("ValueEdit", Qt::Key_Return);
        EXPECT_EQ(Shown.Messages(), std::vector<std::string>{"Value must be between 7 and 7"});
        EXPECT_TRUE(d.Dialog().isVisible());
        // Once the value is corrected to 7, a second Return is accepted. The record keeps the
        // loaded address 0 and the default Writeable, as the final comparison shows.
        d.Type("ValueEdit", "7");
        d.Key("ValueEdit", Qt::Key_Return);
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(item, MakeItem(0, ikHoldingRegister, 7, 7, 7, true));
}

TEST_F(ServerItemEditor, OkStoresWhatEachKindShows) {
    struct Case {
        const char* Name;
        TServerItem Before;
        bool IsNew;
        std::function<void(TDialogDriver&)> Steps;
        TServerItem After;
    };
    // Bit kinds store the check box as Value 1 or 0 and keep the record's minimum and maximum.
    // Each click toggles a default, so the new coil ends with Value 1 and Writeable false. A
    // discrete input shows no Writeable box, so its Writeable stays whatever the record held. A
    // register address of 65535, the top of the range, is accepted.
    const std::vector<Case> cases = {
        {"new coil switched on and read-only", NewItem(ikCoil), true,
         [](TDialogDriver& d) {
             d.Type("AddressEdit", "17");
             d.Click("ValueCheckBox");
             d.Click("WriteableCheckBox");
         },
         MakeItem(17, ikCoil, 1, 0, 65535, false)},
        {"existing coil switched off and writeable", MakeItem(4, ikCoil, 1, 0, 65535, false), false,
         [](TDialogDriver& d) {
             d.Click("ValueCheckBox");
             d.Click("WriteableCheckBox");
         },
         MakeItem(4, ikCoil, 0, 0, 65535, true)},
        {"discrete input switched on", MakeItem(9, ikDiscreteInput, 0, 0, 65535, false), false,
         [](TDialogDriver& d) { d.Click("ValueCheckBox"); }, MakeItem(9, ikDiscreteInput, 1, 0, 65535, false)},
        {"unchanged bit keeps its value", MakeItem(9, ikDiscreteInput, 1, 0, 65535, true), false,
         [](TDialogDriver&) {}, MakeItem(9, ikDiscreteInput, 1, 0, 65535, true)},
        {"new holding register", NewItem(ikHoldingRegister), true,
         [](TDialogDriver& d) {
             TypeInto(d, {"65535", "0", "1000", "300"});
             d.Click("WriteableCheckBox");
         },
         MakeItem(65535, ikHoldingRegister, 300, 0, 1000, false)},
        {"existing input register", MakeItem(2, ikInputRegister, 5, 0, 65535, false), false,
         [](TDialogDriver& d) { TypeInto(d, {nullptr, "100", "65535", "65535"}); },
         MakeItem(2, ikInputRegister, 65535, 100, 65535, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TServerItem item = c.Before;
        const bool ok = Edit(item, c.IsNew, [&](TDialogDriver& d) {
            c.Steps(d);
            d.Click("OKButton");
        });
        EXPECT_TRUE(ok);
        EXPECT_EQ(item, c.After);
        // Shown spans every case of this test, so this checks that none of the valid edits showed
        // any message.
        EXPECT_TRUE(Shown.Messages().empty());
    }
}

TEST_F(ServerItemEditor, CancelAndEscStoreNothing) {
    // Button1 is the Cancel button. Esc is sent to an edit rather than to the dialog, so it must
    // reach the dialog from a focused child.
    const std::vector<std::pair<const char*, std::function<void(TDialogDriver&)>>> ways = {
        {"Cancel", [](TDialogDriver& d) { d.Click("Button1"); }},
        {"Esc", [](TDialogDriver& d) { d.Key("ValueEdit", Qt::Key_Escape); }},
    };
    for (const auto& [way, close] : ways) {
        SCOPED_TRACE(way);
        TServerItem item = MakeItem(8, ikHoldingRegister, 5, 1, 9, true);
        const TServerItem before = item;
        bool closed = false;
        // The init-capture copies close, because a structured binding cannot be named in a lambda
        // capture before C++20.
        const bool ok = Edit(item, true, [&, close = close](TDialogDriver& d) {
            TypeInto(d, {"80", "2", "90", "50"});
            d.Click("WriteableCheckBox");
            close(d);
            // Read inside the steps, right after the closing action, so it shows that this action
            // alone hid the dialog.
            closed = !d.Dialog().isVisible();
        });
        EXPECT_TRUE(closed);
        EXPECT_FALSE(ok);
        // Values typed and the box clicked before closing never reach the record.
        EXPECT_EQ(item, before);
    }
    EXPECT_TRUE(Shown.Messages().empty());
}

}  // namespace
}  // namespace quelvan::demo
