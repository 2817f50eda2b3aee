// The local server's item map: the page that edits it and the server events answered from it.

#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QTreeWidget>

#include "demo_guard.h"
#include "quelvan/platform/format.h"
#include "quelvan_demo_main_form.h"
#include "server_item.h"
#include "server_item_editor.h"
#include "server_item_editor.h"
#include "ui_quelvan_demo_main_form.h"

namespace quelvan::demo {

namespace {

// A row of the item map owns its record; the list sorts rows by their records.
class TServerItemRow : public QTreeWidgetItem {
public:
    // The row takes ownership of the record, so deleting the row (through Remove or clear) deletes
    // the record too.
    explicit TServerItemRow(std::unique_ptr<TServerItem> Item) : item_(std::move(Item)) {}
    // The record is dereferenced without a check; the one construction in this file passes a
    // record just made.
    TServerItem& Item() const { return *item_; }

    // QTreeWidget sorting calls this. A row of another type compares as a missing record, which
    // CompareServerItems treats as equal, so this row is never less than it.
    bool operator<(const QTreeWidgetItem& Other) const override {
        const auto* other = dynamic_cast<const TServerItemRow*>(&Other);
        return CompareServerItems(item_.get(), other ? other->item_.get() : nullptr) < 0;
    }

private:
    std::unique_ptr<TServerItem> item_;
};

// Returns null for an index out of range or for a row that is not a TServerItemRow.
TServerItemRow* RowAt(const QTreeWidget& List, int Index) {
    return dynamic_cast<TServerItemRow*>(List.topLevelItem(Index));
}

TServerItemRow* SelectedRow(const QTreeWidget& List) {
    const QList<QTreeWidgetItem*> selected = List.selectedItems();
    // Only the first entry of the selection list is used.
    return selected.isEmpty() ? nullptr : dynamic_cast<TServerItemRow*>(selected.first());
}

// The drop-down arrow right of "Add...": it opens a menu.
QIcon DropDownArrow(const QColor& Colour) {
    // Draws a downward triangle on a transparent 16x16 pixmap, with its tip at (8, 10.5), filled
    // in the given colour; the pen is off so the outline does not thicken it.
    QPixmap glyph(16, 16);
    glyph.fill(Qt::transparent);
    QPainter painter(&glyph);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Colour);
    painter.drawPolygon(QPolygonF({QPointF(4.5, 6.5), QPointF(11.5, 6.5), QPointF(8, 10.5)}));
    return QIcon(glyph);
}

// Indexed by the kind's ordinal, as the loop in CreatePopupMenu uses it.
const char* const kKindMenuItems[] = {"AddCoilItem", "AddDiscreteInputItem", "AddHoldingRegisterItem",
                                      "AddInputRegisterItem"};

}  // namespace

void TQuelvanDemoMainForm::CreatePopupMenu() {
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    // Adds one action per kind. Each action carries its ordinal as data, which AddServerItemClick
    // reads back as the Tag.
    for (int tag = ikCoil; tag <= ikInputRegister; ++tag) {
        QAction* item = PopupMenu1->addAction(DialogKindName(static_cast<TServerItemKind>(tag)));
        item->setObjectName(QLatin1String(kKindMenuItems[tag]));
        item->setData(tag);
        connect(item, &QAction::triggered, this, &TQuelvanDemoMainForm::AddServerItemClick);
    }
}

