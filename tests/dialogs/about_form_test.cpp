// The about box driven through its real widgets: version, logo, focus, links handed to the
// desktop, a link that cannot be opened, and the ways the box ends.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QUrl>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "dialogs/about_form.h"
#include "dialogs/link_opener.h"
#include "modal_watch.h"
#include "quelvan/dialogs.h"
#include "quelvan/platform/exceptions.h"
#include "support/shown_exceptions.h"

namespace quelvan {
namespace {

using test::TModalWatch;

// Replaces the desktop opener while it lives: records each target and answers Result.
class TRecordedLinks {
public:
    // Saves the current opener and installs one that records each target and returns Result; the
    // destructor puts the old opener back, so the replacement lasts exactly as long as this
    // object.
    explicit TRecordedLinks(int Result = 0) : previous_(dialogs::LinkOpener()) {
        // The lambda captures this, so it must not be called after the object is destroyed; the
        // destructor's restore ensures that.
        dialogs::LinkOpener() = [this, Result](const QString& Target) {
            targets_.push_back(Target.toStdString());
            return Result;
        };
    }
    ~TRecordedLinks() { dialogs::LinkOpener() = previous_; }
    const std::vector<std::string>& Targets() const { return targets_; }

private:
    dialogs::TLinkOpener previous_;
    std::vector<std::string> targets_;
};

QLabel* Label(QWidget* Form, const char* Name) {
    // A missing label records a non-fatal failure and returns null.
    auto* label = Form->findChild<QLabel*>(Name);
    EXPECT_NE(label, nullptr) << Name;
    return label;
}

QPushButton* OKButton(QWidget* Form) { return Form->findChild<QPushButton*>("OKButton"); }

std::string Caption(QWidget* Form, const char* Name) { return Label(Form, Name)->text().toStdString(); }

// For example, "a@b" becomes "mailto:a@b?subject=Quelvan Inquiry".
std::string MailTarget(const std::string& Address) { return "mailto:" + Address + "?subject=Quelvan Inquiry"; }

TEST(AboutBox, ShowsVersionAndLogoWithTheFocusOnOKAndIsDestroyedWhenOKEndsIt) {
    // The QPointer turns null when the form is destroyed, which shows whether ShowQuelvanAboutBox
    // destroyed its form before returning.
    QPointer<TQuelvanAboutForm> shown;
    // The callback checks and drives the form while ShowQuelvanAboutBox is still showing it;
    // clicking OK here is what ends that call.
    TModalWatch<TQuelvanAboutForm> watch([&](TQuelvanAboutForm* form) {
        shown = form;
        EXPECT_EQ(form->parent(), nullptr);
        EXPECT_EQ(form->windowTitle(), "About Quelvan");
        EXPECT_EQ(form->size(), QSize(320, 336));
        // Centred allowing for a title bar: without a window manager Qt assumes a frame.
        const QPoint offCentre = form->frameGeometry().center() - form->screen()->availableGeometry().center();
        // The tolerance is 20 pixels across and 50 down, to allow for the assumed frame.
        EXPECT_LE(std::abs(offCentre.x()), 20) << "not centred on the screen";
        EXPECT_LE(std::abs(offCentre.y()), 50) << "not centred on the screen";
        EXPECT_EQ(Caption(form, "VersionLabel"), "Version 2.4");
        QLabel* logo = Label(form, "LogoImage");
        EXPECT_EQ(logo->pixmap().size(), QSize(253, 125)) << "the logo resource is missing";
        // The label is exactly the size of its picture.
        EXPECT_EQ(logo->size(), logo->pixmap().size());
        ASSERT_NE(OKButton(form), nullptr);
        EXPECT_EQ(form->focusWidget(), OKButton(form));
        QTest::mouseClick(OKButton(form), Qt::LeftButton);
    });
    ShowQuelvanAboutBox();
    EXPECT_TRUE(watch.Seen());
    EXPECT_TRUE(shown.isNull()) << "the form outlived ShowQuelvanAboutBox";
}

TEST(AboutBox, EachLinkHandsItsOwnCaptionToTheDesktop) {
    TRecordedLinks links;
    std::vector<std::string> expected;
    TModalWatch<TQuelvanAboutForm> watch([&](TQuelvanAboutForm* form) {
        const std::string first = Caption(form, "EmailAuthorLabel");
        const std::string second = Caption(form, "EmailAuthorLabel2");
        EXPECT_NE(first, second);
        // The homepage caption is its own target, and each address becomes a mailto target; the
        // first address is clicked twice, so a repeated click must be recorded again.
        expected = {Caption(form, "HomepageLabel"), MailTarget(first), MailTarget(second), MailTarget(first)};
        for (const char* name : {"HomepageLabel", "EmailAuthorLabel", "EmailAuthorLabel2", "EmailAuthorLabel"})
            QTest::mouseClick(Label(form, name), Qt::LeftButton);
        QTest::mouseClick(OKButton(form), Qt::LeftButton);
    });
    ShowQuelvanAboutBox();
    ASSERT_TRUE(watch.Seen());
    EXPECT_EQ(links.Targets(), expected);
    for (const std::string& target : links.Targets())
        EXPECT_TRUE(QUrl(QString::fromStdString(target), QUrl::TolerantMode).isValid()) << target;
}

TEST(AboutBox, ALinkThatCannotBeOpenedIsShownAndTheBoxStaysOpen) {
    // The opener returns ENOENT, a non-zero result that marks the open as failed.
    TRecordedLinks links(ENOENT);
    std::vector<int> errorCodes;
    // Records the error code of each shown EOSError, or -1 for any other exception type.
    test::TShownExceptions shown([&](const std::exception& E) {
        auto* error = dynamic_cast<const platform::EOSError*>(&E);
        errorCodes.push_back(error ? error->ErrorCode() : -1);
    });
    std::string target;
    bool openAfterFailure = false;
    TModalWatch<TQuelvanAboutForm> watch([&](TQuelvanAboutForm* form) {
        target = MailTarget(Caption(form, "EmailAuthorLabel2"));
        QTest::mouseClick(Label(form, "EmailAuthorLabel2"), Qt::LeftButton);
        // Checked before OK is clicked: a failed link must leave the box open.
        openAfterFailure = form->isVisible();
        QTest::mouseClick(OKButton(form), Qt::LeftButton);
    });
    ShowQuelvanAboutBox();
    ASSERT_TRUE(watch.Seen());
    EXPECT_TRUE(openAfterFailure);
    EXPECT_EQ(links.Targets(), std::vector<std::string>{target});
    ASSERT_EQ(shown.Messages().size(), 1u);
    // The message names both the target and the system's text for ENOENT.
    EXPECT_NE(shown.Messages()[0].find(target), std::string::npos) << shown.Messages()[0];
    EXPECT_NE(shown.Messages()[0].find(std::strerror(ENOENT)), std::string::npos) << shown.Messages()[0];
    EXPECT_EQ(errorCodes, std::vector<int>{ENOENT});
}

// Through the real desktop services, with targets they refuse before any program is started:
// a URL that does not parse (every platform), and any target on the offscreen platform,
// which has no desktop services at all. Under X11 a well-formed target would start xdg-open,
// so that case runs offscreen only.
TEST(AboutBox, TheDesktopOpenerReportsATargetItCannotOpen) {
    struct TCase {
        const char* Target;
        bool OffscreenOnly;
    };
    const TCase cases[] = {
        {"https://no host.quelvan.example/", false},
        {"quelvan-no-handler:nothing", true},
    };
    // The offscreen platform has no desktop services, so any target is refused there.
    const bool offscreen = QGuiApplication::platformName() == "offscreen";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Target);
        if (c.OffscreenOnly && !offscreen) continue;
        if (!c.OffscreenOnly) {
            // Confirms that the first target really fails to parse, so that its refusal comes from
            // the URL and not from the platform.
            ASSERT_FALSE(QUrl(c.Target, QUrl::TolerantMode).isValid());
        }
        // A non-zero return is the opener's refusal.
        ASSERT_NE(dialogs::DesktopLinkOpener(c.Target), 0);
        try {
            // OpenLink turns the refusal into an EOSError whose text names the target.
            dialogs::OpenLink(c.Target);
            ADD_FAILURE() << "no error raised";
        } catch (const platform::EOSError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Target), std::string::npos) << e.what();
        }
    }
}

