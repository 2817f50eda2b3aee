// Server mode: the switch through the settings dialog, the item map page, and the map
// answering the quelvan tool's client commands from the other end of the line.

#include <QCheckBox>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include "demo_window.h"
#include "dialog_driver.h"

namespace quelvan::test {
namespace {

// One entry as typed into the item editor. The defaults for minimum, maximum and writeable match
// what a new record loads, so for a new entry they change nothing. Min and Max are only typed for
// register kinds.
struct TItemEntry {
    const char* MenuItem;  // AddCoilItem, AddDiscreteInputItem, AddHoldingRegisterItem, AddInputRegisterItem
    const char* Address;
    const char* Value;  // "1"/"0" ticks the bit kinds' check box
    const char* Min = "0";
    const char* Max = "65535";
    bool Writeable = true;
};

// Each test starts with the demo window switched to server mode with its connection open.
class ServerMap : public TDemoWindowTest {
protected:
    void SetUp() override {
        TDemoWindowTest::SetUp();
        Open();
        // The watch is set up before the action fires, because the settings dialog opens inside
        // trigger(). Tab 1 holds the mode radio buttons.
        TDialogWatch watch([](TDialogDriver& d) {
            d.ClickTab(1);
            d.Click("ServerRadioButton");
            d.Click("OKButton");
        });
        Action("ConnectionOptionsItem")->trigger();
        // These ASSERTs end the test at once if the switch to server mode did not happen.
        ASSERT_TRUE(watch.Ran());
        ASSERT_EQ(Form().Connection().ConnectionMode(), cmServer);
        ASSERT_TRUE(Form().Connection().Active());
    }

    // Adds one entry through the item editor.
    void Add(const TItemEntry& E) {
        TDialogWatch watch([&](TDialogDriver& d) {
            d.Type("AddressEdit", E.Address);
            // The kind is taken from the menu item: coils and discrete inputs edit their value
            // with the check box, registers through the three edits.
            const bool bits = std::string(E.MenuItem) == "AddCoilItem" || std::string(E.MenuItem) == "AddDiscreteInputItem";
            if (bits) {
                // Clicked only when the box differs from the wanted state, because each click
                // toggles it.
                if (d.Checked("ValueCheckBox") != (std::string(E.Value) == "1")) d.Click("ValueCheckBox");
            } else {
                d.Type("MinValueEdit", E.Min);
                d.Type("MaxValueEdit", E.Max);
                d.Type("ValueEdit", E.Value);
            }
            // Looked up with findChild rather than the driver, so that kinds whose box is hidden
            // are simply passed over.
            auto* writeable = d.Dialog().findChild<QCheckBox*>("WriteableCheckBox");
            if (writeable && !writeable->isHidden() && writeable->isChecked() != E.Writeable) d.Click("WriteableCheckBox");
            d.Click("OKButton");
        });
        // The editor opens inside trigger(), so the watch has already run when this returns.
        Action(E.MenuItem)->trigger();
        EXPECT_TRUE(watch.Ran()) << E.MenuItem;
    }

    QTreeWidget& List() const { return *Find<QTreeWidget>("ServerItemsListView"); }
    // Returns an empty vector when Index has no row. The six columns are address, kind, value,
    // minimum, maximum and access, as in ServerItemRowTexts.
    std::vector<std::string> Row(int Index) const {
        std::vector<std::string> texts;
        if (const QTreeWidgetItem* row = List().topLevelItem(Index))
            for (int c = 0; c < 6; ++c) texts.push_back(row->text(c).toStdString());
        return texts;
    }
    // Each row is read as "Kind Address", for example "Coil 5", which shows the list's sort order
    // compactly.
    std::vector<std::string> Rows() const {
        std::vector<std::string> rows;
        for (int i = 0; i < List().topLevelItemCount(); ++i) rows.push_back(Row(i)[1] + " " + Row(i)[0]);
        return rows;
    }
    void Select(int Index) { List().setCurrentItem(List().topLevelItem(Index)); }

