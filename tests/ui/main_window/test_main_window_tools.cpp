// The Tools and Help menus of the main window over the real detector: the preferences dialog and what
// follows OK (the wizard when something is missing, the offer to delete obsolete models, the rebuilt
// detector with the saved NER language, the footer), a rebuild that fails, the setup wizard on demand, the
// add-language flow handed to the preferences, the filter log viewer and About.

#include "core/app_meta.h"
#include "core/detection_components.h"
#include "core/filters_logger.h"
#include "core/i18n.h"
#include "core/language_manager.h"
#include "core/models_manager.h"
#include "core/settings_store.h"
#include "main_window_fixture.h"
#include "scripted_prompt.h"
#include "ui/components/status_footer.h"
#include "ui/main_window.h"
#include "ui/preferences/dialog.h"
#include "ui/setup_wizard/download_runner.h"
#include "ui/setup_wizard/steps/languages.h"
#include "ui/setup_wizard/steps/ner_models.h"
#include "ui/setup_wizard/wizard.h"
#include "views_test_helpers.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTextEdit>
#include <QUrl>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace velarion;
using namespace velarion::testing;
using velarion::ui::MainWindow;
using velarion::ui::SetupWizard;
using velarion::ui::preferences::PreferencesDialog;

namespace {

// Holds two values that can be recognised by their pattern. The tax code is the one
// expect_detection_works looks for, so the two literals have to stay the same.
const QString kText =
    QStringLiteral("Codice fiscale RSSMRA85T10A562S, scrivere a mario.rossi@example.com.\n");

// Replaces what the window would ask of the machine with functions that read this fixture's
// members: setup state, detector pipelines, obsolete models and the desktop's opener. They read
// them at each call, so a test can change a member after the window exists and the next command
// sees it. Counters and lists record what the window asked for.
class MainWindowToolsTest : public MainWindowFixture {
protected:
    void before_window() override {
        // Nothing is missing: the wizard is needed only where a test says so.
        QSettings().setValue(settings_keys::OCR_SKIPPED, true);
        // Has to be in place before the window is built. The first two functions look at pending_
        // and ocr_installed_ when they are called; the others give fixed answers, with Italian as
        // the one language in the set.
        services_ = std::make_unique<ui::ScopedSetupServices>(
            ui::SetupServices{[this] { return pending_; }, [this] { return ocr_installed_; },
                              [] { return QString(); }, [] { return QSet<QString>{QStringLiteral("it")}; }});
        // Count the detector's builds and fail them on demand, otherwise build from what is installed.
        PresidioDetector::set_pipeline_source([this] {
            // Counted before the possible throw, so a failed attempt counts as a build too; the
            // failed rebuild test relies on that.
            ++builds_;
            if (fail_build_)
                throw std::runtime_error("modello danneggiato");
            return installed_detector_pipelines();
        });
    }
    void SetUp() override {
        // The base creates the window. A fatal failure there returns only from the base's SetUp,
        // so the pointer is checked before it is used.
        MainWindowFixture::SetUp();
        if (!window_)
            return;
        // Builds made while the fixture was being set up do not count: each test starts from zero
        // and sees only those its own commands cause.
        builds_ = 0;
        // The obsolete models, their removal and the desktop's opener are the test's own.
        window_->set_tool_services({[this] {
                                        // Counted before the possible throw, so a failed search is
                                        // recorded as well. The number of builds at this moment is
                                        // kept to show later whether the search came before the
                                        // rebuild.
                                        ++obsolete_calls_;
                                        builds_at_cleanup_ = builds_;
                                        if (fail_obsolete_)
                                            throw std::runtime_error("cartella dei modelli illeggibile");
                                        return obsolete_;
                                    },
                                    [this](const QString& name) {
                                        // The name is noted before the outcome is decided, so
                                        // removed_ lists every removal that was asked for,
                                        // including those reported as failed.
                                        removed_ << name;
                                        return !failing_removals_.contains(name);
                                    },
                                    [this](const QUrl& url) {
                                        // Only records the address, so no application is started.
                                        // Returning false plays a desktop that has nothing to open
                                        // the file with.
                                        opened_ << url;
                                        return opener_works_;
                                    }});
    }
    // The window goes first because its tool services capture this fixture, as does the pipeline
    // source set in before_window. Both settings are removed since they would otherwise persist
    // into later tests.
    void TearDown() override {
        MainWindowFixture::TearDown();
        window_.reset();
        connect_detection_to_components();
        QSettings().remove(settings_keys::OCR_SKIPPED);
        QSettings().remove(settings_keys::NER_LANGUAGE_OVERRIDE);
    }
    // Takes a translation key, unlike entry, which takes the displayed text. Null when no entry of
    // the Tools menu matches.
    QAction* tools_action(const QString& key) const {
        for (QAction* menu : window_->menuBar()->actions())
            if (shown(menu) == t("menu.tools"))
                for (QAction* action : menu->menu()->actions())
                    if (shown(action) == t(key))
                        return action;
        return nullptr;
    }
    // The run anonymizes what the detector finds.
    void expect_detection_works() {
        anonymize_text(kText);
        // The document has to exist before the output is examined: an empty output would also not
        // contain the code, and the check below would pass without any detection.
        ASSERT_TRUE(window_->controller()->anonymized_document().has_value());
        EXPECT_FALSE(window_->anonymize_tab()->anon_output()->toPlainText().contains(
            QStringLiteral("RSSMRA85T10A562S")));
    }

