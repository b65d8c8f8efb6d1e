// The windowed start-up's outcomes: the wizard cancelled, the window built with the file given on the
// command line, a failure while the window is built (crash file and fatal message).

#include "core/crash_capture.h"
#include "core/settings_store.h"
#include "main_window_fixture.h"
#include "reader_fixtures.h"
#include "scripted_prompt.h"
#include "ui/components/user_prompt.h"
#include "ui/input_panel.h"
#include "ui/main_window.h"
#include "ui/main_window_startup.h"
#include "ui/session_controller.h"
#include "ui/splash_screen.h"

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextEdit>
#include <gtest/gtest.h>

using namespace velarion;
using namespace velarion::ui;

namespace {

// The start-up once it has shown its window or failed.
void wait_for_start(const StartupOutcome& outcome) {
    // The poll below goes through this pointer, so a missing start-up has to stop the helper
    // first.
    ASSERT_TRUE(outcome.startup);
    // is_done() turns true for a shown window and for a failed start alike, so callers tell the
    // two apart afterwards through window() and exit_code().
    ASSERT_TRUE(velarion::testing::wait_until([&] { return outcome.startup->is_done(); }, 60000));
    velarion::testing::wait_for_tasks();
}

// Looks the splash up by type among the application's top-level widgets, so a test needs no handle
// to the one the start-up made. A splash that still exists but is hidden counts as gone.
bool splash_visible() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<StartupSplash*>(w) && w->isVisible())
            return true;
    return false;
}

} // namespace

// A wizard that returns false ends the start-up inside start_windowed itself: the exit code is
// there on return, with no event loop to wait for.
TEST(StartupRoad, CancelledWizardEndsWithZeroAndShowsNothing) {
    bool downloads_offered = false;
    StartupHooks hooks;
    hooks.needs_wizard = [] { return true; };
    hooks.run_wizard = [] { return false; };
    // The value of the assignment is also the hook's answer, so a call would be both recorded and
    // answered with true.
    hooks.run_pending_downloads = [&] { return downloads_offered = true; };
    bool window_built = false;
    // The builder may return an empty pointer because it must not run here; the flag shows whether
    // it did.
    StartupOutcome outcome = start_windowed(*qApp, {"velarion"}, hooks, [&](DetectorLoad) {
        window_built = true;
        return std::unique_ptr<MainWindow>();
    });
    ASSERT_TRUE(outcome.exit_code.has_value());
    EXPECT_EQ(*outcome.exit_code, 0);
    EXPECT_FALSE(window_built);
    EXPECT_FALSE(downloads_offered);
    EXPECT_FALSE(splash_visible());
}

TEST(StartupRoad, NoWizardNeededByDefaultAndNoNerLanguageSeeded) {
    // Both keys are removed first, so whatever is found afterwards was written by
    // prepare_windowed_application. The interface language must be seeded, while the detection
    // language must stay absent.
    QSettings().remove(settings_keys::NER_LANGUAGE_OVERRIDE);
    QSettings().remove(settings_keys::UI_LANGUAGE);
    prepare_windowed_application(*qApp);
    EXPECT_TRUE(QSettings().contains(settings_keys::UI_LANGUAGE));
    // Detection stays automatic until the user picks a language.
    EXPECT_FALSE(QSettings().contains(settings_keys::NER_LANGUAGE_OVERRIDE));
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("velarion"));
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
    // This flag belongs to the whole application and the call under test turned it off. Setting it
    // back to true, Qt's default, keeps the tests that follow in the same process unaffected.
    QGuiApplication::setQuitOnLastWindowClosed(true);
}

// The builder throws inside the event loop. The start-up must turn that into exit code 1, a single
// failed signal, a crash file and a single fatal message, with the splash taken down.
TEST(StartupRoad, AFailureWhileBuildingTheWindowWritesTheCrashFileAndShowsTheFatalMessage) {
    QTemporaryDir local;
    // The crash file is looked for under LOCALAPPDATA, so the variable points to a temporary
    // folder during the run and gets its earlier value back before the checks.
    const QByteArray previous = qgetenv("LOCALAPPDATA");
    qputenv("LOCALAPPDATA", local.path().toLocal8Bit());
    // Stored as false beforehand, so the last check can show that a failed start does not mark the
    // first model load as done.
    QSettings().setValue(settings_keys::FIRST_ML_LOAD_DONE, false);
    QStringList shown;
    // Each message adds two entries, title then text, so a size of 2 further down means exactly
    // one message was presented. The lambda refers to a local list and has to be uninstalled
    // before the test ends.
    set_fatal_message_presenter([&](const QString& title, const QString& text) {
        shown << title << text;
        return true;
    });
    bool splash_was_up = false;
    StartupOutcome outcome =
        start_windowed(*qApp, {"velarion"}, {}, [&](DetectorLoad) -> std::unique_ptr<MainWindow> {
            // Sampled inside the builder because the splash is already gone once the start-up has
            // finished.
            splash_was_up = splash_visible();
            throw std::runtime_error("costruzione fallita");
        });
    ASSERT_FALSE(outcome.exit_code.has_value()); // the window is built in the event loop
    // Connecting this late loses nothing: the window is built in the event loop, which has not run
    // yet, so the signal cannot have been sent.
    QSignalSpy failed(outcome.startup.get(), &WindowStartup::failed);
    wait_for_start(outcome);
    // Done before the assertions, since a fatal one returns early and would leave the presenter
    // pointing at a dead list.
    set_fatal_message_presenter({});
    qputenv("LOCALAPPDATA", previous);
    ASSERT_TRUE(outcome.startup->exit_code().has_value());
    EXPECT_EQ(*outcome.startup->exit_code(), 1);
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed[0][0].toInt(), 1);
    EXPECT_EQ(outcome.startup->window(), nullptr);
    EXPECT_TRUE(splash_was_up);
    EXPECT_FALSE(splash_visible());
    const QStringList crashes =
        QDir(local.path() + "/Velarion/logs").entryList({"startup-crash-*.log"}, QDir::Files);
    // The next checks use the first entry, so an empty folder listing has to stop the test here.
    ASSERT_FALSE(crashes.isEmpty());
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0], QStringLiteral("Velarion - Errore avvio"));
    // The message must name the full path of the file just found, so the user can locate it.
    EXPECT_TRUE(shown[1].contains(local.path() + "/Velarion/logs/" + crashes.first()))
        << shown[1].toStdString();
    EXPECT_FALSE(QSettings().value(settings_keys::FIRST_ML_LOAD_DONE).toBool());
}

