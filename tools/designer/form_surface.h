#pragma once
// The design surface of a form: each non-visual component placed on it shows as its palette
// icon with its name under it. A click selects, a drag moves, Delete removes the selection,
// the context menu offers the component editor's verbs, a double click runs its Edit.
// Positions are the surface's own (forms do not store them); a reopened form lays its
// components out in a row.

#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace quelvan::platform {
class TComponent;
}

namespace quelvan::designer {

class TComponentIcon;

class TFormSurface : public QWidget {
    Q_OBJECT

public:
    using TIconProvider = std::function<QPixmap(const platform::TComponent&)>;
    explicit TFormSurface(TIconProvider Icons, QWidget* Parent = nullptr);

    // Shows Component at At (the next free place when At is null).
    void AddComponent(platform::TComponent& Component, std::optional<QPoint> At = std::nullopt);
    void RemoveComponent(platform::TComponent& Component);
    void Clear();
    // Re-reads a component's name.
    void Rename(platform::TComponent& Component);

    platform::TComponent* Selected() const { return selected_; }
    void Select(platform::TComponent* Component);
    TComponentIcon* IconOf(const platform::TComponent& Component) const;

signals:
    void SelectionChanged(platform::TComponent* Component);
    void PlaceRequested(QPoint At);  // a click on empty space while a palette button is down
    void EditRequested(platform::TComponent* Component);
    void ContextMenuRequested(platform::TComponent* Component, QPoint GlobalAt);
    void DeleteRequested(platform::TComponent* Component);
    void Moved(platform::TComponent* Component);

protected:
    void mousePressEvent(QMouseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;

private:
    friend class TComponentIcon;
    QPoint NextFreePlace() const;
    // Marks the grid places that an icon at Geometry covers (the places are valid).
    void MarkTaken(const QRect& Geometry) const;
    // An icon moved or went away: the places are worked out afresh when next needed.
    void ForgetPlaces() { places_.Valid = false; }

    // The grid places taken by icons, for NextFreePlace: worked out from every icon when
    // needed, then kept up to date as icons are added, so that placing the components of a
    // form being opened costs a constant each, not a look at every icon for every place.
    struct TPlaces {
        bool Valid = false;
        int Columns = 0;
        std::vector<bool> Taken;  // by place index, row by row
        size_t FirstFree = 0;     // no place before it is free
    };
    mutable TPlaces places_;

    TIconProvider icons_;
    std::map<const platform::TComponent*, TComponentIcon*> iconsByComponent_;
    platform::TComponent* selected_ = nullptr;
};

// One component on the surface: its icon and name; its objectName is the component's name.
class TComponentIcon : public QWidget {
    Q_OBJECT

public:
    TComponentIcon(platform::TComponent& Component, const QPixmap& Icon, TFormSurface& Surface);
    platform::TComponent& Component() const { return component_; }
    void SetSelected(bool Value);
    bool IsSelected() const { return selected_; }
    void UpdateName();

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void contextMenuEvent(QContextMenuEvent* Event) override;

private:
    platform::TComponent& component_;
    QPixmap icon_;
    TFormSurface& surface_;
    bool selected_ = false;
    QPoint dragFrom_;
    bool dragging_ = false;
};

}  // namespace quelvan::designer
