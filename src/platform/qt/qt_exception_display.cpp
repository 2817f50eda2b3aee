#include "platform/qt/qt_exception_display.h"

#include <QApplication>
#include <QMessageBox>

#include "quelvan/platform/application.h"
#include "quelvan/platform/exceptions.h"

namespace quelvan::platform {

namespace {

void ShowInMessageBox(const std::exception& E, const detail::TExceptionDisplay& Fallback) {
    if (!Application().IsMainThread() || !qobject_cast<QApplication*>(QCoreApplication::instance())) {
        if (Fallback)
            Fallback(E);
        else
            detail::ShowExceptionOnStderr(E);
        return;
    }
    // No parent: a window that closes while the box is open cannot take the box with it.
    // exec() makes it application-modal.
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(Application().Title()),
                    QString::fromStdString(ExceptionText(E)), QMessageBox::Ok);
    box.exec();
}

}  // namespace

TQtExceptionDisplay::TQtExceptionDisplay() {
    // The installed display keeps its own copy of the fallback, so it stays valid however
    // long a caller holds on to it.
    previous_ = detail::SetDefaultExceptionDisplay(nullptr);
    detail::SetDefaultExceptionDisplay(
        [fallback = previous_](const std::exception& E) { ShowInMessageBox(E, fallback); });
}

TQtExceptionDisplay::~TQtExceptionDisplay() { detail::SetDefaultExceptionDisplay(std::move(previous_)); }

}  // namespace quelvan::platform
