#include <QDialog>
#include <memory>

#include "connection_edit_form.h"
#include "quelvan/dialogs.h"

namespace quelvan {

bool EditModbusConnection(TModbusConnection& Connection, const std::string& Caption) {
    // No owner: the form is this call's alone and goes with it, also when a setter raises.
    const auto form = std::make_unique<TModbusConnectionEditForm>();
    form->Load(Connection, Caption);
    if (form->exec() != QDialog::Accepted) return false;
    form->Save(Connection);
    return true;
}

}  // namespace quelvan