    // Answers the next question box with Button; its text goes to Question.
    static std::unique_ptr<TDialogWatch> Answer(QMessageBox::StandardButton Button, std::string& Question) {
        return std::make_unique<TDialogWatch>([&Question, Button](TDialogDriver& d) {
            auto& box = static_cast<QMessageBox&>(d.Dialog());
            Question = box.text().toStdString();
            box.button(Button)->click();
        });
    }

    // Runs a client command of the tool against the demo; its exit code and output.
    std::pair<int, std::string> Remote(QStringList Arguments) {
        Arguments << "-p" << QString::fromStdString(PeerPort());
        TToolProcess tool(Arguments);
        const int code = tool.Finish();
        return {code, (tool.Output() + tool.Errors()).toStdString()};
    }
    // The server log lines written from line From on.
    std::vector<std::string> RequestErrors(size_t From) const {
        std::vector<std::string> lines;
        for (const auto& line : LogFrom(From))
            if (line.rfind("[", 0) == 0) lines.push_back(line);
        return lines;
    }
};

TEST_F(ServerMap, TheSettingsDialogSwitchesTheWindowToServerMode) {
    EXPECT_EQ(Form().windowTitle().toStdString(), "Quelvan Demo [operating in a local server mode]");
    for (const char* page : {"DiscreteAccessTabSheet", "RegisterAccessTabSheet", "DiagnosticsTabSheet"})
        EXPECT_FALSE(TabShown(page)) << page;
    EXPECT_TRUE(TabShown("ServerMapTabSheet"));
    EXPECT_TRUE(TabShown("IntroductionTabSheet"));
    EXPECT_FALSE(Action("ClientOptionsItem")->isVisible());
    EXPECT_TRUE(Action("ServerOptionsItem")->isVisible());
    EXPECT_FALSE(Action("DiscardTransactionsItem")->isVisible());
    // Panel 1 shows the local server address. Panel 2 is polled because it clears only after the
    // connection has settled.
    EXPECT_EQ(Panel(1), "Local server address: 1");
    EXPECT_TRUE(WaitFor([&] { return Panel(2).empty(); })) << Panel(2);
    // The server's own address prompt.
    AnswerPrompt("ServerOptionsItem", QStringLiteral("x1"));
    ASSERT_EQ(shown_.Messages().size(), 1u);
    EXPECT_EQ(shown_.Messages()[0], "'x1' is not a valid server address.");
    AnswerPrompt("ServerOptionsItem", QStringLiteral("248"));
    EXPECT_EQ(shown_.Messages().back(), "Value must be between 1 and 247");
    AnswerPrompt("ServerOptionsItem", QStringLiteral("9"));
    EXPECT_EQ(Form().Server().Address(), 9);
    EXPECT_EQ(Panel(1), "Local server address: 9");
    // The dialog closed and reopened the connection for the new mode.
    const std::string port = Modem().PortA();
    const auto log = LogFrom(4);
    EXPECT_EQ(log, (std::vector<std::string>{"Closing Modbus connection...", "Modbus Connection has been closed.", "",
                                             "Opening Modbus connection on " + port + "...",
                                             "Modbus connection has been successfully opened.", ""}));
}

TEST_F(ServerMap, TheMapAnswersRemoteClientsAndShowsTheirWrites) {
    // Holding register 0 is bounded 0..255 and holding register 12 0..50. Coil 0 is read-only.
    // Address 3 holds only a discrete input, so there is no coil there. Input register 2 holds 77.
    const TItemEntry entries[] = {
        {"AddHoldingRegisterItem", "0", "100", "0", "255"},
        {"AddHoldingRegisterItem", "1", "5"},
        {"AddHoldingRegisterItem", "10", "1"},
        {"AddHoldingRegisterItem", "11", "2"},
        {"AddHoldingRegisterItem", "12", "3", "0", "50"},
        {"AddCoilItem", "0", "0", "0", "0", false},
        {"AddCoilItem", "2", "0"},
        {"AddDiscreteInputItem", "3", "1"},
        {"AddInputRegisterItem", "2", "77"},
    };
    for (const TItemEntry& e : entries) Add(e);
    ASSERT_EQ(List().topLevelItemCount(), 9);
    ASSERT_TRUE(shown_.Messages().empty()) << shown_.Messages().front();

    auto [code, out] = Remote({"read", "holding", "0", "2"});
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("holding 0 = 100"), std::string::npos) << out;
    EXPECT_NE(out.find("holding 1 = 5"), std::string::npos) << out;
    std::tie(code, out) = Remote({"read", "input-registers", "2", "1"});
    EXPECT_NE(out.find("= 77"), std::string::npos) << out;
    std::tie(code, out) = Remote({"read", "inputs", "3", "1"});
    EXPECT_NE(out.find("input 3 = 1"), std::string::npos) << out;

