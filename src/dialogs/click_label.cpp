/*
 * Emits clicked when a left press is followed by a left release inside the label; pressed_ links
 * the two handlers.
 */
#include "dialogs/click_label.h"

#include <QMouseEvent>

namespace quelvan {

TClickLabel::TClickLabel(QWidget* Parent) : QLabel(Parent) {}

void TClickLabel::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::LeftButton) pressed_ = true;
    QLabel::mousePressEvent(Event);
}

void TClickLabel::mouseReleaseEvent(QMouseEvent* Event) {
    const bool click = pressed_ && Event->button() == Qt::LeftButton &&
                       rect().contains(Event->position().toPoint());
    // Cleared on every left release, inside or not, so each click needs its own press.
    if (Event->button() == Qt::LeftButton) pressed_ = false;
    QLabel::mouseReleaseEvent(Event);
    if (click) emit clicked();
}

}  // namespace quelvan