    // Accepts the preferences dialog once it shows.
    std::unique_ptr<QTimer> accept_preferences() {
        // The returned timer watches for the dialog and has to be kept in a variable until it has
        // shown: deleting a QTimer stops it. It is set up before the command, because a modal
        // dialog blocks the caller until it closes.
        return when_modal<PreferencesDialog>([](PreferencesDialog* dialog) { dialog->ok_button()->click(); });
    }
    // Gives the text and shortcut of each entry, with "-" for a separator. A title that is not
    // found yields an empty list, so the comparison fails plainly instead of crashing.
    QList<std::pair<QString, QString>> entries_of(const QString& title) const {
        QList<std::pair<QString, QString>> entries;
        for (QAction* menu : window_->menuBar()->actions())
            if (shown(menu) == title && menu->menu())
                for (QAction* action : menu->menu()->actions())
                    entries.append(action->isSeparator()
                                       ? std::pair<QString, QString>{"-", ""}
                                       : std::pair{shown(action), action->shortcut().toString()});
        return entries;
    }
    // Finds an entry by its displayed text, for those entries that the tests know by their Italian
    // wording rather than by a key.
    QAction* entry(const QString& menu_title, const QString& text) const {
        for (QAction* menu : window_->menuBar()->actions())
            if (shown(menu) == menu_title && menu->menu())
                for (QAction* action : menu->menu()->actions())
                    if (shown(action) == text)
                        return action;
        return nullptr;
    }

    // Keeps the replaced setup functions in force for as long as the fixture holds it.
    std::unique_ptr<ui::ScopedSetupServices> services_;
    // What the search for obsolete models returns; empty by default, which means that no question
    // is asked.
    QList<ModelInfo> obsolete_;
    bool fail_obsolete_ = false;
    // Names whose removal reports failure; any other name succeeds.
    QSet<QString> failing_removals_;
    // Names in the order their removal was requested, whether or not it succeeded.
    QStringList removed_;
    int obsolete_calls_ = 0;
    // The value of builds_ when the search ran. It starts at -1, so a search that did not run
    // cannot be mistaken for one that ran before any build, which gives 0.
    int builds_at_cleanup_ = -1;
    QList<QUrl> opened_;
    bool opener_works_ = true;
    // The tasks the setup reports as still to be done. Empty means that no download is
    // outstanding.
    QList<ui::SetupTask> pending_;
    int builds_ = 0;
    // While true, each build throws instead of returning pipelines.
    bool fail_build_ = false;
    bool ocr_installed_ = true;
};

} // namespace

