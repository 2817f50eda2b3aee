#include "dialogs/about_form.h"

#include <QKeyEvent>
#include <QPalette>

#include "dialogs/link_opener.h"
#include "quelvan/platform/application.h"
#include "quelvan/platform/format.h"
#include "ui_about_form.h"

namespace quelvan {

TQuelvanAboutForm::TQuelvanAboutForm(QWidget* Parent)
    : QDialog(Parent), ui_(std::make_unique<Ui::TQuelvanAboutForm>()) {
    ui_->setupUi(this);
    // A fixed-size dialog window whose only title-bar button is the close box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(320, 336);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::white);
    colours.setColor(QPalette::WindowText, Qt::black);
    setPalette(colours);
    // The links are as wide as their captions, so only the text itself is clickable.
    for (TClickLabel* link : {ui_->HomepageLabel, ui_->EmailAuthorLabel, ui_->EmailAuthorLabel2})
        link->adjustSize();
    connect(ui_->HomepageLabel, &TClickLabel::clicked, this, &TQuelvanAboutForm::HomepageLabelClick);
    for (TClickLabel* email : {ui_->EmailAuthorLabel, ui_->EmailAuthorLabel2})
        connect(email, &TClickLabel::clicked, this, &TQuelvanAboutForm::EmailAuthorLabelClick);
    ui_->OKButton->setFocus();
}

TQuelvanAboutForm::~TQuelvanAboutForm() = default;

void TQuelvanAboutForm::SetVersion(const std::string& Version) {
    ui_->VersionLabel->setText(QString::fromStdString(platform::Format("Version %s", {Version})));
}

void TQuelvanAboutForm::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier) {
        Event->ignore();
        return;
    }
    QDialog::keyPressEvent(Event);
}

void TQuelvanAboutForm::HomepageLabelClick() {
    if (auto* label = qobject_cast<QLabel*>(sender())) Open(label->text());
}

void TQuelvanAboutForm::EmailAuthorLabelClick() {
    if (auto* label = qobject_cast<QLabel*>(sender()))
        Open("mailto:" + label->text() + "?subject=Quelvan Inquiry");
}

void TQuelvanAboutForm::Open(const QString& Target) {
    // Nothing may escape into Qt's event loop; the form stays open either way.
    try {
        dialogs::OpenLink(Target);
    } catch (...) {
        platform::Application().HandleException();
    }
}

}  // namespace quelvan
