/*
 * Implements the form's design surface as a widget that holds one TComponentIcon child for each
 * component, kept in a map from component to icon. Icons without a given position go on a grid of
 * places laid out left to right and then row by row. A cache (places_) records which places are
 * taken. It is rebuilt when it has been forgotten or when the width changes the number of columns,
 * and it is forgotten whenever an icon is removed or dragged. The surface only emits requests
 * (place, edit, delete, context menu) and lets its owner act on them. The icons handle painting,
 * selection and dragging themselves.
 */
#include "form_surface.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "quelvan/platform/component.h"
#include "quelvan/platform/properties.h"

namespace quelvan::designer {

namespace {

// One place on the grid is the icon plus a margin: 144 pixels across and 72 down.
constexpr int kIconWidth = 128;  // room for names such as ModbusConnection12
constexpr int kIconHeight = 56;
constexpr int kMargin = 16;

}  // namespace

// The Window colour is set to Base so the surface looks like the background of a view. StrongFocus
// lets it receive the Delete key.
TFormSurface::TFormSurface(TIconProvider Icons, QWidget* Parent) : QWidget(Parent), icons_(std::move(Icons)) {
    setObjectName(QStringLiteral("FormSurface"));
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, p.color(QPalette::Base));
    setPalette(p);
    setMinimumSize(480, 320);
}

namespace {

// Turns a place index into its top-left corner. For example, with 3 columns index 4 is column 1,
// row 1: (16 + 144, 16 + 72) = (160, 88).
QPoint PlaceAt(size_t Index, int Columns) {
    const auto column = static_cast<int>(Index % static_cast<size_t>(Columns));
    const auto row = static_cast<int>(Index / static_cast<size_t>(Columns));
    return {kMargin + column * (kIconWidth + kMargin), kMargin + row * (kIconHeight + kMargin)};
}

}  // namespace

// Estimates the icon's place and checks three columns and three rows around it, starting one
// before the estimate. For an icon at x = 170, (170 − 16) / 144 − 1 = 0, so columns 0 to 2 are
// checked. A place is marked if its rectangle overlaps the icon at all, and the list of taken
// places grows as needed.
void TFormSurface::MarkTaken(const QRect& Geometry) const {
    // Only the places around the icon's corner can meet it: it is one place in size.
    const int stepX = kIconWidth + kMargin, stepY = kIconHeight + kMargin;
    const int column0 = (Geometry.x() - kMargin) / stepX - 1, row0 = (Geometry.y() - kMargin) / stepY - 1;
    for (int row = std::max(0, row0); row <= row0 + 2; ++row)
        for (int column = std::max(0, column0); column <= column0 + 2 && column < places_.Columns; ++column) {
            const size_t index = static_cast<size_t>(row) * static_cast<size_t>(places_.Columns) + static_cast<size_t>(column);
            if (!QRect(PlaceAt(index, places_.Columns), QSize(kIconWidth, kIconHeight)).intersects(Geometry)) continue;
            if (index >= places_.Taken.size()) places_.Taken.resize(index + 1);
            places_.Taken[index] = true;
        }
}

// At a width of 480 there are (480 − 16) / 144 = 3 columns, and at least 1 however narrow the
// surface is. FirstFree is where the scan starts: places only become taken until the cache is
// forgotten, so every place before it stays taken.
QPoint TFormSurface::NextFreePlace() const {
    // Left to right, then the next row, skipping places taken.
    const int columns = std::max(1, (width() - kMargin) / (kIconWidth + kMargin));
    if (!places_.Valid || places_.Columns != columns) {
        places_ = TPlaces{true, columns, {}, 0};
        for (const auto& [component, icon] : iconsByComponent_) MarkTaken(icon->geometry());
    }
    size_t i = places_.FirstFree;
    while (i < places_.Taken.size() && places_.Taken[i]) ++i;
    places_.FirstFree = i;
    return PlaceAt(i, columns);
}

// If the cache is live, the new icon's place is marked at once. An icon placed elsewhere by At is
// marked wherever it overlaps.
void TFormSurface::AddComponent(platform::TComponent& Component, std::optional<QPoint> At) {
    auto* icon = new TComponentIcon(Component, icons_(Component), *this);
    icon->move(At.value_or(NextFreePlace()));
    icon->show();
    iconsByComponent_[&Component] = icon;
    if (places_.Valid) MarkTaken(icon->geometry());
}

// The whole cache is forgotten because the freed place may lie before FirstFree. It is rebuilt on
// the next call to NextFreePlace.
void TFormSurface::RemoveComponent(platform::TComponent& Component) {
    const auto it = iconsByComponent_.find(&Component);
    if (it == iconsByComponent_.end()) return;
    if (selected_ == &Component) Select(nullptr);
    delete it->second;
    iconsByComponent_.erase(it);
    ForgetPlaces();
}

void TFormSurface::Clear() {
    // Deselecting first means SelectionChanged(nullptr) is emitted before any icon is deleted.
    Select(nullptr);
    for (const auto& [component, icon] : iconsByComponent_) delete icon;
    iconsByComponent_.clear();
    ForgetPlaces();
}