// A launcher that starts but cannot open the target (xdg-open without a mail program) is
// heard when it ends: its own words and exit status are shown under the link's message.
TEST(AboutBox, ALauncherThatFailsLaterIsReportedWithItsReason) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("quelvan-launcher-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // Writes a shell script and makes it owner-executable, so it can be started as a launcher.
    const auto launcher = [&](const char* Name, const std::string& Body) {
        const std::filesystem::path file = folder / Name;
        std::ofstream(file) << "#!/bin/sh\n" << Body << "\n";
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
        return QString::fromStdString(file.string());
    };
    struct TCase {
        QString Launcher;
        std::vector<std::string> Shown;  // in the message under the link's; none: nothing shown
    };
    const TCase cases[] = {
        {launcher("no-method", "echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3"),
         {"(xdg-open: no method available for opening 'mailto:someone@quelvan.example", "(exit status 3))"}},
        {launcher("silent", "exit 4"), {"(silent failed (exit status 4))"}},
        {launcher("fine", "exit 0"), {}},
    };
    const std::string target = MailTarget("someone@quelvan.example");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Launcher.toStdString());
        std::vector<std::string> texts;  // as the display shows them, causes and all
        test::TShownExceptions shown([&](const std::exception& E) { texts.push_back(platform::ExceptionText(E)); });
        const dialogs::TLinkOpener previous = dialogs::LinkOpener();
        // The lambda captures c by reference and is replaced at the next line, so it does not
        // outlive the loop iteration.
        dialogs::LinkOpener() = [&](const QString& Target) { return dialogs::LauncherLinkOpener(c.Launcher, Target); };
        // Starting the launcher succeeds, so OpenLink does not throw; a failure is only reported
        // when the launcher exits.
        EXPECT_NO_THROW(dialogs::OpenLink(QString::fromStdString(target)));
        dialogs::LinkOpener() = previous;
        if (c.Shown.empty()) {
            // For a launcher that succeeds, half a second passes without any message being shown.
            QTest::qWait(500);
            EXPECT_TRUE(shown.Messages().empty()) << shown.Messages().front();
            continue;
        }
        // Waits up to 20 seconds for the launcher to end and its failure to be shown.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !texts.empty(); }, 20000));
        EXPECT_EQ(texts.size(), 1u);
        const std::string& message = texts.front();
        // rfind with a start position of 0 only matches at the beginning, so this checks that the
        // message starts with the prefix.
        EXPECT_EQ(message.rfind("Cannot open " + target + " with the desktop's default program (", 0), 0u) << message;
        for (const std::string& part : c.Shown) EXPECT_NE(message.find(part), std::string::npos) << message;
    }
    // A launcher that cannot be started fails at once.
    EXPECT_EQ(dialogs::LauncherLinkOpener(QString::fromStdString((folder / "missing").string()), "x:y"), ENOENT);
    std::filesystem::remove_all(folder);
}

