// The design-time package as a designer host sees it: this program links the platform and the
// design interfaces, never the Modbus classes, loads the package of its own generation with
// dlopen and learns the components from what the package registers.

#include <gtest/gtest.h>

#include <QImage>
#include <QLineEdit>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "design/design_package.h"
#include "dialog_driver.h"
#include "platform/serial_port_enum.h"
#include "quelvan/platform/application.h"

namespace quelvan::test {
namespace {

using namespace design;
using platform::TClassInfo;
using platform::TComponent;

#if QUELVAN_DESIGN_GENERATION >= 60
// The package name a generation-60 build is expected to report. It is checked against Name,
// palette entries and string-table lookups.
const char* const kPackageName = "quelvan60d";
#else
// The package name expected from builds of older generations.
const char* const kPackageName = "quelvan40d";
#endif

// Counts the designer's "modified" notices.
class TCountingDesigner : public TDesigner {
public:
    // Tests read count to tell whether an editor action notified the designer.
    void Modified() override { ++count; }
    int count = 0;
};

// The package, loaded once for the whole program, as a designer loads it.
const TDesignPackage& Package() {
    // The function-local static makes LoadDesignPackage run only on the first call. Every test
    // then shares one loaded package and its registrations, which matters because a second load of
    // the same classes is refused.
    static const TDesignPackage* package = &LoadDesignPackage(QUELVAN_PACKAGE);
    return *package;
}

// Loads the package first so its classes are registered before FindClass runs. A class that is not
// found throws with its name instead of returning a null reference.
const TClassInfo& Class(const char* Name) {
    Package();
    const TClassInfo* c = platform::FindClass(Name);
    if (!c) throw std::runtime_error(std::string("the package did not bring ") + Name);
    return *c;
}

// A form of the designer: a designing root that owns what is placed on it.
class PackageTest : public ::testing::Test {
protected:
    // The root has no owner and is marked as designing, so the components placed on it are treated
    // as being on a form in the designer.
    PackageTest() : root_(std::make_unique<TComponent>(nullptr)) {
        // Loads the package before any test body runs, so a test still works when it is run alone.
        Package();
        root_->SetDesigning(true);
    }

    // Creates the component by class name through the registered class info, with the root as
    // owner. The name matters because the connection dialog puts it in its title.
    TComponent& Place(const char* ClassName, const char* Name) {
        TComponent* c = Class(ClassName).Create(root_.get());
        c->SetName(Name);
        return *c;
    }
    // FindProperty's result is dereferenced without a check, so Property must be a property of C's
    // class.
    void Set(TComponent& C, const char* Property, const platform::TPropValue& Value) {
        C.ClassInfo().FindProperty(Property)->Set(C, Value);
    }
    // Same precondition as Set: the property name must exist on the class.
    platform::TPropValue Get(TComponent& C, const char* Property) {
        return C.ClassInfo().FindProperty(Property)->Get(C);
    }

