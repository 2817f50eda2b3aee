#pragma once
// The property sheet of the form designer: the published properties and the events of the
// selected component, edited through the property editors the loaded packages registered.
//
// Every value cell holds its editor widget for as long as the row is shown: a line edit for
// numbers, strings, the component's name and event handler names (committed on Enter and when
// it loses the focus), a drop-down list for enumerations, booleans, value lists and component
// references (committed when an entry is chosen; an editable list also on Enter and focus
// loss). The editor widgets are named after their property ("BaudRate", "OnAfterOpen"), the
// name's edit "Name". A refused value is shown through Application().HandleException and the
// cell shows the component's value again.
//
// The newer design generation can group the rows by property category ("ArrangeByCategory");
// the older always lists them by name.
//
// The component must stay alive while it is shown; should it be destroyed anyway, the
// property sheet notices and clears itself. Main thread only.

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "design/design_intf.h"
#include "quelvan/platform/component.h"

class QAbstractButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace quelvan::designer {

class TPropertySheet : public QWidget {
    Q_OBJECT

public:
    explicit TPropertySheet(QWidget* Parent = nullptr);
    ~TPropertySheet() override;

    // Shows Component, edited on behalf of Designer (which hears of every change); null clears.
    void SetComponent(platform::TComponent* Component, design::TDesigner* Designer);
    platform::TComponent* Component() const { return component_; }
    // The components of the form, offered by component-reference properties.
    void SetFormComponents(std::function<std::vector<platform::TComponent*>()> Provider);
    // Reads every shown value again (after something else changed the component).
    void Refresh();
    // The width at which the Events page shows every event of Classes and the handler it
    // proposes for a component named as a designer names it (ModbusClient12) whole.
    int WidthForEvents(const std::vector<const platform::TClassInfo*>& Classes) const;
    // The handler proposed for Event of a component called Component: ModbusClient1HoldingRegistersRead.
    static std::string ProposedHandler(const std::string& Component, const std::string& Event);

#if QUELVAN_DESIGN_GENERATION >= 60
    bool ArrangedByCategory() const;
    void SetArrangedByCategory(bool Value);
#endif

signals:
    // After every change made here; the designer has been told already.
    void Modified();
    void ComponentRenamed(platform::TComponent* Component);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    struct TRow;
    class TRemovalWatch;

    void Rebuild();
    void ClearRows();
    void Fill(QTreeWidget* Tree, bool Events);
    QTreeWidgetItem* AddRow(QTreeWidget* Tree, QTreeWidgetItem* Parent, std::shared_ptr<TRow> Row);
    std::shared_ptr<TRow> NameRow();
    std::shared_ptr<TRow> PropertyRow(const platform::TPropInfo& Prop);
    std::shared_ptr<TRow> EventRow(const platform::TPropInfo& Prop);
    std::shared_ptr<TRow> ReferenceRow(const platform::TPropInfo& Prop);
    std::shared_ptr<TRow> ListRow(const platform::TPropInfo& Prop, std::unique_ptr<design::TPropertyEditor> Editor);
    std::shared_ptr<TRow> TextRow(const platform::TPropInfo& Prop, std::unique_ptr<design::TPropertyEditor> Editor);
    // Runs Change; on success tells the designer (unless Change did) and emits Modified, on a
    // refusal shows the error. The rows show the component's values afterwards either way.
    bool Apply(const std::function<void()>& Change, bool NotifyDesigner);
    void ProposeHandler(TRow& Row);
    std::vector<platform::TComponent*> FormComponents() const;

    QTabWidget* tabs_;
    QTreeWidget* properties_;
    QTreeWidget* events_;
    QAbstractButton* byCategory_ = nullptr;
    platform::TComponent* component_ = nullptr;
    design::TDesigner* designer_ = nullptr;
    std::function<std::vector<platform::TComponent*>()> formComponents_;
    std::vector<std::shared_ptr<TRow>> rows_;
    std::unique_ptr<TRemovalWatch> watch_;
    bool applying_ = false;
};

}  // namespace quelvan::designer
