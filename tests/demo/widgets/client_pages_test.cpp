// The client command pages against `quelvan serve` on a virtual null-modem: every command with
// its INIT line, its frames and its DONE block; the input checks; the two value lists.

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>

#include "demo_window.h"
#include "support/hex_frames.h"

namespace quelvan::test {
namespace {

// The map the peer serves: coil 1 and discrete input 0 on, holding register 1 = 1234,
// input registers 7.
const QStringList kServedMap = {"--coils",    "0-15",   "1=1", "--inputs", "0-15",         "0=1",
                                "--holding",  "0-19=0", "1=1234", "--input-registers", "0-9=7"};

// "TX: " or "RX: " and the RTU frame of Hex (address and PDU) with its CRC, as the log shows it.
std::string FrameLine(const char* Direction, const std::string& Hex) {
    // Each byte becomes two upper-case hex digits and a space, so the line ends in a space. pair
    // holds the two digits, the space and the terminator.
    std::string line = std::string(Direction) + ": ";
    char pair[4];
    // The address and PDU bytes are run through WithChecksum for RTU mode, so the expected line
    // carries the same check bytes the log prints.
    for (uint8_t byte : WithChecksum(tmRTU, FromHex(Hex))) {
        std::snprintf(pair, sizeof pair, "%02X ", byte);
        line += pair;
    }
    return line;
}

class ClientPages : public TDemoWindowTest {
protected:
    void SetUp() override {
        TDemoWindowTest::SetUp();
        // Each test starts a peer serving kServedMap on the peer's port before the window opens
        // its connection.
        peer_ = TToolProcess::Serve(PeerPort(), kServedMap);
        Open();
    }

    // Clicks Button and returns the log lines it wrote: up to the blank line that closes its
    // DONE block, or, for a broadcast, up to its frame.
    std::vector<std::string> Run(const char* Button, bool Broadcast = false) {
        // Only lines written after this point count, so blocks from earlier commands are ignored.
        const size_t from = LogSize();
        Click(Button);
        std::vector<std::string> block;
        const bool done = WaitFor([&] {
            const auto lines = LogFrom(from);
            if (Broadcast) {
                // A broadcast writes no DONE block. Its block is its first three lines, with the
                // third being the sent frame.
                if (lines.size() < 3 || lines[2].rfind("TX: ", 0) != 0) return false;
                block.assign(lines.begin(), lines.begin() + 3);
                return true;
            }
            // This command's block: from its INIT line to the blank line after its own DONE
            // (another transaction's block may end in between).
            const auto init = std::find_if(lines.begin(), lines.end(),
                                           [](const std::string& L) { return L.rfind("INIT: ", 0) == 0; });
            if (init == lines.end()) return false;
            // substr(6) drops "INIT: " and keeps the name and ID, so the matching DONE line
            // carries the same text. If the DONE line or its blank line is not there yet, find
            // returns end and the wait goes on.
            const std::string doneText = "DONE: " + init->substr(6);
            const auto doneLine = std::find(init, lines.end(), doneText);
            const auto blank = std::find(doneLine, lines.end(), std::string());
            if (blank == lines.end()) return false;
            block.assign(init, blank + 1);
            return true;
        });
        // On a timeout, block stays empty or partial, and the caller's size checks fail.
        EXPECT_TRUE(done) << Button;
        return block;
    }

    // The ID from an INIT line.
    static std::string IdOf(const std::string& InitLine) {
        // Keeps everything from "[ID: " to the end of the line, or returns an empty string when
        // the line has none.
        const size_t at = InitLine.rfind("[ID: ");
        return at == std::string::npos ? "" : InitLine.substr(at);
    }