    TCountingDesigner designer_;
    std::unique_ptr<TComponent> root_;
};

// The registration log must equal this exact sequence: the palette page with its three classes,
// then the component editors, then the property editors ordered by type name. Each property-editor
// line reads "property editor: <type> <class>.<property> -> <editor>". The client and the server
// share TQuelvanEditor.
TEST_F(PackageTest, RegisterFillsTheTablesInOrder) {
    EXPECT_EQ(Package().Name, kPackageName);
    EXPECT_EQ(Package().Description, "Quelvan Designtime Package");
    EXPECT_EQ(Package().Generation, kDesignGeneration);
    std::vector<std::string> expected = {
        "components: Quelvan: TModbusConnection, TModbusClient, TModbusServer",
        "component editor: TModbusConnection -> TModbusConnectionEditor",
        "component editor: TModbusClient -> TQuelvanEditor",
        "component editor: TModbusServer -> TQuelvanEditor",
        "property editor: TBaudRate TModbusConnection.BaudRate -> TUnsortedEnumProperty",
        "property editor: TConnectionMode TModbusConnection.ConnectionMode -> TUnsortedEnumProperty",
        "property editor: TDataBits TModbusConnection.DataBits -> TUnsortedEnumProperty",
        "property editor: TFlowControl TModbusConnection.FlowControl -> TUnsortedEnumProperty",
        "property editor: TParityScheme TModbusConnection.Parity -> TUnsortedEnumProperty",
        "property editor: TSerialPort TModbusConnection.Port -> TSerialPortProperty",
        "property editor: TStopBits TModbusConnection.StopBits -> TUnsortedEnumProperty",
        "property editor: TThreadPriority TModbusConnection.ThreadPriority -> TUnsortedEnumProperty",
        "property editor: TTransmissionMode TModbusConnection.TransmissionMode -> TUnsortedEnumProperty",
    };
#if QUELVAN_DESIGN_GENERATION >= 60
    // Each line reads "category: <name>: <class>: <property filters>". The filters use the
    // wildcard syntax of MatchesNameFilter, so "On*Close" covers OnBeforeClose and OnAfterClose.
    const std::vector<std::string> categories = {
        "category: Serial Communication: TModbusConnection: BaudRate, CustomBaudRate, DataBits, DTREnabled, "
        "FlowControl, On*Close, On*Open, Parity, Port, RTSEnabled, SilentInterval, StopBits, TransmissionMode",
        "category: Modbus Transaction Management: TModbusConnection: Active, ConnectionMode, MaxRetries, OnFrame*, "
        "ReceiveTimeout, RefetchDelay, SendTimeout, ThreadPriority, TurnaroundDelay",
        "category: Modbus Transaction Management: TModbusClient: ServerAddress",
        "category: Localizable: TModbusClient: OnTranslateExceptionCode",
        "category: Modbus Discrete Access: TModbusClient: OnCoilsRead, OnDiscreteInputsRead, OnMultipleCoilsWrite, "
        "OnSingleCoilWrite",
        "category: Modbus Register Access: TModbusClient: On*RegistersRead, OnMultipleRegistersWrite, "
        "OnSingleRegisterMaskWrite, OnSingleRegisterWrite",
        "category: Modbus File Record Access: TModbusClient: OnFileRecord*",
        "category: Modbus Diagnostics: TModbusClient: OnDiagnostics",
        "category: Modbus Transaction Management: TModbusServer: Address, OnAcceptCommand",
        "category: Modbus Discrete Access: TModbusServer: OnCanReadCoil, OnCanReadDiscreteInput, OnCanWriteCoil, "
        "OnGetCoilValue, OnGetDiscreteInputValue, OnSetCoilValue",
        "category: Modbus Register Access: TModbusServer: OnCanRead*Register, OnCanWriteHoldingRegister, "
        "OnGet*RegisterValue, OnSetHoldingRegisterValue",
    };
    // Category lines are expected after every editor line.
    expected.insert(expected.end(), categories.begin(), categories.end());
    // The package's string table carries the category names.
    const std::map<int, std::string> table = {{65520, "Serial Communication"},
                                              {65521, "Modbus Transaction Management"},
                                              {65522, "Modbus Discrete Access"},
                                              {65523, "Modbus Register Access"},
                                              {65524, "Modbus File Record Access"},
                                              {65525, "Modbus Diagnostics"}};
    // Each id from 65520 to 65525 is looked up by package name and id and must give the listed
    // category name.
    for (const auto& [id, text] : table) EXPECT_EQ(LoadResString({kPackageName, id}), text);
#else
    // The older package has no string table.
    EXPECT_THROW(LoadResString({kPackageName, 65520}), EDesignError);
#endif
    // Compared as a whole, so an extra, missing or reordered line fails the test.
    EXPECT_EQ(RegistrationLog(), expected);
}

// Every palette entry is on page "Quelvan" and comes from this package, in registration order.
// Each bitmap must decode as a 24x24, 16-colour BMP with magenta corners, neighbouring classes
// must differ, and all share the same top rows.
TEST_F(PackageTest, ThePalettePageHoldsTheThreeClassesWithTheirBitmaps) {
    std::vector<std::string> classes;
    for (const TPaletteEntry& e : PaletteEntries()) {
        EXPECT_EQ(e.Page, "Quelvan");
        EXPECT_EQ(e.Package, kPackageName);
        classes.push_back(e.Class->Name());
    }
    EXPECT_EQ(classes, (std::vector<std::string>{"TModbusConnection", "TModbusClient", "TModbusServer"}));
    std::vector<QImage> images;
    for (const TPaletteEntry& e : PaletteEntries()) {
        const std::vector<uint8_t> bmp = PaletteBitmap(*e.Class);
        // Checked before decoding, because QImage::fromData on empty data would only report a null
        // image without naming the cause.
        ASSERT_FALSE(bmp.empty()) << e.Class->Name();
        QImage image = QImage::fromData(bmp.data(), static_cast<int>(bmp.size()), "BMP");
        ASSERT_FALSE(image.isNull()) << e.Class->Name();
        EXPECT_EQ(image.size(), QSize(24, 24));
        EXPECT_EQ(image.colorCount(), 16) << e.Class->Name();
        EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::magenta)) << "the background";
        EXPECT_EQ(image.pixelColor(23, 23), QColor(Qt::magenta));
        images.push_back(image);
    }
    // Asserted before images[0..2] are indexed below.
    ASSERT_EQ(images.size(), 3u);
    EXPECT_NE(images[0], images[1]);
    EXPECT_NE(images[1], images[2]);
    // The same banner on top of each.
    EXPECT_EQ(images[0].copy(0, 0, 24, 6), images[2].copy(0, 0, 24, 6));
    // When QUELVAN_SCREENSHOTS names a folder, each bitmap is scaled four times to 96x96 and saved
    // as palette-0.png to palette-2.png for viewing.
    if (const char* folder = std::getenv("QUELVAN_SCREENSHOTS"))
        for (size_t i = 0; i < images.size(); ++i)
            images[i].scaled(96, 96).save(QString::fromLocal8Bit(folder) + QStringLiteral("/palette-%1.png").arg(i));
}

