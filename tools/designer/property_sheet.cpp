/*
 * Builds and runs the two pages of the property sheet, properties and events of one component.
 * Rebuild clears the rows, then Fill makes one TRow per published property, with an editor widget
 * set into the value column and a Load function that shows the component's current value. Each
 * widget's commit slot sends its change through Apply, which runs it, tells the designer, reads
 * every row again and shows any refusal. rows_ keeps the rows alive, and the commit slots hold
 * only weak pointers to them, so a slot that fires after ClearRows finds no row and does nothing.
 * A TRemovalWatch clears the sheet when the shown component is destroyed.
 */
#include "property_sheet.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <utility>

#include "quelvan/platform/application.h"
#include "quelvan/platform/properties.h"

namespace quelvan::designer {

using platform::TClassInfo;
using platform::TComponent;
using platform::TPropInfo;
using platform::TPropKind;

namespace {

// The category of rows whose property has none registered; it is always listed after every
// registered category.
const char* const kMiscellaneous = "Miscellaneous";

QString Text(const std::string& S) { return QString::fromStdString(S); }

bool LessIgnoringCase(const QString& A, const QString& B) { return QString::compare(A, B, Qt::CaseInsensitive) < 0; }

// True for a name that starts with an ASCII letter or underscore and goes on with letters, digits
// and underscores: "Read_2" passes, "2Read" and "Read-2" fail. The empty name fails too; callers
// that allow it test for it first.
bool IsIdentifier(const std::string& S) {
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (S.empty() || !letter(S[0])) return false;
    return std::all_of(S.begin() + 1, S.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// A drop-down list whose entries are read again each time it opens (ports come and go,
// components are added to the form).
class TListCombo : public QComboBox {
public:
    // Run just before the list opens so that its entries are current; the rows set it to refill
    // from the property editor or from the form's components.
    std::function<void()> BeforePopup;

    void showPopup() override {
        if (BeforePopup) BeforePopup();
        QComboBox::showPopup();
    }
};

// Shows Text from its start: a name longer than its cell is known by how it begins. One
// being typed in keeps the cursor where the typing is.
void ShowText(QLineEdit& Edit, const QString& Text) {
    Edit.setText(Text);
    if (!Edit.hasFocus()) Edit.setCursorPosition(0);
}

// Replaces the entries and shows Current (typed text an editable list keeps as it is).
void Refill(QComboBox& Combo, const QStringList& Items, const QString& Current) {
    // The blocker keeps clearing and refilling from emitting index or text signals while the
    // entries are swapped.
    const QSignalBlocker block(&Combo);
    Combo.clear();
    Combo.addItems(Items);
    // findText gives -1 for a value that is no entry, which leaves nothing selected; an editable
    // list still shows that value as text through the next line.
    Combo.setCurrentIndex(Combo.findText(Current));
    if (Combo.isEditable()) Combo.setEditText(Current);
}

QLineEdit* NewEdit(const std::string& Name) {
    auto* edit = new QLineEdit;
    edit->setObjectName(Text(Name));
    edit->setFrame(false);
    return edit;
}

TListCombo* NewCombo(const std::string& Name, bool Editable) {
    auto* combo = new TListCombo;
    combo->setObjectName(Text(Name));
    combo->setEditable(Editable);
    // With NoInsert, typed text is committed as a value and is never added to the entries.
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setFrame(false);
    // Sized to about four characters, so a long entry does not force the value column wider.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(4);
    return combo;
}

}  // namespace

// One row of either page: what it shows and the widget that edits it.
struct TPropertySheet::TRow {
    // Prop is null only for the name row. The row owns its property editor, and its lambdas keep
    // raw pointers to that editor, valid while the row lives.
    TRow(std::string RowName, const TPropInfo* Property, std::unique_ptr<design::TPropertyEditor> PropertyEditor = {})
        : Name(std::move(RowName)), Prop(Property), Editor(std::move(PropertyEditor)) {}

    std::string Name;
    const TPropInfo* Prop = nullptr;  // null: the component's name
    std::unique_ptr<design::TPropertyEditor> Editor;
    // The cell's editor widget, placed in column 1 by AddRow and detached again by ClearRows.
    QWidget* Widget = nullptr;
    QTreeWidgetItem* Item = nullptr;
    std::function<void()> Load;  // shows the component's current value
};

// Tells the property sheet when the shown component is destroyed.
class TPropertySheet::TRemovalWatch : public TComponent {
public:
    // An ownerless component that asks Target for a free notification, so it hears of Target's
    // removal without owning it.
    TRemovalWatch(TComponent& Target, std::function<void()> Gone)
        : TComponent(nullptr), target_(&Target), gone_(std::move(Gone)) {
        FreeNotification(&Target);
    }

protected:
    void Notification(TComponent* C, platform::TOperation Operation) override {
        // Other operations, and removals of other components, are ignored.
        if (Operation != platform::opRemove || C != target_) return;
        // Cleared before gone_ runs, so the destroyed target is never compared against again.
        target_ = nullptr;
        gone_();
    }

private:
    TComponent* target_;
    std::function<void()> gone_;
};

TPropertySheet::TPropertySheet(QWidget* Parent) : QWidget(Parent) {
    setObjectName(QStringLiteral("PropertySheet"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
#if QUELVAN_DESIGN_GENERATION >= 60
    // The category toggle exists only in the newer generation; in the older one byCategory_ stays
    // null and Fill never groups.
    auto* toggle = new QToolButton(this);
    toggle->setObjectName(QStringLiteral("ArrangeByCategory"));
    toggle->setText(tr("By Category"));
    toggle->setToolTip(tr("Group the properties and events by category"));
    toggle->setCheckable(true);
    byCategory_ = toggle;
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(2, 2, 2, 0);
    bar->addWidget(toggle);
    bar->addStretch();
    layout->addLayout(bar);
    // Toggling rebuilds both pages in the new arrangement.
    connect(toggle, &QToolButton::toggled, this, [this] { Rebuild(); });
#endif
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("SheetTabs"));
    // Builds one two-column tree; both pages share this setup and the double-click handling below.
    const auto tree = [this](const char* Name, const QString& First, const QString& Second) {
        auto* t = new QTreeWidget;
        t->setObjectName(QLatin1String(Name));
        t->setColumnCount(2);
        t->setHeaderLabels({First, Second});
        t->setRootIsDecorated(false);
        t->setSelectionMode(QAbstractItemView::SingleSelection);
        t->header()->setSectionResizeMode(0, QHeaderView::Interactive);
        t->header()->setStretchLastSection(true);
        // A double click on an event row's item proposes a handler, just as a double click inside
        // its edit does through eventFilter.
        connect(t, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* Item) {
            for (const auto& row : rows_)
                if (row->Item == Item && row->Prop && row->Prop->Kind == TPropKind::Event) ProposeHandler(*row);
        });
        return t;
    };
    properties_ = tree("PropertyTree", tr("Property"), tr("Value"));
    events_ = tree("EventTree", tr("Event"), tr("Handler"));
    tabs_->addTab(properties_, tr("Properties"));
    tabs_->addTab(events_, tr("Events"));
    layout->addWidget(tabs_);
}

TPropertySheet::~TPropertySheet() = default;

// The old watch goes first, so the previous component's removal no longer touches the sheet; a
// Designer given with a null component is not kept.
void TPropertySheet::SetComponent(TComponent* Component, design::TDesigner* Designer) {
    watch_.reset();
    component_ = Component;
    designer_ = Component ? Designer : nullptr;
    if (component_)
        watch_ = std::make_unique<TRemovalWatch>(*component_, [this] {
            // The watch stays until the next component is shown: it is the caller here.
            component_ = nullptr;
            designer_ = nullptr;
            // Only cleared, not rebuilt: with component_ null there is nothing to show.
            ClearRows();
        });
    Rebuild();
}

void TPropertySheet::SetFormComponents(std::function<std::vector<TComponent*>()> Provider) {
    formComponents_ = std::move(Provider);
}

void TPropertySheet::Refresh() {
    // With no component shown rows_ is empty, so nothing is read.
    const auto rows = rows_;  // a Load may not change the rows, but stay safe if it does
    for (const auto& row : rows) row->Load();
}

#if QUELVAN_DESIGN_GENERATION >= 60
bool TPropertySheet::ArrangedByCategory() const { return byCategory_->isChecked(); }
void TPropertySheet::SetArrangedByCategory(bool Value) { byCategory_->setChecked(Value); }
#endif

void TPropertySheet::ClearRows() {
    // The trees delete the editor widgets later (one may be running the slot that got here);
    // until then they are no children of this property sheet, and their slots find no row.
    properties_->clear();
    events_->clear();
    for (const auto& row : rows_) {
        row->Widget->hide();
        row->Widget->setParent(nullptr);
    }
    rows_.clear();
}

void TPropertySheet::Rebuild() {
    // Every row and widget is made anew, so slots of the previous rows find their weak row gone.
    ClearRows();
    if (!component_) return;
    Fill(properties_, false);
    Fill(events_, true);
}

// Rows are built first, then stable-sorted by name ignoring case, so names equal but for case keep
// the order the class info gives them.
void TPropertySheet::Fill(QTreeWidget* Tree, bool Events) {
    std::vector<std::shared_ptr<TRow>> rows;
    for (const TPropInfo* prop : component_->ClassInfo().AllProperties()) {
        if ((prop->Kind == TPropKind::Event) != Events) continue;
        rows.push_back(Events ? EventRow(*prop) : PropertyRow(*prop));
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& A, const auto& B) { return LessIgnoringCase(Text(A->Name), Text(B->Name)); });
    // The name row always comes first on the properties page, outside any category.
    if (!Events) AddRow(Tree, nullptr, NameRow());
    bool grouped = false;
#if QUELVAN_DESIGN_GENERATION >= 60
    grouped = ArrangedByCategory();
    if (grouped) {
        // Registered categories in order of first registration, duplicates dropped, then
        // Miscellaneous: registrations Data, Layout, Data give Data, Layout, Miscellaneous.
        std::vector<std::string> order;
        for (const design::TCategoryRegistration& r : design::CategoryRegistrations())
            if (std::find(order.begin(), order.end(), r.Category) == order.end()) order.push_back(r.Category);
        order.push_back(kMiscellaneous);
        std::vector<std::string> categories;
        for (const auto& row : rows) {
            const std::string category = design::PropertyCategory(component_->ClassInfo(), row->Name);
            categories.push_back(category.empty() ? kMiscellaneous : category);
        }
        for (const std::string& category : order) {
            QTreeWidgetItem* group = nullptr;
            for (size_t i = 0; i < rows.size(); ++i) {
                if (categories[i] != category) continue;
                // A group's header is made only when a row falls into it, so an empty category
                // shows no header.
                if (!group) {
                    group = new QTreeWidgetItem(Tree, {Text(category)});
                    QFont bold = group->font(0);
                    bold.setBold(true);
                    group->setFont(0, bold);
                    // Only enabled: a header cannot be selected or edited.
                    group->setFlags(Qt::ItemIsEnabled);
                    group->setFirstColumnSpanned(true);
                }
                AddRow(Tree, group, rows[i]);
            }
            if (group) group->setExpanded(true);
        }
    }
#endif
    if (!grouped)
        for (const auto& row : rows) AddRow(Tree, nullptr, row);
    // Branch decorations only when there are groups to fold.
    Tree->setRootIsDecorated(grouped);
    Tree->resizeColumnToContents(0);
    // Two average characters of room past the widest name, so names do not touch their value
    // cells.
    Tree->setColumnWidth(0, Tree->columnWidth(0) + Tree->fontMetrics().averageCharWidth() * 2);
}

// Load runs after the widget is in its cell, and the row then moves into rows_, which is what
// keeps it alive for its slots' weak pointers.
QTreeWidgetItem* TPropertySheet::AddRow(QTreeWidget* Tree, QTreeWidgetItem* Parent, std::shared_ptr<TRow> Row) {
    auto* item = Parent ? new QTreeWidgetItem(Parent, {Text(Row->Name)}) : new QTreeWidgetItem(Tree, {Text(Row->Name)});
    Row->Item = item;
    Tree->setItemWidget(item, 1, Row->Widget);
    Row->Load();
    rows_.push_back(std::move(Row));
    return item;
}

std::shared_ptr<TPropertySheet::TRow> TPropertySheet::NameRow() {
    auto row = std::make_shared<TRow>("Name", nullptr);
    QLineEdit* edit = NewEdit("Name");
    row->Widget = edit;
    // component_ is read when Load runs, not when the row is made.
    row->Load = [this, edit] { ShowText(*edit, Text(component_->Name())); };
    connect(edit, &QLineEdit::editingFinished, this, [this, weak = std::weak_ptr<TRow>(row), edit] {
        const auto r = weak.lock();
        const std::string name = edit->text().toStdString();
        // Unchanged text commits nothing; an empty name is refused inside Apply, and its Refresh
        // puts the old name back in the edit.
        if (!r || name == component_->Name()) return;
        const auto rename = [&] {
            if (name.empty()) throw design::EDesignError("A component on a form needs a name");
            component_->SetName(name);
        };
        // The signal names the component that was renamed, taken before the change runs.
        TComponent* renamed = component_;
        if (Apply(rename, true)) emit ComponentRenamed(renamed);
    });
    return row;
}

std::shared_ptr<TPropertySheet::TRow> TPropertySheet::PropertyRow(const TPropInfo& Prop) {
    // Component references get no property editor; booleans and editors that declare paValueList
    // become lists, everything else a line edit.
    if (Prop.Kind == TPropKind::Component) return ReferenceRow(Prop);
    auto editor = design::GetPropertyEditor(designer_, *component_, Prop);
    if (Prop.Kind == TPropKind::Boolean || editor->GetAttributes().Contains(design::paValueList))
        return ListRow(Prop, std::move(editor));
    return TextRow(Prop, std::move(editor));
}

std::shared_ptr<TPropertySheet::TRow> TPropertySheet::TextRow(const TPropInfo& Prop,
                                                                  std::unique_ptr<design::TPropertyEditor> Editor) {
    auto row = std::make_shared<TRow>(Prop.Name, &Prop, std::move(Editor));
    design::TPropertyEditor* editor = row->Editor.get();
    QLineEdit* edit = NewEdit(Prop.Name);
    // Read-only when the property has no setter or its editor says so.
    edit->setReadOnly(!Prop.Set || editor->GetAttributes().Contains(design::paReadOnly));
    row->Widget = edit;
    row->Load = [edit, editor] { ShowText(*edit, Text(editor->GetValue())); };
    connect(edit, &QLineEdit::editingFinished, this, [this, weak = std::weak_ptr<TRow>(row), edit, editor] {
        const auto r = weak.lock();
        const std::string value = edit->text().toStdString();
        // The editor tells the designer itself.
        if (r && value != editor->GetValue()) Apply([&] { editor->SetValue(value); }, false);
    });
    return row;
}

std::shared_ptr<TPropertySheet::TRow> TPropertySheet::ListRow(const TPropInfo& Prop,
                                                                  std::unique_ptr<design::TPropertyEditor> Editor) {
    auto row = std::make_shared<TRow>(Prop.Name, &Prop, std::move(Editor));
    design::TPropertyEditor* editor = row->Editor.get();
    const design::TPropertyAttributes attributes = editor->GetAttributes();
    // Enumerations and booleans accept only listed values, so their list is not editable; a
    // read-only list is disabled as well.
    const bool fixed = Prop.Kind == TPropKind::Enumeration || Prop.Kind == TPropKind::Boolean;
    const bool readOnly = !Prop.Set || attributes.Contains(design::paReadOnly);
    TListCombo* combo = NewCombo(Prop.Name, !fixed && !readOnly);
    combo->setEnabled(!readOnly);
    row->Widget = combo;
    // A boolean whose editor gives no value list of its own is offered False and True; any other
    // list asks the editor.
    const bool boolean = Prop.Kind == TPropKind::Boolean && !attributes.Contains(design::paValueList);
    const bool sorted = attributes.Contains(design::paSortList);
    const auto values = [editor, boolean, sorted] {
        if (boolean) return QStringList{QStringLiteral("False"), QStringLiteral("True")};
        QStringList list;
        editor->GetValues([&](const std::string& V) { list.append(Text(V)); });
        if (sorted) std::stable_sort(list.begin(), list.end(), LessIgnoringCase);
        return list;
    };
    row->Load = [combo, editor, values] { Refill(*combo, values(), Text(editor->GetValue())); };
    // Refilling keeps currentText, so text typed but not yet committed survives opening the list;
    // a cleared row refills nothing.
    combo->BeforePopup = [combo, values, weak = std::weak_ptr<TRow>(row)] {
        if (weak.lock()) Refill(*combo, values(), combo->currentText());
    };
    // Shared by choosing an entry and by Enter or focus loss; comparing with the editor's value
    // first makes a second commit of the same text do nothing.
    const auto commit = [this, weak = std::weak_ptr<TRow>(row), combo, editor] {
        const auto r = weak.lock();
        const std::string value = combo->currentText().toStdString();
        if (r && value != editor->GetValue()) Apply([&] { editor->SetValue(value); }, false);
    };
    connect(combo, &QComboBox::activated, this, commit);
    // Only an editable list has a line edit to listen to.
    if (combo->isEditable()) connect(combo->lineEdit(), &QLineEdit::editingFinished, this, commit);
    return row;
}

// No property editor: values are read and written through Prop.Get and Prop.Set. The lambdas hold
// Prop by reference, so its class info entry must outlive the row.
std::shared_ptr<TPropertySheet::TRow> TPropertySheet::ReferenceRow(const TPropInfo& Prop) {
    auto row = std::make_shared<TRow>(Prop.Name, &Prop);
    TListCombo* combo = NewCombo(Prop.Name, false);
    combo->setEnabled(static_cast<bool>(Prop.Set));
    row->Widget = combo;
    // The form's components this property may refer to, by name.
    const auto candidates = [this, &Prop] {
        std::vector<TComponent*> list;
        for (TComponent* c : FormComponents())
            if (c && !c->Name().empty() && c->ClassInfo().InheritsFrom(Prop.ComponentClass)) list.push_back(c);
        return list;
    };
    const auto names = [candidates] {
        QStringList list;
        for (TComponent* c : candidates()) list.append(Text(c->Name()));
        std::stable_sort(list.begin(), list.end(), LessIgnoringCase);
        // The empty first entry stands for no reference; choosing it assigns null.
        list.prepend(QString());
        return list;
    };
    const auto current = [this, &Prop] {
        const platform::TPropValue value = Prop.Get(*component_);
        const auto* target = std::get_if<TComponent*>(&value);
        // A null reference, or a value that holds no component, shows as empty.
        return target && *target ? (*target)->Name() : std::string();
    };
    row->Load = [combo, names, current] { Refill(*combo, names(), Text(current())); };
    combo->BeforePopup = [combo, names, weak = std::weak_ptr<TRow>(row)] {
        if (weak.lock()) Refill(*combo, names(), combo->currentText());
    };
    connect(combo, &QComboBox::activated, this,
            [this, weak = std::weak_ptr<TRow>(row), combo, candidates, current, &Prop] {
                const auto r = weak.lock();
                const std::string name = combo->currentText().toStdString();
                if (!r || name == current()) return;
                TComponent* target = nullptr;
                for (TComponent* c : candidates())
                    if (c->Name() == name) target = c;
                const auto assign = [&] {
                    // A name no longer among the candidates, such as one removed since the list
                    // was filled, is refused; the empty name assigns null.
                    if (!name.empty() && !target) throw design::EDesignError("There is no component named " + name);
                    Prop.Set(*component_, platform::TPropValue(target));
                };
                // The designer is told here, since Prop.Set does not tell it itself.
                Apply(assign, true);
            });
    return row;
}

std::shared_ptr<TPropertySheet::TRow> TPropertySheet::EventRow(const TPropInfo& Prop) {
    auto row = std::make_shared<TRow>(Prop.Name, &Prop);
    QLineEdit* edit = NewEdit(Prop.Name);
    // The sheet filters the edit's events so that a double click inside it proposes a handler.
    edit->installEventFilter(this);
    row->Widget = edit;
    const std::string event = Prop.Name;
    row->Load = [this, edit, event] { ShowText(*edit, Text(component_->EventHandlerName(event))); };
    connect(edit, &QLineEdit::editingFinished, this, [this, weak = std::weak_ptr<TRow>(row), edit, event] {
        const auto r = weak.lock();
        const std::string handler = edit->text().toStdString();
        if (!r || handler == component_->EventHandlerName(event)) return;
        const auto name = [&] {
            // An empty handler is allowed and clears the event's handler; "Read-2" would be
            // refused with the message below.
            if (!handler.empty() && !IsIdentifier(handler))
                throw design::EDesignError("'" + handler + "' is not a valid name for the handler of " + event);
            component_->SetEventHandlerName(event, handler);
        };
        Apply(name, true);
    });
    return row;
}

bool TPropertySheet::eventFilter(QObject* Watched, QEvent* Event) {
    // The event is always passed on, so the edit still handles the double click itself.
    if (Event->type() == QEvent::MouseButtonDblClick)
        for (const auto& row : rows_)
            if (row->Widget == Watched && row->Prop && row->Prop->Kind == TPropKind::Event) {
                ProposeHandler(*row);
                break;
            }
    return QWidget::eventFilter(Watched, Event);
}

void TPropertySheet::ProposeHandler(TRow& Row) {
    // An event that already has a handler keeps it; only an empty one gets a proposal.
    if (!component_ || !component_->EventHandlerName(Row.Name).empty()) return;
    const std::string event = Row.Name;
    const std::string handler = ProposedHandler(component_->Name(), event);
    Apply([&] { component_->SetEventHandlerName(event, handler); }, true);
}

std::string TPropertySheet::ProposedHandler(const std::string& Component, const std::string& Event) {
    // rfind from 0 tests for the prefix: "ModbusClient1" and "OnHoldingRegistersRead" give
    // "ModbusClient1HoldingRegistersRead", while an event "Changed" gives "ModbusClient1Changed".
    return Component + (Event.rfind("On", 0) == 0 ? Event.substr(2) : Event);
}

int TPropertySheet::WidthForEvents(const std::vector<const TClassInfo*>& Classes) const {
    const QFontMetrics metrics = events_->fontMetrics();
    int names = 0, handlers = 0;
    for (const TClassInfo* c : Classes) {
        std::string component = c->Name();
        // "TModbusClient" becomes "ModbusClient12", as the header's example names it; a class
        // named just "T" keeps its name before the digits.
        if (component.size() > 1 && component[0] == 'T') component.erase(0, 1);
        component += "12";
        for (const TPropInfo* prop : c->AllProperties()) {
            if (prop->Kind != TPropKind::Event) continue;
            names = std::max(names, metrics.horizontalAdvance(Text(prop->Name)));
            handlers = std::max(handlers, metrics.horizontalAdvance(Text(ProposedHandler(component, prop->Name))));
        }
    }
    // The first column as Fill sizes it (with a category's indentation), the editor's own
    // margins, and the frames, scroll bar and margins around the tree.
    const int chrome = 2 * (events_->frameWidth() + layout()->contentsMargins().left()) + 16 +
                       style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, events_);
    // Indentation, the widest event name plus the two characters Fill adds, the widest proposed
    // handler, then the margins and frames.
    return events_->indentation() + names + 2 * metrics.averageCharWidth() + handlers + 8 + chrome;
}

bool TPropertySheet::Apply(const std::function<void()>& Change, bool NotifyDesigner) {
    // A change asked for while another runs, or with no component shown, is turned away without
    // running.
    if (applying_ || !component_) return false;
    applying_ = true;
    std::exception_ptr refusal;
    try {
        // Any exception counts as a refusal, and the designer is told of nothing after it.
        Change();
        if (NotifyDesigner && designer_) designer_->Modified();
    } catch (...) {
        refusal = std::current_exception();
    }
    // One change may move others (a custom baud rate selects brCustom): every row is read again.
    Refresh();
    // Cleared only after Refresh, so a commit that the refresh itself sets off is turned away as
    // well.
    applying_ = false;
    // Shown after the old value is back, so that focus leaving for the message commits nothing.
    if (refusal) {
        platform::Application().HandleException(refusal);
        return false;
    }
    emit Modified();
    return true;
}

std::vector<TComponent*> TPropertySheet::FormComponents() const {
    // An installed provider wins; otherwise the list is every component the shown component's
    // owner holds, or empty for an ownerless component.
    if (formComponents_) return formComponents_();
    std::vector<TComponent*> list;
    if (component_ && component_->Owner())
        for (int i = 0; i < component_->Owner()->ComponentCount(); ++i)
            list.push_back(component_->Owner()->Components(i));
    return list;
}

}  // namespace quelvan::designer