    // Space toggles the focused row's tick, so ticking the same row twice clears it again.
    void Tick(const char* List, int Row) {
        ShowPage("DiscreteAccessTabSheet");
        auto* list = Find<QTreeWidget>(List);
        list->setFocus();
        list->setCurrentItem(list->topLevelItem(Row));
        QTest::keyClick(list, Qt::Key_Space);
    }
    // Types Text over a register value in place (Enter starts the edit, Enter ends it).
    void EditRegister(int Row, const QString& Text) {
        ShowPage("RegisterAccessTabSheet");
        auto* list = Find<QTreeWidget>("RegisterListView");
        list->setFocus();
        list->setCurrentItem(list->topLevelItem(Row));
        // Return opens the in-place editor, and Ctrl+A selects the old value so the typed text
        // replaces it.
        QTest::keyClick(list, Qt::Key_Return);
        QLineEdit* editor = OpenEditor();
        ASSERT_NE(editor, nullptr) << "no in-place editor";
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, Text);
        QTest::keyClick(editor, Qt::Key_Return);
        // The view commits and closes its editor from its queue.
        EXPECT_TRUE(WaitFor([&] { return OpenEditor() == nullptr; }));
    }
    // Only a visible line edit among the viewport's children counts as an open editor.
    QLineEdit* OpenEditor() const {
        for (QLineEdit* e : Find<QTreeWidget>("RegisterListView")->viewport()->findChildren<QLineEdit*>())
            if (e->isVisible()) return e;
        return nullptr;
    }
    // A missing row is recorded as a failure and read as an empty string.
    QString RowText(const char* List, int Row, int Column) const {
        const QTreeWidgetItem* row = Find<QTreeWidget>(List)->topLevelItem(Row);
        if (!row) ADD_FAILURE() << List << " has no row " << Row;
        return row ? row->text(Column) : QString();
    }
    bool Ticked(int Row) const {
        const QTreeWidgetItem* row = Find<QTreeWidget>("DiscreteListView")->topLevelItem(Row);
        return row && row->checkState(0) == Qt::Checked;
    }
    int Rows(const char* List) const { return Find<QTreeWidget>(List)->topLevelItemCount(); }