// The connection editor has two verbs and the client and server editors one each. Asking for the
// index just past the end gives an empty caption.
TEST_F(PackageTest, VerbsTheirCaptionsAndCounts) {
    TComponent& connection = Place("TModbusConnection", "ModbusConnection1");
    TComponent& client = Place("TModbusClient", "ModbusClient1");
    TComponent& server = Place("TModbusServer", "ModbusServer1");
    const auto connectionEditor = GetComponentEditor(connection, &designer_);
    EXPECT_EQ(connectionEditor->GetVerbCount(), 2);
    EXPECT_EQ(connectionEditor->GetVerb(0), "&About Quelvan...");
    EXPECT_EQ(connectionEditor->GetVerb(1), "&Connection Editor...");
    for (TComponent* c : {&client, &server}) {
        const auto editor = GetComponentEditor(*c, &designer_);
        EXPECT_EQ(editor->GetVerbCount(), 1);
        EXPECT_EQ(editor->GetVerb(0), "&About Quelvan...");
        EXPECT_EQ(editor->GetVerb(1), "");
    }
    // Other indexes: no caption, and executing them does nothing (no dialog, no notice).
    int dialogs = 0;
    {
        // The watch counts every dialog shown while it is in scope. A final count of 0 means no
        // out-of-range verb opened one.
        TDialogWatch none([&](TDialogDriver&) { ++dialogs; });
        // Covers a negative index, the first index past the connection's two verbs, and far-out
        // indexes.
        for (int index : {-1, 2, 3, 1000}) {
            EXPECT_EQ(connectionEditor->GetVerb(index), "") << index;
            connectionEditor->ExecuteVerb(index);
            // The client has one verb, so index 1 is already out of range. Mapping 2 to 1 tests
            // the client's first invalid index as well.
            GetComponentEditor(client, &designer_)->ExecuteVerb(index == 2 ? 1 : index);
        }
    }
    EXPECT_EQ(dialogs, 0);
    // Zero notices: out-of-range verbs do not mark the design as modified.
    EXPECT_EQ(designer_.count, 0);
}

