#pragma once
// The item editor of the demo server's map: address, value (a check box for bits, an edit
// for registers), the writeable range of a register and whether a remote client may write.
// The form holds no item of its own: Load copies one into the controls, Save writes the
// controls back. Main thread only.

#include <QDialog>
#include <QPointer>
#include <memory>

#include "server_item.h"

namespace Ui {
class TServerItemEditorForm;
}

namespace quelvan::demo {

class TServerItemEditorForm : public QDialog {
    Q_OBJECT

public:
    explicit TServerItemEditorForm(QWidget* Owner = nullptr);
    ~TServerItemEditorForm() override;

    // Caption, visible controls and their contents from Item; the address can change only
    // for a new item.
    void Load(const TServerItem& Item, bool IsNew);
    // Writes the confirmed controls back into Item, which must be of the kind loaded.
    void Save(TServerItem& Item) const;
    // The item changed while the form is open (a remote client wrote its value): the value
    // shows the change unless the user has changed it here, so OK never puts back a value
    // the user did not choose.
    void Reload(const TServerItem& Item);

private slots:
    void OKButtonClick();

private:
    void Validate();

    std::unique_ptr<Ui::TServerItemEditorForm> ui_;
    TServerItemKind kind_ = ikCoil;
    uint16_t loadedValue_ = 0;  // the value last loaded: the user has changed what differs
};

// Shows the editor modally for Item and changes Item only on OK. True for OK, false for Cancel.
// Open, when given, points to the form while it is shown (for Reload).
bool EditServerItem(TServerItem& Item, bool IsNew, QPointer<TServerItemEditorForm>* Open = nullptr);

}  // namespace quelvan::demo