    struct Refusal {
        QStringList Command;
        std::vector<std::string> Lines;
    };
    // Each refusal logs its reason: 300 is above holding register 0's maximum of 255; coil 0 is
    // read-only; there is no coil at 3 and no input register at 0. Reading coils 0..2 stops at
    // address 1, which has no coil. Writing 7, 8, 60 to 10..12 fails at 12, whose maximum is 50.
    // The last two commands leave no line in the log.
    const Refusal refusals[] = {
        {{"write", "register", "0", "300"},
         {"[Write Request Error] Illegal value (300) for holding register at local server address 0."}},
        {{"write", "coil", "0", "1"}, {"[Write Request Error] No writeable coil found at local server address 0."}},
        {{"write", "coil", "3", "1"}, {"[Write Request Error] No writeable coil found at local server address 3."}},
        {{"read", "input-registers", "0", "1"}, {"[Read Request Error] No input register found at local server address 0."}},
        // The server stops asking at the first refusal, and asks about every write first.
        {{"read", "coils", "0", "3"}, {"[Read Request Error] No coil found at local server address 1."}},
        {{"write", "registers", "10", "7", "8", "60"},
         {"[Write Request Error] Illegal value (60) for holding register at local server address 12."}},
        // Commands the map does not serve are refused by the library before any question.
        {{"mask-write", "0", "0", "0"}, {}},
        {{"diag", "return-query-data"}, {}},
    };
    for (const Refusal& r : refusals) {
        const size_t from = LogSize();
        std::tie(code, out) = Remote(r.Command);
        EXPECT_EQ(code, 1) << out;  // an exception reply
        EXPECT_EQ(RequestErrors(from), r.Lines) << r.Command.join(' ').toStdString();
    }
    // Nothing refused was stored.
    EXPECT_EQ(Row(0)[2], "Off") << "coil 0 is read-only";
    EXPECT_EQ(Row(3)[2], "100");  // holding 0
    EXPECT_EQ(Row(5)[2], "1");    // holding 10
    EXPECT_EQ(Row(6)[2], "2");    // holding 11

