#include "connection_edit_form.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QKeyEvent>
#include <QPalette>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStringList>
#include <array>
#include <exception>
#include <limits>
#include <vector>

#include "integer_text.h"
#include "radio_tab_stop.h"
#include "platform/qt/classic_fonts.h"
#include "quelvan/enum_serial_ports.h"
#include "quelvan/errors.h"
#include "quelvan/platform/application.h"
#include "quelvan/platform/format.h"
#include "ui_connection_edit_form.h"

namespace quelvan {

namespace {

// One text per TBaudRate, in declaration order: an item's index is the ordinal it stands for.
const std::array<const char*, brCustom + 1> BaudRateTexts = {
    "110",   "300",   "600",   "1200",   "2400",   "4800",   "9600",   "14400",
    "19200", "38400", "56000", "57600", "115200", "128000", "256000", "Custom"};

constexpr int SerialPage = 0;
constexpr int64_t CardinalMax = std::numeric_limits<uint32_t>::max();

QString ToQString(const std::string& Text) { return QString::fromStdString(Text); }

}  // namespace

TModbusConnectionEditForm::TModbusConnectionEditForm(QWidget* Owner)
    : QDialog(Owner), ui_(std::make_unique<Ui::TModbusConnectionEditForm>()) {
    platform::RegisterClassicFonts();
    ui_->setupUi(this);
    // A dialog border with the system menu and the close box only; the size is fixed.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(440, 416);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    dataBits_ = MakeRadioGroup(ui_->DataBitsRadioGroup);
    parity_ = MakeRadioGroup(ui_->ParitySchemeRadioGroup);
    stopBits_ = MakeRadioGroup(ui_->StopBitsRadioGroup);
    flowControl_ = MakeRadioGroup(ui_->FlowControlRadioGroup);
    transmissionMode_ = MakeRadioGroup(ui_->TransmissionModeRadioGroup);
    connectionMode_ = MakeRadioGroup(ui_->ConnectionModeRadioGroup);
    threadPriority_ = MakeRadioGroup(ui_->ThreadPriorityRadioGroup);

    std::vector<std::string> ports;
    EnumSerialPorts(ports);
    QStringList items;
    for (const std::string& port : ports) items.append(ToQString(port));
    items.sort(Qt::CaseInsensitive);
    // The list is the system's ports (and the connection's own, see Load): a name typed and
    // confirmed with Return is what gets written, not a new entry.
    ui_->PortComboBox->addItems(items);
    // Completing a typed name inline would turn "/dev/ttyS1" into a listed "/dev/ttyS10"
    // behind the user's back; what is typed is what gets written.
    ui_->PortComboBox->setCompleter(nullptr);

    ui_->BaudRateComboBox->clear();
    for (const char* text : BaudRateTexts) ui_->BaudRateComboBox->addItem(QString::fromLatin1(text));

    ui_->PageControl1->setCurrentIndex(SerialPage);
    activePage_ = SerialPage;

    // The radio groups' clicks also run when the program selects an item (the defaults
    // buttons), so the dependent controls follow either way.
    const auto onSelect = [this](QButtonGroup* Group, void (TModbusConnectionEditForm::*Handler)()) {
        connect(Group, &QButtonGroup::idToggled, this, [this, Handler](int, bool Checked) {
            if (Checked) (this->*Handler)();
        });
    };
    onSelect(flowControl_, &TModbusConnectionEditForm::FlowControlRadioGroupClick);
    onSelect(transmissionMode_, &TModbusConnectionEditForm::TransmissionModeRadioGroupClick);
    onSelect(connectionMode_, &TModbusConnectionEditForm::ConnectionModeRadioGroupClick);
    connect(ui_->BaudRateComboBox, &QComboBox::currentIndexChanged, this,
            &TModbusConnectionEditForm::BaudRateComboBoxClick);
    connect(ui_->PageControl1, &QTabWidget::currentChanged, this, &TModbusConnectionEditForm::PageChanged);
    ui_->PageControl1->installEventFilter(this);
    ui_->EnabledLinesGroupBox->installEventFilter(this);
    connect(ui_->RTUDefaultsButton, &QPushButton::clicked, this,
            &TModbusConnectionEditForm::RTUDefaultsButtonClick);
    connect(ui_->ASCIIDefaultsButton, &QPushButton::clicked, this,
            &TModbusConnectionEditForm::ASCIIDefaultsButtonClick);
    connect(ui_->OKButton, &QPushButton::clicked, this, &TModbusConnectionEditForm::OKButtonClick);
}

TModbusConnectionEditForm::~TModbusConnectionEditForm() = default;

QButtonGroup* TModbusConnectionEditForm::MakeRadioGroup(QGroupBox* Box) {
    auto* group = new QButtonGroup(this);
    // The form lists each group's buttons in item order.
    int id = 0;
    for (QRadioButton* button : Box->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly))
        group->addButton(button, id++);
    dialogs::TabStopAtChecked(*group);
    return group;
}

