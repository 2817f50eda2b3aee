/*
 * Implements the designer's main window. It owns the form's root component, which in turn owns the
 * placed components. It routes the design surface's signals (place, edit, context menu, delete)
 * into Place, Delete and the package's component editors, and the property sheet edits whatever
 * the surface selects. Unsaved work is tracked by Qt's window-modified flag, which the title shows
 * through its [*] placeholder. Whenever the root or one of its components is about to be deleted,
 * the sheet and the surface are told to let go of it first, because both hold plain pointers to
 * components. Opening reads into a fresh root, and saving writes to a temporary file, so a failure
 * leaves the open form and the old file as they were.
 */
#include "designer_window.h"

#include <QApplication>
#include <QBitmap>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScrollArea>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <fstream>
#include <sstream>

#include "design/design_package.h"
#include "platform/bounded_file.h"
#include "form_surface.h"
#include "property_sheet.h"
#include "quelvan/platform/application.h"
#include "quelvan/platform/form_stream.h"
#include "quelvan/platform/properties.h"

namespace quelvan::designer {

using platform::TClassInfo;
using platform::TComponent;

namespace {

// A new form: a designing root for the components placed on it.
std::unique_ptr<TComponent> NewRoot() {
    // The root has no owner; the window's unique_ptr holds it. Every new form starts with the name
    // "Form1".
    auto root = std::make_unique<TComponent>(nullptr);
    root->SetDesigning(true);
    root->SetName("Form1");
    return root;
}

// Forms are small; a larger file is no form this designer wrote.
constexpr size_t kMaxFormSize = 1 << 20;

}  // namespace

// Builds the File menu first. Then come the palette tabs above a scroll area that holds the
// surface, and the property sheet docked on the right. The signal connections are made last, once
// surface_, sheet_ and paletteGroup_ all exist.
TDesignerWindow::TDesignerWindow() : root_(NewRoot()) {
    setObjectName(QStringLiteral("DesignerWindow"));
    BuildMenus();
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 4);
    palette_ = new QTabWidget(central);
    palette_->setObjectName(QStringLiteral("Palette"));
    palette_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(palette_);
    // The surface calls this for each component it adds, so every icon is taken from the loaded
    // package.
    surface_ = new TFormSurface([this](const TComponent& C) { return IconFor(C.ClassInfo()); }, central);
    auto* scroll = new QScrollArea(central);
    scroll->setWidget(surface_);
    scroll->setWidgetResizable(true);
    layout->addWidget(scroll, 1);
    setCentralWidget(central);

    sheet_ = new TPropertySheet(this);
    // A callback rather than a list: root_ is read each time it is called, so the sheet also sees
    // the components of a form that NewForm or OpenForm has put in place.
    sheet_->SetFormComponents([this] {
        std::vector<TComponent*> components;
        for (int i = 0; i < root_->ComponentCount(); ++i) components.push_back(root_->Components(i));
        return components;
    });
    auto* dock = new QDockWidget(QStringLiteral("Property Sheet"), this);
    dock->setObjectName(QStringLiteral("PropertySheetDock"));
    // The dock cannot be closed, moved or floated, so the property sheet is always on the right.
    dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    dock->setWidget(sheet_);
    addDockWidget(Qt::RightDockWidgetArea, dock);
    // Wide enough for the longest property names and a value beside them.
    sheet_->setMinimumWidth(320);
    resizeDocks({dock}, {360}, Qt::Horizontal);

    BuildPalette();
    // Wide enough for every event of the palette's classes with the handler proposed for it.
    std::vector<const TClassInfo*> classes;
    for (const design::TPaletteEntry& e : design::PaletteEntries()) classes.push_back(e.Class);
    // Widened again once the palette exists: 360 pixels, or more if the sheet needs more to show
    // the events of every palette class.
    resizeDocks({dock}, {std::max(360, sheet_->WidthForEvents(classes))}, Qt::Horizontal);
    connect(surface_, &TFormSurface::SelectionChanged, this,
            [this](TComponent* C) { sheet_->SetComponent(C, this); });
    connect(surface_, &TFormSurface::PlaceRequested, this, [this](QPoint At) {
        // Comes from a left click on an empty part of the surface. With no palette button checked,
        // the click only deselects.
        QAbstractButton* chosen = paletteGroup_->checkedButton();
        if (!chosen) return;
        const std::string className = chosen->property("className").toString().toStdString();
        // An exclusive button group refuses to uncheck its checked button. Exclusivity is dropped
        // for a moment so the palette goes back to nothing chosen, and the next click on the
        // surface places nothing.
        paletteGroup_->setExclusive(false);
        chosen->setChecked(false);
        paletteGroup_->setExclusive(true);
        // Place throws when the class is not registered or cannot be created. The error is shown
        // through the application's handler, not passed on from the slot.
        try {
            Place(className, At);
        } catch (...) {
            ShowError();
        }
    });
    connect(surface_, &TFormSurface::EditRequested, this, [this](TComponent* C) {
        try {
            // The editor may change properties, so the sheet is refreshed afterwards.
            design::GetComponentEditor(*C, this)->Edit();
            sheet_->Refresh();
        } catch (...) {
            ShowError();
        }
    });
    connect(surface_, &TFormSurface::ContextMenuRequested, this, [this](TComponent* C, QPoint At) {
        // exec blocks until the menu closes, and the menu is destroyed when this statement ends.
        // Any verb or Delete therefore runs while Component is still valid.
        ContextMenu(*C)->exec(At);
    });
    connect(surface_, &TFormSurface::DeleteRequested, this, [this](TComponent* C) { Delete(*C); });
    connect(sheet_, &TPropertySheet::ComponentRenamed, this, [this](TComponent* C) {
        surface_->Rename(*C);
        SetModified(true);
    });
    connect(sheet_, &TPropertySheet::Modified, this, [this] { SetModified(true); });
    resize(1000, 640);
    UpdateTitle();
}

