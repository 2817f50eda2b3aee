// The property sheet driven through its real widgets, on components the real design-time
// package creates: this program links the platform and the design interfaces, never the
// Modbus classes, and loads the package of its own generation as the designer does.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "design/design_package.h"
#include "dialogs/dialog_driver.h"
#include "property_sheet.h"
#include "sheet_driver.h"
#include "package_once.h"
#include "platform/serial_port_enum.h"
#include "support/shown_exceptions.h"

namespace quelvan::test {
namespace {

using designer::TPropertySheet;
using platform::TComponent;

// A designer that only counts its Modified calls; the tests compare the count with the number of
// accepted edits, so a refused edit, or one that sets the value already held, must leave it
// unchanged.
class TCountingDesigner : public design::TDesigner {
public:
    void Modified() override { ++count; }
    int count = 0;
};

// Loads the package before looking the class up, so classes that the package registers are found;
// a missing class throws a runtime_error naming it, so the fixture fails to build instead of using
// a null pointer.
const platform::TClassInfo& Class(const char* Name) {
    LoadPackageOnce();
    const platform::TClassInfo* c = platform::FindClass(Name);
    if (!c) throw std::runtime_error(std::string("the package did not bring ") + Name);
    return *c;
}

// The rows of a page, top to bottom; a category's rows indented under it.
std::vector<std::string> Layout(const QTreeWidget& Tree) {
    // Each top-level row is followed by its direct children only, each prefixed with two spaces,
    // so a category page reads e.g. "Serial Communication", "  BaudRate"; deeper levels would not
    // be listed.
    std::vector<std::string> rows;
    for (int i = 0; i < Tree.topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = Tree.topLevelItem(i);
        rows.push_back(item->text(0).toStdString());
        for (int j = 0; j < item->childCount(); ++j) rows.push_back("  " + item->child(j)->text(0).toStdString());
    }
    return rows;
}

// The entries in the combo's own order, including an empty entry, so tests can check the order the
// editor supplies and not just the set.
std::vector<std::string> Items(const QComboBox& Combo) {
    std::vector<std::string> items;
    for (int i = 0; i < Combo.count(); ++i) items.push_back(Combo.itemText(i).toStdString());
    return items;
}

// A designed form with a connection and a client, and the property sheet beside it.
class PropertySheetTest : public ::testing::Test {
protected:
    // The root has no owner and is marked as designing; components placed on it are owned by root_
    // and are destroyed with it.
    PropertySheetTest() : root_(std::make_unique<TComponent>(nullptr)) {
        root_->SetDesigning(true);
        connection_ = &Place("TModbusConnection", "ModbusConnection1");
        client_ = &Place("TModbusClient", "ModbusClient1");
        // The callback reads root_'s components again on each call, so a component placed after
        // the sheet was set up is still offered (see the Connection test). It captures this, so it
        // is only valid while the fixture lives.
        sheet_.SetFormComponents([this] {
            std::vector<TComponent*> list;
            for (int i = 0; i < root_->ComponentCount(); ++i) list.push_back(root_->Components(i));
            return list;
        });
        // The sheet is shown and made the active window, because the clicks, key presses and
        // focus-out commits below need a visible window that has focus.
        sheet_.resize(420, 640);
        sheet_.show();
        sheet_.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&sheet_));
    }

    // Creates the component with root_ as its owner, then names it; the returned reference stays
    // valid until root_ or a test destroys it.
    TComponent& Place(const char* ClassName, const char* Name) {
        TComponent* c = Class(ClassName).Create(root_.get());
        c->SetName(Name);
        return *c;
    }
    // Passes designer_, so each change that the sheet accepts reaches designer_.count.
    void Show(TComponent& C) { sheet_.SetComponent(&C, &designer_); }

    template <typename T = QWidget>
    T* Find(const char* Name) const {
        // A missing widget records a non-fatal failure and yields null, so the test goes on and
        // reports any later checks.
        T* widget = sheet_.findChild<T*>(QString::fromLatin1(Name));
        if (!widget) ADD_FAILURE() << "no widget " << Name;
        return widget;
    }
    const QTreeWidget& Tree(const char* Name) const { return *Find<QTreeWidget>(Name); }
    QTreeWidgetItem* Row(const char* TreeName, const char* Name) const {
        // The match is exact and recursive, so a row under a category is found; anything other
        // than one match is a failure, and value(0) gives null when nothing matched.
        const auto found = Tree(TreeName).findItems(QString::fromLatin1(Name), Qt::MatchExactly | Qt::MatchRecursive);
        if (found.size() != 1) ADD_FAILURE() << found.size() << " rows " << Name;
        return found.value(0);
    }

