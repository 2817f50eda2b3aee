#include "hint_pause.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace quelvan::demo {

THintPause::THintPause(QObject* Owner) : QObject(Owner) { QCoreApplication::instance()->installEventFilter(this); }

THintPause::~THintPause() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

// A hint is asked for just before it shows: the widget then takes the application's time,
// whichever window it is in and whenever it was made.
bool THintPause::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() == QEvent::ToolTip)
        if (auto* widget = qobject_cast<QWidget*>(Watched); widget && widget->toolTipDuration() < 0)
            widget->setToolTipDuration(kHintMs);
    return false;
}

}  // namespace quelvan::demo