    std::unique_ptr<TToolProcess> peer_;
};

TEST_F(ClientPages, EveryCommandLogsItsInitFramesAndDoneBlock) {
    const std::string ok = "Modbus transaction succeeded (normal reply was received).";
    const std::string refused = "Modbus transaction failed (exception reply was received).";
    // The expected text comes from the client itself for exception code 2, rather than being
    // copied into the test.
    const std::string illegalAddress = "Server exception: " + Form().Client().GetExceptionCodeText(2);
    struct Case {
        const char* Name;
        std::function<void()> Prepare;
        const char* Button;
        std::string Request, Reply;
        std::vector<std::string> Result;  // the lines after DONE, without the closing blank line
    };
    // The cases run in order and share the page's state. Row 0 stays ticked from the single-coil
    // write, so coils 8 and 10 go out as 05 (binary 101). Register row 0 keeps 4464 (hex 1170)
    // into the multi-register write, next to -1 sent as FF FF. The read reply byte 02 turns on
    // coil 1 only, and 04 D2 is 1234.
    const std::vector<Case> cases = {
        {"Read Coils (code $01)", [&] { Type("ReadBitCountEdit", "3"); }, "ReadCoilsButton",
         "01 01 00 00 00 03", "01 01 01 02",
         {ok, "3 coils were processed.", "Coil 0 is OFF.", "Coil 1 is ON.", "Coil 2 is OFF."}},
        {"Read Discrete Inputs (code $02)", [&] { Type("ReadBitCountEdit", "1"); }, "ReadDiscreteInputsButton",
         "01 02 00 00 00 01", "01 02 01 01", {ok, "1 discrete input was processed.", "Discrete input 0 is ON."}},
        {"Read Holding Registers (code $03)",
         [&] {
             Type("ReadStartRegEdit", "1");
             Type("ReadRegCountEdit", "2");
         },
         "ReadHoldingRegistersButton", "01 03 00 01 00 02", "01 03 04 04 D2 00 00",
         {ok, "2 holding registers were processed.", "Value of holding register 1 is 1234",
          "Value of holding register 2 is 0"}},
        {"Read Input Registers (code $04)",
         [&] {
             Type("ReadStartRegEdit", "0");
             Type("ReadRegCountEdit", "1");
         },
         "ReadInputRegistersButton", "01 04 00 00 00 01", "01 04 02 00 07",
         {ok, "1 input register was processed.", "Value of input register 0 is 7"}},
        {"Write Single Coil (code $05)",
         [&] {
             TypeAndLeave("WriteStartBitEdit", "4");
             Tick("DiscreteListView", 0);
         },
         "WriteSingleCoilButton", "01 05 00 04 FF 00", "01 05 00 04 FF 00",
         {ok, "1 coil was processed.", "Coil 4 is ON."}},
        {"Write Multiple Coils (code $0F)",
         [&] {
             TypeAndLeave("WriteStartBitEdit", "8");
             TypeAndLeave("WriteBitCountEdit", "3");
             Tick("DiscreteListView", 2);  // row 0 is still ticked
         },
         "WriteMultipleCoilsButton", "01 0F 00 08 00 03 01 05", "01 0F 00 08 00 03",
         {ok, "3 coils were processed.", "Coil 8 is ON.", "Coil 9 is OFF.", "Coil 10 is ON."}},
        {"Write Single Register (code $06)",
         [&] {
             // 70000 minus 65536 is 4464, sent as "11 70" at register 5.
             TypeAndLeave("WriteStartRegEdit", "5");
             EditRegister(0, "70000");  // the low 16 bits: 4464
         },
         "WriteSingleRegisterButton", "01 06 00 05 11 70", "01 06 00 05 11 70",
         {ok, "1 holding register was processed.", "Value of holding register 5 is 4464"}},
        {"Write Multiple Registers (code $10)",
         [&] {
             TypeAndLeave("WriteStartRegEdit", "6");
             TypeAndLeave("WriteRegCountEdit", "2");
             EditRegister(1, "-1");
         },
         "WriteMultipleRegistersButton", "01 10 00 06 00 02 04 11 70 FF FF", "01 10 00 06 00 02",
         {ok, "2 holding registers were processed.", "Value of holding register 6 is 4464",
          "Value of holding register 7 is 65535"}},
        {"Mask Write Register (code $16)",
         [&] {
             // 255 and 4096 go out as "00 FF" and "10 00", after register 3 as "00 03".
             Type("MaskWriteRegAddrEdit", "3");
             Type("AndMaskEdit", "255");
             Type("OrMaskEdit", "4096");
         },
         "MaskWriteSingleRegisterButton", "01 16 00 03 00 FF 10 00", "01 16 00 03 00 FF 10 00",
         {ok, "1 holding register was processed.", "Register: 3 | AND mask: 255 | OR mask: 4096"}},
        {"Diagnostics (code $08)", [&] { Click("DiagnosticAction3RadioButton"); }, "DiagnosticsButton",
         "01 08 00 02 00 00", "01 08 00 02 00 00", {ok, "\"Return Diagnostic Register\" action returned the value 0."}},
        // A register the peer does not have: its exception reply is logged without details.
        {"Mask Write Register (code $16)", [&] { Type("MaskWriteRegAddrEdit", "30"); },
         "MaskWriteSingleRegisterButton", "01 16 00 1E 00 FF 10 00", "01 96 02", {refused, illegalAddress}},
    };
    for (const Case& c : cases) {
        c.Prepare();
        const auto lines = Run(c.Button);
        // INIT, TX, RX and DONE lines are the least any block holds.
        ASSERT_GE(lines.size(), 4u) << c.Name;
        const std::string id = IdOf(lines[0]);
        // The ID is taken from the log, because it is not known before the command runs.
        std::vector<std::string> expected = {std::string("INIT: ") + c.Name + " " + id,
                                             FrameLine("TX", c.Request), FrameLine("RX", c.Reply),
                                             std::string("DONE: ") + c.Name + " " + id};
        expected.insert(expected.end(), c.Result.begin(), c.Result.end());
        expected.push_back("");
        EXPECT_EQ(lines, expected) << c.Name;
        EXPECT_FALSE(id.empty()) << lines[0];
    }
    EXPECT_TRUE(shown_.Messages().empty()) << shown_.Messages().front();
}

TEST_F(ClientPages, BroadcastsGoThroughTheConnectionAndGetNoDoneBlock) {
    struct Case {
        const char* Name;
        const char* Box;
        const char* Button;
        std::string Request;
    };
    // Shared by all four cases: coil start 12 (hex 0C) with row 0 ticked, and register 9 holding
    // 513 (hex 02 01). Each request goes to address 00.
    TypeAndLeave("WriteStartBitEdit", "12");
    Tick("DiscreteListView", 0);
    TypeAndLeave("WriteStartRegEdit", "9");
    EditRegister(0, "513");
    const Case cases[] = {
        {"Write Single Coil (code $05)", "DiscreteBroadcastCheckBox", "WriteSingleCoilButton", "00 05 00 0C FF 00"},
        {"Write Multiple Coils (code $0F)", "DiscreteBroadcastCheckBox", "WriteMultipleCoilsButton",
         "00 0F 00 0C 00 01 01 01"},
        {"Write Single Register (code $06)", "RegisterBroadcastCheckBox", "WriteSingleRegisterButton",
         "00 06 00 09 02 01"},
        {"Write Multiple Registers (code $10)", "RegisterBroadcastCheckBox", "WriteMultipleRegistersButton",
         "00 10 00 09 00 01 02 02 01"},
    };
    for (const Case& c : cases) {
        // The box stays checked, so later cases on the same page also run as broadcasts.
        Find<QCheckBox>(c.Box)->setChecked(true);
        const auto lines = Run(c.Button, true);
        ASSERT_EQ(lines.size(), 3u) << c.Name;
        // Only the prefix is checked, because the ID is not known ahead.
        EXPECT_EQ(lines[0].rfind(std::string("INIT: ") + c.Name + " [ID: ", 0), 0u) << lines[0];
        EXPECT_EQ(lines[1], "Broadcasting mode: No reply is expected to be returned from a remote server(s).");
        EXPECT_EQ(lines[2], FrameLine("TX", c.Request)) << c.Name;
    }
    // The peer took the broadcasts: a unicast read sees the register.
    Type("ReadStartRegEdit", "9");
    Type("ReadRegCountEdit", "1");
    const auto read = Run("ReadHoldingRegistersButton");
    EXPECT_NE(std::find(read.begin(), read.end(), "Value of holding register 9 is 513"), read.end());
    // Scans the whole log. No write ran as a unicast in this test, so any "DONE: Write" line would
    // belong to a broadcast.
    for (const auto& line : Log())
        EXPECT_TRUE(line.rfind("DONE: Write", 0) != 0) << "a broadcast got a result block: " << line;
}

TEST_F(ClientPages, InputChecksRefuseInOrderWithTheBoundsAndStartNothing) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> Texts;  // edit, text
        const char* Button;                                       // nullptr: leave the last edit
        const char* FocusedEdit;
        std::string Message;
    };
    // Each case fills one or more edits and then clicks a button, or tabs out of the last edit
    // when Button is nullptr. The bounds: reads take 1 to 2008 bits or 1 to 125 registers, writes
    // 1 to 1976 bits or 1 to 123 registers, and addresses and masks 0 to 65535. In the first case
    // both fields are bad, and the start edit gets the focus and the message, so the fields are
    // checked in order.
    const Case cases[] = {
        {{{"ReadStartBitEdit", "x"}, {"ReadBitCountEdit", "0"}}, "ReadCoilsButton", "ReadStartBitEdit",
         "'x' is not a valid integer value"},
        {{{"ReadStartBitEdit", "0"}, {"ReadBitCountEdit", "2009"}}, "ReadDiscreteInputsButton", "ReadBitCountEdit",
         "Value must be between 1 and 2008"},
        {{{"ReadStartBitEdit", "65536"}}, "ReadCoilsButton", "ReadStartBitEdit", "Value must be between 0 and 65535"},
        {{{"ReadStartRegEdit", "0"}, {"ReadRegCountEdit", "126"}}, "ReadHoldingRegistersButton", "ReadRegCountEdit",
         "Value must be between 1 and 125"},
        {{{"ReadRegCountEdit", "1.5"}}, "ReadInputRegistersButton", "ReadRegCountEdit",
         "'1.5' is not a valid integer value"},
        {{{"MaskWriteRegAddrEdit", "1"}, {"AndMaskEdit", "-1"}}, "MaskWriteSingleRegisterButton", "AndMaskEdit",
         "Value must be between 0 and 65535"},
        {{{"AndMaskEdit", "0"}, {"OrMaskEdit", "0x10"}}, "MaskWriteSingleRegisterButton", "OrMaskEdit",
         "'0x10' is not a valid integer value"},
        {{{"WriteBitCountEdit", "1977"}}, nullptr, "WriteBitCountEdit", "Value must be between 1 and 1976"},
        {{{"WriteRegCountEdit", "124"}}, nullptr, "WriteRegCountEdit", "Value must be between 1 and 123"},
        {{{"WriteRegCountEdit", "1"}, {"WriteStartRegEdit", ""}}, nullptr, "WriteStartRegEdit",
         "'' is not a valid integer value"},
    };
    ShowPage("DiscreteAccessTabSheet");
    for (const Case& c : cases) {
        // The page is chosen by whether the first edit's name contains "Bit".
        const char* page = std::string(c.Texts[0].first).find("Bit") != std::string::npos
                               ? "DiscreteAccessTabSheet"
                               : "RegisterAccessTabSheet";
        ShowPage(page);
        std::vector<std::pair<QLineEdit*, QString>> designed;
        for (const auto& [edit, text] : c.Texts) {
            // Each edit's text before typing is kept, so it can be put back once the case is done.
            designed.emplace_back(Find<QLineEdit>(edit), Find<QLineEdit>(edit)->text());
            Type(edit, QString::fromLatin1(text));
        }
        const size_t before = shown_.Messages().size();
        const auto log = Log();
        if (c.Button)
            Click(c.Button);
        else
            QTest::keyClick(Find(c.Texts.back().first), Qt::Key_Tab);
        ASSERT_TRUE(WaitFor([&] { return shown_.Messages().size() > before; })) << c.Message;
        // Exactly one message: the refusal may not be reported twice.
        EXPECT_EQ(shown_.Messages().size(), before + 1) << c.Message << " / " << shown_.Messages()[before];
        EXPECT_EQ(shown_.Messages().back(), c.Message);
        EXPECT_EQ(QApplication::focusWidget(), Find(c.FocusedEdit)) << c.Message;
        EXPECT_EQ(Log(), log) << "a refused input wrote to the log";
        // Back to good input without leaving an edit, so the next case starts clean.
        for (auto& [edit, text] : designed) edit->setText(text);
    }
    // The lists kept their rows.
    EXPECT_EQ(Rows("DiscreteListView"), 1);
    EXPECT_EQ(Rows("RegisterListView"), 1);
}

