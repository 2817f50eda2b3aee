// The client command pages: input checks, the two value lists and the commands they start.

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include "check_edit_value.h"
#include "client_commands.h"
#include "demo_guard.h"
#include "integer_text.h"
#include "quelvan/platform/format.h"
#include "quelvan_demo_main_form.h"
#include "ui_quelvan_demo_main_form.h"

namespace quelvan::demo {

namespace {

// Ends an in-place edit of a register value: the typed text is stored as the decimal form of
// its low 16 bits (65536 becomes 0, -1 becomes 65535); a text that is no integer keeps the old
// value and is reported, naming the row. It needs nothing of the window, so an editor that
// commits while the window is being destroyed finds everything it uses still there.
class TRegisterValueDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void setModelData(QWidget* Editor, QAbstractItemModel* Model, const QModelIndex& Index) const override {
        const auto* edit = qobject_cast<QLineEdit*>(Editor);
        if (!edit) return;
        const auto value = dialogs::TextToInt64(edit->text().toStdString());
        if (value) {
            Model->setData(Index, QString::number(static_cast<uint16_t>(*value)));
            return;
        }
        const std::string row = Index.siblingAtColumn(kRegisterAddressColumn).data().toString().toStdString();
        // Shown once the editor has closed, not from inside its commit.
        QTimer::singleShot(0, this, [row] {
            try {
                throw platform::Exception(platform::Format("You've entered an invalid value for '%s'", {row}));
            } catch (...) {
                platform::Application().HandleException();
            }
        });
    }
};

// Draws a coil row's tick box in the list's own colours, whether or not the row is selected:
// on a selected row the style would draw the tick in the selection's text colour, which is
// nearly the box's white.
class TCoilTickDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
        QStyledItemDelegate::paint(Painter, Option, Index);
        QStyleOptionViewItem row = Option;
        initStyleOption(&row, Index);
        if (!(row.features & QStyleOptionViewItem::HasCheckIndicator) || !row.widget) return;
        QStyle* style = row.widget->style();
        QStyleOptionViewItem tick = row;
        tick.rect = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &row, row.widget);
        tick.state = (row.state & QStyle::State_Enabled) | QStyle::State_Item |
                     (row.checkState == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
        tick.palette = row.widget->palette();
        style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &tick, Painter, row.widget);
    }
};

// Rows of a value list whose texts carry their addresses: "Coil 5", "Register 5".
int RowAddress(const QTreeWidgetItem& Row, int Column, int PrefixLength) {
    return Row.text(Column).mid(PrefixLength).toInt();
}

// Ends a rebuild of a value list however it ends: repaint, and the single-write button
// enabled exactly for one row.
class TListBatch {
public:
    TListBatch(QTreeWidget& List, QAbstractButton& SingleWrite) : list_(List), singleWrite_(SingleWrite) {
        list_.setUpdatesEnabled(false);
    }
    ~TListBatch() {
        list_.setUpdatesEnabled(true);
        singleWrite_.setEnabled(list_.topLevelItemCount() == 1);
    }
    TListBatch(const TListBatch&) = delete;
    TListBatch& operator=(const TListBatch&) = delete;

private:
    QTreeWidget& list_;
    QAbstractButton& singleWrite_;
};

// A start address and a count from two edits, checked in that order.
struct TRange {
    int Start;
    int Count;
};

TRange CheckedRange(QLineEdit& Start, QLineEdit& Count, int MaxCount) {
    CheckEditValue(Start, 0, 65535);
    CheckEditValue(Count, 1, MaxCount);
    return {EditValue(Start), EditValue(Count)};
}

// Grows or shrinks List to Range.Count rows (new rows from MakeRow), keeping the rows that stay
// with their values, and names each row's address (Label with Range.Start + i) in LabelColumn.
void RebuildList(QTreeWidget& List, QAbstractButton& SingleWrite, TRange Range, int LabelColumn, const QString& Label,
                 const std::function<QTreeWidgetItem*()>& MakeRow) {
    TListBatch batch(List, SingleWrite);
    while (List.topLevelItemCount() < Range.Count) List.addTopLevelItem(MakeRow());
    while (List.topLevelItemCount() > Range.Count) delete List.takeTopLevelItem(List.topLevelItemCount() - 1);
    for (int i = 0; i < Range.Count; ++i) List.topLevelItem(i)->setText(LabelColumn, Label.arg(Range.Start + i));
}

}  // namespace

