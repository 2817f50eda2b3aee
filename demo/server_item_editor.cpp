/*
 * Implements the modal item editor. Load fixes the kind and fills and shows the controls for it.
 * OKButtonClick runs Validate and closes the dialog only when every check passes, and Save copies
 * the checked controls back into a record. Reload lets an open form follow changes made while it
 * is shown, using loadedValue_ to tell the user's edits apart from the last loaded value.
 * EditServerItem ties these steps into one call: it creates the form, exposes it through Open
 * during exec, and saves only on OK.
 */
#include "server_item_editor.h"

#include <QApplication>
#include <QPalette>
#include <QScreen>
#include <initializer_list>

#include "check_edit_value.h"
#include "platform/qt/classic_fonts.h"
#include "quelvan/platform/application.h"
#include "ui_server_item_editor.h"

namespace quelvan::demo {

namespace {

// The largest uint16_t, and the upper bound for every address and register field.
constexpr int64_t WordMax = 65535;

// EditValue after a check within 0..65535, so the value fits.
uint16_t WordValue(const QLineEdit* Edit) { return static_cast<uint16_t>(EditValue(*Edit)); }

}  // namespace

TServerItemEditorForm::TServerItemEditorForm(QWidget* Owner)
    : QDialog(Owner), ui_(std::make_unique<Ui::TServerItemEditorForm>()) {
    platform::RegisterClassicFonts();
    ui_->setupUi(this);
    // A title bar without buttons, where the window manager honours it; Esc still cancels.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(184, 240);
    // Centres the dialog on the primary screen's available area; if there is no screen, the dialog
    // keeps its default position.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    connect(ui_->OKButton, &QPushButton::clicked, this, &TServerItemEditorForm::OKButtonClick);
}

TServerItemEditorForm::~TServerItemEditorForm() = default;

void TServerItemEditorForm::Load(const TServerItem& Item, bool IsNew) {
    kind_ = Item.Kind;
    setWindowTitle((IsNew ? QStringLiteral("New %1") : QStringLiteral("Edit %1")).arg(DialogKindName(Item.Kind)));

    ui_->AddressEdit->setText(QString::number(Item.Address));
    // Kind and address place an entry in the map; an existing one keeps both.
    ui_->AddressEdit->setReadOnly(!IsNew);
    // A read-only address gets the button colour as its background, so it looks disabled while its
    // text stays selectable.
    if (!IsNew) {
        QPalette palette = ui_->AddressEdit->palette();
        palette.setColor(QPalette::Base, QApplication::palette(ui_->AddressEdit).color(QPalette::Button));
        ui_->AddressEdit->setPalette(palette);
    }

    loadedValue_ = Item.Value;
    const bool registerKind = IsRegisterKind(Item.Kind);
    ui_->ValueCheckBox->setVisible(!registerKind);
    // The box is set for every kind, but Save and Reload read it only for bit kinds.
    ui_->ValueCheckBox->setChecked(Item.Value == 1);
    for (QWidget* w : std::initializer_list<QWidget*>{ui_->Label2, ui_->ValueEdit, ui_->Label3, ui_->MinValueEdit,
                                                      ui_->Label4, ui_->MaxValueEdit})
        w->setVisible(registerKind);
    if (registerKind) {
        ui_->ValueEdit->setText(QString::number(Item.Value));
        ui_->MinValueEdit->setText(QString::number(Item.MinValue));
        ui_->MaxValueEdit->setText(QString::number(Item.MaxValue));
    }

    // Writeable is loaded for every kind but shown and saved only for coils and holding registers.
    ui_->WriteableCheckBox->setVisible(IsWriteableKind(Item.Kind));
    ui_->WriteableCheckBox->setChecked(Item.Writeable);
}

// Each bound is the one just entered, so the checks run in this order and stop at the first.
void TServerItemEditorForm::Validate() {
    CheckEditValue(*ui_->AddressEdit, 0, WordMax);
    if (!IsRegisterKind(kind_)) return;
    CheckEditValue(*ui_->MinValueEdit, 0, WordMax);
    // Min is read only after its own check, so it lies within 0..65535. For example, with Min 10
    // and Max 5, validation fails at the Max check, whose range is 10..65535.
    const int64_t min = EditValue(*ui_->MinValueEdit);
    CheckEditValue(*ui_->MaxValueEdit, min, WordMax);
    // The value's upper bound is the Max just checked, so a value of 70 with Min 10 and Max 50
    // fails here.
    CheckEditValue(*ui_->ValueEdit, min, EditValue(*ui_->MaxValueEdit));
}

void TServerItemEditorForm::OKButtonClick() {
    try {
        Validate();
    } catch (...) {
        // The dialog stays open with the offending edit focused.
        platform::Application().HandleException();
        return;
    }
    // This line is reached only when every check in Validate has passed.
    accept();
}

void TServerItemEditorForm::Save(TServerItem& Item) const {
    // WordValue casts without bounds of its own, so Save relies on the checks that OK ran before
    // accepting.
    Item.Address = WordValue(ui_->AddressEdit);
    if (IsRegisterKind(kind_)) {
        Item.Value = WordValue(ui_->ValueEdit);
        Item.MinValue = WordValue(ui_->MinValueEdit);
        Item.MaxValue = WordValue(ui_->MaxValueEdit);
    } else {
        Item.Value = ui_->ValueCheckBox->isChecked() ? 1 : 0;
    }
    if (IsWriteableKind(kind_)) Item.Writeable = ui_->WriteableCheckBox->isChecked();
}

void TServerItemEditorForm::Reload(const TServerItem& Item) {
    // A record of another kind is not this form's item, and a value equal to the loaded one needs
    // no update.
    if (Item.Kind != kind_ || Item.Value == loadedValue_) return;
    if (IsRegisterKind(kind_)) {
        // The edit is compared as text with the loaded value. If the user typed anything else,
        // even the same number with a leading zero such as 010 for 10, the edit keeps the user's
        // text.
        if (ui_->ValueEdit->text() == QString::number(loadedValue_)) ui_->ValueEdit->setText(QString::number(Item.Value));
    } else if (ui_->ValueCheckBox->isChecked() == (loadedValue_ == 1)) {
        ui_->ValueCheckBox->setChecked(Item.Value == 1);
    }
    // This is updated even when the control kept the user's edit, so the next Reload compares
    // against what the item now holds.
    loadedValue_ = Item.Value;
}

bool EditServerItem(TServerItem& Item, bool IsNew, QPointer<TServerItemEditorForm>* Open) {
    // No owner: the form is this call's alone and goes with it.
    const auto form = std::make_unique<TServerItemEditorForm>();
    form->Load(Item, IsNew);
    // Open points to the form only while exec runs, so RefreshServerItemRow can Reload it; it is
    // cleared before Save, when the form still exists but is no longer shown.
    if (Open) *Open = form.get();
    const bool accepted = form->exec() == QDialog::Accepted;
    if (Open) *Open = nullptr;
    // On Cancel or Esc, Item is left untouched.
    if (!accepted) return false;
    form->Save(Item);
    return true;
}

}  // namespace quelvan::demo