    // Allowed writes show in the list at once.
    std::tie(code, out) = Remote({"write", "register", "0", "200"});
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(Row(3), (std::vector<std::string>{"0", "Holding Register", "200", "0", "255", "Read/Write"}));
    std::tie(code, out) = Remote({"write", "coils", "2", "1"});
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(Row(1), (std::vector<std::string>{"2", "Coil", "On", "N/A", "N/A", "Read/Write"}));
    // The same three-register write with 50, exactly register 12's maximum, succeeds and stores
    // all three values.
    std::tie(code, out) = Remote({"write", "registers", "10", "7", "8", "50"});
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(Row(5)[2], "7");
    EXPECT_EQ(Row(7)[2], "50");
}

TEST_F(ServerMap, EntriesSortByKindThenAddressAndAnEqualOneIsOverwritten) {
    // The entries are added out of order, and the list sorts them by kind and then by address.
    Add({"AddHoldingRegisterItem", "1", "9"});
    Add({"AddDiscreteInputItem", "5", "1"});
    Add({"AddCoilItem", "9", "0"});
    Add({"AddCoilItem", "5", "1"});
    Add({"AddInputRegisterItem", "0", "4"});
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Coil 5", "Coil 9", "Discrete Input 5", "Holding Register 1",
                                                "Input Register 0"}));
    // The same kind and address again: the one row takes the values entered.
    Add({"AddCoilItem", "5", "0", "0", "0", false});
    // Re-adding coil 5 replaces its row in place, so there are still five rows. The discrete input
    // at the same address is a different kind and is left untouched.
    EXPECT_EQ(List().topLevelItemCount(), 5);
    EXPECT_EQ(Row(0), (std::vector<std::string>{"5", "Coil", "Off", "N/A", "N/A", "Read-Only"}));
    EXPECT_EQ(Row(2), (std::vector<std::string>{"5", "Discrete Input", "On", "N/A", "N/A", "Read-Only"}));
    EXPECT_EQ(Row(4), (std::vector<std::string>{"0", "Input Register", "4", "0", "65535", "Read-Only"}));
}

TEST_F(ServerMap, AddOpensItsMenuBelowTheButton) {
    ShowPage("ServerMapTabSheet");
    Click("AddButton");
    auto* menu = Find<QMenu>("PopupMenu1");
    ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }));
    // The menu's top-left must lie within 2 pixels of the button's bottom-left corner in screen
    // coordinates.
    const QPoint corner = Find("AddButton")->mapToGlobal(QPoint(0, Find("AddButton")->height()));
    EXPECT_LE((menu->geometry().topLeft() - corner).manhattanLength(), 2);
    QStringList captions;
    for (QAction* a : menu->actions()) captions << a->text();
    EXPECT_EQ(captions, (QStringList{"Coil", "Discrete Input", "Holding Register", "Input Register"}));
    // Choosing a kind opens the editor for a new entry of it.
    QString caption;
    // The watch only reads the caption and never presses OK, and the list must stay empty
    // afterwards.
    TDialogWatch watch([&](TDialogDriver& d) { caption = d.Dialog().windowTitle(); });
    QAction* holding = Find<QAction>("AddHoldingRegisterItem");
    // The menu is clicked at the action's centre, as a user would pick it.
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(holding).center());
    ASSERT_TRUE(WaitFor([&] { return watch.Ran(); }));
    EXPECT_EQ(caption, "New Holding Register");
    EXPECT_EQ(List().topLevelItemCount(), 0) << "a cancelled entry was added";
}