TEST(AboutBox, OnlyOKTheReturnKeyOnOKAndTheCloseBoxEndIt) {
    struct TCase {
        const char* Name;
        std::function<void(TQuelvanAboutForm*)> Act;
        bool Ends;
    };
    // Escape leaves the box open; Return with the focus on OK, and closing the window, both end
    // it.
    const TCase cases[] = {
        {"Escape", [](TQuelvanAboutForm* F) { QTest::keyClick(F->focusWidget(), Qt::Key_Escape); }, false},
        {"Return", [](TQuelvanAboutForm* F) { QTest::keyClick(F->focusWidget(), Qt::Key_Return); }, true},
        {"close box", [](TQuelvanAboutForm* F) { F->close(); }, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        bool ended = false;
        TModalWatch<TQuelvanAboutForm> watch([&](TQuelvanAboutForm* form) {
            ASSERT_NE(form->focusWidget(), nullptr);
            c.Act(form);
            ended = !form->isVisible();
            // A box that is still open is ended with OK, so ShowQuelvanAboutBox returns and the
            // next case can run.
            if (!ended) QTest::mouseClick(OKButton(form), Qt::LeftButton);
        });
        ShowQuelvanAboutBox();
        ASSERT_TRUE(watch.Seen());
        EXPECT_EQ(ended, c.Ends);
    }
}

TEST(AboutBox, RefusesAThreadOtherThanQtsOwn) {
    bool refused = false;
    // The call runs on a thread of its own, not the thread Qt runs on, and must throw
    // EAssertionFailed there.
    std::thread other([&] {
        try {
            ShowQuelvanAboutBox();
        } catch (const platform::EAssertionFailed&) {
            refused = true;
        }
    });
    // join makes the write to refused, done in the thread, visible before it is checked.
    other.join();
    EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace quelvan