void TQuelvanDemoMainForm::ArrangeLists() {
    // Report-style lists with grid lines; the register value is the column edited in place.
    // A bordered item loses the style's selection look: it is named with the borders.
    const QString grid = QStringLiteral(
        "QTreeView::item { border-right: 1px solid palette(midlight); border-bottom: 1px solid palette(midlight); }"
        "QTreeView::item:selected { background: palette(highlight); color: palette(highlighted-text); }");
    for (QTreeWidget* list : {ui->DiscreteListView, ui->RegisterListView, ui->ServerItemsListView}) {
        list->setStyleSheet(grid);
        list->header()->setSectionsClickable(false);
        list->header()->setSectionsMovable(false);
    }
    ui->DiscreteListView->setColumnWidth(0, 150);
    ui->DiscreteListView->setItemDelegateForColumn(0, new TCoilTickDelegate(ui->DiscreteListView));
    ui->RegisterListView->setColumnWidth(kRegisterAddressColumn, 100);
    ui->RegisterListView->setColumnWidth(kRegisterValueColumn, 150);
    ui->RegisterListView->setItemDelegateForColumn(kRegisterValueColumn,
                                                   new TRegisterValueDelegate(ui->RegisterListView));
}

void TQuelvanDemoMainForm::ConnectClientPages() {
    connect(ui->ReadCoilsButton, &QPushButton::clicked, this, &TQuelvanDemoMainForm::ReadCoilsButtonClick);
    connect(ui->ReadDiscreteInputsButton, &QPushButton::clicked, this,
            &TQuelvanDemoMainForm::ReadDiscreteInputsButtonClick);
    connect(ui->WriteSingleCoilButton, &QPushButton::clicked, this, &TQuelvanDemoMainForm::WriteSingleCoilButtonClick);
    connect(ui->WriteMultipleCoilsButton, &QPushButton::clicked, this,
            &TQuelvanDemoMainForm::WriteMultipleCoilsButtonClick);
    connect(ui->ReadHoldingRegistersButton, &QPushButton::clicked, this,
            &TQuelvanDemoMainForm::ReadHoldingRegistersButtonClick);
    connect(ui->ReadInputRegistersButton, &QPushButton::clicked, this,
            &TQuelvanDemoMainForm::ReadInputRegistersButtonClick);
    connect(ui->WriteSingleRegisterButton, &QPushButton::clicked, this,
            &TQuelvanDemoMainForm::WriteSingleRegisterButtonClick);
    connect(ui->WriteMultipleRegistersButton, &QPushButton::clicked, this,
            &TQuelvanDemoMainForm::WriteMultipleRegistersButtonClick);
    connect(ui->MaskWriteSingleRegisterButton, &QPushButton::clicked, this,
            &TQuelvanDemoMainForm::MaskWriteSingleRegisterButtonClick);
    connect(ui->DiagnosticsButton, &QPushButton::clicked, this, &TQuelvanDemoMainForm::DiagnosticsButtonClick);
    connect(ui->RegisterListView, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* Row) { RegisterListViewDblClick(Row); });
    connect(ui->PageControl1, &QTabWidget::currentChanged, this, [this] { KeepRefusedEditsPage(); });
    for (QWidget* w : {static_cast<QWidget*>(ui->WriteStartBitEdit), static_cast<QWidget*>(ui->WriteBitCountEdit),
                       static_cast<QWidget*>(ui->WriteStartRegEdit), static_cast<QWidget*>(ui->WriteRegCountEdit),
                       static_cast<QWidget*>(ui->RegisterListView)})
        w->installEventFilter(this);
}

bool TQuelvanDemoMainForm::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() == QEvent::FocusOut) {
        // Leaving the edit for another control; not the window losing the focus (to a
        // message box, for one), which would report the same bad value again and again.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(Event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && !ignoreExits_) {
            if (Watched == ui->WriteStartBitEdit || Watched == ui->WriteBitCountEdit)
                RebuildListOnExit([this] { RebuildCoilList(); });
            else if (Watched == ui->WriteStartRegEdit || Watched == ui->WriteRegCountEdit)
                RebuildListOnExit([this] { RebuildRegisterList(); });
        }
    } else if (Event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(Event)->key();
        // Only the list's own keys: not those its in-place editor passes on.
        if (Watched == ui->RegisterListView && QApplication::focusWidget() == ui->RegisterListView &&
            (key == Qt::Key_Return || key == Qt::Key_Enter)) {
            const QList<QTreeWidgetItem*> selected = ui->RegisterListView->selectedItems();
            if (!selected.isEmpty()) {
                EditRegisterValue(selected.first());
                return true;
            }
        }
        if (Watched == ui->ServerItemsListView && (key == Qt::Key_Return || key == Qt::Key_Enter) &&
            !ui->ServerItemsListView->selectedItems().isEmpty()) {
            Guarded([this] { EditSelectedServerItem(); });
            return true;
        }
    }
    return QMainWindow::eventFilter(Watched, Event);
}

// Value lists ---------------------------------------------------------------------------------