    // Replaces the text of a cell by typing, then Enter.
    void Type(const char* Name, const std::string& Text) const { TypeInCell(Find(Name), Text); }
    // Opens a drop-down list and clicks the entry Text.
    void Choose(const char* Name, const std::string& Text) const { ChooseInCell(*Find<QComboBox>(Name), Text); }
    // Through the window, as the windowing system delivers it: press, release, press (which
    // becomes the double click), release.
    void DoubleClick(QWidget* Target, QPoint At = {}) const {
        // A null point means the widget's centre; note that QPoint(0, 0) is null too, so the exact
        // top-left corner cannot be requested.
        if (At.isNull()) At = Target->rect().center();
        QWidget* window = Target->window();
        // The position is mapped into window coordinates because the event goes to the window
        // handle, as the platform would deliver it, not straight to the widget.
        QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, Target->mapTo(window, At));
    }
    std::string Shown(const char* Name) const {
        QWidget* w = Find(Name);
        // A combo shows its current text; every other value cell is taken to be a line edit.
        if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentText().toStdString();
        return qobject_cast<QLineEdit*>(w)->text().toStdString();
    }
    platform::TPropValue Get(const TComponent& C, const char* Property) const {
        // The raw stored value, read through the class's property table without any editor.
        return C.ClassInfo().FindProperty(Property)->Get(C);
    }
    std::string Value(TComponent& C, const char* Property) {
        // The text the property's editor gives for the current value (for example "br9600" for an
        // enumeration), with no designer.
        return design::GetPropertyEditor(nullptr, C, *C.ClassInfo().FindProperty(Property))->GetValue();
    }

    // Members are destroyed in reverse order, so the spies and sheet_ go before designer_ and
    // root_, and sheet_ never outlives the components it shows.
    std::unique_ptr<TComponent> root_;
    TComponent* connection_;
    TComponent* client_;
    TCountingDesigner designer_;
    TPropertySheet sheet_;
    // The spies are initialised after sheet_ because they need it, and before the constructor body
    // runs; the tests expect both counts to start at zero.
    QSignalSpy modified_{&sheet_, &TPropertySheet::Modified};
    QSignalSpy renamed_{&sheet_, &TPropertySheet::ComponentRenamed};
    // Collects the messages that are shown to the user; the refusal tests check its last entry and
    // its size.
    TShownExceptions shown_;
};

// Name leads, and the rest follow in case-insensitive alphabetical order: DataBits comes before
// DTREnabled and RefetchDelay before RTSEnabled, although a case-sensitive sort would reverse both
// pairs.
const std::vector<std::string> kConnectionByName = {
    "Name",           "Active",           "BaudRate",       "ConnectionMode", "CustomBaudRate",
    "DataBits",       "DTREnabled",       "EchoQueryBeforeReply", "FlowControl", "MaxRetries",
    "Parity",         "Port",             "ReceiveTimeout", "RefetchDelay",   "RTSEnabled",
    "SendTimeout",    "SilentInterval",   "StopBits",       "ThreadPriority", "TransmissionMode",
    "TurnaroundDelay"};
// Events are listed in the same alphabetical order, with no leading row.
const std::vector<std::string> kConnectionEventsByName = {"OnAfterClose", "OnAfterOpen",   "OnBeforeClose",
                                                          "OnBeforeOpen", "OnFrameReceive", "OnFrameSend"};

TEST_F(PropertySheetTest, AConnectionsRowsByName) {
    Show(*connection_);
    EXPECT_EQ(sheet_.objectName(), "PropertySheet");
    auto* tabs = Find<QTabWidget>("SheetTabs");
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), "Properties");
    EXPECT_EQ(tabs->tabText(1), "Events");
    EXPECT_EQ(Tree("PropertyTree").headerItem()->text(0), "Property");
    EXPECT_EQ(Tree("PropertyTree").headerItem()->text(1), "Value");
    EXPECT_EQ(Tree("EventTree").headerItem()->text(0), "Event");
    EXPECT_EQ(Tree("EventTree").headerItem()->text(1), "Handler");
    EXPECT_EQ(Layout(Tree("PropertyTree")), kConnectionByName);
    EXPECT_EQ(Layout(Tree("EventTree")), kConnectionEventsByName);
    EXPECT_EQ(Shown("Name"), "ModbusConnection1");
    // An enumeration is shown by its identifier, not by its number.
    EXPECT_EQ(Shown("BaudRate"), "br19200");