TEST(StartupRoad, TheWindowOpensWithTheFileGivenOnTheCommandLine) {
    // The fixture model comes from reference files that may be absent; the test is then skipped
    // rather than failed.
    if (!velarion::testing::install_italian_fixture_model())
        GTEST_SKIP() << "reference fixtures not found";
    QTemporaryDir dir;
    const QString path = velarion::testing::write_text_file(dir.path(), "lettera.txt", "Mario Rossi, Roma");
    QSettings().setValue(settings_keys::FIRST_ML_LOAD_DONE, false);
    velarion::testing::ScriptedPrompt prompt;
    // The first entry is the program name; the second file exists and the third does not. Without
    // a builder argument, start_windowed uses its own way of making the window.
    StartupOutcome outcome = start_windowed(*qApp, {"velarion", path, dir.path() + "/assente.txt"}, {});
    ASSERT_FALSE(outcome.exit_code.has_value());
    QSignalSpy shown(outcome.startup.get(), &WindowStartup::window_shown);
    // The splash shows while the models load off the GUI thread.
    EXPECT_TRUE(splash_visible());
    wait_for_start(outcome);
    MainWindow* window = outcome.startup->window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(shown.count(), 1);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(splash_visible());
    // Checked before the dereference below: a file that failed to load would leave the optional
    // empty.
    ASSERT_TRUE(window->controller()->loaded_document().has_value());
    EXPECT_EQ(window->controller()->loaded_document()->source_path, path);
    EXPECT_EQ(window->input_panel()->input_edit()->toPlainText(), QStringLiteral("Mario Rossi, Roma"));
    EXPECT_TRUE(QSettings().value(settings_keys::FIRST_ML_LOAD_DONE).toBool());
    EXPECT_TRUE(prompt.messages().isEmpty()); // the missing path is dropped silently
    // On again once the window is up, so closing the window can end the application.
    EXPECT_TRUE(QGuiApplication::quitOnLastWindowClosed());
}

namespace {

// Answers every message with OK and notes whether the splash was on screen when it was asked.
class SplashWatchingPrompt : public UserPrompt {
public:
    MessageAnswer message(QWidget*, const MessageRequest& request) override {
        asked << request.title;
        // The flag is sticky: a single message asked under a visible splash keeps it true,
        // whatever later messages find.
        splash_up_when_asked = splash_up_when_asked || splash_visible();
        return {QMessageBox::Ok, -1};
    }
    FileAnswer file(QWidget*, const FileRequest&) override { return {}; }
    QStringList asked;
    bool splash_up_when_asked = false;
};

} // namespace

// Unlike a cancelled wizard, a false from the downloads hook does not end the start-up: no exit
// code is set and the window still opens.
TEST(StartupRoad, DeclinedDownloadsOpenTheWindowWithWhatIsInstalled) {
    StartupHooks hooks;
    hooks.needs_wizard = [] { return true; };
    hooks.run_wizard = [] { return true; };
    hooks.run_pending_downloads = [] { return false; };
    StartupOutcome outcome = start_windowed(*qApp, {"velarion"}, hooks, [](DetectorLoad) {
        // The builder ignores the load it is handed and makes the window from an empty optional
        // and a text, so this test needs no model fixtures.
        return std::make_unique<MainWindow>(std::nullopt, QStringLiteral("nessun modello"));
    });
    EXPECT_FALSE(outcome.exit_code.has_value());
    wait_for_start(outcome);
    ASSERT_TRUE(outcome.startup->window());
    EXPECT_TRUE(outcome.startup->window()->isVisible());
}

TEST(StartupRoad, TheSplashIsGoneBeforeTheWindowAsksAnything) {
    QTemporaryDir dir;
    // An unreadable file on the command line: the window reports it once it has read the files.
    const QString bad = velarion::testing::write_text_file(dir.path(), "rotto.docx", "non è uno zip");
    SplashWatchingPrompt prompt;
    ScopedUserPrompt installed(prompt);
    StartupOutcome outcome = start_windowed(*qApp, {"velarion", bad}, {}, [](DetectorLoad) {
        return std::make_unique<MainWindow>(std::nullopt, QStringLiteral("nessun modello"));
    });
    wait_for_start(outcome);
    ASSERT_TRUE(outcome.startup->window());
    // The exact count matters: had no message been asked, the splash flag below would be false
    // without proving anything.
    ASSERT_EQ(prompt.asked.size(), 1);
    EXPECT_FALSE(prompt.splash_up_when_asked);
}