void TQuelvanDemoMainForm::ConnectServerMap() {
    QTreeWidget& list = *ui->ServerItemsListView;
    // Pixel widths for the six columns of ServerItemRowTexts, in order from Addr to Status.
    const int widths[] = {45, 90, 45, 45, 45, 70};
    for (int column = 0; column < 6; ++column) list.setColumnWidth(column, widths[column]);
    list.header()->setSortIndicatorShown(false);
    // Sorts by column 0 ascending, but the comparison is TServerItemRow::operator<, which ignores
    // the column and orders by kind, then address.
    list.sortItems(0, Qt::AscendingOrder);
    // The list's events pass through this form's eventFilter first.
    list.installEventFilter(this);
    // The arrow takes the button-text colour of the form's current palette.
    ui->AddButton->setIcon(DropDownArrow(palette().color(QPalette::ButtonText)));
    ui->AddButton->setIconSize(QSize(16, 16));
    ui->AddButton->setLayoutDirection(Qt::RightToLeft);  // the arrow right of the text

    connect(ui->AddButton, &QPushButton::clicked, this, &TQuelvanDemoMainForm::AddButtonClick);
    connect(ui->EditButton, &QPushButton::clicked, this, &TQuelvanDemoMainForm::EditButtonClick);
    connect(ui->RemoveButton, &QPushButton::clicked, this, &TQuelvanDemoMainForm::RemoveButtonClick);
    connect(ui->RemoveAllButton, &QPushButton::clicked, this, &TQuelvanDemoMainForm::RemoveAllButtonClick);
    // The lambda drops the column argument that itemDoubleClicked passes.
    connect(&list, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* Row) { ServerItemsListViewDblClick(Row); });
}

// Rows -----------------------------------------------------------------------------------------

TServerItem* TQuelvanDemoMainForm::FindServerItem(uint16_t Address, TServerItemKind Kind) const {
    // A linear search over all rows. The pointer returned is into a row's record and stays valid
    // only until that row is removed or the list is cleared.
    const QTreeWidget& list = *ui->ServerItemsListView;
    for (int i = 0; i < list.topLevelItemCount(); ++i) {
        TServerItemRow* row = RowAt(list, i);
        if (row && row->Item().Address == Address && row->Item().Kind == Kind) return &row->Item();
    }
    return nullptr;
}

void TQuelvanDemoMainForm::UpdateServerItemRow(QTreeWidgetItem& Row) {
    const auto* row = dynamic_cast<TServerItemRow*>(&Row);
    // Rows of any other type are left as they are.
    if (!row) return;
    const auto texts = ServerItemRowTexts(row->Item());
    for (int column = 0; column < static_cast<int>(texts.size()); ++column) Row.setText(column, texts[column]);
}

void TQuelvanDemoMainForm::RefreshServerItemRow(const TServerItem& Item) {
    const QTreeWidget& list = *ui->ServerItemsListView;
    // Compares record addresses rather than contents, so only the row that owns this very record
    // is rewritten.
    for (int i = 0; i < list.topLevelItemCount(); ++i)
        if (TServerItemRow* row = RowAt(list, i); row && &row->Item() == &Item) UpdateServerItemRow(*row);
    // An editor open on the same record follows the change through Reload.
    if (itemEditor_ && editedItem_ == &Item) itemEditor_->Reload(Item);
}

// Page commands --------------------------------------------------------------------------------

void TQuelvanDemoMainForm::AddButtonClick() {
    // Opens the kind menu just below the button's bottom-left corner.
    PopupMenu1->popup(ui->AddButton->mapToGlobal(QPoint(0, ui->AddButton->height())));
}

void TQuelvanDemoMainForm::AddServerItemClick() {
    Guarded([this] {
        const auto* menuItem = qobject_cast<QAction*>(sender());
        // A missing sender or a non-action sender gives -1, which is turned away along with any
        // other out-of-range tag.
        const int tag = menuItem ? menuItem->data().toInt() : -1;
        if (tag < ikCoil || tag > ikInputRegister) return;
        auto item = std::make_unique<TServerItem>();
        item->Kind = static_cast<TServerItemKind>(tag);
        // On Cancel, the new record is discarded and freed by its unique_ptr.
        if (!EditServerItem(*item, true)) return;
        // Kind and address identify an entry, so a new one at a taken place overwrites the old
        // record instead of adding a second row.
        if (TServerItem* existing = FindServerItem(item->Address, item->Kind)) {
            // The dialog showed the defaults, not the old values: all of them are replaced.
            *existing = *item;
            RefreshServerItemRow(*existing);
            return;
        }
        QTreeWidget& list = *ui->ServerItemsListView;
        auto row = std::make_unique<TServerItemRow>(std::move(item));
        UpdateServerItemRow(*row);
        // The list takes ownership in addTopLevelItem and the unique_ptr lets go only after that,
        // so if building or filling the row throws, the row and its record are freed.
        list.addTopLevelItem(row.get());
        list.setCurrentItem(row.release());
    });
}

