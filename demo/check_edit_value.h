#pragma once
// The demo's check of a numeric edit box, shared by the command pages and the item editor.

#include <QLineEdit>
#include <QPointer>
#include <cstdint>

#include "quelvan/platform/exceptions.h"

namespace quelvan::demo {

// Raised by CheckEditValue; shown by the application's exception display.
class EEditValueError : public platform::Exception {
public:
    EEditValueError(const std::string& Message, QLineEdit& Edit) : Exception(Message), edit_(&Edit) {}
    // The edit refused (it may have gone by the time the error is shown).
    QLineEdit* Edit() const { return edit_; }

private:
    QPointer<QLineEdit> edit_;
};

// Returns when Edit holds a decimal integer within Min..Max (both inclusive). Otherwise it
// moves the focus to Edit (when Edit can take it) and raises EEditValueError:
// "'<text>' is not a valid integer value" or "Value must be between <Min> and <Max>".
void CheckEditValue(QLineEdit& Edit, int64_t Min, int64_t Max);

// The text of an edit that passed CheckEditValue, as a number (32 bits, as callers use it).
int32_t EditValue(const QLineEdit& Edit);

}  // namespace quelvan::demo
