#pragma once
// Drives a modal dialog through its real widgets, from inside its own loop: Run schedules
// Steps on a zero timer, which fires once exec has shown the dialog. Whatever Steps leave
// open is cancelled afterwards, so a failed expectation cannot hang the suite.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>

namespace quelvan::test {

// Replaces the text of an edit (or of an editable combo box) by typing, as a user would after
// selecting all of it.
inline void TypeInto(QWidget* Target, const std::string& Text) {
    if (auto* combo = qobject_cast<QComboBox*>(Target)) Target = combo->lineEdit();
    QTest::keyClick(Target, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(Target, Qt::Key_Delete);
    QTest::keyClicks(Target, QString::fromStdString(Text));
}

class TDialogDriver {
public:
    explicit TDialogDriver(QDialog& Dialog) : dialog_(Dialog) {}

    QDialog& Dialog() const { return dialog_; }

    template <typename T = QWidget>
    T* Find(const char* Name) const {
        T* widget = dialog_.findChild<T*>(QString::fromLatin1(Name));
        if (!widget) ADD_FAILURE() << "no widget " << Name;
        return widget;
    }

    // Replaces an edit's text by typing, as a user would after selecting all of it.
    void Type(const char* EditName, const std::string& Text) const { TypeInto(Find(EditName), Text); }

    // Radio buttons and check boxes take a click on their indicator only, not on the empty
    // rest of their cell.
    void Click(const char* Name) const {
        QWidget* w = Find(Name);
        const bool indicator = qobject_cast<QAbstractButton*>(w) && !qobject_cast<QPushButton*>(w);
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier,
                          indicator ? QPoint(6, w->height() / 2) : w->rect().center());
    }
    void Key(const char* Name, Qt::Key K, Qt::KeyboardModifiers M = Qt::NoModifier) const {
        QTest::keyClick(Find(Name), K, M);
    }

    void ClickTab(int Index) const {
        QTabBar* bar = Find<QTabWidget>("PageControl1")->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(Index).center());
    }
    int Page() const { return Find<QTabWidget>("PageControl1")->currentIndex(); }
    int TabBarPage() const { return Find<QTabWidget>("PageControl1")->tabBar()->currentIndex(); }
    std::string Text(const char* Name) const {
        QWidget* w = Find(Name);
        if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text().toStdString();
        if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentText().toStdString();
        if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text().toStdString();
        return w->property("text").toString().toStdString();
    }
    bool Checked(const char* Name) const { return Find<QAbstractButton>(Name)->isChecked(); }
    bool Enabled(const char* Name) const { return Find(Name)->isEnabled(); }
    bool Shown(const char* Name) const { return Find(Name)->isVisible(); }
    bool HasFocus(const char* Name) const { return dialog_.focusWidget() == Find(Name); }

private:
    QDialog& dialog_;
};

// Runs Steps on the next dialog shown while Call runs (once its modal loop runs), and returns
// Call's result. Waits for the dialog's show event; nothing polls.
class TDialogWatch : public QObject {
public:
    explicit TDialogWatch(std::function<void(TDialogDriver&)> Steps) : steps_(std::move(Steps)) {
        qApp->installEventFilter(this);
    }
    ~TDialogWatch() override { qApp->removeEventFilter(this); }
    bool Ran() const { return ran_; }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        auto* dialog = qobject_cast<QDialog*>(Watched);
        if (Event->type() == QEvent::Show && dialog && dialog->isWindow() && !seen_) {
            seen_ = true;
            QPointer<QDialog> target(dialog);
            QTimer::singleShot(0, this, [this, target] {
                if (!target) return;
                TDialogDriver driver(*target);
                steps_(driver);
                ran_ = true;
                if (target && target->isVisible()) target->reject();
            });
        }
        return false;
    }

private:
    std::function<void(TDialogDriver&)> steps_;
    bool seen_ = false;
    bool ran_ = false;
};

// Top-level widgets of this object name still alive.
inline int LiveWindows(const char* Name) {
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(Name)) ++count;
    return count;
}

// Settings forms still alive: none once EditModbusConnection has returned or raised.
inline int LiveSettingsForms() { return LiveWindows("TModbusConnectionEditForm"); }

template <typename TCall>
auto WithDialog(std::function<void(TDialogDriver&)> Steps, TCall Call) {
    TDialogWatch watch(std::move(Steps));
    return Call();
}

}  // namespace quelvan::test