void TQuelvanDemoMainForm::RebuildListOnExit(const std::function<void()>& Rebuild) {
    try {
        // A refusal hands the focus back at once; that is no exit of another edit.
        ignoreExits_ = true;
        Rebuild();
        ignoreExits_ = false;
    } catch (...) {
        ignoreExits_ = false;
        // The focus is on its way to another control: the refused edit takes it back, and the
        // message shows, once that move is over.
        QPointer<QLineEdit> edit;
        try {
            throw;
        } catch (const EEditValueError& E) {
            edit = E.Edit();
        } catch (...) {
        }
        refusedEdit_ = edit;
        QTimer::singleShot(0, this, [this, edit, error = std::current_exception()] {
            // Taking the focus back is no exit of the control that had it meanwhile.
            ignoreExits_ = true;
            if (edit) edit->setFocus();
            ignoreExits_ = false;
            platform::Application().HandleException(error);
            refusedEdit_ = nullptr;
        });
    }
}

// A page change hides the edit that has the focus before the tabs tell of the change, so a
// refused exit is known here already: the change is undone before anything is painted.
void TQuelvanDemoMainForm::KeepRefusedEditsPage() {
    if (!refusedEdit_) return;
    QTabWidget& pages = *ui->PageControl1;
    for (int i = 0; i < pages.count(); ++i) {
        QWidget* page = pages.widget(i);
        if (page != pages.currentWidget() && page->isAncestorOf(refusedEdit_)) {
            const QSignalBlocker blocker(&pages);
            pages.setCurrentWidget(page);
            return;
        }
    }
}

void TQuelvanDemoMainForm::WriteFromList(const std::function<void()>& Rebuild, const std::function<void()>& Write) {
    if (refusedEdit_) return;
    Guarded([&] {
        Rebuild();
        Write();
    });
}

void TQuelvanDemoMainForm::RebuildCoilList() {
    const TRange range = CheckedRange(*ui->WriteStartBitEdit, *ui->WriteBitCountEdit, kMaxWriteCoils);
    RebuildList(*ui->DiscreteListView, *ui->WriteSingleCoilButton, range, 0, QStringLiteral("Coil %1"), [] {
        auto* row = new QTreeWidgetItem;
        row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        row->setCheckState(0, Qt::Unchecked);
        return row;
    });
}

void TQuelvanDemoMainForm::RebuildRegisterList() {
    const TRange range = CheckedRange(*ui->WriteStartRegEdit, *ui->WriteRegCountEdit, kMaxWriteRegisters);
    RebuildList(*ui->RegisterListView, *ui->WriteSingleRegisterButton, range, kRegisterAddressColumn,
                QStringLiteral("Register %1"), [] {
                    auto* row = new QTreeWidgetItem;
                    row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
                    row->setText(kRegisterValueColumn, QStringLiteral("0"));
                    return row;
                });
}

void TQuelvanDemoMainForm::EditRegisterValue(QTreeWidgetItem* Row) {
    if (!Row) return;
    ui->RegisterListView->setCurrentItem(Row);
    ui->RegisterListView->editItem(Row, kRegisterValueColumn);
}

void TQuelvanDemoMainForm::RegisterListViewDblClick(QTreeWidgetItem* Row) { EditRegisterValue(Row); }

// Commands ------------------------------------------------------------------------------------

void TQuelvanDemoMainForm::StartRead(QLineEdit& Start, QLineEdit& Count, int MaxCount, TReadCall Read,
                                     const QString& Command) {
    Guarded([&] {
        const TRange range = CheckedRange(Start, Count, MaxCount);
        LogInit((*ModbusClient1.*Read)(static_cast<uint16_t>(range.Start), static_cast<uint16_t>(range.Count), nullptr),
                Command);
    });
}

void TQuelvanDemoMainForm::ReadCoilsButtonClick() {
    StartRead(*ui->ReadStartBitEdit, *ui->ReadBitCountEdit, kMaxReadBits, &TModbusClient::ReadCoils, kCmdReadCoils);
}

void TQuelvanDemoMainForm::ReadDiscreteInputsButtonClick() {
    StartRead(*ui->ReadStartBitEdit, *ui->ReadBitCountEdit, kMaxReadBits, &TModbusClient::ReadDiscreteInputs,
              kCmdReadDiscreteInputs);
}

void TQuelvanDemoMainForm::ReadHoldingRegistersButtonClick() {
    StartRead(*ui->ReadStartRegEdit, *ui->ReadRegCountEdit, kMaxReadRegisters, &TModbusClient::ReadHoldingRegisters,
              kCmdReadHoldingRegisters);
}

void TQuelvanDemoMainForm::ReadInputRegistersButtonClick() {
    StartRead(*ui->ReadStartRegEdit, *ui->ReadRegCountEdit, kMaxReadRegisters, &TModbusClient::ReadInputRegisters,
              kCmdReadInputRegisters);
}

