/*
 * Keeps a button group's single Tab stop on its checked button by clearing the TabFocus bit of the
 * others and recomputing whenever a button becomes checked.
 */
#include "dialogs/radio_tab_stop.h"

#include <QAbstractButton>
#include <QButtonGroup>

namespace quelvan::dialogs {

namespace {

void PlaceStop(const QButtonGroup& Group) {
    const QAbstractButton* checked = Group.checkedButton();
    const bool single = checked && checked->isEnabled();
    for (QAbstractButton* button : Group.buttons()) {
        const int policy = button->focusPolicy();
        // With no enabled checked button, every button keeps TabFocus and the group stays
        // reachable.
        const bool stop = !single || button == checked;
        button->setFocusPolicy(static_cast<Qt::FocusPolicy>(stop ? policy | Qt::TabFocus : policy & ~Qt::TabFocus));
    }
}

}  // namespace

void TabStopAtChecked(QButtonGroup& Group) {
    PlaceStop(Group);
    QObject::connect(&Group, &QButtonGroup::buttonToggled, &Group, [&Group](QAbstractButton*, bool Checked) {
        if (Checked) PlaceStop(Group);
    });
}

}  // namespace quelvan::dialogs