// Verb 0 and Edit, the double click, both open the dialog whose objectName is TQuelvanAboutForm,
// and neither notifies the designer.
TEST_F(PackageTest, AboutVerbAndTheDoubleClickOfAClientShowTheAboutBox) {
    TComponent& client = Place("TModbusClient", "ModbusClient1");
    for (const auto& run : std::vector<std::function<void()>>{
             [&] { GetComponentEditor(client, &designer_)->ExecuteVerb(0); },
             [&] { GetComponentEditor(client, &designer_)->Edit(); }}) {
        QString name;
        // A new watch for each run, so Ran() reports only that run.
        TDialogWatch about([&](TDialogDriver& d) { name = d.Dialog().objectName(); });
        run();
        EXPECT_TRUE(about.Ran());
        EXPECT_EQ(name, "TQuelvanAboutForm");
    }
    EXPECT_EQ(designer_.count, 0);
}

// Cancel changes neither the Port nor the notice count. OK notifies even with no change. OK after
// changes, reached through Edit, writes the new Port and notifies again, and Active stays true.
TEST_F(PackageTest, TheConnectionDialogNotifiesOnOkOnlyAndNeverOpensADesignedConnection) {
    TComponent& connection = Place("TModbusConnection", "ModbusConnection1");
    // Active in the designer is only a flag; a port that does not exist shows it is never opened.
    Set(connection, "Port", std::string("/nonexistent/quelvan-design"));
    Set(connection, "Active", true);
    const auto editor = GetComponentEditor(connection, &designer_);
    QString title;
    {
        // Types a new port before cancelling. The check on Port below confirms the typed text was
        // thrown away.
        TDialogWatch cancel([&](TDialogDriver& d) {
            title = d.Dialog().windowTitle();
            d.Type("PortComboBox", "/dev/ttyCANCELLED");
            d.Click("CancelButton");
        });
        editor->ExecuteVerb(1);
    }
    // The title carries the component name given by Place.
    EXPECT_EQ(title, "Modbus Connection Editor (ModbusConnection1)");
    EXPECT_EQ(designer_.count, 0);
    EXPECT_EQ(std::get<std::string>(Get(connection, "Port")), "/nonexistent/quelvan-design");
    {
        TDialogWatch unchanged([](TDialogDriver& d) { d.Click("OKButton"); });
        editor->ExecuteVerb(1);
    }
    EXPECT_EQ(designer_.count, 1) << "OK notifies even when nothing changed";
    {
        // A change the dialog would reopen a live connection for: in design state it does not.
        TDialogWatch changed([](TDialogDriver& d) {
            d.Type("PortComboBox", "/nonexistent/quelvan-other");
            // Switches to the second tab before clicking the server radio button.
            d.ClickTab(1);
            d.Click("ServerRadioButton");
            d.Click("OKButton");
        });
        editor->Edit();  // the double click runs the same verb
    }
    EXPECT_EQ(designer_.count, 2);
    EXPECT_EQ(std::get<std::string>(Get(connection, "Port")), "/nonexistent/quelvan-other");
    // Active is still true after the changed settings were applied, and the nonexistent port
    // produced no error.
    EXPECT_TRUE(std::get<bool>(Get(connection, "Active")));
}

// The eight enumeration properties get TUnsortedEnumProperty with exactly multi-select, value list
// and revertable, and never sort list. Port gets TSerialPortProperty, which also sorts and stays
// editable.
TEST_F(PackageTest, AttributesOfBothEditors) {
    TComponent& connection = Place("TModbusConnection", "ModbusConnection1");
    const auto& info = connection.ClassInfo();
    for (const char* name : {"BaudRate", "ConnectionMode", "DataBits", "FlowControl", "Parity", "StopBits",
                             "ThreadPriority", "TransmissionMode"}) {
        EXPECT_EQ(PropertyEditorName(info, *info.FindProperty(name)), "TUnsortedEnumProperty") << name;
        const auto editor = GetPropertyEditor(&designer_, connection, *info.FindProperty(name));
        const TPropertyAttributes a = editor->GetAttributes();
        EXPECT_EQ(a, (TPropertyAttributes{paMultiSelect, paValueList, paRevertable})) << name;
        EXPECT_FALSE(a.Contains(paSortList));
    }
    EXPECT_EQ(PropertyEditorName(info, *info.FindProperty("Port")), "TSerialPortProperty");
    const auto port = GetPropertyEditor(&designer_, connection, *info.FindProperty("Port"));
    EXPECT_EQ(port->GetAttributes(), (TPropertyAttributes{paMultiSelect, paRevertable, paValueList, paSortList}));
    // The mask 0x21 is 1 + 32, bit 0 plus bit 5, so both value list and sort list must be set in
    // the raw bits.
    EXPECT_EQ(port->GetAttributes().Bits() & 0x21u, 0x21u) << "value list is bit 0, sort list bit 5";
    EXPECT_FALSE(port->GetAttributes().Contains(paReadOnly)) << "a port name can still be typed";
    // Properties without a registration keep the property sheet's own editors.
    EXPECT_EQ(PropertyEditorName(info, *info.FindProperty("EchoQueryBeforeReply")), "TPropertyEditor");
}