// Members are destroyed before the QMainWindow base deletes its child widgets, so root_ and its
// components go first. The sheet and the surface are emptied here so that neither holds a pointer
// to a deleted component.
TDesignerWindow::~TDesignerWindow() {
    // The property sheet and the surface refer to the components: let them go first.
    sheet_->SetComponent(nullptr, nullptr);
    surface_->Clear();
}

void TDesignerWindow::BuildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("FileMenu"));
    // Makes one named File action with a shortcut. Slot may be any callable the connection
    // accepts; the returned action is not used.
    const auto add = [&](const char* Name, const QString& Text, QKeySequence Keys, auto Slot) {
        QAction* a = file->addAction(Text);
        a->setObjectName(QLatin1String(Name));
        a->setShortcut(Keys);
        connect(a, &QAction::triggered, this, Slot);
        return a;
    };
    add("FileNewItem", QStringLiteral("&New"), QKeySequence::New, [this] { NewForm(); });
    add("FileOpenItem", QStringLiteral("&Open..."), QKeySequence::Open, [this] {
        // Asks about unsaved work before the file dialog, so choosing Cancel leaves everything as
        // it was.
        if (!MayDiscard()) return;
        const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open Form"), QString(),
                                                          QStringLiteral("Forms (*.qfm *.dfm *.txt);;All files (*)"));
        if (!path.isEmpty()) OpenForm(path);
    });
    add("FileSaveItem", QStringLiteral("&Save"), QKeySequence::Save, [this] { SaveForm(); });
    add("FileSaveAsItem", QStringLiteral("Save &As..."), QKeySequence::SaveAs, [this] {
        // The dialog opens at the current file, or with nothing suggested if the form is untitled.
        const QString path = AskSaveName(fileName_);
        if (!path.isEmpty()) SaveFormAs(path);
    });
    file->addSeparator();
    add("FileExitItem", QStringLiteral("E&xit"), QKeySequence::Quit, [this] { close(); });
}

// The fallback is a plain 24×24 square in the palette's Mid colour. It is used when the package
// has no bitmap for the class or the bytes do not load as BMP. In a loaded bitmap, magenta pixels
// become transparent through a mask.
QPixmap TDesignerWindow::IconFor(const TClassInfo& Class) const {
    // The package's bitmap with its magenta background shown transparent.
    const std::vector<uint8_t> bmp = design::PaletteBitmap(Class);
    QPixmap pixmap;
    if (bmp.empty() || !pixmap.loadFromData(bmp.data(), static_cast<uint>(bmp.size()), "BMP")) {
        pixmap = QPixmap(24, 24);
        pixmap.fill(palette().color(QPalette::Mid));
        return pixmap;
    }
    pixmap.setMask(pixmap.createMaskFromColor(QColor(Qt::magenta), Qt::MaskInColor));
    return pixmap;
}