void TQuelvanDemoMainForm::EditSelectedServerItem() {
    TServerItemRow* row = SelectedRow(*ui->ServerItemsListView);
    if (!row) {
        QApplication::beep();
        return;
    }
    // While the modal editor runs, editedItem_ names the record, so server writes to it reach the
    // form through RefreshServerItemRow; it is cleared once the dialog returns.
    editedItem_ = &row->Item();
    const bool changed = EditServerItem(row->Item(), false, &itemEditor_);
    editedItem_ = nullptr;
    // Save changed the record in place, so only the row's texts need refreshing.
    if (changed) UpdateServerItemRow(*row);
}

void TQuelvanDemoMainForm::EditButtonClick() {
    Guarded([this] { EditSelectedServerItem(); });
}

void TQuelvanDemoMainForm::ServerItemsListViewDblClick(QTreeWidgetItem* Row) {
    if (!Row) return;
    // Selects the clicked row first, so EditSelectedServerItem edits that row rather than an older
    // selection.
    ui->ServerItemsListView->setCurrentItem(Row);
    Guarded([this] { EditSelectedServerItem(); });
}

void TQuelvanDemoMainForm::RemoveButtonClick() {
    TServerItemRow* row = SelectedRow(*ui->ServerItemsListView);
    if (!row) {
        QApplication::beep();
        return;
    }
    if (QMessageBox::question(this, QString::fromStdString(platform::Application().Title()),
                              QStringLiteral("Remove selected entry from the item map?"),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // Deleting a QTreeWidgetItem removes it from its list, and the row's unique_ptr frees the
    // record with it.
    delete row;
    // The list would select the next row, which the user never chose: a second Remove
    // must not offer it.
    ui->ServerItemsListView->selectionModel()->clear();
}

void TQuelvanDemoMainForm::RemoveAllButtonClick() {
    QTreeWidget& list = *ui->ServerItemsListView;
    if (list.topLevelItemCount() == 0) {
        QApplication::beep();
        return;
    }
    if (QMessageBox::question(this, QString::fromStdString(platform::Application().Title()),
                              QStringLiteral("Remove all entries from the item map?"),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // Updates are off while clear deletes every row and its record, so the list repaints only
    // once.
    list.setUpdatesEnabled(false);
    list.clear();
    list.setUpdatesEnabled(true);
}

// Server events --------------------------------------------------------------------------------

void TQuelvanDemoMainForm::LogReadRequestError(TServerItemKind Kind, uint16_t Address) {
    // Prints the kind in lower case, for example "No holding register found at local server
    // address 40."
    LogLine(QStringLiteral("[Read Request Error] No %1 found at local server address %2.")
                .arg(QString(LogKindName(Kind)))
                .arg(Address));
}

void TQuelvanDemoMainForm::LogWriteRequestError(TServerItemKind Kind, uint16_t Address, TItemWriteStatus Status,
                                                uint16_t Value) {
    // Only the two failure statuses are logged and iwsAllowWrite logs nothing, so callers pass
    // every status through here.
    if (Status == iwsIllegalAddress)
        LogLine(QStringLiteral("[Write Request Error] No writeable %1 found at local server address %2.")
                    .arg(QString(LogKindName(Kind)))
                    .arg(Address));
    else if (Status == iwsIllegalValue)
        LogLine(QStringLiteral("[Write Request Error] Illegal value (%1) for %2 at local server address %3.")
                    .arg(Value)
                    .arg(QString(LogKindName(Kind)))
                    .arg(Address));
}

bool TQuelvanDemoMainForm::CanRead(TServerItemKind Kind, uint16_t Address) {
    // Answers the read check and logs a missing item in one step.
    const bool found = FindServerItem(Address, Kind) != nullptr;
    if (!found) LogReadRequestError(Kind, Address);
    return found;
}

void TQuelvanDemoMainForm::BindServerEvents() {
    TModbusServer& s = *ModbusServer1;
    s.OnAcceptCommand = [](TModbusServer&, uint8_t Command, bool& Accept) {
        // Accepts function codes 1 to 6, 15 and 16, the Modbus commands that read and write bits
        // and registers; any other command is refused.
        Accept = (Command >= 0x01 && Command <= 0x06) || Command == 0x0F || Command == 0x10;
    };
    s.OnCanReadCoil = [this](TModbusServer&, uint16_t A, bool& Allow) { Allow = CanRead(ikCoil, A); };
    s.OnCanReadDiscreteInput = [this](TModbusServer&, uint16_t A, bool& Allow) {
        Allow = CanRead(ikDiscreteInput, A);
    };
    s.OnCanReadHoldingRegister = [this](TModbusServer&, uint16_t A, bool& Allow) {
        Allow = CanRead(ikHoldingRegister, A);
    };
    s.OnCanReadInputRegister = [this](TModbusServer&, uint16_t A, bool& Allow) {
        Allow = CanRead(ikInputRegister, A);
    };
    s.OnCanWriteCoil = [this](TModbusServer&, uint16_t A, bool Value, TItemWriteStatus& Status) {
        const TServerItem* item = FindServerItem(A, ikCoil);
        // A coil has no range, so the only failure is a missing or read-only coil; Value goes only
        // to the log, which ignores it for that status.
        Status = item && item->Writeable ? iwsAllowWrite : iwsIllegalAddress;
        LogWriteRequestError(ikCoil, A, Status, Value ? 1 : 0);
    };
    s.OnCanWriteHoldingRegister = [this](TModbusServer&, uint16_t A, uint16_t Value, TItemWriteStatus& Status) {
        const TServerItem* item = FindServerItem(A, ikHoldingRegister);
        // The address is checked before the range, so a read-only register sent an out-of-range
        // value logs the address error.
        if (!item || !item->Writeable)
            Status = iwsIllegalAddress;
        else if (Value < item->MinValue || Value > item->MaxValue)
            Status = iwsIllegalValue;
        else
            Status = iwsAllowWrite;
        LogWriteRequestError(ikHoldingRegister, A, Status, Value);
    };
    // Each factory binds the kind into the handler it returns, so one body serves two events.
    const auto getBit = [this](TServerItemKind Kind) {
        return [this, Kind](TModbusServer&, uint16_t A, bool& Value) {
            // If there is no item, Value is left as the server passed it.
            if (const TServerItem* item = FindServerItem(A, Kind)) Value = item->Value == 1;
        };
    };
    const auto getRegister = [this](TServerItemKind Kind) {
        return [this, Kind](TModbusServer&, uint16_t A, uint16_t& Value) {
            if (const TServerItem* item = FindServerItem(A, Kind)) Value = item->Value;
        };
    };
    s.OnGetCoilValue = getBit(ikCoil);
    s.OnGetDiscreteInputValue = getBit(ikDiscreteInput);
    s.OnGetHoldingRegisterValue = getRegister(ikHoldingRegister);
    s.OnGetInputRegisterValue = getRegister(ikInputRegister);
    // Remote writes reach only coils and holding registers; after each write, the row and any
    // editor open on the record are refreshed.
    s.OnSetCoilValue = [this](TModbusServer&, uint16_t A, bool Value) {
        if (TServerItem* item = FindServerItem(A, ikCoil)) {
            item->Value = Value ? 1 : 0;
            RefreshServerItemRow(*item);
        }
    };
    s.OnSetHoldingRegisterValue = [this](TModbusServer&, uint16_t A, uint16_t Value) {
        if (TServerItem* item = FindServerItem(A, ikHoldingRegister)) {
            item->Value = Value;
            RefreshServerItemRow(*item);
        }
    };
}

}  // namespace quelvan::demo