#if QUELVAN_DESIGN_GENERATION < 60
    // Before generation 60 the sheet has no arrangement toggle at all.
    EXPECT_EQ(sheet_.findChild<QWidget*>("ArrangeByCategory"), nullptr) << "no categories in this generation";
#endif
}

#if QUELVAN_DESIGN_GENERATION >= 60
TEST_F(PropertySheetTest, AConnectionsRowsByCategory) {
    Show(*connection_);
    auto* toggle = Find<QAbstractButton>("ArrangeByCategory");
    EXPECT_EQ(toggle->text(), "By Category");
    // One click switches the Properties and Events pages to the category arrangement.
    QTest::mouseClick(toggle, Qt::LeftButton);
    // Name stays uncategorised at the top; the categories are not sorted by title, and the rows
    // within each category are alphabetical.
    EXPECT_EQ(Layout(Tree("PropertyTree")),
              (std::vector<std::string>{"Name", "Serial Communication", "  BaudRate", "  CustomBaudRate",
                                        "  DataBits", "  DTREnabled", "  FlowControl", "  Parity", "  Port",
                                        "  RTSEnabled", "  SilentInterval", "  StopBits", "  TransmissionMode",
                                        "Modbus Transaction Management", "  Active", "  ConnectionMode",
                                        "  MaxRetries", "  ReceiveTimeout", "  RefetchDelay", "  SendTimeout",
                                        "  ThreadPriority", "  TurnaroundDelay", "Miscellaneous",
                                        "  EchoQueryBeforeReply"}));
    EXPECT_EQ(Layout(Tree("EventTree")),
              (std::vector<std::string>{"Serial Communication", "  OnAfterClose", "  OnAfterOpen", "  OnBeforeClose",
                                        "  OnBeforeOpen", "Modbus Transaction Management", "  OnFrameReceive",
                                        "  OnFrameSend"}));
    // Only rows that have children are category headers; each must be expanded and bold, and plain
    // rows such as Name are skipped.
    for (const char* tree : {"PropertyTree", "EventTree"})
        for (int i = 0; i < Tree(tree).topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = Tree(tree).topLevelItem(i);
            if (item->childCount() == 0) continue;
            EXPECT_TRUE(item->isExpanded()) << item->text(0).toStdString();
            EXPECT_TRUE(item->font(0).bold()) << item->text(0).toStdString();
        }
    // The editors work the same in either arrangement, and a new component keeps it.
    Choose("BaudRate", "br9600");
    // An editor inside a category behaves as it does in the flat list.
    EXPECT_EQ(Value(*connection_, "BaudRate"), "br9600");
    Show(*client_);
    // The arrangement persists when another component is shown; the client's rows are placed in
    // categories too.
    EXPECT_EQ(Row("PropertyTree", "ServerAddress")->parent()->text(0), "Modbus Transaction Management");
    EXPECT_EQ(Row("EventTree", "OnTranslateExceptionCode")->parent()->text(0), "Localizable");
    // Clicking again returns to the by-name arrangement, which must also hold for the component
    // shown next.
    QTest::mouseClick(toggle, Qt::LeftButton);
    Show(*connection_);
    EXPECT_EQ(Layout(Tree("PropertyTree")), kConnectionByName);
    EXPECT_EQ(Layout(Tree("EventTree")), kConnectionEventsByName);
}
#endif