TEST_F(ServerMap, EditAndRemoveWorkOnTheSelectionAndAskFirst) {
    ShowPage("ServerMapTabSheet");
    Add({"AddHoldingRegisterItem", "3", "10"});
    Add({"AddCoilItem", "4", "0"});
    // No selection: nothing opens.
    List().clearSelection();
    int dialogs = 0;
    {
        TDialogWatch none([&](TDialogDriver&) { ++dialogs; });
        Click("EditButton");
        Click("RemoveButton");
    }
    EXPECT_EQ(dialogs, 0);
    // Edit: the address is fixed, the rest is stored on OK.
    Select(1);
    TDialogWatch edit([&](TDialogDriver& d) {
        EXPECT_EQ(d.Dialog().windowTitle(), "Edit Holding Register");
        EXPECT_TRUE(d.Find<QLineEdit>("AddressEdit")->isReadOnly());
        d.Type("ValueEdit", "11");
        d.Click("OKButton");
    });
    Click("EditButton");
    EXPECT_EQ(Row(1)[2], "11");
    // Enter and a double click edit too.
    for (const auto& open : std::vector<std::function<void()>>{
             [&] { QTest::keyClick(&List(), Qt::Key_Return); },
             [&] {
                 const QPoint at = List().visualItemRect(List().topLevelItem(0)).center();
                 // A single click first selects the row, and the double click then opens it.
                 QTest::mouseClick(List().viewport(), Qt::LeftButton, Qt::NoModifier, at);
                 QTest::mouseDClick(List().viewport(), Qt::LeftButton, Qt::NoModifier, at);
             }}) {
        List().setFocus();
        QString caption;
        TDialogWatch watch([&](TDialogDriver& d) { caption = d.Dialog().windowTitle(); });
        open();
        EXPECT_TRUE(watch.Ran());
    }
    // Remove asks; No keeps the row, Yes removes it.
    std::string question;
    // Row 0 is coil 4. Answering No keeps both rows.
    Select(0);
    {
        const auto no = Answer(QMessageBox::No, question);
        Click("RemoveButton");
    }
    EXPECT_EQ(question, "Remove selected entry from the item map?");
    EXPECT_EQ(List().topLevelItemCount(), 2);
    {
        const auto yes = Answer(QMessageBox::Yes, question);
        Click("RemoveButton");
    }
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Holding Register 3"}));
    // Nothing is selected after it, so a second Remove offers nothing.
    EXPECT_TRUE(List().selectedItems().isEmpty());
    {
        TDialogWatch none([&](TDialogDriver&) { ++dialogs; });
        Click("RemoveButton");
    }
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(List().topLevelItemCount(), 1);
    {
        const auto yes = Answer(QMessageBox::Yes, question);
        // Remove All asks its own question and needs no selection.
        Click("RemoveAllButton");
    }
    EXPECT_EQ(question, "Remove all entries from the item map?");
    EXPECT_EQ(List().topLevelItemCount(), 0);
}

// A remote write to the item an open editor shows appears in the editor, so OK does not put
// the old value back; a value the user has typed meanwhile stays theirs.
TEST_F(ServerMap, AnOpenItemEditorShowsARemoteWriteAndOKKeepsIt) {
    ShowPage("ServerMapTabSheet");
    Add({"AddHoldingRegisterItem", "3", "10"});
    Add({"AddCoilItem", "4", "0"});
    struct Case {
        int Row;
        QStringList Write;  // the remote client's command
        std::function<void(TDialogDriver&)> Before;  // what the user does first
        std::function<void(TDialogDriver&)> Check;   // the editor after the write
        std::string Stored;
    };
    // The first two cases show a remote write appearing in an open editor, and OK stores it. In
    // the third, the user types 55 before a remote write of 66. The edit keeps 55, and OK stores
    // 55 over the remote value.
    const Case cases[] = {
        {1, {"write", "register", "3", "77"}, [](TDialogDriver&) {},
         [](TDialogDriver& d) { EXPECT_EQ(d.Find<QLineEdit>("ValueEdit")->text(), "77"); }, "77"},
        {0, {"write", "coil", "4", "1"}, [](TDialogDriver&) {},
         [](TDialogDriver& d) { EXPECT_TRUE(d.Checked("ValueCheckBox")); }, "On"},
        {1, {"write", "register", "3", "66"}, [](TDialogDriver& d) { d.Type("ValueEdit", "55"); },
         [](TDialogDriver& d) { EXPECT_EQ(d.Find<QLineEdit>("ValueEdit")->text(), "55"); }, "55"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Write.join(' ').toStdString());
        Select(c.Row);
        TDialogWatch edit([&](TDialogDriver& d) {
            c.Before(d);
            // The command runs while the modal editor is open, so the map serves the write in the
            // middle of the edit.
            const auto [code, out] = Remote(c.Write);
            EXPECT_EQ(code, 0) << out;
            c.Check(d);
            d.Click("OKButton");
        });
        Click("EditButton");
        ASSERT_TRUE(edit.Ran());
        // Column 2 holds the stored value. A coil's value is shown as On or Off.
        EXPECT_EQ(Row(c.Row)[2], c.Stored);
    }
}

}  // namespace
}  // namespace quelvan::test
