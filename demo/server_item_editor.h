#pragma once
// The item editor of the demo server's map: address, value (a check box for bits, an edit
// for registers), the writeable range of a register and whether a remote client may write.
// The form holds no item of its own: Load copies one into the controls, Save writes the
// controls back. Main thread only.

#include <QDialog>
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

private slots:
    void OKButtonClick();

private:
    void Validate();

    std::unique_ptr<Ui::TServerItemEditorForm> ui_;
    TServerItemKind kind_ = ikCoil;
};

// Shows the editor modally for Item and changes Item only on OK. True for OK, false for Cancel.
bool EditServerItem(TServerItem& Item, bool IsNew);

}  // namespace quelvan::demo
