// The designer's main window driven as a user would: the package's palette, placing and
// naming components, the component editors, the modified mark, and the form files.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "design/design_package.h"
#include "designer_window.h"
#include "dialog_driver.h"
#include "form_surface.h"
#include "property_sheet.h"
#include "package_once.h"
#include "support/shown_exceptions.h"

namespace quelvan::test {
namespace {

using designer::TDesignerWindow;
using platform::TComponent;

std::string ReadFile(const std::filesystem::path& Path) {
    std::ifstream in(Path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class DesignerWindow : public ::testing::Test {
protected:
    DesignerWindow() {
        LoadPackageOnce();
        window_ = std::make_unique<TDesignerWindow>();
        window_->show();
    }
    ~DesignerWindow() override {
        // Unsaved work would ask; the tests decide that themselves.
        window_->setWindowModified(false);
        window_.reset();
        std::filesystem::remove_all(folder_);
    }

    template <typename T = QWidget>
    T* Find(const char* Name) const {
        T* w = window_->findChild<T*>(QString::fromLatin1(Name));
        if (!w) ADD_FAILURE() << "no widget " << Name;
        return w;
    }
    // Places a component by its palette button and a click on the surface, as a user does.
    TComponent& PlaceByPalette(const char* ClassName, QPoint At) {
        QTest::mouseClick(Find<QToolButton>((std::string("Palette_") + ClassName).c_str()), Qt::LeftButton);
        const int before = window_->Root().ComponentCount();
        QTest::mouseClick(Find("FormSurface"), Qt::LeftButton, Qt::NoModifier, At);
        EXPECT_EQ(window_->Root().ComponentCount(), before + 1) << ClassName;
        return *window_->Root().Components(window_->Root().ComponentCount() - 1);
    }
    std::string Value(TComponent& C, const char* Property) const {
        const auto* p = C.ClassInfo().FindProperty(Property);
        return design::GetPropertyEditor(nullptr, C, *p)->GetValue();
    }
    std::filesystem::path File(const char* Name) {
        std::filesystem::create_directories(folder_);
        return folder_ / Name;
    }

    std::unique_ptr<TDesignerWindow> window_;
    TShownExceptions shown_;
    std::filesystem::path folder_ =
        std::filesystem::temp_directory_path() / ("quelvan-designer-test-" + std::to_string(::getpid()));
};

TEST_F(DesignerWindow, ThePaletteShowsThePackagesPageWithItsClasses) {
    auto* palette = Find<QTabWidget>("Palette");
    ASSERT_EQ(palette->count(), 1);
    EXPECT_EQ(palette->tabText(0), "Quelvan");
    for (const char* name : {"TModbusConnection", "TModbusClient", "TModbusServer"}) {
        auto* button = Find<QToolButton>((std::string("Palette_") + name).c_str());
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->toolTip().toStdString(), name);
        // The magenta background is transparent.
        const QImage icon = button->icon().pixmap(24, 24).toImage();
        EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0) << name;
        EXPECT_GT(qAlpha(icon.pixel(12, 3)), 0) << name << ": the banner shows";
    }
}

TEST_F(DesignerWindow, PlacedComponentsAreNamedAfterTheirClassAndSelected) {
    TComponent& a = PlaceByPalette("TModbusConnection", {40, 40});
    TComponent& b = PlaceByPalette("TModbusClient", {200, 40});
    TComponent& c = PlaceByPalette("TModbusClient", {300, 40});
    EXPECT_EQ(a.Name(), "ModbusConnection1");
    EXPECT_EQ(b.Name(), "ModbusClient1");
    EXPECT_EQ(c.Name(), "ModbusClient2");
    EXPECT_TRUE(a.IsDesigning());
    auto* surface = Find<designer::TFormSurface>("FormSurface");
    EXPECT_EQ(surface->Selected(), &c);
    EXPECT_TRUE(window_->IsModified());
    EXPECT_TRUE(window_->windowTitle().contains(QLatin1String("[*]")));
    // A click on the surface without a palette button places nothing; Delete removes the selection.
    QTest::mouseClick(surface, Qt::LeftButton, Qt::NoModifier, {400, 200});
    EXPECT_EQ(window_->Root().ComponentCount(), 3);
    surface->Select(&b);
    QTest::keyClick(surface, Qt::Key_Delete);
    EXPECT_EQ(window_->Root().ComponentCount(), 2);
    EXPECT_EQ(window_->Root().FindComponent("ModbusClient1"), nullptr);
    // The freed name is taken again.
    EXPECT_EQ(PlaceByPalette("TModbusClient", {200, 140}).Name(), "ModbusClient1");
}

// At the window's first size every handler the designer proposes is readable whole on the
// Events page, and a name too long for its cell shows its start, not its end.
TEST_F(DesignerWindow, ProposedHandlerNamesAreReadableOnTheEventsPage) {
    QApplication::processEvents();
    auto* tabs = Find<QTabWidget>("SheetTabs");
    auto* tree = Find<QTreeWidget>("EventTree");
    const auto textFits = [](const QLineEdit& Edit) {
        const QMargins margins = Edit.textMargins();
        // A line edit keeps two pixels free on either side of its text.
        const int room = Edit.contentsRect().width() - margins.left() - margins.right() - 4;
        return Edit.fontMetrics().horizontalAdvance(Edit.text()) <= room;
    };
    int x = 40;
    for (const char* name : {"TModbusConnection", "TModbusClient", "TModbusServer"}) {
        TComponent& c = PlaceByPalette(name, {x, 40});
        x += 120;
        tabs->setCurrentWidget(tree);
        QApplication::processEvents();
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            auto* edit = qobject_cast<QLineEdit*>(tree->itemWidget(*it, 1));
            if (!edit) continue;
            SCOPED_TRACE(c.Name() + "." + (*it)->text(0).toStdString());
            QTest::mouseDClick(edit, Qt::LeftButton);
            QApplication::processEvents();
            ASSERT_FALSE(edit->text().isEmpty()) << "a double click proposes a handler";
            EXPECT_TRUE(textFits(*edit)) << edit->text().toStdString() << " in " << edit->width() << " px";
            EXPECT_LE(edit->geometry().right(), tree->viewport()->width());
        }
    }
    // A name no cell holds: the editor shows where it begins.
    tree->setFocus();
    TComponent& server = *window_->Root().FindComponent("ModbusServer1");
    server.SetEventHandlerName("OnAcceptCommand", std::string(200, 'H') + "Tail");
    window_->findChild<designer::TPropertySheet*>()->Refresh();
    auto* edit = Find<QLineEdit>("OnAcceptCommand");
    ASSERT_FALSE(textFits(*edit));
    EXPECT_EQ(edit->cursorPosition(), 0);
}

TEST_F(DesignerWindow, ContextMenusOfferTheVerbsAndTheConnectionEditorMarksTheFormModified) {
    TComponent& connection = window_->Place("TModbusConnection");
    TComponent& server = window_->Place("TModbusServer");
    const auto verbs = [&](TComponent& C) {
        const auto menu = window_->ContextMenu(C);
        std::vector<QString> texts;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) texts.push_back(a->text());
        return texts;
    };
    EXPECT_EQ(verbs(connection), (std::vector<QString>{"&About Quelvan...", "&Connection Editor...", "&Delete"}));
    EXPECT_EQ(verbs(server), (std::vector<QString>{"&About Quelvan...", "&Delete"}));