// Values are listed in declaration order. An alphabetical sort would put "br115200" before
// "br1200", which the expected BaudRate list rules out.
TEST_F(PackageTest, EnumerationsListInDeclarationOrder) {
    TComponent& connection = Place("TModbusConnection", "ModbusConnection1");
    // Collects whatever GetValues passes to its callback, in the order given.
    const auto values = [&](const char* Property) {
        std::vector<std::string> list;
        GetPropertyEditor(&designer_, connection, *connection.ClassInfo().FindProperty(Property))
            ->GetValues([&](const std::string& V) { list.push_back(V); });
        return list;
    };
    EXPECT_EQ(values("BaudRate"),
              (std::vector<std::string>{"br110", "br300", "br600", "br1200", "br2400", "br4800", "br9600", "br14400",
                                        "br19200", "br38400", "br56000", "br57600", "br115200", "br128000",
                                        "br256000", "brCustom"}));
    EXPECT_EQ(values("ThreadPriority"), (std::vector<std::string>{"tpIdle", "tpLowest", "tpLower", "tpNormal",
                                                                  "tpHigher", "tpHighest", "tpTimeCritical"}));
    EXPECT_EQ(values("Parity"), (std::vector<std::string>{"psNone", "psOdd", "psEven"}));
}

// Builds a fake sysfs tree named with the process id under the temp directory. Of the three tty
// entries, only ttyUSB0 and ttyS1 get a "device" link, and only those two are expected in the
// list.
TEST_F(PackageTest, ThePortListComesFromTheSystemAndATypedNameStays) {
    namespace fs = std::filesystem;
    const fs::path sysfs = fs::temp_directory_path() / ("quelvan-design-sysfs-" + std::to_string(::getpid()));
    for (const char* tty : {"ttyUSB0", "ttyS1", "tty1"}) fs::create_directories(sysfs / "class" / "tty" / tty);
    fs::create_directory_symlink("/", sysfs / "class" / "tty" / "ttyUSB0" / "device");
    fs::create_directory_symlink("/", sysfs / "class" / "tty" / "ttyS1" / "device");
    // Port enumeration now reads the fake tree instead of the system's.
    platform::SetSerialPortSysfsRoot(sysfs.string());
    TComponent& connection = Place("TModbusConnection", "ModbusConnection1");
    const auto port = GetPropertyEditor(&designer_, connection, *connection.ClassInfo().FindProperty("Port"));
    std::vector<std::string> ports;
    port->GetValues([&](const std::string& V) { ports.push_back(V); });
    // Only the entries with a "device" link are listed, with a /dev/ prefix; ttyS1 comes before
    // ttyUSB0.
    EXPECT_EQ(ports, (std::vector<std::string>{"/dev/ttyS1", "/dev/ttyUSB0"}));
    // No ports at all: an empty list, and the port keeps its text; a typed name is taken.
    platform::SetSerialPortSysfsRoot((sysfs / "empty").string());
    // A name that is not in the list is still accepted as the value.
    port->SetValue("/dev/ttyACM7");
    ports.clear();
    port->GetValues([&](const std::string& V) { ports.push_back(V); });
    EXPECT_TRUE(ports.empty());
    EXPECT_EQ(port->GetValue(), "/dev/ttyACM7");
    // Puts back the system root so later tests see real ports, then deletes the fake tree.
    platform::SetSerialPortSysfsRoot("/sys");
    fs::remove_all(sysfs);
}