// A value list's edit refused on its way out keeps the focus, and what took the focus from
// it is undone: a write button's click sends nothing, a page change is taken back.
TEST_F(ClientPages, ARefusedListEditSwallowsTheClickOrPageChangeThatLeftIt) {
    auto* pages = Find<QTabWidget>("PageControl1");
    // Clicks the centre of the page's tab on the tab bar, as a user would, so the switch goes
    // through the tab widget.
    const auto clickTab = [&](const char* Page) {
        QTabBar* bar = pages->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(pages->indexOf(Find(Page))).center());
    };
    struct Case {
        const char* Page;
        const char* Edit;
        const char* Text;
        std::function<void()> Leave;
        std::string Message;
    };
    const Case cases[] = {
        {"RegisterAccessTabSheet", "WriteRegCountEdit", "abc", [&] { Click("WriteMultipleRegistersButton"); },
         "'abc' is not a valid integer value"},
        {"RegisterAccessTabSheet", "WriteStartRegEdit", "-1", [&] { Click("WriteSingleRegisterButton"); },
         "Value must be between 0 and 65535"},
        {"DiscreteAccessTabSheet", "WriteBitCountEdit", "0", [&] { Click("WriteMultipleCoilsButton"); },
         "Value must be between 1 and 1976"},
        {"DiscreteAccessTabSheet", "WriteStartBitEdit", "x", [&] { Click("WriteSingleCoilButton"); },
         "'x' is not a valid integer value"},
        {"RegisterAccessTabSheet", "WriteRegCountEdit", "abc", [&] { clickTab("DiscreteAccessTabSheet"); },
         "'abc' is not a valid integer value"},
        {"DiscreteAccessTabSheet", "WriteBitCountEdit", "0", [&] { clickTab("IntroductionTabSheet"); },
         "Value must be between 1 and 1976"},
        {"RegisterAccessTabSheet", "WriteStartRegEdit", "y",
         [&] { QTest::keyClick(Find("WriteStartRegEdit"), Qt::Key_Tab, Qt::ControlModifier); },
         "'y' is not a valid integer value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Edit) + " = " + c.Text);
        ShowPage(c.Page);
        const QString good = Find<QLineEdit>(c.Edit)->text();
        Type(c.Edit, QString::fromLatin1(c.Text));
        const size_t before = shown_.Messages().size();
        const auto log = Log();
        c.Leave();
        // Checked at once, before any wait, so even a brief switch away shows up.
        EXPECT_EQ(pages->currentWidget(), Find(c.Page)) << "the page was left";
        ASSERT_TRUE(WaitFor([&] { return shown_.Messages().size() > before; }));
        // The short wait leaves time for a second message, so the exact count below catches a
        // duplicate.
        QTest::qWait(50);
        ASSERT_EQ(shown_.Messages().size(), before + 1) << shown_.Messages().back();
        EXPECT_EQ(shown_.Messages().back(), c.Message);
        EXPECT_EQ(pages->currentWidget(), Find(c.Page));
        EXPECT_EQ(QApplication::focusWidget(), Find(c.Edit));
        EXPECT_EQ(Log(), log) << "something was sent";
        Find<QLineEdit>(c.Edit)->setText(good);
    }
    // Once the value is good the same click writes.
    ShowPage("RegisterAccessTabSheet");
    // With a good count the same button writes, which shows the earlier refusals left nothing
    // blocking it.
    Type("WriteRegCountEdit", "1");
    EXPECT_FALSE(Run("WriteMultipleRegistersButton").empty());
}