// Tab pages are made the first time an entry names their page. Each row ends in a stretch, and
// buttons are inserted just before it (count() - 1), so they line up from the left in the
// package's order. Because every button across all pages is in one exclusive group, only one can
// be checked at a time. The className property is what the PlaceRequested handler reads.
void TDesignerWindow::BuildPalette() {
    paletteGroup_ = new QButtonGroup(this);
    std::map<std::string, QWidget*> pages;
    for (const design::TPaletteEntry& e : design::PaletteEntries()) {
        QWidget*& page = pages[e.Page];
        if (!page) {
            page = new QWidget(palette_);
            page->setObjectName(QString::fromStdString("PalettePage_" + e.Page));
            auto* row = new QHBoxLayout(page);
            row->setContentsMargins(4, 4, 4, 4);
            row->addStretch(1);
            palette_->addTab(page, QString::fromStdString(e.Page));
        }
        auto* button = new QToolButton(page);
        const QString name = QString::fromStdString(e.Class->Name());
        button->setObjectName(QStringLiteral("Palette_") + name);
        button->setProperty("className", name);
        button->setToolTip(name);
        button->setIcon(IconFor(*e.Class));
        button->setIconSize(QSize(24, 24));
        button->setCheckable(true);
        button->setAutoRaise(true);
        paletteGroup_->addButton(button);
        auto* row = static_cast<QHBoxLayout*>(page->layout());
        row->insertWidget(row->count() - 1, button);
    }
    // With no palette entries, a single placeholder tab still shows.
    if (palette_->count() == 0) palette_->addTab(new QWidget(palette_), QStringLiteral("(no package)"));
}

// Drops a leading T, then tries numbers from 1 until the root has no component of that name. For
// example, TModbusConnection becomes ModbusConnection1, or ModbusConnection2 if 1 is taken. A
// class named just "T" keeps the letter and becomes "T1".
std::string TDesignerWindow::UniqueName(const TClassInfo& Class) const {
    std::string base = Class.Name();
    if (base.size() > 1 && base[0] == 'T') base.erase(0, 1);
    for (int n = 1;; ++n) {
        const std::string name = base + std::to_string(n);
        if (!root_->FindComponent(name)) return name;
    }
}

// With no At, the surface chooses the next free place on its grid.
TComponent& TDesignerWindow::Place(const std::string& ClassName, std::optional<QPoint> At) {
    const TClassInfo* info = platform::FindClass(ClassName);
    if (!info) throw design::EDesignError("Class " + ClassName + " is not registered");
    const std::string name = UniqueName(*info);
    // Owned by the form, so it is designing from its construction on.
    std::unique_ptr<TComponent> component(info->Create(root_.get()));
    if (!component) throw design::EDesignError("Class " + ClassName + " cannot be created");
    component->SetName(name);
    // Released only after it has been named. From here on the root owns it, and Delete frees it.
    TComponent& placed = *component.release();
    surface_->AddComponent(placed, At);
    surface_->Select(&placed);
    SetModified(true);
    return placed;
}

// The surface's selection and the sheet are cleared before the component is freed, so neither
// keeps a pointer to it.
void TDesignerWindow::Delete(TComponent& Component) {
    if (surface_->Selected() == &Component) surface_->Select(nullptr);
    sheet_->SetComponent(nullptr, nullptr);
    surface_->RemoveComponent(Component);
    delete &Component;
    SetModified(true);
}

// Each verb's handler holds a copy of the editor's shared_ptr, so the editor lives as long as the
// menu's actions do. Actions are named Verb0, Verb1 and so on, and the separator appears only when
// there are verbs.
std::unique_ptr<QMenu> TDesignerWindow::ContextMenu(TComponent& Component) {
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName(QStringLiteral("ComponentMenu"));
    std::shared_ptr<design::TComponentEditor> editor = design::GetComponentEditor(Component, this);
    for (int i = 0; i < editor->GetVerbCount(); ++i) {
        QAction* verb = menu->addAction(QString::fromStdString(editor->GetVerb(i)));
        verb->setObjectName(QStringLiteral("Verb%1").arg(i));
        connect(verb, &QAction::triggered, this, [this, editor, i] {
            try {
                editor->ExecuteVerb(i);
                sheet_->Refresh();
            } catch (...) {
                ShowError();
            }
        });
    }
    if (editor->GetVerbCount() > 0) menu->addSeparator();
    QAction* remove = menu->addAction(QStringLiteral("&Delete"));
    remove->setObjectName(QStringLiteral("DeleteItem"));
    connect(remove, &QAction::triggered, this, [this, &Component] { Delete(Component); });
    return menu;
}

// Called by design-time code through the TDesigner interface after it changes a component, so the
// sheet shows the new values.
void TDesignerWindow::Modified() {
    SetModified(true);
    sheet_->Refresh();
}

void TDesignerWindow::SetModified(bool Value) {
    setWindowModified(Value);
    UpdateTitle();
}

// Qt replaces [*] with an asterisk while the window-modified flag is set.
void TDesignerWindow::UpdateTitle() {
    const QString file = fileName_.isEmpty() ? QStringLiteral("Untitled") : QFileInfo(fileName_).fileName();
    setWindowTitle(QStringLiteral("%1[*] - Quelvan Designer").arg(file));
}

void TDesignerWindow::ShowError() { platform::Application().HandleException(); }