// Property-editor lookup depends on the owning class as well as the type. A copy of Parity on an
// unrelated class gets the default TEnumProperty even though its type is identical.
TEST_F(PackageTest, AnotherClassWithTheSameNameAndTypeGetsNoEditor) {
    const TClassInfo& connection = Class("TModbusConnection");
    const platform::TPropInfo& parity = *connection.FindProperty("Parity");
    // A class of another vendor with a Parity property of type TParityScheme.
    platform::TPropInfo foreignParity = parity;
    static const TClassInfo foreign("TForeignDevice", &platform::ComponentClassInfo(), nullptr, {foreignParity});
    // Asserted so that the only difference left between the two properties is the class that owns
    // them.
    ASSERT_EQ(foreign.FindProperty("Parity")->Type, parity.Type);
    EXPECT_EQ(PropertyEditorName(foreign, *foreign.FindProperty("Parity")), "TEnumProperty");
    EXPECT_EQ(PropertyEditorName(connection, parity), "TUnsortedEnumProperty");
}

#if QUELVAN_DESIGN_GENERATION >= 60
// The table maps each category, with "" for none, to class.property keys, and is inverted into
// expected. Every property the three classes report through AllProperties must be in it with the
// matching PropertyCategory. The final count shows that no table entry goes unmatched.
TEST_F(PackageTest, EveryPublishedPropertyHasItsCategory) {
    const std::map<std::string, std::vector<std::string>> byCategory = {
        {"Serial Communication",
         {"TModbusConnection.BaudRate", "TModbusConnection.CustomBaudRate", "TModbusConnection.DataBits",
          "TModbusConnection.DTREnabled", "TModbusConnection.FlowControl", "TModbusConnection.OnAfterClose",
          "TModbusConnection.OnBeforeClose", "TModbusConnection.OnAfterOpen", "TModbusConnection.OnBeforeOpen",
          "TModbusConnection.Parity", "TModbusConnection.Port", "TModbusConnection.RTSEnabled",
          "TModbusConnection.SilentInterval", "TModbusConnection.StopBits", "TModbusConnection.TransmissionMode"}},
        {"Modbus Transaction Management",
         {"TModbusConnection.Active", "TModbusConnection.ConnectionMode", "TModbusConnection.MaxRetries",
          "TModbusConnection.OnFrameReceive", "TModbusConnection.OnFrameSend", "TModbusConnection.ReceiveTimeout",
          "TModbusConnection.RefetchDelay", "TModbusConnection.SendTimeout", "TModbusConnection.ThreadPriority",
          "TModbusConnection.TurnaroundDelay", "TModbusClient.ServerAddress", "TModbusServer.Address",
          "TModbusServer.OnAcceptCommand"}},
        {"Localizable", {"TModbusClient.OnTranslateExceptionCode"}},
        {"Modbus Discrete Access",
         {"TModbusClient.OnCoilsRead", "TModbusClient.OnDiscreteInputsRead", "TModbusClient.OnMultipleCoilsWrite",
          "TModbusClient.OnSingleCoilWrite", "TModbusServer.OnCanReadCoil", "TModbusServer.OnCanReadDiscreteInput",
          "TModbusServer.OnCanWriteCoil", "TModbusServer.OnGetCoilValue", "TModbusServer.OnGetDiscreteInputValue",
          "TModbusServer.OnSetCoilValue"}},
        {"Modbus Register Access",
         {"TModbusClient.OnHoldingRegistersRead", "TModbusClient.OnInputRegistersRead",
          "TModbusClient.OnMultipleRegistersWrite", "TModbusClient.OnSingleRegisterMaskWrite",
          "TModbusClient.OnSingleRegisterWrite", "TModbusServer.OnCanReadHoldingRegister",
          "TModbusServer.OnCanReadInputRegister", "TModbusServer.OnCanWriteHoldingRegister",
          "TModbusServer.OnGetHoldingRegisterValue", "TModbusServer.OnGetInputRegisterValue",
          "TModbusServer.OnSetHoldingRegisterValue"}},
        {"Modbus File Record Access", {"TModbusClient.OnFileRecordRead", "TModbusClient.OnFileRecordWrite"}},
        {"Modbus Diagnostics", {"TModbusClient.OnDiagnostics"}},
        {"", {"TModbusConnection.EchoQueryBeforeReply", "TModbusClient.Connection", "TModbusServer.Connection"}},
    };
    std::map<std::string, std::string> expected;
    for (const auto& [category, properties] : byCategory)
        for (const std::string& p : properties) expected[p] = category;
    // Every published property of the three classes is in the table, and in its category.
    size_t seen = 0;
    for (const char* name : {"TModbusConnection", "TModbusClient", "TModbusServer"})
        for (const platform::TPropInfo* p : Class(name).AllProperties()) {
            const std::string key = std::string(name) + "." + p->Name;
            // Stops at the first unlisted property, because expected[key] on a missing key would
            // insert an empty entry and inflate expected.size().
            ASSERT_TRUE(expected.count(key)) << key << " is not in the table";
            EXPECT_EQ(PropertyCategory(Class(name), p->Name), expected[key]) << key;
            ++seen;
        }
    // Each real property adds 1 to seen, so equality with the table size means no table row was
    // left unmatched.
    EXPECT_EQ(seen, expected.size());
}
#else
// In older generations no registration log line may start with "category:".
TEST_F(PackageTest, TheOlderGenerationHasNoCategories) {
    Package();
    // rfind(prefix, 0) returns 0 only when the line begins with the prefix.
    for (const std::string& line : RegistrationLog()) EXPECT_NE(line.rfind("category:", 0), 0u) << line;
}
#endif