TEST_F(PropertySheetTest, ValueListsKeepTheEditorsOrderAndSetTheChosenValue) {
    Show(*connection_);
    // The editor's declaration order is kept: br110, br300 and so on up to brCustom, not a string
    // sort, which would put br115200 before br1200.
    EXPECT_EQ(Items(*Find<QComboBox>("BaudRate")),
              (std::vector<std::string>{"br110", "br300", "br600", "br1200", "br2400", "br4800", "br9600", "br14400",
                                        "br19200", "br38400", "br56000", "br57600", "br115200", "br128000",
                                        "br256000", "brCustom"}));
    // A boolean is offered as False and True, in that order.
    EXPECT_EQ(Items(*Find<QComboBox>("EchoQueryBeforeReply")), (std::vector<std::string>{"False", "True"}));
    struct Case {
        const char* Property;
        const char* Value;
    };
    int changes = 0;
    for (const Case& c : {Case{"BaudRate", "br9600"}, Case{"TransmissionMode", "tmASCII"},
                          Case{"EchoQueryBeforeReply", "True"}, Case{"Parity", "psOdd"}}) {
        SCOPED_TRACE(c.Property);
        // These combos are not editable, so only the listed values can be entered.
        EXPECT_FALSE(Find<QComboBox>(c.Property)->isEditable()) << "enumerations and booleans take no typed text";
        Choose(c.Property, c.Value);
        EXPECT_EQ(Value(*connection_, c.Property), c.Value);
        EXPECT_EQ(Shown(c.Property), c.Value);
        ++changes;
        // Each accepted choice counts exactly once, in both the designer and the Modified signal.
        EXPECT_EQ(designer_.count, changes) << "the designer hears once a change";
        EXPECT_EQ(modified_.count(), changes);
    }
    // Choosing the value it has already changes nothing.
    Choose("BaudRate", "br9600");
    // Re-choosing br9600 leaves both counts at four.
    EXPECT_EQ(designer_.count, changes);
    EXPECT_EQ(modified_.count(), changes);
    EXPECT_TRUE(shown_.Messages().empty());
}