bool TDesignerWindow::MayDiscard() {
    if (!isWindowModified()) return true;
    const auto answer = QMessageBox::question(this, QStringLiteral("Quelvan Designer"),
                                              QStringLiteral("Save the changes to %1?")
                                                  .arg(fileName_.isEmpty() ? QStringLiteral("Untitled") : fileName_),
                                              QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    if (answer == QMessageBox::Cancel) return false;
    // Save returns SaveForm's result, so a save that is cancelled or fails also keeps the window
    // and the form as they are.
    return answer == QMessageBox::Discard || SaveForm();
}

// Icons are rebuilt from the root's components in order. Each one goes to the next free place,
// because no position is passed.
void TDesignerWindow::ShowForm() {
    sheet_->SetComponent(nullptr, nullptr);
    surface_->Clear();
    for (int i = 0; i < root_->ComponentCount(); ++i) surface_->AddComponent(*root_->Components(i));
}

bool TDesignerWindow::NewForm() {
    if (!MayDiscard()) return false;
    // The old root is deleted when root_ is assigned, so the sheet and the surface must let go of
    // its components first.
    sheet_->SetComponent(nullptr, nullptr);
    surface_->Clear();
    root_ = NewRoot();
    fileName_.clear();
    SetModified(false);
    return true;
}

// Read errors and form errors are both rethrown with "Cannot open" and the path in front, then
// shown by ShowError. The file must fit within kMaxFormSize.
bool TDesignerWindow::OpenForm(const QString& Path) {
    try {
        std::string text;
        try {
            text = platform::ReadBoundedFile(Path.toStdString(), kMaxFormSize, "larger than 1 MiB: not a form file");
        } catch (const platform::Exception& E) {
            throw platform::Exception("Cannot open " + Path.toStdString() + ": " + E.Message());
        }
        // Read into a fresh root: a form that fails to read leaves the open one untouched.
        auto root = std::make_unique<TComponent>(nullptr);
        root->SetDesigning(true);
        std::istringstream form(text);
        try {
            platform::ReadForm(form, *root, platform::THandlerTable());
        } catch (const platform::EFormError& E) {
            throw platform::Exception("Cannot open " + Path.toStdString() + ": " + E.Message());
        }
        // Reached only once the whole file has been read. The old form is released here, in the
        // same order as in NewForm.
        sheet_->SetComponent(nullptr, nullptr);
        surface_->Clear();
        root_ = std::move(root);
        fileName_ = Path;
        ShowForm();
        SetModified(false);
        return true;
    } catch (...) {
        ShowError();
        return false;
    }
}

// An untitled form asks for a name first. If the dialog is cancelled, the result is false and
// nothing is written.
bool TDesignerWindow::SaveForm() {
    if (fileName_.isEmpty()) {
        const QString path = AskSaveName(QString());
        return !path.isEmpty() && SaveFormAs(path);
    }
    return SaveFormAs(fileName_);
}

QString TDesignerWindow::AskSaveName(const QString& Suggested) {
    QFileDialog dialog(this, QStringLiteral("Save Form As"), Suggested, QStringLiteral("Forms (*.qfm);;All files (*)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without an extension gets the form's, so that the Open dialog's filter
    // shows the file; the dialog asks before it replaces one of that name.
    dialog.setDefaultSuffix(QStringLiteral("qfm"));
    // Wide enough that the list's columns (the dates too) show whole.
    dialog.resize(std::max(dialog.width(), 760), std::max(dialog.height(), 440));
    // An empty string means cancelled, and every caller checks for it.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().first();
}

// The form is written to a string first, so an error in WriteForm touches no file. The temporary
// file is the target's name with ".saving" added.
bool TDesignerWindow::SaveFormAs(const QString& Path) {
    try {
        std::ostringstream text;
        platform::WriteForm(text, *root_);
        // Written whole to a new file, then put in place: a failed save keeps the old file.
        const std::string target = Path.toStdString();
        const std::string temporary = target + ".saving";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            if (!out) platform::RaiseLastOSError("Cannot write " + temporary);
            out << text.str();
            // Checking the stream after close also catches errors raised when the last data is
            // flushed.
            out.close();
            if (!out) platform::RaiseLastOSError("Cannot write " + temporary);
        }
        if (std::rename(temporary.c_str(), target.c_str()) != 0) {
            // The temporary file is removed so that a failed rename leaves no file next to the
            // target.
            std::remove(temporary.c_str());
            platform::RaiseLastOSError("Cannot save " + target);
        }
        // The name is taken over only after a successful save, so a failed Save As keeps the form
        // under its old name.
        fileName_ = Path;
        SetModified(false);
        return true;
    } catch (...) {
        ShowError();
        return false;
    }
}

// Choosing Cancel at the prompt, or a failed save, keeps the window open.
void TDesignerWindow::closeEvent(QCloseEvent* Event) {
    if (MayDiscard())
        Event->accept();
    else
        Event->ignore();
}

}  // namespace quelvan::designer