TEST_F(ClientPages, TheLibrarysOwnRangeTestRefusesWhatTheInputChecksPass) {
    ShowPage("DiscreteAccessTabSheet");
    // Start 65535 and count 2 pass each field's own bounds, but the range ends past 65535. The
    // library refuses the call, and the message is counted right after the click with no wait.
    Type("ReadStartBitEdit", "65535");
    Type("ReadBitCountEdit", "2");
    const auto log = Log();
    Click("ReadCoilsButton");
    ASSERT_EQ(shown_.Messages().size(), 1u);
    TypeAndLeave("WriteStartBitEdit", "65535");
    TypeAndLeave("WriteBitCountEdit", "2");
    // The list labels its rows past the end of the address range: row 1 shows coil 65536.
    EXPECT_EQ(RowText("DiscreteListView", 1, 0), "Coil 65536");
    Click("WriteMultipleCoilsButton");
    EXPECT_EQ(shown_.Messages().size(), 2u);
    EXPECT_EQ(Log(), log) << "no INIT line for a refused call";
}

TEST_F(ClientPages, TheCoilListKeepsItsTicksByRowAndEnablesTheSingleWrite) {
    // A one-row list allows the single-coil write. With three rows it is disabled.
    ShowPage("DiscreteAccessTabSheet");
    EXPECT_EQ(RowText("DiscreteListView", 0, 0), "Coil 0");
    EXPECT_TRUE(Find<QPushButton>("WriteSingleCoilButton")->isEnabled());
    TypeAndLeave("WriteBitCountEdit", "3");
    EXPECT_FALSE(Find<QPushButton>("WriteSingleCoilButton")->isEnabled());
    Tick("DiscreteListView", 0);
    Tick("DiscreteListView", 2);
    Tick("DiscreteListView", 2);  // Space toggles
    Tick("DiscreteListView", 1);
    // Ticks stay with row positions: rows 0 and 1 are ticked, and row 2 was toggled twice. Moving
    // the start to 100 only relabels the rows.
    TypeAndLeave("WriteStartBitEdit", "100");
    EXPECT_EQ(RowText("DiscreteListView", 0, 0), "Coil 100");
    EXPECT_EQ(RowText("DiscreteListView", 2, 0), "Coil 102");
    EXPECT_TRUE(Ticked(0));
    EXPECT_TRUE(Ticked(1));
    EXPECT_FALSE(Ticked(2));
    // Shrinking to one row keeps row 0 and its tick, and enables the single write again.
    TypeAndLeave("WriteBitCountEdit", "1");
    EXPECT_EQ(Rows("DiscreteListView"), 1);
    EXPECT_TRUE(Ticked(0));
    EXPECT_TRUE(Find<QPushButton>("WriteSingleCoilButton")->isEnabled());
}

