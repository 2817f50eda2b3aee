#pragma once
// The demo's main window on one end of a virtual null-modem, for tests that drive it through
// its widgets. The other end is free for a peer: `quelvan serve` (TToolProcess) or the tool's
// client commands. Every wait pumps Qt's loop (which delivers the library's messages too)
// until a condition holds, with a generous bound.

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialog_driver.h"
#include "platform/virtual_null_modem.h"
#include "quelvan/platform/application.h"
#include "quelvan_demo_main_form.h"
#include "support/shown_exceptions.h"
#include "support/tool_process.h"

namespace quelvan::test {

inline constexpr int kWaitMs = 20000;

class TDemoWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        demo::TQuelvanDemoMainForm::SetFirstActivation(false);
        platform::Application().SetTitle("Quelvan Demo");  // as the program sets it
    }

    // Creates the window with its connection on the modem's side A (or on Port).
    demo::TQuelvanDemoMainForm& Open(const std::string& Port = {}, std::optional<TConnectionMode> Mode = {}) {
        demo::TDemoOptions options;
        options.Port = Port.empty() ? modem_.PortA() : Port;
        options.Mode = Mode;
        options.IntroductionFile = QStringLiteral(QUELVAN_INTRODUCTION_RTF);
        form_ = std::make_unique<demo::TQuelvanDemoMainForm>(options);
        form_->show();
        // Focus moves (and a list rebuilds when its edit is left) only in the active window.
        form_->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form_.get()));
        return *form_;
    }
    demo::TQuelvanDemoMainForm& Form() { return *form_; }
    void DestroyForm() { form_.reset(); }
    const std::string& PeerPort() const { return modem_.PortB(); }
    platform::TVirtualNullModem& Modem() { return modem_; }

    template <typename T = QWidget>
    T* Find(const char* Name) const {
        T* w = form_->findChild<T*>(QString::fromLatin1(Name));
        if (!w) ADD_FAILURE() << "no widget " << Name;
        return w;
    }
    QAction* Action(const char* Name) const { return Find<QAction>(Name); }

    std::vector<std::string> Log() const {
        std::vector<std::string> lines;
        for (const QString& line : Find<QPlainTextEdit>("LogMemo")->toPlainText().split(QLatin1Char('\n')))
            lines.push_back(line.toStdString());
        return lines;
    }
    // The log from line From on.
    std::vector<std::string> LogFrom(size_t From) const {
        std::vector<std::string> lines = Log();
        return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(From, lines.size())), lines.end()};
    }
    size_t LogSize() const { return Log().size(); }
    bool LogHas(const std::string& Line) const {
        const auto lines = Log();
        return std::find(lines.begin(), lines.end(), Line) != lines.end();
    }
    bool WaitFor(const std::function<bool()>& Condition) { return QTest::qWaitFor(Condition, kWaitMs); }
    bool WaitForLine(const std::string& Line) { return WaitFor([&] { return LogHas(Line); }); }

    std::string Panel(int Index) const {
        return Find<QLabel>(("StatusBar1Panel" + std::to_string(Index)).c_str())->text().toStdString();
    }
    bool TabShown(const char* Page) const {
        auto* pages = Find<QTabWidget>("PageControl1");
        return pages->isTabVisible(pages->indexOf(Find(Page)));
    }

    void Type(const char* Edit, const QString& Text) const {
        auto* edit = Find<QLineEdit>(Edit);
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, Text);
    }
    // Typing into an edit and leaving it with Tab, as a user would.
    void TypeAndLeave(const char* Edit, const QString& Text) const {
        Type(Edit, Text);
        QTest::keyClick(Find(Edit), Qt::Key_Tab);
    }
    void Click(const char* Name) const {
        QWidget* w = Find(Name);
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
    }
    // Answers the next address prompt with Text (typed, then Return).
    void AnswerPrompt(const char* Item, const QString& Text) {
        TDialogWatch watch([&](TDialogDriver& d) {
            auto* edit = d.Dialog().findChild<QLineEdit*>();
            ASSERT_NE(edit, nullptr);
            QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(edit, Qt::Key_Delete);
            QTest::keyClicks(edit, Text);
            QTest::keyClick(edit, Qt::Key_Return);
        });
        Action(Item)->trigger();
        EXPECT_TRUE(watch.Ran());
    }
    void ShowPage(const char* Page) const { Find<QTabWidget>("PageControl1")->setCurrentWidget(Find(Page)); }

    TShownExceptions shown_;

private:
    platform::TVirtualNullModem modem_;
    std::unique_ptr<demo::TQuelvanDemoMainForm> form_;
};

}  // namespace quelvan::test