int TModbusConnectionEditForm::ItemIndex(const QButtonGroup* Group) { return Group->checkedId(); }

void TModbusConnectionEditForm::SetItemIndex(QButtonGroup* Group, int Ordinal, int Fallback) {
    const int count = static_cast<int>(Group->buttons().size());
    Group->button(Ordinal >= 0 && Ordinal < count ? Ordinal : Fallback)->setChecked(true);
}

void TModbusConnectionEditForm::SetEditEnabled(QLineEdit* Edit, bool Enabled) {
    Edit->setEnabled(Enabled);
    const QPalette system = QApplication::palette(Edit);
    QPalette palette = Edit->palette();
    palette.setColor(QPalette::Base, system.color(Enabled ? QPalette::Base : QPalette::Button));
    Edit->setPalette(palette);
}

bool TModbusConnectionEditForm::IsClientMode() const { return ItemIndex(connectionMode_) == cmClient; }

// Loading --------------------------------------------------------------------------------

void TModbusConnectionEditForm::Load(const TModbusConnection& Connection, const std::string& Caption) {
    setWindowTitle(ToQString(Caption));
    // The connection's own port is offered too, in its place in the sorted list.
    const QString port = ToQString(Connection.Port());
    QComboBox& ports = *ui_->PortComboBox;
    if (!port.isEmpty() && ports.findText(port, Qt::MatchFixedString | Qt::MatchCaseSensitive) < 0) {
        int at = 0;
        while (at < ports.count() && ports.itemText(at).compare(port, Qt::CaseInsensitive) < 0) ++at;
        ports.insertItem(at, port);
    }
    ports.setCurrentText(port);
    const int baud = Connection.BaudRate();
    ui_->BaudRateComboBox->setCurrentIndex(baud <= brCustom ? baud : br19200);
    ui_->CustomBaudRateEdit->setText(QString::number(Connection.CustomBaudRate()));
    ui_->EchoCheckBox->setChecked(Connection.EchoQueryBeforeReply());
    SetItemIndex(dataBits_, Connection.DataBits(), db8);
    SetItemIndex(parity_, Connection.Parity(), psEven);
    SetItemIndex(stopBits_, Connection.StopBits(), sb1);
    SetItemIndex(flowControl_, Connection.FlowControl(), fcNone);
    ui_->DTREnabledCheckBox->setChecked(Connection.DTREnabled());
    ui_->RTSEnabledCheckBox->setChecked(Connection.RTSEnabled());
    SetItemIndex(transmissionMode_, Connection.TransmissionMode(), tmRTU);
    ui_->SilentIntervalEdit->setText(QString::number(Connection.SilentInterval()));
    SetItemIndex(connectionMode_, Connection.ConnectionMode(), cmClient);
    SetItemIndex(threadPriority_, Connection.ThreadPriority(), tpNormal);
    ui_->RefetchDelayEdit->setText(QString::number(Connection.RefetchDelay()));
    ui_->SendTimeoutEdit->setText(QString::number(Connection.SendTimeout()));
    ui_->ReceiveTimeoutEdit->setText(QString::number(Connection.ReceiveTimeout()));
    ui_->MaxRetriesEdit->setText(QString::number(Connection.MaxRetries()));
    ui_->TurnaroundDelayEdit->setText(QString::number(Connection.TurnaroundDelay()));
}