// The tick of a coil row reads as well on the selection colour as on the list's own.
TEST_F(ClientPages, ACoilsTickReadsWhetherOrNotItsRowIsSelected) {
    ShowPage("DiscreteAccessTabSheet");
    TypeAndLeave("WriteBitCountEdit", "2");
    Tick("DiscreteListView", 0);
    auto* list = Find<QTreeWidget>("DiscreteListView");
    // The dark pixels in the tick box's part of a row (the selection colour is not dark).
    const auto darkInTickBox = [&](int Row, bool Selected) {
        list->clearSelection();
        if (Selected) list->topLevelItem(Row)->setSelected(true);
        QApplication::processEvents();
        const QImage shot = list->viewport()->grab().toImage();
        const QRect row = list->visualItemRect(list->topLevelItem(Row));
        const QRect box(row.left(), row.top(), row.height() + 4, row.height());
        int dark = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                if (qGray(shot.pixel(x, y)) < 80) ++dark;
        return dark;
    };
    const int unchecked = darkInTickBox(1, false);
    const int ticked = darkInTickBox(0, false);
    const int tickedSelected = darkInTickBox(0, true);
    // A ticked row needs more than 5 dark pixels beyond an unticked one. On the selection colour,
    // the tick must keep at least half of its dark pixels.
    EXPECT_GT(ticked, unchecked + 5) << "no tick to see";
    EXPECT_GE(tickedSelected * 2, ticked) << "the tick fades on the selection: " << tickedSelected << " of " << ticked;
}

