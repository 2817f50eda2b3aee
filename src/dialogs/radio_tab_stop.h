#pragma once
// A group of radio buttons is one stop of the Tab key, entered at its checked button, as on
// the desktop the dialogs were first drawn for. Qt on its own keeps the stop at whichever
// button last had the focus, so the first Tab into a fresh dialog lands on the group's first
// button whatever is checked.

class QButtonGroup;

namespace quelvan::dialogs {

// Makes the checked button Group's only Tab stop, now and whenever the check moves (a click,
// an arrow key, the program). With nothing checked, or the checked button disabled, every
// button stays a stop.
void TabStopAtChecked(QButtonGroup& Group);

}  // namespace quelvan::dialogs