// Dependent controls ---------------------------------------------------------------------

void TModbusConnectionEditForm::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    FormShow();
}

void TModbusConnectionEditForm::FormShow() {
    BaudRateComboBoxClick();
    FlowControlRadioGroupClick();
    TransmissionModeRadioGroupClick();
    PageControl1Change();
    ConnectionModeRadioGroupClick();
}

void TModbusConnectionEditForm::BaudRateComboBoxClick() {
    ui_->CustomBaudRateEdit->setVisible(ui_->BaudRateComboBox->currentIndex() == brCustom);
}

void TModbusConnectionEditForm::FlowControlRadioGroupClick() {
    const int flow = ItemIndex(flowControl_);
    ui_->DTREnabledCheckBox->setEnabled(flow != fcDtrDsr);
    ui_->RTSEnabledCheckBox->setEnabled(flow != fcRtsToggle && flow != fcRtsCts);
}

void TModbusConnectionEditForm::TransmissionModeRadioGroupClick() {
    const char* unit = ItemIndex(transmissionMode_) == tmRTU ? "character times" : "milliseconds";
    ui_->Label3->setText(ToQString(platform::Format("Silent &Interval [%s]:", {unit})));
}

void TModbusConnectionEditForm::PageControl1Change() {
    const bool serial = ui_->PageControl1->currentIndex() == SerialPage;
    ui_->RTUDefaultsButton->setEnabled(serial);
    ui_->ASCIIDefaultsButton->setEnabled(serial);
}

void TModbusConnectionEditForm::ConnectionModeRadioGroupClick() {
    const bool client = IsClientMode();
    ui_->RefetchDelayLabel->setEnabled(client);
    SetEditEnabled(ui_->RefetchDelayEdit, client);
    ui_->ReceiveTimeoutLabel->setEnabled(client);
    SetEditEnabled(ui_->ReceiveTimeoutEdit, client);
    ui_->MaxRetriesLabel->setEnabled(client);
    SetEditEnabled(ui_->MaxRetriesEdit, client);
    ui_->TurnaroundDelayLabel->setEnabled(client);
    SetEditEnabled(ui_->TurnaroundDelayEdit, client);
}

void TModbusConnectionEditForm::RTUDefaultsButtonClick() { LoadLineDefaults(db8, tmRTU, "4"); }

void TModbusConnectionEditForm::ASCIIDefaultsButtonClick() { LoadLineDefaults(db7, tmASCII, "1000"); }

// Both sets use even parity and one stop bit; the rate, port, flow control, lines and echo stay.
void TModbusConnectionEditForm::LoadLineDefaults(int DataBits, int TransmissionMode, const char* SilentInterval) {
    SetItemIndex(dataBits_, DataBits, DataBits);
    SetItemIndex(parity_, psEven, psEven);
    SetItemIndex(stopBits_, sb1, sb1);
    SetItemIndex(transmissionMode_, TransmissionMode, TransmissionMode);
    ui_->SilentIntervalEdit->setText(QString::fromLatin1(SilentInterval));
}

// Validation -----------------------------------------------------------------------------