TEST_F(MainWindowToolsTest, TheToolsMenuOpensThePreferencesAndTheWizard) {
    ASSERT_NE(tools_action("menu.preferences"), nullptr);
    // Compares pointers: the menu has to show the very action the window exposes, not another one
    // with the same text.
    EXPECT_EQ(tools_action("menu.preferences"), window_->preferences_action());
    ASSERT_NE(tools_action("menu.run_setup"), nullptr);
    EXPECT_EQ(tools_action("menu.run_setup"), window_->run_setup_action());

    // The wizard on demand: it opens over the window, and nothing follows when it closes.
    bool shown = false;
    // Prepared before the trigger, since the wizard is modal and the call returns only after it
    // closes. The function rejects it, or the test would hang there.
    auto timer = when_modal<SetupWizard>([&shown, this](SetupWizard* wizard) {
        shown = wizard->parentWidget() == window_.get();
        wizard->reject();
    });
    window_->run_setup_action()->trigger();
    EXPECT_TRUE(shown);
    // A wizard opened on demand ends with itself. Only accepted preferences lead to a rebuild.
    EXPECT_EQ(builds_, 0);
}

TEST_F(MainWindowToolsTest, CancelledPreferencesChangeNothing) {
    ScriptedPrompt prompt;
    // Stored but not yet applied to the running detector, so that a cancel which applied the
    // settings anyway would be noticed below.
    QSettings().setValue(settings_keys::NER_LANGUAGE_OVERRIDE, QStringLiteral("it"));
    bool over_window = false;
    auto timer = when_modal<PreferencesDialog>([&over_window, this](PreferencesDialog* dialog) {
        over_window = dialog->parentWidget() == window_.get();
        dialog->cancel_button()->click();
    });
    window_->preferences_action()->trigger();
    // Gives a rebuild started by mistake the time to run, so that it would show in the count.
    wait_for_tasks();
    EXPECT_TRUE(over_window);
    EXPECT_EQ(builds_, 0);
    // The stored override was not applied: that follows only an accepted dialog.
    EXPECT_FALSE(window_->controller()->anonymizer().detector()->get_override_language().has_value());
    EXPECT_TRUE(prompt.messages().isEmpty());
    EXPECT_EQ(obsolete_calls_, 0); // no clean-up either
}

// The plain case with nothing missing: no wizard, a search that finds nothing, one build, and then
// the saved language in force on the new detector and in the footer.
TEST_F(MainWindowToolsTest, AcceptedPreferencesRebuildTheDetectorAndApplyTheSavedLanguage) {
    ScriptedPrompt prompt;
    QSettings().setValue(settings_keys::NER_LANGUAGE_OVERRIDE, QStringLiteral("it"));
    bool wizard_shown = false;
    // No wizard is expected. If one opened all the same, this would close it and set the flag, so
    // the test fails with a clear result instead of blocking.
    auto wizard_timer = when_modal<SetupWizard>([&wizard_shown](SetupWizard* wizard) {
        wizard_shown = true;
        wizard->reject();
    });
    auto timer =
        when_modal<PreferencesDialog>([](PreferencesDialog* dialog) { dialog->ok_button()->click(); });
    window_->on_preferences();
    // The rebuild runs as a task after the dialog has closed, so the detector can be examined only
    // after this wait.
    wait_for_tasks();
    // GoogleTest evaluates the streamed text only when the check fails, so the first message is
    // not read from an empty list.
    EXPECT_TRUE(prompt.messages().isEmpty()) << prompt.messages()[0].request.text.toStdString();
    EXPECT_FALSE(wizard_shown);    // nothing was missing
    EXPECT_EQ(obsolete_calls_, 1); // looked for, none found: no question
    EXPECT_EQ(builds_, 1);
    ASSERT_TRUE(window_->controller()->anonymizer().detector().has_value());
    // Comparing the optional with a value also fails when no override is set.
    EXPECT_EQ(window_->controller()->anonymizer().detector()->get_override_language(), QStringLiteral("it"));
    EXPECT_TRUE(window_->status_footer()->ner_text().startsWith(QStringLiteral("NER IT")))
        << window_->status_footer()->ner_text().toStdString();
    // A build that was counted could still be unusable, so the new detector is put to work once.
    expect_detection_works();
}