// A plain test, not the fixture, so it calls Package() itself to make sure the real package is
// loaded first. Each refusal throws EPackageError naming the file. A wrong generation also names
// "generation", and a library without Register names "Register".
TEST(PackageLoading, RefusalsNameTheFileAndTheReason) {
    Package();
    // Returns the error text, or "loaded" on success, so an unexpected success fails the find
    // checks below.
    const auto refusal = [](const std::string& File) {
        try {
            LoadDesignPackage(File);
        } catch (const EPackageError& E) {
            return std::string(E.what());
        }
        return std::string("loaded");
    };
    EXPECT_NE(refusal("/nonexistent/quelvan60d.so").find("/nonexistent/quelvan60d.so"), std::string::npos);
    const std::string other = refusal(QUELVAN_OTHER_PACKAGE);
    EXPECT_NE(other.find(QUELVAN_OTHER_PACKAGE), std::string::npos) << other;
    EXPECT_NE(other.find("generation"), std::string::npos) << other;
    const std::string library = refusal(QUELVAN_NOT_A_PACKAGE);
    EXPECT_NE(library.find("Register"), std::string::npos) << library;
    // The same package again, under another name: its classes are on the palette already.
    namespace fs = std::filesystem;
    // A copy of the package under a new, pid-based name. Loading it must fail because its classes
    // are already registered.
    const fs::path copy = fs::temp_directory_path() / ("quelvan-copy-" + std::to_string(::getpid()) + ".so");
    fs::copy_file(QUELVAN_PACKAGE, copy, fs::copy_options::overwrite_existing);
    try {
        LoadDesignPackage(copy.string());
        ADD_FAILURE() << "a second package registered the same classes";
    } catch (const EPackageError& E) {
        EXPECT_NE(std::string(E.what()).find(copy.string()), std::string::npos) << E.what();
        // ExceptionText of the error must name a class that the copy tried to register again.
        EXPECT_NE(platform::ExceptionText(E).find("TModbusConnection"), std::string::npos) << platform::ExceptionText(E);
    }
    fs::remove(copy);
    // Still three entries: the refused copy added nothing to the palette.
    EXPECT_EQ(PaletteEntries().size(), 3u);
}

}  // namespace
}  // namespace quelvan::test