int64_t TModbusConnectionEditForm::ValidateEditValue(QLineEdit* Edit, int64_t Min, int64_t Max) {
    const std::string text = Edit->text().toStdString();
    // An edit on a hidden page cannot take the focus: the page is not switched for it.
    const bool canFocus = Edit->isVisible() && Edit->isEnabled();
    const std::optional<int64_t> value = dialogs::TextToInt64(text);
    if (!value) {
        if (canFocus) Edit->setFocus();
        throw EQuelvanError(dialogs::InvalidIntegerMessage(text));
    }
    if (*value < Min || *value > Max) {
        if (canFocus) Edit->setFocus();
        RaiseErrorFmt(msgValueRange, {Min, Max});
    }
    return *value;
}

void TModbusConnectionEditForm::ValidateSerialPage() {
    if (ui_->BaudRateComboBox->currentIndex() == brCustom) ValidateEditValue(ui_->CustomBaudRateEdit, 0, CardinalMax);
    ui_->EchoCheckBox->setEnabled(IsClientMode());
    ValidateEditValue(ui_->SilentIntervalEdit, 0, CardinalMax);
}

void TModbusConnectionEditForm::ValidateTransactionPage() {
    const bool client = IsClientMode();
    if (client) ValidateEditValue(ui_->RefetchDelayEdit, 0, CardinalMax);
    ValidateEditValue(ui_->SendTimeoutEdit, 0, CardinalMax);
    ValidateEditValue(ui_->ReceiveTimeoutEdit, 0, CardinalMax);
    if (client) ValidateEditValue(ui_->MaxRetriesEdit, 1, CardinalMax);
    if (client) ValidateEditValue(ui_->TurnaroundDelayEdit, 0, CardinalMax);
}

// QTabWidget tells of a page change only after it happened, whichever way it came (a click,
// the keyboard, the wheel). The change is undone before anything is painted, the page being
// left is validated as if the change were still to come, and only then is it made again.
void TModbusConnectionEditForm::PageChanged(int Index) {
    if (Index == activePage_) return;
    {
        const QSignalBlocker blocker(ui_->PageControl1);
        ui_->PageControl1->setCurrentIndex(activePage_);
    }
    bool allowChange = true;
    PageControl1Changing(allowChange);
    if (!allowChange) return;
    activePage_ = Index;
    {
        const QSignalBlocker blocker(ui_->PageControl1);
        ui_->PageControl1->setCurrentIndex(Index);
    }
    PageControl1Change();
}

// QTabWidget's own Ctrl+Tab moves the focus to the tabs after the change when the window is
// not active, which would take it from the edit a refused change has just focused.
bool TModbusConnectionEditForm::eventFilter(QObject* Watched, QEvent* Event) {
    // The group's accelerator goes to its first line that can be set: Qt's own choice may be
    // a box the flow control has disabled, which takes no focus, and the key would do nothing.
    if (Watched == ui_->EnabledLinesGroupBox && Event->type() == QEvent::Shortcut) {
        for (QCheckBox* line : {ui_->DTREnabledCheckBox, ui_->RTSEnabledCheckBox})
            if (line->isEnabled()) {
                line->setFocus(Qt::ShortcutFocusReason);
                break;
            }
        return true;
    }
    if (Watched == ui_->PageControl1 && Event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(Event);
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
            (key->modifiers() & Qt::ControlModifier)) {
            const int step = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier) ? -1 : 1;
            const int count = ui_->PageControl1->count();
            ui_->PageControl1->setCurrentIndex((ui_->PageControl1->currentIndex() + step + count) % count);
            return true;
        }
    }
    return QDialog::eventFilter(Watched, Event);
}

void TModbusConnectionEditForm::PageControl1Changing(bool& AllowChange) {
    try {
        if (ui_->PageControl1->currentIndex() == SerialPage)
            ValidateSerialPage();
        else
            ValidateTransactionPage();
    } catch (...) {
        AllowChange = false;
        platform::Application().HandleException();
    }
}

void TModbusConnectionEditForm::OKButtonClick() {
    try {
        ValidateSerialPage();
        ValidateTransactionPage();
    } catch (...) {
        // The dialog stays open.
        platform::Application().HandleException();
        return;
    }
    accept();
}

