// The Tools menu of the main window over the real detector: the preferences dialog and what follows OK
// (the wizard when something is missing, the rebuilt detector with the saved NER language, the footer),
// a rebuild that fails, the setup wizard on demand and the add-language flow handed to the preferences.

#include "core/detection_components.h"
#include "core/i18n.h"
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
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace velarion;
using velarion::testing::ScriptedPrompt;
using velarion::testing::when_modal;
using velarion::ui::MainWindow;
using velarion::ui::SetupWizard;
using velarion::ui::preferences::PreferencesDialog;

namespace {

const QString kText =
    QStringLiteral("Codice fiscale RSSMRA85T10A562S, scrivere a mario.rossi@example.com.\n");

class MainWindowToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!velarion::testing::install_italian_fixture_model())
            GTEST_SKIP() << "reference fixtures not found";
        QSettings().remove(settings_keys::NER_LANGUAGE_OVERRIDE);
        // Nothing is missing: the wizard is needed only where a test says so.
        QSettings().setValue(settings_keys::OCR_SKIPPED, true);
        services_ = std::make_unique<ui::ScopedSetupServices>(
            ui::SetupServices{[this] { return pending_; }, [this] { return ocr_installed_; },
                              [] { return QString(); }, [] { return QSet<QString>{QStringLiteral("it")}; }});
        // Count the detector's builds and fail them on demand, otherwise build from what is installed.
        PresidioDetector::set_pipeline_source([this] {
            ++builds_;
            if (fail_build_)
                throw std::runtime_error("modello danneggiato");
            return installed_detector_pipelines();
        });
        window_ = std::make_unique<MainWindow>(PresidioDetector::instance(), QString());
        window_->show();
        builds_ = 0;
    }
    void TearDown() override {
        if (window_)
            window_->mark_session_saved();
        window_.reset();
        connect_detection_to_components();
        QSettings().remove(settings_keys::OCR_SKIPPED);
        QSettings().remove(settings_keys::NER_LANGUAGE_OVERRIDE);
    }
    QAction* tools_action(const QString& key) const {
        for (QAction* menu : window_->menuBar()->actions())
            if (menu->text() == t("menu.tools"))
                for (QAction* action : menu->menu()->actions())
                    if (action->text() == t(key))
                        return action;
        return nullptr;
    }
    // The run anonymizes what the detector finds.
    void expect_detection_works() {
        window_->input_edit()->setPlainText(kText);
        window_->on_anonymize();
        ASSERT_TRUE(window_->current_anonymized_document().has_value());
        EXPECT_FALSE(window_->anon_output()->toPlainText().contains(QStringLiteral("RSSMRA85T10A562S")));
    }

    std::unique_ptr<ui::ScopedSetupServices> services_;
    QList<ui::SetupTask> pending_;
    int builds_ = 0;
    bool fail_build_ = false;
    bool ocr_installed_ = true;
    std::unique_ptr<MainWindow> window_;
};

} // namespace

TEST_F(MainWindowToolsTest, TheToolsMenuOpensThePreferencesAndTheWizard) {
    ASSERT_NE(tools_action("menu.preferences"), nullptr);
    EXPECT_EQ(tools_action("menu.preferences"), window_->preferences_action());
    ASSERT_NE(tools_action("menu.run_setup"), nullptr);
    EXPECT_EQ(tools_action("menu.run_setup"), window_->run_setup_action());

    // The wizard on demand: it opens over the window, and nothing follows when it closes.
    bool shown = false;
    auto timer = when_modal<SetupWizard>([&shown, this](SetupWizard* wizard) {
        shown = wizard->parentWidget() == window_.get();
        wizard->reject();
    });
    window_->run_setup_action()->trigger();
    EXPECT_TRUE(shown);
    EXPECT_EQ(builds_, 0);
}

TEST_F(MainWindowToolsTest, CancelledPreferencesChangeNothing) {
    ScriptedPrompt prompt;
    QSettings().setValue(settings_keys::NER_LANGUAGE_OVERRIDE, QStringLiteral("it"));
    bool over_window = false;
    auto timer = when_modal<PreferencesDialog>([&over_window, this](PreferencesDialog* dialog) {
        over_window = dialog->parentWidget() == window_.get();
        dialog->cancel_button()->click();
    });
    window_->preferences_action()->trigger();
    EXPECT_TRUE(over_window);
    EXPECT_EQ(builds_, 0);
    // The stored override was not applied: that follows only an accepted dialog.
    EXPECT_FALSE(window_->anonymizer().detector()->get_override_language().has_value());
    EXPECT_TRUE(prompt.messages().isEmpty());
}