TEST_F(MainWindowToolsTest, AMissingComponentBringsTheWizardAndTheRebuildFollowsItsCancel) {
    ScriptedPrompt prompt;
    // The OCR engine is missing and was not declined.
    ocr_installed_ = false;
    // Both conditions are needed: before_window stores the engine as declined, and a declined
    // component does not bring up the wizard.
    QSettings().remove(settings_keys::OCR_SKIPPED);
    // Confirms the starting point. Without it, a missing wizard could not be told from a setup
    // that had nothing to ask.
    ASSERT_TRUE(SetupWizard::needs_wizard());
    int wizards = 0;
    auto wizard_timer = when_modal<SetupWizard>([&wizards](SetupWizard* wizard) {
        ++wizards;
        wizard->reject();
    });
    auto timer =
        when_modal<PreferencesDialog>([](PreferencesDialog* dialog) { dialog->ok_button()->click(); });
    window_->on_preferences();
    wait_for_tasks();
    // Exactly one wizard, and its cancel stops nothing: the search for old models and the rebuild
    // still run once each, although the component is still missing.
    EXPECT_EQ(wizards, 1);
    EXPECT_EQ(obsolete_calls_, 1);
    EXPECT_EQ(builds_, 1);
    EXPECT_TRUE(prompt.messages().isEmpty()) << prompt.messages()[0].request.text.toStdString();
}

// A failure while building must not cost the user a working detector. The test makes the pipeline
// source throw, then anonymizes with what is left.
TEST_F(MainWindowToolsTest, AFailedRebuildIsShownAndThePreviousDetectorStays) {
    ScriptedPrompt prompt;
    prompt.answer(QMessageBox::Ok);
    fail_build_ = true;
    auto timer =
        when_modal<PreferencesDialog>([](PreferencesDialog* dialog) { dialog->ok_button()->click(); });
    window_->on_preferences();
    wait_for_tasks();
    EXPECT_EQ(builds_, 1);
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].request.kind, ui::MessageKind::Critical);
    // The box carries the exception's own text, so the user sees the cause and not just that
    // something failed.
    EXPECT_TRUE(prompt.messages()[0].request.text.contains(QStringLiteral("modello danneggiato")))
        << prompt.messages()[0].request.text.toStdString();
    // The window goes on with the detector it had, and so does the shared one.
    fail_build_ = false;
    // Failures are switched off by now, so a hidden second build would succeed here unnoticed. The
    // count at the end, still 1, shows that neither this run nor the shared instance built
    // anything.
    expect_detection_works();
    EXPECT_NO_THROW(PresidioDetector::instance());
    EXPECT_EQ(builds_, 1);
}

// Checks the functions the main window gives to the preferences for adding a language, called here
// directly without opening the preferences.
TEST_F(MainWindowToolsTest, TheAddLanguageFlowRunsTheWizardOnItsLanguageStepAndTheTaskDialog) {
    const ui::preferences::LanguageSetupFlow flow = MainWindow::language_setup_flow();
    ASSERT_TRUE(flow.connected());

    bool language_step = false;
    auto wizard_timer = when_modal<SetupWizard>([&language_step](SetupWizard* wizard) {
        // The cast gives null for any other step, so the flag is true only if the wizard opened
        // directly on the languages.
        language_step = qobject_cast<ui::LanguagesStep*>(wizard->current_step()) != nullptr;
        wizard->reject();
    });
    // A rejected wizard is reported as false.
    EXPECT_FALSE(flow.run_language_wizard(window_.get()));
    EXPECT_TRUE(language_step);

    int installed = 0;
    // Set only now, after the wizard part, which ran with nothing pending. Each task's function
    // counts its call and ignores the two arguments it is given.
    pending_ = {{QStringLiteral("Modello A"), 12.5, [&installed](const auto&, const auto&) { ++installed; }},
                {QStringLiteral("Modello B"), 3.0, [&installed](const auto&, const auto&) { ++installed; }}};
    // The preferences get only the name and size of each task, not the function that does the
    // work.
    EXPECT_EQ(flow.pending_tasks(),
              (QList<ui::preferences::PendingTask>{{QStringLiteral("Modello A"), 12.5},
                                                   {QStringLiteral("Modello B"), 3.0}}));
    // Nothing here closes the dialog, so it has to end by itself when both tasks are done, and it
    // reports success.
    EXPECT_TRUE(flow.run_pending_tasks(window_.get()));
    EXPECT_EQ(installed, 2);
}