// Write-back -----------------------------------------------------------------------------

// Only the settings an open connection refuses to change need it closed; it applies the
// others itself. A connection in the designer never opened a port and is left alone.
bool TModbusConnectionEditForm::ConnectionNeedsReopen(const TModbusConnection& Connection) const {
    if (!Connection.Active() || Connection.IsDesigning()) return false;
    return ui_->PortComboBox->currentText().toStdString() != Connection.Port() ||
           ItemIndex(flowControl_) != Connection.FlowControl() ||
           ui_->DTREnabledCheckBox->isChecked() != Connection.DTREnabled() ||
           ui_->RTSEnabledCheckBox->isChecked() != Connection.RTSEnabled() ||
           ItemIndex(transmissionMode_) != Connection.TransmissionMode() ||
           ItemIndex(connectionMode_) != Connection.ConnectionMode();
}

void TModbusConnectionEditForm::Save(TModbusConnection& Connection) {
    const bool reopen = ConnectionNeedsReopen(Connection);
    if (reopen) Connection.Close();
    try {
        WriteSettings(Connection);
    } catch (...) {
        if (reopen) {
            // The setter's error is the one the caller gets; a failing reopen on top of it
            // is shown rather than lost.
            try {
                Connection.Open();
            } catch (...) {
                platform::Application().HandleException();
            }
        }
        throw;
    }
    if (reopen) Connection.Open();
}

void TModbusConnectionEditForm::WriteSettings(TModbusConnection& Connection) {
    // The values passed validation; converting them again keeps a value that somehow did not
    // from being cut down to 32 bits.
    const auto cardinal = [](QLineEdit* Edit) {
        return static_cast<uint32_t>(ValidateEditValue(Edit, 0, CardinalMax));
    };
    const bool client = IsClientMode();  // before ConnectionMode is written
    Connection.SetPort(ui_->PortComboBox->currentText().toStdString());
    const int baud = ui_->BaudRateComboBox->currentIndex();
    Connection.SetBaudRate(static_cast<TBaudRate>(baud));
    if (baud == brCustom) Connection.SetCustomBaudRate(cardinal(ui_->CustomBaudRateEdit));
    Connection.SetEchoQueryBeforeReply(ui_->EchoCheckBox->isChecked());
    Connection.SetDataBits(static_cast<TDataBits>(ItemIndex(dataBits_)));
    Connection.SetParity(static_cast<TParityScheme>(ItemIndex(parity_)));
    Connection.SetStopBits(static_cast<TStopBits>(ItemIndex(stopBits_)));
    Connection.SetFlowControl(static_cast<TFlowControl>(ItemIndex(flowControl_)));
    Connection.SetDTREnabled(ui_->DTREnabledCheckBox->isChecked());
    Connection.SetRTSEnabled(ui_->RTSEnabledCheckBox->isChecked());
    Connection.SetTransmissionMode(static_cast<TTransmissionMode>(ItemIndex(transmissionMode_)));
    Connection.SetSilentInterval(cardinal(ui_->SilentIntervalEdit));
    Connection.SetConnectionMode(static_cast<TConnectionMode>(ItemIndex(connectionMode_)));
    Connection.SetThreadPriority(static_cast<TThreadPriority>(ItemIndex(threadPriority_)));
    if (client) Connection.SetRefetchDelay(cardinal(ui_->RefetchDelayEdit));
    Connection.SetSendTimeout(cardinal(ui_->SendTimeoutEdit));
    Connection.SetReceiveTimeout(cardinal(ui_->ReceiveTimeoutEdit));
    if (client) Connection.SetMaxRetries(cardinal(ui_->MaxRetriesEdit));
    if (client) Connection.SetTurnaroundDelay(cardinal(ui_->TurnaroundDelayEdit));
}

}  // namespace quelvan