TEST_F(MainWindowToolsTest, AcceptedPreferencesRebuildTheDetectorAndApplyTheSavedLanguage) {
    ScriptedPrompt prompt;
    QSettings().setValue(settings_keys::NER_LANGUAGE_OVERRIDE, QStringLiteral("it"));
    bool wizard_shown = false;
    auto wizard_timer = when_modal<SetupWizard>([&wizard_shown](SetupWizard* wizard) {
        wizard_shown = true;
        wizard->reject();
    });
    auto timer =
        when_modal<PreferencesDialog>([](PreferencesDialog* dialog) { dialog->ok_button()->click(); });
    window_->on_preferences();
    EXPECT_TRUE(prompt.messages().isEmpty()) << prompt.messages()[0].request.text.toStdString();
    EXPECT_FALSE(wizard_shown); // nothing was missing
    EXPECT_EQ(builds_, 1);
    ASSERT_TRUE(window_->anonymizer().detector().has_value());
    EXPECT_EQ(window_->anonymizer().detector()->get_override_language(), QStringLiteral("it"));
    EXPECT_TRUE(window_->status_footer()->ner_text().startsWith(QStringLiteral("NER IT")))
        << window_->status_footer()->ner_text().toStdString();
    expect_detection_works();
}

TEST_F(MainWindowToolsTest, AMissingComponentBringsTheWizardAndTheRebuildFollowsItsCancel) {
    ScriptedPrompt prompt;
    // The OCR engine is missing and was not declined.
    ocr_installed_ = false;
    QSettings().remove(settings_keys::OCR_SKIPPED);
    ASSERT_TRUE(SetupWizard::needs_wizard());
    int wizards = 0;
    auto wizard_timer = when_modal<SetupWizard>([&wizards](SetupWizard* wizard) {
        ++wizards;
        wizard->reject();
    });
    auto timer =
        when_modal<PreferencesDialog>([](PreferencesDialog* dialog) { dialog->ok_button()->click(); });
    window_->on_preferences();
    EXPECT_EQ(wizards, 1);
    EXPECT_EQ(builds_, 1);
    EXPECT_TRUE(prompt.messages().isEmpty()) << prompt.messages()[0].request.text.toStdString();
}

TEST_F(MainWindowToolsTest, AFailedRebuildIsShownAndThePreviousDetectorStays) {
    ScriptedPrompt prompt;
    prompt.answer(QMessageBox::Ok);
    fail_build_ = true;
    auto timer =
        when_modal<PreferencesDialog>([](PreferencesDialog* dialog) { dialog->ok_button()->click(); });
    window_->on_preferences();
    EXPECT_EQ(builds_, 1);
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].request.kind, ui::MessageKind::Critical);
    EXPECT_TRUE(prompt.messages()[0].request.text.contains(QStringLiteral("modello danneggiato")))
        << prompt.messages()[0].request.text.toStdString();
    // The window goes on with the detector it had, and so does the shared one.
    fail_build_ = false;
    expect_detection_works();
    EXPECT_NO_THROW(PresidioDetector::instance());
    EXPECT_EQ(builds_, 1);
}

TEST_F(MainWindowToolsTest, TheAddLanguageFlowRunsTheWizardOnItsLanguageStepAndTheTaskDialog) {
    const ui::preferences::LanguageSetupFlow flow = MainWindow::language_setup_flow();
    ASSERT_TRUE(flow.connected());

    bool language_step = false;
    auto wizard_timer = when_modal<SetupWizard>([&language_step](SetupWizard* wizard) {
        language_step = qobject_cast<ui::LanguagesStep*>(wizard->current_step()) != nullptr;
        wizard->reject();
    });
    EXPECT_FALSE(flow.run_language_wizard(window_.get()));
    EXPECT_TRUE(language_step);

    int installed = 0;
    pending_ = {{QStringLiteral("Modello A"), 12.5, [&installed](const auto&, const auto&) { ++installed; }},
                {QStringLiteral("Modello B"), 3.0, [&installed](const auto&, const auto&) { ++installed; }}};
    EXPECT_EQ(flow.pending_tasks(),
              (QList<ui::preferences::PendingTask>{{QStringLiteral("Modello A"), 12.5},
                                                   {QStringLiteral("Modello B"), 3.0}}));
    EXPECT_TRUE(flow.run_pending_tasks(window_.get()));
    EXPECT_EQ(installed, 2);
}

// The Help menu's manual update check always answers: without a configured update address the user is told
// so, over the window, while the automatic check at construction stayed silent.
TEST_F(MainWindowToolsTest, TheManualUpdateCheckAnswersEvenWithoutAnAddress) {
    ScriptedPrompt prompt;
    prompt.answer(QMessageBox::Ok);
    QAction* check = nullptr;
    for (QAction* menu : window_->menuBar()->actions())
        if (menu->text() == t(QStringLiteral("menu.help")) && menu->menu())
            for (QAction* entry : menu->menu()->actions())
                if (entry->text() == QStringLiteral("Verifica aggiornamenti..."))
                    check = entry;
    ASSERT_NE(check, nullptr);
    ASSERT_NE(window_->update_controller(), nullptr);
    QTest::qWait(200); // the automatic check has ended without a word
    EXPECT_TRUE(prompt.messages().isEmpty());
    check->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(prompt.messages().size(), 1, 5000);
    EXPECT_EQ(prompt.messages().first().parent, window_.get());
    EXPECT_TRUE(prompt.messages().first().request.text.contains(QStringLiteral("non configurato")))
        << prompt.messages().first().request.text.toStdString();
}