void TFormSurface::Rename(platform::TComponent& Component) {
    if (TComponentIcon* icon = IconOf(Component)) icon->UpdateName();
}

TComponentIcon* TFormSurface::IconOf(const platform::TComponent& Component) const {
    const auto it = iconsByComponent_.find(&Component);
    return it == iconsByComponent_.end() ? nullptr : it->second;
}

void TFormSurface::Select(platform::TComponent* Component) {
    // Selecting the current component again emits nothing. Any actual change, including to
    // nothing, emits SelectionChanged.
    if (Component == selected_) return;
    if (TComponentIcon* old = selected_ ? IconOf(*selected_) : nullptr) old->SetSelected(false);
    selected_ = Component;
    if (TComponentIcon* now = selected_ ? IconOf(*selected_) : nullptr) now->SetSelected(true);
    emit SelectionChanged(selected_);
}

// Only presses outside any icon reach the surface, because each icon handles its own presses. A
// left click deselects, then asks for a placement at the point in surface coordinates.
void TFormSurface::mousePressEvent(QMouseEvent* Event) {
    setFocus();
    if (Event->button() == Qt::LeftButton) {
        Select(nullptr);
        emit PlaceRequested(Event->position().toPoint());
    }
}

void TFormSurface::keyPressEvent(QKeyEvent* Event) {
    // Delete does something only while a component is selected; every other key goes to the
    // default handler.
    if (Event->key() == Qt::Key_Delete && selected_) {
        emit DeleteRequested(selected_);
        return;
    }
    QWidget::keyPressEvent(Event);
}

TComponentIcon::TComponentIcon(platform::TComponent& Component, const QPixmap& Icon, TFormSurface& Surface)
    : QWidget(&Surface), component_(Component), icon_(Icon), surface_(Surface) {
    // Exactly the size of one place on the grid, which MarkTaken relies on.
    setFixedSize(kIconWidth, kIconHeight);
    UpdateName();
}

void TComponentIcon::UpdateName() {
    setObjectName(QString::fromStdString(component_.Name()));
    setToolTip(QStringLiteral("%1: %2").arg(QString::fromStdString(component_.Name()),
                                            QString::fromStdString(component_.ClassInfo().Name())));
    update();
}

void TComponentIcon::SetSelected(bool Value) {
    selected_ = Value;
    update();
}

void TComponentIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A 28-pixel box centred at the top frames the 24-pixel icon with a 2-pixel border. The name
    // is drawn from y = 32 downwards, cut short with an ellipsis to fit, and a dashed frame marks
    // the selection.
    const QRect box((width() - 28) / 2, 2, 28, 28);
    painter.fillRect(box, palette().color(QPalette::Button));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    painter.drawPixmap(box.x() + 2, box.y() + 2, icon_);
    const QRect text(0, 32, width(), height() - 32);
    if (selected_) painter.fillRect(text, palette().color(QPalette::Highlight));
    painter.setPen(palette().color(selected_ ? QPalette::HighlightedText : QPalette::Text));
    painter.drawText(text, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
                     fontMetrics().elidedText(objectName(), Qt::ElideRight, width() - 4));
    if (selected_) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DashLine));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void TComponentIcon::mousePressEvent(QMouseEvent* Event) {
    surface_.setFocus();
    // Any button selects, so a right click selects the icon before its context menu opens. Only
    // the left button starts a possible drag.
    surface_.Select(&component_);
    if (Event->button() == Qt::LeftButton) {
        dragFrom_ = Event->position().toPoint();
        dragging_ = false;
    }
}

void TComponentIcon::mouseMoveEvent(QMouseEvent* Event) {
    if (!(Event->buttons() & Qt::LeftButton)) return;
    const QPoint delta = Event->position().toPoint() - dragFrom_;
    // A drag begins after 4 pixels of movement (Manhattan distance). The press point is in the
    // icon's own coordinates and stays under the cursor as the icon moves, so each delta is a
    // fresh step.
    if (!dragging_ && delta.manhattanLength() < 4) return;
    dragging_ = true;
    // A dragged icon no longer sits on the grid, so the cache of taken places is dropped.
    surface_.ForgetPlaces();
    const QPoint to = pos() + delta;
    // Clamped so the icon stays fully inside the surface. If the surface is smaller than the icon,
    // the icon stays at 0.
    move(std::clamp(to.x(), 0, std::max(0, surface_.width() - width())),
         std::clamp(to.y(), 0, std::max(0, surface_.height() - height())));
}

void TComponentIcon::mouseReleaseEvent(QMouseEvent*) {
    // Emitted only after a real drag, not after a plain click.
    if (dragging_) emit surface_.Moved(&component_);
    dragging_ = false;
}

void TComponentIcon::mouseDoubleClickEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::LeftButton) emit surface_.EditRequested(&component_);
}

void TComponentIcon::contextMenuEvent(QContextMenuEvent* Event) {
    surface_.Select(&component_);
    // Uses the global position, as QMenu::exec expects.
    emit surface_.ContextMenuRequested(&component_, Event->globalPos());
}

}  // namespace quelvan::designer