TEST_F(ClientPages, RegisterValuesAreEditedInPlaceAsTheirLow16Bits) {
    ShowPage("RegisterAccessTabSheet");
    TypeAndLeave("WriteStartRegEdit", "5");
    TypeAndLeave("WriteRegCountEdit", "2");
    EXPECT_EQ(RowText("RegisterListView", 1, 0), "Register 6");
    EXPECT_EQ(RowText("RegisterListView", 1, 1), "0");
    struct Case {
        const char* Typed;
        const char* Stored;
    };
    // Stored values are the typed number modulo 65536: 65536 gives 0, 70000 gives 4464 and -1
    // gives 65535. Surrounding spaces are dropped.
    for (const Case& c : {Case{"65535", "65535"}, Case{"65536", "0"}, Case{"70000", "4464"}, Case{"-1", "65535"},
                          Case{" 12 ", "12"}}) {
        EditRegister(0, QString::fromLatin1(c.Typed));
        EXPECT_EQ(RowText("RegisterListView", 0, 1), c.Stored) << c.Typed;
    }
    EXPECT_TRUE(shown_.Messages().empty());
    // Text that is not a number is refused with a message naming the row's label, and the old
    // value 0 stays.
    EditRegister(1, "x");
    ASSERT_TRUE(WaitFor([&] { return !shown_.Messages().empty(); }));
    EXPECT_EQ(shown_.Messages()[0], "You've entered an invalid value for 'Register 6'");
    EXPECT_EQ(RowText("RegisterListView", 1, 1), "0");
    // Rows that stay keep their values when the start moves.
    TypeAndLeave("WriteStartRegEdit", "40");
    EXPECT_EQ(RowText("RegisterListView", 0, 0), "Register 40");
    EXPECT_EQ(RowText("RegisterListView", 0, 1), "12");
    // A double click edits the row under the pointer.
    auto* list = Find<QTreeWidget>("RegisterListView");
    const QRect cell = list->visualItemRect(list->topLevelItem(1));
    int doubleClicks = 0;
    QObject::connect(list, &QTreeWidget::itemDoubleClicked, [&] { ++doubleClicks; });
    // A double click is a press and release, then a second press that comes as a double click.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    EXPECT_EQ(doubleClicks, 1);
    EXPECT_NE(OpenEditor(), nullptr) << "no in-place editor after a double click";
}