uint32_t TQuelvanDemoMainForm::StartWrite(bool Broadcast, const QString& Command,
                                          const std::function<uint32_t()>& Unicast,
                                          const std::function<uint32_t()>& ToAll) {
    const uint32_t id = Broadcast ? ToAll() : Unicast();
    LogInit(id, Command);
    if (Broadcast) LogBroadcast();
    return id;
}

void TQuelvanDemoMainForm::WriteSingleCoilButtonClick() {
    WriteFromList([this] { RebuildCoilList(); }, [this] {
        const QTreeWidgetItem& row = *ui->DiscreteListView->topLevelItem(0);
        const auto address = static_cast<uint16_t>(RowAddress(row, 0, 5));
        const bool value = row.checkState(0) == Qt::Checked;
        StartWrite(
            ui->DiscreteBroadcastCheckBox->isChecked(), kCmdWriteSingleCoil,
            [&] { return ModbusClient1->WriteSingleCoil(address, value); },
            [&] { return ModbusConnection1->BroadcastWriteSingleCoil(address, value); });
    });
}

void TQuelvanDemoMainForm::WriteMultipleCoilsButtonClick() {
    WriteFromList([this] { RebuildCoilList(); }, [this] {
        const QTreeWidget& list = *ui->DiscreteListView;
        const auto start = static_cast<uint16_t>(RowAddress(*list.topLevelItem(0), 0, 5));
        TBitValues values;
        for (int i = 0; i < list.topLevelItemCount(); ++i)
            values.push_back(list.topLevelItem(i)->checkState(0) == Qt::Checked);
        StartWrite(
            ui->DiscreteBroadcastCheckBox->isChecked(), kCmdWriteMultipleCoils,
            [&] { return ModbusClient1->WriteMultipleCoils(start, values); },
            [&] { return ModbusConnection1->BroadcastWriteMultipleCoils(start, values); });
    });
}

void TQuelvanDemoMainForm::WriteSingleRegisterButtonClick() {
    WriteFromList([this] { RebuildRegisterList(); }, [this] {
        const QTreeWidgetItem& row = *ui->RegisterListView->topLevelItem(0);
        const auto address = static_cast<uint16_t>(RowAddress(row, kRegisterAddressColumn, 9));
        const auto value = static_cast<uint16_t>(row.text(kRegisterValueColumn).toInt());
        StartWrite(
            ui->RegisterBroadcastCheckBox->isChecked(), kCmdWriteSingleRegister,
            [&] { return ModbusClient1->WriteSingleRegister(address, value); },
            [&] { return ModbusConnection1->BroadcastWriteSingleRegister(address, value); });
    });
}

void TQuelvanDemoMainForm::WriteMultipleRegistersButtonClick() {
    WriteFromList([this] { RebuildRegisterList(); }, [this] {
        const QTreeWidget& list = *ui->RegisterListView;
        const auto start = static_cast<uint16_t>(RowAddress(*list.topLevelItem(0), kRegisterAddressColumn, 9));
        TRegValues values;
        for (int i = 0; i < list.topLevelItemCount(); ++i)
            values.push_back(static_cast<uint16_t>(list.topLevelItem(i)->text(kRegisterValueColumn).toInt()));
        StartWrite(
            ui->RegisterBroadcastCheckBox->isChecked(), kCmdWriteMultipleRegisters,
            [&] { return ModbusClient1->WriteMultipleRegisters(start, values); },
            [&] { return ModbusConnection1->BroadcastWriteMultipleRegisters(start, values); });
    });
}

void TQuelvanDemoMainForm::MaskWriteSingleRegisterButtonClick() {
    Guarded([this] {
        for (QLineEdit* edit : {ui->MaskWriteRegAddrEdit, ui->AndMaskEdit, ui->OrMaskEdit}) CheckEditValue(*edit, 0, 65535);
        LogInit(ModbusClient1->MaskWriteSingleRegister(static_cast<uint16_t>(EditValue(*ui->MaskWriteRegAddrEdit)),
                                                       static_cast<uint16_t>(EditValue(*ui->AndMaskEdit)),
                                                       static_cast<uint16_t>(EditValue(*ui->OrMaskEdit))),
                kCmdMaskWriteRegister);
    });
}

void TQuelvanDemoMainForm::DiagnosticsButtonClick() {
    Guarded([this] {
        int action = 0;
        for (int i = 0; i < kDiagnosticActionCount; ++i) {
            const auto* item = ui->DiagnosticActionRadioGroup->findChild<QRadioButton*>(DiagnosticRadioName(i));
            if (item && item->isChecked()) action = i;
        }
        LogInit(ModbusClient1->Diagnostics(static_cast<TDiagnosticAction>(action)), kCmdDiagnostics);
    });
}

}  // namespace quelvan::demo