TEST_F(PropertySheetTest, ThePortListIsSortedAndTakesATypedName) {
    namespace fs = std::filesystem;
    // A fake sysfs root in the temp directory, named by process id so that concurrent runs do not
    // share it.
    const fs::path sysfs = fs::temp_directory_path() / ("quelvan-sheet-sysfs-" + std::to_string(::getpid()));
    // tty1 is created without a device link and is absent from the expected list, while the others
    // are created unsorted and expected in sorted order.
    for (const char* tty : {"ttyUSB0", "ttyS1", "ttyACM0", "tty1"}) fs::create_directories(sysfs / "class" / "tty" / tty);
    for (const char* tty : {"ttyUSB0", "ttyS1", "ttyACM0"})
        fs::create_directory_symlink("/", sysfs / "class" / "tty" / tty / "device");
    // Port enumeration reads from the fake root until it is set back to "/sys" at the end.
    platform::SetSerialPortSysfsRoot(sysfs.string());
    Show(*connection_);
    auto* port = Find<QComboBox>("Port");
    // The port combo is editable, so a name that is not listed can be typed in.
    EXPECT_TRUE(port->isEditable());
    EXPECT_EQ(Items(*port), (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS1", "/dev/ttyUSB0"}));
    Choose("Port", "/dev/ttyUSB0");
    EXPECT_EQ(Value(*connection_, "Port"), "/dev/ttyUSB0");
    // Any name is typed as it is: a device, a line behind the network.
    for (const char* name : {"/dev/ttyXR9", "socket://[::1]:4001", "rfc2217://plc.example:2217"}) {
        // TypeInCell types into the combo's line edit and presses Enter there.
        Type("Port", name);
        EXPECT_EQ(Value(*connection_, "Port"), name);
        EXPECT_EQ(Shown("Port"), name);
    }
    // Four changes: the one choice from the list and the three typed names.
    EXPECT_EQ(designer_.count, 4);
    EXPECT_EQ(modified_.count(), 4);
    platform::SetSerialPortSysfsRoot("/sys");
    fs::remove_all(sysfs);
}

TEST_F(PropertySheetTest, NumbersAndStringsAreTypedAndARefusalKeepsTheOldValue) {
    Show(*client_);
    // A number is typed as text and read back as text.
    Type("ServerAddress", "17");
    EXPECT_EQ(Value(*client_, "ServerAddress"), "17");
    EXPECT_EQ(designer_.count, 1);
    EXPECT_EQ(modified_.count(), 1);
    struct Case {
        const char* Text;
        const char* Message;
    };
    // A number outside the setter's range names it, whether or not a byte holds it.
    for (const Case& c : {Case{"248", "Value 248 out of range for ServerAddress (1..247)"},
                          Case{"0", "Value 0 out of range for ServerAddress (1..247)"},
                          Case{"300", "Value 300 out of range for ServerAddress (1..247)"},
                          Case{"seventeen", "'seventeen' is not a valid value for ServerAddress"},
                          Case{"", "'' is not a valid value for ServerAddress"}}) {
        SCOPED_TRACE(c.Text);
        const size_t before = shown_.Messages().size();
        Type("ServerAddress", c.Text);
        // Each refusal shows exactly one message.
        ASSERT_EQ(shown_.Messages().size(), before + 1);
        EXPECT_EQ(shown_.Messages().back(), c.Message);
        EXPECT_EQ(Value(*client_, "ServerAddress"), "17");
        EXPECT_EQ(Shown("ServerAddress"), "17") << "the old value is shown again";
    }
    // None of the five refusals counted as a change.
    EXPECT_EQ(designer_.count, 1);
    EXPECT_EQ(modified_.count(), 1);
    // Focus leaving a cell commits it too.
    Show(*connection_);
    auto* retries = Find<QLineEdit>("MaxRetries");
    // Focus, then Ctrl+A to select the old text, then "5", then moving the focus to Name: no Enter
    // is pressed, so the loss of focus is what commits.
    retries->setFocus();
    QTest::keyClick(retries, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(retries, "5");
    Find<QLineEdit>("Name")->setFocus();
    EXPECT_EQ(Value(*connection_, "MaxRetries"), "5");
    // The count is 2: ServerAddress, then MaxRetries.
    EXPECT_EQ(modified_.count(), 2);
}

TEST_F(PropertySheetTest, AClientsConnectionIsChosenAmongTheFormsConnections) {
    // The server is not offered; the list holds an empty entry for none, then the two connections
    // sorted by name.
    Place("TModbusServer", "ModbusServer1");
    Place("TModbusConnection", "Backup");
    Show(*client_);
    auto* combo = Find<QComboBox>("Connection");
    EXPECT_EQ(Items(*combo), (std::vector<std::string>{"", "Backup", "ModbusConnection1"}));
    EXPECT_EQ(Shown("Connection"), "");
    Choose("Connection", "ModbusConnection1");
    // The value is held as a component pointer; std::get throws if the stored alternative differs.
    EXPECT_EQ(std::get<TComponent*>(Get(*client_, "Connection")), connection_);
    EXPECT_EQ(designer_.count, 1);
    EXPECT_EQ(modified_.count(), 1);
    // A connection placed after the client was shown is offered when the list opens.
    Place("TModbusConnection", "Added");
    // Opening the list asks the callback again, which is how "Added" is found.
    Choose("Connection", "Added");
    EXPECT_EQ(std::get<TComponent*>(Get(*client_, "Connection"))->Name(), "Added");
    // The empty entry clears the link to null.
    Choose("Connection", "");
    EXPECT_EQ(std::get<TComponent*>(Get(*client_, "Connection")), nullptr);
    // Three changes: ModbusConnection1, Added, and then none.
    EXPECT_EQ(designer_.count, 3);
    EXPECT_EQ(modified_.count(), 3);
}

TEST_F(PropertySheetTest, RenameTakesUniqueIdentifiersOnly) {
    Show(*connection_);
    struct Case {
        const char* Name;
        // null marks a name that is accepted.
        const char* Message;  // null: taken
    };
    // The cases run in sequence, each starting from the name left by the previous one; the clash
    // is with ModbusClient1 on the same form.
    for (const Case& c : {Case{"Link1", nullptr}, Case{"ModbusClient1", "A component named ModbusClient1 already exists"},
                          Case{"1Link", "'1Link' is not a valid component name"},
                          Case{"Link 2", "'Link 2' is not a valid component name"},
                          Case{"", "A component on a form needs a name"}, Case{"_Link3", nullptr}}) {
        SCOPED_TRACE(c.Name);
        const std::string before = connection_->Name();
        const int renames = renamed_.count();
        Type("Name", c.Name);
        if (c.Message) {
            ASSERT_FALSE(shown_.Messages().empty());
            EXPECT_EQ(shown_.Messages().back(), c.Message);
            EXPECT_EQ(connection_->Name(), before);
            EXPECT_EQ(renamed_.count(), renames);
        } else {
            EXPECT_EQ(connection_->Name(), c.Name);
            // ComponentRenamed fires once per accepted rename, with the component as its first
            // argument.
            ASSERT_EQ(renamed_.count(), renames + 1);
            EXPECT_EQ(renamed_.last().at(0).value<TComponent*>(), connection_);
        }
        // After either outcome, the cell shows the component's actual name.
        EXPECT_EQ(Shown("Name"), connection_->Name());
    }
    // Four refusals; the two accepted renames are the only changes.
    EXPECT_EQ(shown_.Messages().size(), 4u);
    EXPECT_EQ(designer_.count, 2);
    EXPECT_EQ(modified_.count(), 2);
}

TEST_F(PropertySheetTest, EventHandlersAreNamedTypedOrByDoubleClick) {
    Show(*connection_);
    Type("OnBeforeOpen", "ConnectionOpening");
    EXPECT_EQ(connection_->EventHandlerName("OnBeforeOpen"), "ConnectionOpening");
    // A space, a leading digit and a hyphen are each refused, and the handler keeps its old name.
    for (const char* bad : {"Connection Opening", "9Open", "On-Open"}) {
        Type("OnBeforeOpen", bad);
        ASSERT_FALSE(shown_.Messages().empty()) << bad;
        EXPECT_EQ(shown_.Messages().back(), std::string("'") + bad + "' is not a valid name for the handler of OnBeforeOpen");
        EXPECT_EQ(connection_->EventHandlerName("OnBeforeOpen"), "ConnectionOpening");
        EXPECT_EQ(Shown("OnBeforeOpen"), "ConnectionOpening");
    }
    // A double click on an empty handler, in the cell or on the event's name, proposes one.
    QTabBar* tabs = Find<QTabWidget>("SheetTabs")->tabBar();
    // The Events tab is clicked so that its cells are visible and can receive the double clicks.
    QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(1).center());
    DoubleClick(Find("OnAfterOpen"));
    // The proposed name is the component's name followed by the event's name without "On".
    EXPECT_EQ(connection_->EventHandlerName("OnAfterOpen"), "ModbusConnection1AfterOpen");
    EXPECT_EQ(Shown("OnAfterOpen"), "ModbusConnection1AfterOpen");
    QTreeWidget* events = Find<QTreeWidget>("EventTree");
    ASSERT_TRUE(events->isVisible());

    QTreeWidgetItem* frameSend = Row("EventTree", "OnFrameSend");
    // A point 8 by 4 pixels inside the row's top-left corner falls on the event's name in column
    // 0, not on the editor.
    DoubleClick(events->viewport(), events->visualItemRect(frameSend).topLeft() + QPoint(8, 4));
    EXPECT_EQ(connection_->EventHandlerName("OnFrameSend"), "ModbusConnection1FrameSend");
    // A named handler stays as it is.
    DoubleClick(Find("OnBeforeOpen"));
    // A double click proposes a name only when the handler is empty.
    EXPECT_EQ(connection_->EventHandlerName("OnBeforeOpen"), "ConnectionOpening");
    // An empty text removes the name.
    Type("OnBeforeOpen", "");
    // Empty text is taken as removing the name, not refused.
    EXPECT_EQ(connection_->EventHandlerName("OnBeforeOpen"), "");
    // The only messages are the three refusals from the loop.
    EXPECT_EQ(shown_.Messages().size(), 3u);
    // Four changes: the typed name, two proposals and the removal; the double click on a named
    // handler is not counted.
    EXPECT_EQ(designer_.count, 4);
    EXPECT_EQ(modified_.count(), 4);
}

TEST_F(PropertySheetTest, RefreshShowsChangesMadeElsewhere) {
    Show(*connection_);
    // The value 2 is the third entry of the BaudRate list traced earlier (br110, br300, br600), so
    // the sheet must show br600.
    connection_->ClassInfo().FindProperty("BaudRate")->Set(*connection_, platform::TPropValue(int64_t{2}));
    connection_->SetEventHandlerName("OnAfterClose", "Closed");
    sheet_.Refresh();
    EXPECT_EQ(Shown("BaudRate"), "br600");
    EXPECT_EQ(Shown("OnAfterClose"), "Closed");
    // Refresh only re-reads values; it must not emit Modified.
    EXPECT_EQ(modified_.count(), 0);
}

TEST_F(PropertySheetTest, NoComponentOrADestroyedOneLeavesThePagesEmpty) {
    Show(*client_);
    EXPECT_GT(Tree("PropertyTree").topLevelItemCount(), 0);
    // A null component empties both pages.
    sheet_.SetComponent(nullptr, &designer_);
    EXPECT_EQ(Tree("PropertyTree").topLevelItemCount(), 0);
    EXPECT_EQ(Tree("EventTree").topLevelItemCount(), 0);
    Show(*client_);
    // The component is destroyed while it is shown: the sheet must drop it, report Component() as
    // null, and empty its pages. client_ is not used after this.
    delete client_;
    EXPECT_EQ(sheet_.Component(), nullptr);
    EXPECT_EQ(Tree("PropertyTree").topLevelItemCount(), 0);
    EXPECT_EQ(Tree("EventTree").topLevelItemCount(), 0);
    // The sheet still works after losing a component.
    Show(*connection_);
    EXPECT_EQ(Layout(Tree("PropertyTree")), kConnectionByName);
}

// Every name fits its column and every editor its cell, in either arrangement and on both
// pages; with QUELVAN_SCREENSHOTS naming a folder the pages are saved there as pictures.
TEST_F(PropertySheetTest, NamesAndEditorsAreNotClipped) {
    Show(*connection_);
    // A handler name gives the event editor some text whose fit can be checked.
    connection_->SetEventHandlerName("OnAfterOpen", "ModbusConnection1AfterOpen");
    sheet_.Refresh();
    std::vector<std::string> arrangements = {"by-name"};
#if QUELVAN_DESIGN_GENERATION >= 60
    arrangements.push_back("by-category");
#endif
    auto* tabs = Find<QTabWidget>("SheetTabs");
    for (const std::string& arrangement : arrangements) {
#if QUELVAN_DESIGN_GENERATION >= 60
        sheet_.SetArrangedByCategory(arrangement == "by-category");
#endif
        for (int page = 0; page < 2; ++page) {
            tabs->setCurrentIndex(page);
            QTreeWidget* tree = Find<QTreeWidget>(page == 0 ? "PropertyTree" : "EventTree");
            // Processing events lets the item widgets be laid out for the page just selected
            // before their geometry is measured.
            QApplication::processEvents();
            QTreeWidgetItemIterator it(tree);
            for (; *it; ++it) {
                QTreeWidgetItem* item = *it;
                SCOPED_TRACE(arrangement + " " + item->text(0).toStdString());
                // The row rectangle is taken first, so the editor's top can be compared with it.
                const QRect name = tree->visualItemRect(item);
                // Rows that span both columns have no name and value cells to check.
                if (item->isFirstColumnSpanned()) continue;
                // Child rows sit one indentation step in; top-level rows are not indented.
                const int indent = item->parent() ? tree->indentation() : 0;
                EXPECT_LE(indent + tree->fontMetrics().horizontalAdvance(item->text(0)), tree->columnWidth(0));
                QWidget* editor = tree->itemWidget(item, 1);
                ASSERT_NE(editor, nullptr);
                EXPECT_TRUE(editor->isVisible());
                // The editor must start inside column 1, end within the viewport, be at least its
                // minimum height, and share the row's top edge.
                EXPECT_GE(editor->x(), tree->columnViewportPosition(1));
                EXPECT_LE(editor->geometry().right(), tree->viewport()->width());
                EXPECT_GE(editor->height(), editor->minimumSizeHint().height());
                EXPECT_EQ(editor->y(), name.y());
            }
            // Pictures are saved only when the variable is set; each file name carries the
            // generation, the arrangement and the page.
            if (const char* folder = std::getenv("QUELVAN_SCREENSHOTS")) {
                const QString path = QString::fromLocal8Bit(folder) +
                                     QStringLiteral("/property-sheet%1-%2-%3.png")
                                         .arg(design::kDesignGeneration)
                                         .arg(QString::fromStdString(arrangement))
                                         .arg(page == 0 ? "properties" : "events");
                EXPECT_TRUE(sheet_.grab().save(path, "PNG")) << path.toStdString();
            }
        }
    }
}

}  // namespace
}  // namespace quelvan::test
