#pragma once
// The about box's form: logo, version, web and e-mail links. Created and run by
// ShowQuelvanAboutBox (dialogs.h). Main thread only.

#include <QDialog>
#include <memory>
#include <string>

namespace Ui {
class TQuelvanAboutForm;
}

namespace quelvan {

class TQuelvanAboutForm : public QDialog {
    Q_OBJECT

public:
    explicit TQuelvanAboutForm(QWidget* Parent = nullptr);
    ~TQuelvanAboutForm() override;

    // The version text, shown as "Version <Version>".
    void SetVersion(const std::string& Version);

protected:
    // Escape does not close the form: OK is not its cancel button. The close box does.
    void keyPressEvent(QKeyEvent* Event) override;

private slots:
    // Link clicks open the clicked label's caption (the sender's) through the desktop's
    // default handler. A target that cannot be opened is reported by the application's
    // exception display; the form stays open.
    void HomepageLabelClick();
    void EmailAuthorLabelClick();

private:
    void Open(const QString& Target);

    std::unique_ptr<Ui::TQuelvanAboutForm> ui_;
};

}  // namespace quelvan