TEST_F(ClientPages, DiscardedTransactionsGetNoDoneBlockAndThePendingCountShows) {
    // A slow line keeps the requests queued.
    platform::TRelayControls slow;
    // A 400 ms delay on side A keeps the first request on the line while the others are queued
    // behind it.
    slow.DelayMs = 400;
    Modem().SetControls(platform::TNullModemSide::A, slow);
    ShowPage("RegisterAccessTabSheet");
    for (int i = 0; i < 4; ++i) Click("ReadHoldingRegistersButton");
    // Panel 2 shows the pending count while transactions wait.
    ASSERT_TRUE(WaitFor([&] { return Panel(2).rfind("Pending Modbus transaction count: ", 0) == 0; })) << Panel(2);
    // The first request is on the line (its frame is logged when it is sent): it is in
    // progress, the others wait in the queue.
    ASSERT_TRUE(WaitFor([&] {
        const auto log = Log();
        return std::any_of(log.begin(), log.end(), [](const std::string& L) { return L.rfind("TX: ", 0) == 0; });
    }));
    // The discard notice is written between two blank lines, so it stands apart from any block.
    Action("DiscardTransactionsItem")->trigger();
    const auto log = Log();
    const auto discard = std::find(log.begin(), log.end(), "Pending Modbus transactions are being discarded...");
    ASSERT_NE(discard, log.end());
    EXPECT_EQ(*(discard - 1), "");
    EXPECT_EQ(*(discard + 1), "");
    ASSERT_TRUE(WaitFor([&] { return Panel(2) == "There is no Modbus transaction currently pending."; }));
    // One more request, on a fast line again; once its block is there, every earlier one
    // that was going to end has ended.
    Modem().SetControls(platform::TNullModemSide::A, {});
    Run("ReadHoldingRegistersButton");
    int done = 0;
    for (const auto& line : Log()) done += line.rfind("DONE: ", 0) == 0 ? 1 : 0;
    // Two DONE blocks: the transaction that was in progress and the new one. The three discarded
    // transactions get none.
    EXPECT_EQ(done, 2) << "the transaction in progress and the last one: " << ::testing::PrintToString(Log());
}

}  // namespace
}  // namespace quelvan::test