// The Help menu's manual update check always answers: without a configured update address the user is told
// so, over the window, while the automatic check at construction stayed silent.
TEST_F(MainWindowToolsTest, TheManualUpdateCheckAnswersEvenWithoutAnAddress) {
    ScriptedPrompt prompt;
    prompt.answer(QMessageBox::Ok);
    QAction* check = nullptr;
    // Searched by hand through the Help menu, since the entry is known by its Italian text. The
    // null check follows because a changed text would leave the pointer unset.
    for (QAction* menu : window_->menuBar()->actions())
        if (shown(menu) == t(QStringLiteral("menu.help")) && menu->menu())
            for (QAction* entry : menu->menu()->actions())
                if (shown(entry) == QStringLiteral("Verifica aggiornamenti..."))
                    check = entry;
    ASSERT_NE(check, nullptr);
    ASSERT_NE(window_->update_controller(), nullptr);
    // The wait processes events, so a message from the automatic check would have time to appear
    // and be seen below.
    QTest::qWait(200); // the automatic check has ended without a word
    EXPECT_TRUE(prompt.messages().isEmpty());
    check->trigger();
    // Polls while events are processed, for up to five seconds, because the answer need not be
    // there when trigger returns.
    QTRY_COMPARE_WITH_TIMEOUT(prompt.messages().size(), 1, 5000);
    EXPECT_EQ(prompt.messages().first().parent, window_.get());
    EXPECT_TRUE(prompt.messages().first().request.text.contains(QStringLiteral("non configurato")))
        << prompt.messages().first().request.text.toStdString();
}

TEST_F(MainWindowToolsTest, TheToolsAndHelpMenusListTheirEntriesInOrder) {
    EXPECT_EQ(entries_of(t("menu.tools")),
              (QList<std::pair<QString, QString>>{{t("menu.preferences"), ""},
                                                  {"-", ""},
                                                  {t("menu.run_setup"), ""},
                                                  {"-", ""},
                                                  {"Visualizza Log Filtri", ""}}));
    EXPECT_EQ(entries_of(t("menu.help")),
              (QList<std::pair<QString, QString>>{
                  {"Verifica aggiornamenti...", ""}, {"-", ""}, {t("menu.about"), ""}}));
    // The order of the menu bar itself, which the two lists above do not cover.
    QStringList menus;
    for (QAction* menu : window_->menuBar()->actions())
        menus << shown(menu);
    EXPECT_EQ(menus, (QStringList{t("menu.file"), t("menu.tools"), t("menu.help")}));
}