    window_->setWindowModified(false);
    QString title;
    {
        TDialogWatch edit([&](TDialogDriver& d) {
            title = d.Dialog().windowTitle();
            d.Type("PortComboBox", "/dev/ttyUSB3");
            d.Click("OKButton");
        });
        auto menu = window_->ContextMenu(connection);
        menu->findChild<QAction*>(QStringLiteral("Verb1"))->trigger();
    }
    EXPECT_EQ(title, "Modbus Connection Editor (ModbusConnection1)");
    EXPECT_EQ(Value(connection, "Port"), "/dev/ttyUSB3");
    EXPECT_TRUE(window_->IsModified());
    // A double click on the icon runs the same verb; Cancel leaves the form unmodified.
    window_->setWindowModified(false);
    {
        TDialogWatch cancel([](TDialogDriver& d) { d.Click("CancelButton"); });
        QWidget* icon = Find<designer::TFormSurface>("FormSurface")->IconOf(connection);
        QTest::mouseDClick(icon, Qt::LeftButton);
        EXPECT_TRUE(cancel.Ran());
    }
    EXPECT_FALSE(window_->IsModified());
}

TEST_F(DesignerWindow, SavedFormsReadBackAsTheyWereAndABadFileLosesNothing) {
    TComponent& connection = window_->Place("TModbusConnection");
    TComponent& client = window_->Place("TModbusClient");
    const auto set = [](TComponent& C, const char* Property, const std::string& Text) {
        design::GetPropertyEditor(nullptr, C, *C.ClassInfo().FindProperty(Property))->SetValue(Text);
    };
    set(connection, "Port", "/dev/ttyUSB0");
    set(connection, "BaudRate", "br9600");
    set(connection, "TransmissionMode", "tmASCII");
    client.ClassInfo().FindProperty("Connection")->Set(client, &connection);
    client.SetEventHandlerName("OnHoldingRegistersRead", "ModbusClient1HoldingRegistersRead");
    const auto path = File("plant.qfm");
    ASSERT_TRUE(window_->SaveFormAs(QString::fromStdString(path.string())));
    EXPECT_FALSE(window_->IsModified());
    const std::string saved = ReadFile(path);
    EXPECT_EQ(saved,
              "object Form1: TForm\n"
              "  object ModbusConnection1: TModbusConnection\n"
              "    BaudRate = br9600\n"
              "    Port = '/dev/ttyUSB0'\n"
              "    TransmissionMode = tmASCII\n"
              "  end\n"
              "  object ModbusClient1: TModbusClient\n"
              "    Connection = ModbusConnection1\n"
              "    OnHoldingRegistersRead = ModbusClient1HoldingRegistersRead\n"
              "  end\n"
              "end\n");
    ASSERT_TRUE(window_->NewForm());
    EXPECT_EQ(window_->Root().ComponentCount(), 0);
    ASSERT_TRUE(window_->OpenForm(QString::fromStdString(path.string())));
    EXPECT_EQ(window_->Root().ComponentCount(), 2);
    EXPECT_FALSE(window_->IsModified());
    // Saved again unchanged, the file is the same.
    const auto again = File("again.qfm");
    ASSERT_TRUE(window_->SaveFormAs(QString::fromStdString(again.string())));
    EXPECT_EQ(ReadFile(again), saved);

    // A file that fails to read is reported with its line, and the open form stays.
    const auto bad = File("bad.qfm");
    std::ofstream(bad) << "object Form1: TForm\n  object X: TModbusConnection\n    BaudRate = br12345\n  end\nend\n";
    EXPECT_FALSE(window_->OpenForm(QString::fromStdString(bad.string())));
    ASSERT_EQ(shown_.Messages().size(), 1u);
    EXPECT_NE(shown_.Messages()[0].find("Line 3"), std::string::npos) << shown_.Messages()[0];
    EXPECT_NE(shown_.Messages()[0].find(bad.string()), std::string::npos) << shown_.Messages()[0];
    EXPECT_EQ(window_->Root().ComponentCount(), 2);
    EXPECT_EQ(window_->FileName().toStdString(), again.string());
    EXPECT_FALSE(window_->OpenForm(QStringLiteral("/nonexistent/form.qfm")));
    EXPECT_EQ(window_->Root().ComponentCount(), 2);
}

