#include "check_edit_value.h"

#include "integer_text.h"
#include "quelvan/platform/format.h"

namespace quelvan::demo {

namespace {

[[noreturn]] void Refuse(QLineEdit& Edit, const std::string& Message) {
    if (Edit.isVisible() && Edit.isEnabled() && Edit.focusPolicy() != Qt::NoFocus) Edit.setFocus();
    throw EEditValueError(Message, Edit);
}

}  // namespace

void CheckEditValue(QLineEdit& Edit, int64_t Min, int64_t Max) {
    const std::string text = Edit.text().toStdString();
    const auto value = dialogs::TextToInt64(text);
    if (!value) Refuse(Edit, dialogs::InvalidIntegerMessage(text));
    if (*value < Min || *value > Max)
        Refuse(Edit, platform::Format("Value must be between %d and %d", {Min, Max}));
}

int32_t EditValue(const QLineEdit& Edit) {
    // Only after a check whose bounds fit 32 bits, so the cast cannot cut anything off.
    return static_cast<int32_t>(dialogs::TextToInt64(Edit.text().toStdString()).value_or(0));
}

}  // namespace quelvan::demo