// Follows the clean-up through accepted preferences: the question with its names and sizes, the
// removals, the report, and the rebuild only after all of these.
TEST_F(MainWindowToolsTest, ObsoleteModelsAreOfferedAfterTheWizardAndBeforeTheRebuild) {
    ScriptedPrompt prompt;
    obsolete_ = {{"it_core_news_sm", "3.7.0", "", 255, std::nullopt},
                 {"it_core_news_md", "3.7.0", "", 260, std::nullopt}};
    // Yes answers the question about the models and Ok closes the report that follows the
    // removals.
    prompt.answer(QMessageBox::Yes).answer(QMessageBox::Ok);
    auto timer = accept_preferences();
    window_->on_preferences();
    wait_for_tasks();
    // The search saw no build yet and one has taken place by now, so the models were dealt with
    // before the detector was built again.
    EXPECT_EQ(builds_at_cleanup_, 0);
    EXPECT_EQ(builds_, 1);
    ASSERT_EQ(prompt.messages().size(), 2);
    const ui::MessageRequest& question = prompt.messages()[0].request;
    EXPECT_EQ(prompt.messages()[0].parent, window_.get());
    EXPECT_EQ(question.kind, ui::MessageKind::Question);
    EXPECT_EQ(question.title, QStringLiteral("Velarion - Pulizia Modelli"));
    EXPECT_EQ(question.buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(question.default_button, QMessageBox::Yes);
    // No download took place, and the question does not say one did.
    EXPECT_FALSE(question.text.contains(QStringLiteral("Download"))) << question.text.toStdString();
    // The total is the sum of the sizes listed, 255 + 260 = 515 MB, and the models appear in the
    // order the search returned them.
    EXPECT_TRUE(question.text.endsWith(QStringLiteral(
        "Vuoi rimuovere i seguenti vecchi modelli per liberare circa 515 MB di spazio su disco?\n\n"
        "  \u2022 it_core_news_sm (~255 MB)\n  \u2022 it_core_news_md (~260 MB)")))
        << question.text.toStdString();
    EXPECT_EQ(removed_, (QStringList{"it_core_news_sm", "it_core_news_md"}));
    EXPECT_EQ(prompt.messages()[1].request.kind, ui::MessageKind::Information);
    EXPECT_EQ(prompt.messages()[1].request.title, QStringLiteral("Pulizia completata"));
    EXPECT_EQ(prompt.messages()[1].request.text, QStringLiteral("2 vecchi modelli rimossi con successo."));
}

TEST_F(MainWindowToolsTest, TheCleanUpCountsOnlyTheRemovalsThatSucceeded) {
    // The sizes add up to 13 + 42 + 12 = 67 MB, the total expected in every question below.
    const QList<ModelInfo> three{{"de_core_news_sm", "3.7.0", "", 13, std::nullopt},
                                 {"de_core_news_md", "3.7.0", "", 42, std::nullopt},
                                 {"en_core_web_sm", "3.7.0", "", 12, std::nullopt}};
    // Only Yes removes anything. A failed removal does not stop the rest: with the second of three
    // failing, all three are tried and the report says 2. With all three failing nothing was
    // removed, and no report appears.
    const struct {
        QMessageBox::StandardButton answer;
        QSet<QString> failing;
        QStringList removed;
        QString result; // the second box, none when empty
    } cases[] = {
        {QMessageBox::No, {}, {}, {}},
        {QMessageBox::NoButton, {}, {}, {}}, // the box closed
        {QMessageBox::Yes,
         {"de_core_news_md"},
         {"de_core_news_sm", "de_core_news_md", "en_core_web_sm"},
         "2 vecchi modelli rimossi con successo."},
        {QMessageBox::Yes,
         {"de_core_news_sm", "de_core_news_md", "en_core_web_sm"},
         {"de_core_news_sm", "de_core_news_md", "en_core_web_sm"},
         {}},
    };
    obsolete_ = three;
    for (const auto& c : cases) {
        // Three of the four cases have an empty result text, so the button's number is added to
        // help tell them apart in a failure.
        SCOPED_TRACE(c.result.toStdString() + " " + std::to_string(c.answer));
        // A fresh prompt for each case, so the message indexes start from zero again.
        ScriptedPrompt prompt;
        prompt.answer(c.answer);
        // Queued only when a report is expected; otherwise the answer would be left over and fail
        // the last check of the round.
        if (!c.result.isEmpty())
            prompt.answer(QMessageBox::Ok);
        // Names recorded in the previous case would otherwise be added to this one's list.
        removed_.clear();
        failing_removals_ = c.failing;
        window_->check_and_cleanup_obsolete_models();
        EXPECT_EQ(removed_, c.removed);
        ASSERT_EQ(prompt.messages().size(), c.result.isEmpty() ? 1 : 2);
        EXPECT_TRUE(prompt.messages()[0].request.text.contains(QStringLiteral("circa 67 MB")));
        if (!c.result.isEmpty()) {
            EXPECT_EQ(prompt.messages()[1].request.text, c.result);
        }
        EXPECT_EQ(prompt.unused_answers(), 0);
    }
    // Nothing obsolete: no box at all.
    ScriptedPrompt prompt;
    obsolete_.clear();
    window_->check_and_cleanup_obsolete_models();
    EXPECT_TRUE(prompt.messages().isEmpty());
}

// The search throws instead of returning a list. The user gets a warning with the reason, not a
// critical error, and the preferences they accepted still take effect.
TEST_F(MainWindowToolsTest, AFailedSearchForObsoleteModelsIsShownAndTheRebuildStillFollows) {
    ScriptedPrompt prompt;
    fail_obsolete_ = true;
    prompt.answer(QMessageBox::Ok);
    auto timer = accept_preferences();
    window_->on_preferences();
    wait_for_tasks();
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].request.kind, ui::MessageKind::Warning);
    EXPECT_TRUE(
        prompt.messages()[0].request.text.contains(QStringLiteral("cartella dei modelli illeggibile")));
    EXPECT_EQ(builds_, 1);
    expect_detection_works();
}