// Save As with a name typed without an extension saves NAME.qfm, which the Open dialog's own
// filter shows; a name with an extension of its own keeps it.
TEST_F(DesignerWindow, SaveAsAddsTheFormExtensionWhenNoneIsGiven) {
    window_->Place("TModbusServer");
    for (const auto& [typed, saved] : {std::pair{"plant", "plant.qfm"}, std::pair{"notes.txt", "notes.txt"}}) {
        TDialogWatch save([&, typed = typed](TDialogDriver& d) {
            auto& dialog = static_cast<QFileDialog&>(d.Dialog());
            dialog.selectFile(QString::fromStdString(File(typed).string()));
            static_cast<QDialog&>(dialog).accept();  // as the Save button does
        });
        Find<QAction>("FileSaveAsItem")->trigger();
        EXPECT_TRUE(save.Ran()) << typed;
        EXPECT_TRUE(std::filesystem::exists(File(saved))) << typed;
        EXPECT_EQ(window_->FileName().toStdString(), File(saved).string());
    }
    EXPECT_FALSE(std::filesystem::exists(File("plant")));
}

// Open refuses what is no form file before reading it: a folder, a FIFO (which would block),
// a device (which never ends) and a file over 1 MiB (not read at all), with the reason; the
// open form stays.
TEST_F(DesignerWindow, OpenRefusesWhatIsNoFormFileWithoutReadingIt) {
    window_->Place("TModbusServer");
    const auto fifo = File("pipe.qfm");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto huge = File("huge.qfm");
    { std::ofstream create(huge); }
    std::filesystem::resize_file(huge, std::uintmax_t{4} << 30);  // sparse: 4 GiB that take no room
    const struct {
        std::string Path, Reason;
    } cases[] = {
        {folder_.string(), ": is a directory"},
        {fifo.string(), ": not a regular file"},
        {"/dev/zero", ": not a regular file"},
        {huge.string(), ": larger than 1 MiB: not a form file"},
        {File("missing.qfm").string(), ": No such file or directory"},
    };
    for (const auto& k : cases) {
        const size_t shown = shown_.Messages().size();
        EXPECT_FALSE(window_->OpenForm(QString::fromStdString(k.Path))) << k.Path;
        ASSERT_EQ(shown_.Messages().size(), shown + 1) << k.Path;
        EXPECT_EQ(shown_.Messages().back(), "Cannot open " + k.Path + k.Reason);
        EXPECT_EQ(window_->Root().ComponentCount(), 1) << k.Path;
    }
}

TEST_F(DesignerWindow, ClosingWithUnsavedWorkAsks) {
    window_->Place("TModbusServer");
    std::string question;
    TDialogWatch cancel([&](TDialogDriver& d) {
        auto& box = static_cast<QMessageBox&>(d.Dialog());
        question = box.text().toStdString();
        box.button(QMessageBox::Cancel)->click();
    });
    EXPECT_FALSE(window_->close());
    EXPECT_EQ(question, "Save the changes to Untitled?");
    EXPECT_TRUE(window_->isVisible());
    TDialogWatch discard([](TDialogDriver& d) {
        static_cast<QMessageBox&>(d.Dialog()).button(QMessageBox::Discard)->click();
    });
    EXPECT_TRUE(window_->close());
}

}  // namespace
}  // namespace quelvan::test
