#pragma once
// The connection settings dialog's form: two pages of every published setting of a
// TModbusConnection. The form holds no settings of its own: Load copies them from a
// connection into the controls, Save writes the controls back. Main thread only.

#include <QDialog>
#include <cstdint>
#include <memory>
#include <string>

#include "quelvan/modbus_connection.h"

class QButtonGroup;
class QGroupBox;
class QLineEdit;

namespace Ui {
class TModbusConnectionEditForm;
}

namespace quelvan {

class TModbusConnectionEditForm : public QDialog {
    Q_OBJECT

public:
    explicit TModbusConnectionEditForm(QWidget* Owner = nullptr);
    ~TModbusConnectionEditForm() override;

    // Title and every control from Connection, with the fall-backs for ordinals outside a list.
    void Load(const TModbusConnection& Connection, const std::string& Caption);
    // Writes the confirmed settings back through the setters, closing an open connection
    // first when a setting it refuses while open differs, and opening it again afterwards,
    // also when a setter raised. Raises what a setter or the reopening raised.
    void Save(TModbusConnection& Connection);

    // Raises EQuelvanError unless Edit holds an integer in Min..Max (integer_text.h), first
    // focusing the edit when it can take the focus.
    static int64_t ValidateEditValue(QLineEdit* Edit, int64_t Min, int64_t Max);

protected:
    void showEvent(QShowEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private slots:
    void FormShow();
    void PageControl1Changing(bool& AllowChange);
    void PageControl1Change();
    void BaudRateComboBoxClick();
    void TransmissionModeRadioGroupClick();
    void RTUDefaultsButtonClick();
    void ASCIIDefaultsButtonClick();
    void OKButtonClick();
    void ConnectionModeRadioGroupClick();
    void FlowControlRadioGroupClick();

private:
    QButtonGroup* MakeRadioGroup(QGroupBox* Box);
    static int ItemIndex(const QButtonGroup* Group);
    static void SetItemIndex(QButtonGroup* Group, int Ordinal, int Fallback);
    static void SetEditEnabled(QLineEdit* Edit, bool Enabled);
    void LoadLineDefaults(int DataBits, int TransmissionMode, const char* SilentInterval);
    void PageChanged(int Index);
    bool IsClientMode() const;
    void ValidateSerialPage();
    void ValidateTransactionPage();
    bool ConnectionNeedsReopen(const TModbusConnection& Connection) const;
    void WriteSettings(TModbusConnection& Connection);

    std::unique_ptr<Ui::TModbusConnectionEditForm> ui_;
    QButtonGroup* dataBits_;
    QButtonGroup* parity_;
    QButtonGroup* stopBits_;
    QButtonGroup* flowControl_;
    QButtonGroup* transmissionMode_;
    QButtonGroup* connectionMode_;
    QButtonGroup* threadPriority_;
    // The page that passed the last page change (or the first page): where a refused change
    // goes back to.
    int activePage_ = 0;
};

}  // namespace quelvan