// With the real model store: a smaller Italian variant installed beside the selected one is offered and,
// on Yes, its folder is deleted.
TEST_F(MainWindowToolsTest, AnInstalledUnselectedVariantIsRemovedFromTheStore) {
    // Replaces the fixture's functions with the real ones, so from here on the counters and lists
    // of the fixture no longer record anything.
    window_->set_tool_services(MainWindow::real_tool_services());
    // Taken from the table of variants so that the expected text follows it. An empty value would
    // mean that the variant is no longer listed, and the test stops there.
    QString size_text;
    for (const ModelVariant& variant : get_model_variants_for_language(QStringLiteral("it")))
        if (variant.spacy_model_name == QStringLiteral("it_core_news_sm"))
            size_text = QString::number(variant.size_mb);
    ASSERT_FALSE(size_text.isEmpty());
    // Imitates an installed model: a folder with the package's name, inside it one with name and
    // version, and in that a configuration file. The whole outer folder has to disappear.
    const QString package = QDir(user_models_dir()).filePath(QStringLiteral("it_core_news_sm"));
    const QString inner = package + QStringLiteral("/it_core_news_sm-3.7.0");
    ASSERT_TRUE(QDir().mkpath(inner));
    QFile config(inner + QStringLiteral("/config.cfg"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("[nlp]\n");
    // Closed before the clean-up, so the content is on disk and no open handle is left on a file
    // about to be deleted.
    config.close();

    ScriptedPrompt prompt;
    prompt.answer(QMessageBox::Yes).answer(QMessageBox::Ok);
    window_->check_and_cleanup_obsolete_models();
    ASSERT_EQ(prompt.messages().size(), 2);
    EXPECT_TRUE(prompt.messages()[0].request.text.endsWith(QStringLiteral("  \u2022 it_core_news_sm (~") +
                                                           size_text + QStringLiteral(" MB)")))
        << prompt.messages()[0].request.text.toStdString();
    // The count of 1 shows that the selected Italian model was not removed along with this one.
    EXPECT_EQ(prompt.messages()[1].request.text, QStringLiteral("1 vecchi modelli rimossi con successo."));
    EXPECT_FALSE(QFileInfo::exists(package));
    // The selected model stays and still detects.
    expect_detection_works();
}

TEST_F(MainWindowToolsTest, TheFilterLogOpensWithTheDesktopOrSaysWhereItIs) {
    const QString log = get_filters_log_path();
    // The log may exist from earlier runs, and the first part needs it absent.
    QFile::remove(log);
    QAction* view_logs = entry(t("menu.tools"), QStringLiteral("Visualizza Log Filtri"));
    ASSERT_NE(view_logs, nullptr);
    {
        // Never written yet: said so, nothing opened.
        ScriptedPrompt prompt;
        prompt.answer(QMessageBox::Ok);
        view_logs->trigger();
        ASSERT_EQ(prompt.messages().size(), 1);
        EXPECT_EQ(prompt.messages()[0].request.kind, ui::MessageKind::Information);
        EXPECT_EQ(prompt.messages()[0].request.title, QStringLiteral("Log non trovato"));
        EXPECT_EQ(prompt.messages()[0].request.text,
                  QStringLiteral("Il file di log dei filtri non è ancora stato generato (nessuna esclusione "
                                 "registrata)."));
        EXPECT_TRUE(opened_.isEmpty());
    }
    // The folder of the log may not exist yet, and opening a file for writing does not create it.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(log).absolutePath()));
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("2026-01-01 EXCLUDED PERSON\n");
    file.close();
    {
        ScriptedPrompt prompt;
        view_logs->trigger();
        EXPECT_TRUE(prompt.messages().isEmpty());
        // Exactly one address, that of the local file. The absence of a message above means that a
        // successful opening stays silent.
        EXPECT_EQ(opened_, (QList<QUrl>{QUrl::fromLocalFile(log)}));
    }
    {
        // No application took it: the user learns the path.
        opener_works_ = false;
        ScriptedPrompt prompt;
        prompt.answer(QMessageBox::Ok);
        view_logs->trigger();
        // The second attempt was made as well; the message comes after the opener refused, not in
        // its place.
        EXPECT_EQ(opened_.size(), 2);
        ASSERT_EQ(prompt.messages().size(), 1);
        // The path is shown in the platform's own notation, so the user can copy it into a file
        // manager.
        EXPECT_TRUE(prompt.messages()[0].request.text.endsWith(QDir::toNativeSeparators(log)))
            << prompt.messages()[0].request.text.toStdString();
    }
    // Leaves no log behind for tests that expect none.
    QFile::remove(log);
}

TEST_F(MainWindowToolsTest, AboutNamesTheVersion) {
    QAction* about = entry(t("menu.help"), t("menu.about"));
    ASSERT_NE(about, nullptr);
    // The environment belongs to the whole process, so the two values are kept here and put back
    // at the end.
    const QByteArray velarion_version = qgetenv("VELARION_VERSION");
    const QByteArray app_version = qgetenv("APP_VERSION");
    // VELARION_VERSION wins over APP_VERSION, and an empty value counts as not given: with both
    // empty the version is "dev". The "v" in front is added in each case, so 1.4.0 is shown as
    // v1.4.0.
    const struct {
        const char* velarion;
        const char* app;
        QString version;
    } cases[] = {
        {"", "", "vdev"},
        {"", "1.4.0", "v1.4.0"},
        {"2.0.1", "1.4.0", "v2.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version.toStdString());
        // The window already exists when these change, so the cases pass only if the version is
        // read each time the box opens.
        qputenv("VELARION_VERSION", c.velarion);
        qputenv("APP_VERSION", c.app);
        ScriptedPrompt prompt;
        prompt.answer(QMessageBox::Ok);
        about->trigger();
        ASSERT_EQ(prompt.messages().size(), 1);
        const ui::MessageRequest& box = prompt.messages()[0].request;
        EXPECT_EQ(prompt.messages()[0].parent, window_.get());
        EXPECT_EQ(box.kind, ui::MessageKind::Information);
        EXPECT_EQ(box.title, t("dialog.about.title"));
        EXPECT_EQ(box.text, t("dialog.about.desc", {{"version", c.version}}));
        // Guards the translation: if its text lost the place for the version, both sides of the
        // comparison above would lack it and still be equal.
        EXPECT_TRUE(box.text.contains(c.version)) << box.text.toStdString();
    }
    qputenv("VELARION_VERSION", velarion_version);
    qputenv("APP_VERSION", app_version);
}
