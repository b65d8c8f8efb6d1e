/*
 * Tests the pages of the setup wizard, the task dialog and the pending downloads question without
 * a network. What the pages would ask the system, such as installed languages, the engine or the
 * task list, is replaced through ScopedSetupServices, and message boxes and file dialogs are
 * answered by a ScriptedPrompt. Both must be in place before a page is built or activated, because
 * pages query the services in their constructors or in activate(). Runs work on another thread, so
 * tests wait for a state and, where a run may still be going, for its end before locals it uses go
 * away.
 */
#include "setup_test_helpers.h"

#include "core/i18n.h"
#include "core/language_manager.h"
#include "core/language_manager_components.h"
#include "core/models_manager.h"
#include "core/ocr_components_manager_install.h"
#include "core/ocr_engine_location.h"
#include "scripted_prompt.h"
#include "ui/pending_downloads.h"
#include "ui/setup_wizard/steps/finish.h"
#include "ui/setup_wizard/steps/languages.h"
#include "ui/setup_wizard/steps/ner_models.h"
#include "ui/setup_wizard/steps/ocr.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

using namespace setup_test;
using namespace velarion::ui;
using velarion::app_settings;
using velarion::t;
using velarion::testing::ScriptedPrompt;
namespace keys = velarion::settings_keys;

namespace {

// Languages, the engine path and the OCR skip are stored in shared settings. They are cleared on
// both sides, so a test neither sees old values nor leaves its own behind.
class SetupSteps : public ::testing::Test {
protected:
    void SetUp() override { clear_settings(); }
    void TearDown() override { clear_settings(); }
};

// The sentence a failure is wrapped in for the user. Tests give the bare reason and compare the
// whole text.
QString failure_text(const QString& reason) {
    return t("msg.setup_failed_reason", {{"reason", reason}});
}

// Replaces the task builder alone; the other services keep what a default SetupServices holds.
SetupServices tasks_service(std::function<QList<SetupTask>()> build) {
    SetupServices s;
    s.build_tasks = std::move(build);
    return s;
}

} // namespace

// ---- Languages
// ------------------------------------------------------------------------------------------------

TEST_F(SetupSteps, LanguageRowsShowTheSizeTheDownloadUsesAndTheInstalledState) {
    SetupServices s;
    s.installed_languages = [] { return QSet<QString>{"de"}; };
    ScopedSetupServices services(s);
    LanguagesStep step;
    // Must hold before the loop below, which indexes the rows by position. That also pins their
    // order.
    ASSERT_EQ(step.language_checkboxes().size(), 5);
    const QString download = t("dialog.working_languages.status_download");
    const QString installed = t("dialog.working_languages.status_installed");
    // The Italian model task weighs 540 MB (the configuration's figure), plus 2.6 MB of OCR data; German is
    // 255 + 1.5 = 256.5, an exact half going to the even 256.
    const QList<QPair<QString, QString>> expected = {
        {"it", "Italian (Italiano) (~543 MB) \u2014 " + download},
        {"en", "English (~584 MB) \u2014 " + download},
        {"de", "German (Deutsch) (~256 MB) \u2014 " + installed},
        {"fr", "French (Français) (~281 MB) \u2014 " + download},
        {"es", "Spanish (Español) (~262 MB) \u2014 " + download},
    };
    for (int i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(step.language_checkboxes()[i].first, expected[i].first);
        EXPECT_EQ(step.language_checkboxes()[i].second->text(), expected[i].second);
    }
    EXPECT_EQ(step.checkbox("it")->toolTip(), "spaCy: it_core_news_lg  /  Tesseract: ita");
    // The row's figure is the one the setup task for that model carries.
    for (const velarion::ModelInfo& m : velarion::required_spacy_models()) {
        if (m.name == "it_core_news_lg") {
            EXPECT_EQ(m.size_mb, 540);
        }
    }
}

// Exact halves go to the even neighbour: 256.5 and 262.5 go down to 256 and 262, while 263.5 and
// 1.5 go up to 264 and 2. Other values go to the nearest number, so 542.6 gives 543 and 0.05 gives
// 0.
TEST_F(SetupSteps, HalfEvenRoundingOfWholeNumbers) {
    const QList<QPair<double, QString>> cases = {{256.5, "256"}, {262.5, "262"}, {263.5, "264"},
                                                 {542.6, "543"}, {0.05, "0"},    {2502.6, "2503"},
                                                 {0.5, "0"},     {1.5, "2"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(format_rounded_half_even(value), text) << value;
}

TEST_F(SetupSteps, FirstRunChecksTheDefaultLanguageOnly) {
    // Nothing is stored at this point, so the page falls back to the default list instead of
    // opening with no language checked.
    LanguagesStep step;
    const QStringList defaults = velarion::default_working_languages();
    ASSERT_EQ(defaults.size(), 1);
    for (const auto& [code, box] : step.language_checkboxes())
        EXPECT_EQ(box->isChecked(), code == defaults[0]) << code.toStdString();
    EXPECT_TRUE(step.is_complete());
}

TEST_F(SetupSteps, StoredLanguagesStayCheckedEvenWhenTheirDownloadFailedAndUnknownCodesAreDropped) {
    // Italian is installed, German is chosen but missing, and "xx" has no row on the page. Commit
    // writes what the checked boxes stand for, so German survives and "xx" does not.
    app_settings()->setValue(keys::WORKING_LANGUAGES, QStringList{"it", "de", "xx"});
    SetupServices s;
    s.installed_languages = [] { return QSet<QString>{"it"}; };
    ScopedSetupServices services(s);
    LanguagesStep step;
    EXPECT_TRUE(step.checkbox("it")->isChecked());
    EXPECT_TRUE(step.checkbox("de")->isChecked());
    EXPECT_FALSE(step.checkbox("en")->isChecked());
    step.commit();
    EXPECT_EQ(velarion::read_string_list(*app_settings(), keys::WORKING_LANGUAGES),
              (QStringList{"it", "de"}));
}

TEST_F(SetupSteps, TogglingABoxSignalsAndCommitWritesCatalogueOrder) {
    app_settings()->setValue(keys::WORKING_LANGUAGES, QStringList{"fr"});
    LanguagesStep step;
    QSignalSpy spy(&step, &WizardStep::step_complete);
    step.checkbox("fr")->setChecked(false);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(step.is_complete());
    step.commit(); // nothing checked: the stored value stays
    EXPECT_EQ(velarion::read_string_list(*app_settings(), keys::WORKING_LANGUAGES), QStringList{"fr"});
    // Spanish is checked before Italian, yet the list is stored as it, es: the order of the rows
    // decides, not the order of the clicks. These two changes and the earlier one make the three
    // signals.
    step.checkbox("es")->setChecked(true);
    step.checkbox("it")->setChecked(true);
    EXPECT_EQ(spy.count(), 3);
    EXPECT_TRUE(step.is_complete());
    step.commit();
    EXPECT_EQ(velarion::read_string_list(*app_settings(), keys::WORKING_LANGUAGES),
              (QStringList{"it", "es"}));
}

// ---- OCR engine
// -----------------------------------------------------------------------------------------------

namespace {

// An executable script at `path` that prints `output` and exits with `code`.
void write_script(const QString& path, const QString& output, int code) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("#!/bin/sh\necho '%1'\nexit %2\n").arg(output).arg(code).toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

TEST_F(SetupSteps, WithoutAnEngineAddressTheStepPointsToThePackageManagerAndLooksAgain) {
    app_settings()->setValue(keys::WORKING_LANGUAGES, QStringList{"en"});
    bool engine = false;
    SetupServices s;
    s.engine_bundle_url = [] { return QString(); };
    // Captured by reference, so the test can let the engine appear between two clicks on the same
    // page.
    s.engine_installed = [&engine] { return engine; };
    ScopedSetupServices services(s);
    OcrStep step; // built with the wizard, before its languages step has stored the choice
    EXPECT_EQ(step.download_button(), nullptr);
    ASSERT_NE(step.look_again_button(), nullptr);
    EXPECT_EQ(step.look_again_button()->text(), t("setup.ocr.look_again"));
    ASSERT_NE(step.install_command(), nullptr);

    // Shown after the languages step stored Italian and German: the command names their packages.
    app_settings()->setValue(keys::WORKING_LANGUAGES, QStringList{"it", "de"});
    // Activation reads the stored languages again. The command built in the constructor would
    // still name the English choice.
    step.activate();
    EXPECT_EQ(ocr_system_packages(), "tesseract-ocr tesseract-ocr-ita tesseract-ocr-deu");
    EXPECT_EQ(step.install_command()->text(),
              "sudo apt install tesseract-ocr tesseract-ocr-ita tesseract-ocr-deu");
    EXPECT_TRUE(step.install_command()->isReadOnly());
    EXPECT_FALSE(step.is_complete());

    QSignalSpy spy(&step, &WizardStep::step_complete);
    // A search that finds nothing must not signal, or the wizard would let the user go on without
    // an engine or a decision.
    step.look_again_button()->click();
    EXPECT_FALSE(step.is_complete());
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(step.status_label()->text(), t("setup.ocr.not_found_yet"));
    engine = true;
    step.look_again_button()->click();
    EXPECT_TRUE(step.is_complete());
    EXPECT_EQ(step.choice(), "installed");
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(SetupSteps, TheOcrTextOffersADownloadOnlyWhereAnAddressIsConfigured) {
    struct Case {
        QString url;
        const char* description_key;
        bool download_button;
        bool hint;
    };
    for (const Case& c :
         {Case{"", "setup.ocr.desc_without_download", false, true},
          Case{"https://example.invalid/tesseract.zip", "dialog.tesseract.desc", true, false}}) {
        SCOPED_TRACE(c.description_key);
        SetupServices s;
        // The address is copied into the service, which therefore does not depend on the loop
        // variable.
        s.engine_bundle_url = [url = c.url] { return url; };
        ScopedSetupServices services(s);
        // Built after the services are set, since the constructor decides which buttons exist. The
        // two getters return null for the variant that was not built, and that is what the checks
        // below use.
        OcrStep step;
        step.activate();
        EXPECT_EQ(step.description_label()->text(), t(c.description_key));
        EXPECT_EQ(step.download_button() != nullptr, c.download_button);
        EXPECT_EQ(step.install_command() != nullptr, c.hint);
    }
    // The two texts differ where the download is offered.
    EXPECT_NE(t("setup.ocr.desc_without_download"), t("dialog.tesseract.desc"));
}

TEST_F(SetupSteps, ChoosingTheDownloadAfterASkipClearsTheSkip) {
    SetupServices s;
    s.engine_bundle_url = [] { return QStringLiteral("https://example.invalid/tesseract.zip"); };
    ScopedSetupServices services(s);
    OcrStep step;
    ASSERT_NE(step.download_button(), nullptr);
    EXPECT_EQ(step.download_button()->property("role").toString(), "primary");
    step.skip_button()->click();
    EXPECT_TRUE(app_settings()->value(keys::OCR_SKIPPED).toBool());
    EXPECT_EQ(step.choice(), "skip");
    step.download_button()->click();
    EXPECT_EQ(step.choice(), "download");
    // The key is removed, not set to false, so the settings look as if the user had never skipped.
    EXPECT_FALSE(app_settings()->contains(keys::OCR_SKIPPED));
}

TEST_F(SetupSteps, AChosenProgramIsTakenOnlyWhenItAnswersItsVersionQuery) {
    QTemporaryDir dir;
    const QString good = dir.filePath("tesseract");
    const QString silent = dir.filePath("not-tesseract");
    const QString old = dir.filePath("old-tesseract");
    const QString plain = dir.filePath("notes.txt");
    // The three that run differ in one respect each: the good one names a recent version and exits
    // with 0, the silent one prints an empty line and exits with 1, and the old one answers
    // properly but with a version that is refused.
    write_script(good, "tesseract 5.3.0", 0);
    write_script(silent, "", 1);
    write_script(old, "tesseract 3.02", 0);
    // Creates an empty file without the right to execute. The temporary QFile closes it at the end
    // of the statement.
    QFile(plain).open(QIODevice::WriteOnly);

    struct Case {
        QString path;
        bool accepted;
    };
    for (const Case& c : std::vector<Case>{{plain, false}, {silent, false}, {old, false}, {good, true}}) {
        // Each case starts without a stored engine path, so a path found afterwards can only come
        // from the choice just made.
        clear_settings();
        OcrStep step;
        ScriptedPrompt prompt;
        prompt.choose({c.path});
        // Only a refused program leads to a message box, so an answer is prepared just for those
        // cases.
        if (!c.accepted)
            prompt.answer(QMessageBox::Ok);
        QSignalSpy spy(&step, &WizardStep::step_complete);
        step.manual_button()->click();
        EXPECT_EQ(step.is_complete(), c.accepted) << c.path.toStdString();
        EXPECT_EQ(spy.count(), c.accepted ? 1 : 0);
        ASSERT_EQ(prompt.files().size(), 1);
        EXPECT_EQ(prompt.files()[0].request.title, t("dialog.tesseract.file_dialog"));
        if (c.accepted) {
            EXPECT_TRUE(prompt.messages().isEmpty());
            EXPECT_EQ(app_settings()->value(keys::TESSERACT_CMD).toString(), c.path);
            EXPECT_EQ(step.choice(), "configured");
            EXPECT_EQ(step.status_label()->text(), t("setup.ocr.found", {{"path", c.path}}));
            // Taken at once: from now on the engine is found through the choice, so no download is built.
            EXPECT_EQ(velarion::resolve_tesseract_cmd(), c.path);
            EXPECT_TRUE(velarion::is_tesseract_runtime_installed());
        } else {
            ASSERT_EQ(prompt.messages().size(), 1);
            EXPECT_EQ(prompt.messages()[0].request.title, t("msg.tesseract_invalid_title"));
            EXPECT_EQ(prompt.messages()[0].request.text, t("msg.tesseract_invalid"));
            EXPECT_FALSE(app_settings()->contains(keys::TESSERACT_CMD));
        }
    }
}

TEST_F(SetupSteps, AMissingPathWarnsWithThePathAndACancelledDialogChangesNothing) {
    OcrStep step;
    ScriptedPrompt prompt;
    // The answers are used up in this order: the first click meets a cancelled dialog, the second
    // a chosen path that does not exist, and the box about that path takes the Ok.
    prompt.cancel_file_dialog().choose({"/nonexistent/tesseract"}).answer(QMessageBox::Ok);
    step.manual_button()->click();
    // A cancelled dialog is not an error, so no box has appeared yet.
    EXPECT_TRUE(prompt.messages().isEmpty());
    step.manual_button()->click();
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].request.title, t("msg.warning"));
    EXPECT_EQ(prompt.messages()[0].request.text,
              t("msg.tesseract_not_found", {{"path", "/nonexistent/tesseract"}}));
    EXPECT_FALSE(step.is_complete());
    EXPECT_FALSE(app_settings()->contains(keys::TESSERACT_CMD));
}

// ---- Components step
// --------------------------------------------------------------------------------------------

TEST_F(SetupSteps, NothingMissingCompletesAtOnceAndHidesTheBars) {
    ScopedSetupServices services(tasks_service([] { return QList<SetupTask>{}; }));
    NerModelsStep step;
    // Shown on purpose: a child of a hidden page is never visible, and the checks that the bars
    // are hidden would pass whatever the step did.
    step.show();
    EXPECT_FALSE(step.is_complete());
    QSignalSpy spy(&step, &WizardStep::step_complete);
    step.activate();
    EXPECT_EQ(spy.count(), 1); // before activate returned
    EXPECT_TRUE(step.is_complete());
    EXPECT_EQ(step.note_label()->text(), "Tutti i componenti sono già installati.");
    EXPECT_EQ(step.note_label()->property("role").toString(), "success");
    EXPECT_TRUE(step.note_label()->isVisible());
    EXPECT_FALSE(step.detail_bar()->isVisible());
    EXPECT_FALSE(step.overall_bar()->isVisible());
    EXPECT_FALSE(step.cancel_button()->isVisible());
    // With an empty list no run is created at all, which is also why the signal can come within
    // activate().
    EXPECT_EQ(step.download_run(), nullptr);
}

TEST_F(SetupSteps, ARunMovesTheBarsAndCompletes) {
    ScopedSetupServices services(tasks_service([] {
        return QList<SetupTask>{reporting_task("Modello linguistico it_core_news_lg", 540, {{1, 3}, {5, 0}}),
                                reporting_task("OCR lingua: Italiano", 2.6)};
    }));
    NerModelsStep step;
    QSignalSpy spy(&step, &WizardStep::step_complete);
    QList<int> detail;
    // valueChanged fires only when the value differs from the one before. The list therefore holds
    // 1 / 3 = 33.3 as 33, the return to 0 between the two tasks and the final 100, with nothing
    // for the report of 5 without a total.
    QObject::connect(step.detail_bar(), &QProgressBar::valueChanged, &step, [&](int v) { detail << v; });
    step.activate();
    EXPECT_FALSE(step.is_complete());
    ASSERT_NE(step.download_run(), nullptr);
    ASSERT_TRUE(wait_until([&] { return step.is_complete(); }));
    EXPECT_EQ(detail, (QList<int>{33, 0, 100})); // a report without a length leaves the bar alone
    EXPECT_EQ(step.detail_bar()->value(), 100);
    EXPECT_EQ(step.overall_bar()->value(), 100);
    EXPECT_EQ(step.status_label()->text(), t("label.in_progress", {{"name", "OCR lingua: Italiano"}}));
    EXPECT_FALSE(step.cancel_button()->isEnabled());
    EXPECT_GE(spy.count(), 1);
    // Complete does not mean that the thread has stopped. The test waits for that before the step
    // and its run are destroyed.
    ASSERT_TRUE(wait_until([&] { return !step.download_run()->is_running(); }));
}

TEST_F(SetupSteps, AFailedRunShowsTheReasonAndOffersRetryAndContinuing) {
    int calls = 0;
    // The builder fails on its first call and succeeds on the second, as if the network had come
    // back. The count later shows that a retry asks for the list again instead of repeating the
    // old one.
    ScopedSetupServices services(tasks_service([&calls] {
        ++calls;
        if (calls == 1)
            return QList<SetupTask>{failing_task("A", 10,
                                                 "Errore durante il download di http://x dopo 3 tentativi: "
                                                 "Could not resolve host")};
        return QList<SetupTask>{reporting_task("A", 10)};
    }));
    ScriptedPrompt prompt;
    prompt.answer(QMessageBox::Ok);
    NerModelsStep step;
    step.show();
    step.activate();
    ASSERT_TRUE(wait_until([&] { return prompt.messages().size() == 1; }));
    const MessageRequest& box = prompt.messages()[0].request;
    EXPECT_EQ(box.kind, MessageKind::Critical);
    EXPECT_EQ(box.title, t("dialog.model_download.failed_title"));
    EXPECT_EQ(
        box.text,
        failure_text("Errore durante il download di http://x dopo 3 tentativi: Could not resolve host"));
    // The box belongs to the page, so it opens above the wizard and not as a window of its own.
    EXPECT_EQ(prompt.messages()[0].parent, &step);
    EXPECT_FALSE(step.is_complete());
    EXPECT_FALSE(step.cancel_button()->isEnabled());
    EXPECT_TRUE(step.retry_button()->isVisible());
    EXPECT_TRUE(step.continue_button()->isVisible());
    EXPECT_EQ(step.retry_button()->text(), t("setup.btn.retry"));
    EXPECT_EQ(step.continue_button()->text(), t("setup.btn.continue_without"));
    // The line says what happened, not that the failed task is still in progress.
    EXPECT_EQ(step.status_label()->text(), box.text);

    // Retry runs what is still missing, with the cancel button enabled again.
    step.retry_button()->click();
    EXPECT_TRUE(step.cancel_button()->isEnabled());
    EXPECT_FALSE(step.retry_button()->isVisible());
    ASSERT_TRUE(wait_until([&] { return step.is_complete(); }));
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(step.continued_without_missing());
}

TEST_F(SetupSteps, ContinuingWithoutTheMissingComponentsCompletesTheStepAndNamesTheWayBack) {
    // The run installs A, then B fails; what is missing afterwards is what the setup would install now.
    bool a_installed = false;
    ScopedSetupServices services(tasks_service([&a_installed] {
        QList<SetupTask> tasks;
        if (!a_installed)
            tasks << SetupTask{
                "A", 1, [&a_installed](const ProgressCallback&, const CancelFlag&) { a_installed = true; }};
        tasks << failing_task("B", 1, "offline") << reporting_task("C", 1);
        return tasks;
    }));
    ScriptedPrompt prompt;
    prompt.answer(QMessageBox::Ok);
    NerModelsStep step;
    step.show();
    step.activate();
    ASSERT_TRUE(wait_until([&] { return step.continue_button()->isVisible(); }));
    // Created after the failure has been shown, so the single signal it counts is the one from the
    // click.
    QSignalSpy spy(&step, &WizardStep::step_complete);
    step.continue_button()->click();
    EXPECT_TRUE(step.is_complete());
    EXPECT_TRUE(step.continued_without_missing());
    EXPECT_EQ(spy.count(), 1);
    // Comparing names shows that the list reflects the state after the run: the one the run
    // started with also held A.
    EXPECT_EQ(step.missing_components(), (QStringList{"B", "C"}));
    EXPECT_TRUE(step.note_label()->isVisible());
    EXPECT_EQ(step.note_label()->text(), t("setup.continued_without", {{"way", later_install_way()}}));
    EXPECT_EQ(step.note_label()->property("role").toString(), "warning");
    ASSERT_TRUE(wait_until([&] { return !step.is_busy(); }));
}

TEST_F(SetupSteps, TheWayBackNamesTheMenuEntriesAsTheMenusShowThem) {
    EXPECT_EQ(later_install_way(), "Tools \u2192 Run setup wizard");
    velarion::set_language("it", false);
    EXPECT_EQ(later_install_way(), "Strumenti \u2192 Avvia configurazione guidata");
    // Back to English, because the language applies to the whole process and other tests compare
    // English texts.
    velarion::set_language("en", false);
}

TEST_F(SetupSteps, ACancelledRunIsReportedAsACancelNotAsAFailure) {
    GatedTask gate;
    ScopedSetupServices services(tasks_service([&gate] { return QList<SetupTask>{gate.task("A", 1)}; }));
    ScriptedPrompt prompt; // no error box is expected
    NerModelsStep step;
    step.show();
    step.activate();
    gate.wait_started();
    step.cancel_button()->click();
    // Disabled by the click itself, before the worker has reacted, so a second cancel cannot be
    // asked for.
    EXPECT_FALSE(step.cancel_button()->isEnabled());
    ASSERT_TRUE(wait_until([&] { return step.retry_button()->isVisible(); }));
    // The interrupted task ends the run with an error text, but the page knows that the user asked
    // for the stop and shows its own line in place of an error box.
    EXPECT_TRUE(prompt.messages().isEmpty());
    EXPECT_EQ(step.status_label()->text(), t("setup.download_cancelled"));
    EXPECT_TRUE(step.continue_button()->isVisible());
    EXPECT_FALSE(step.is_complete());
    ASSERT_TRUE(wait_until([&] { return !step.is_busy(); }));
}

TEST_F(SetupSteps, ActivatingAgainDuringARunStartsNoSecondRun) {
    GatedTask gate;
    int calls = 0;
    ScopedSetupServices services(tasks_service([&] {
        ++calls;
        return QList<SetupTask>{gate.task("A", 1)};
    }));
    NerModelsStep step;
    step.activate();
    gate.wait_started();
    DownloadRun* first = step.current_run();
    step.activate();
    // The same run and a single call of the builder show that the second activate() returned
    // early. A new run would install the same task twice at the same time.
    EXPECT_EQ(step.current_run(), first);
    EXPECT_EQ(calls, 1);
    // Lets the gated task finish normally, so the step ends as complete and not as cancelled.
    gate.release->store(true);
    ASSERT_TRUE(wait_until([&] { return step.is_complete(); }));
}

TEST_F(SetupSteps, ABuilderFailureIsShownNotThrown) {
    ScopedSetupServices services(
        tasks_service([]() -> QList<SetupTask> { throw std::runtime_error("Permesso negato: models"); }));
    ScriptedPrompt prompt;
    prompt.answer(QMessageBox::Ok);
    NerModelsStep step;
    EXPECT_NO_THROW(step.activate());
    // No waiting is needed: the builder throws inside activate(), on this thread, and the box has
    // been answered before the call returns.
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].request.text, failure_text("Permesso negato: models"));
    EXPECT_FALSE(step.is_complete());
}

TEST_F(SetupSteps, TheFinishStepIsAlwaysComplete) {
    FinishStep step;
    EXPECT_TRUE(step.is_complete());
    const auto labels = step.findChildren<QLabel*>();
    // Guards the indexing below, which relies on the title having been created before the text.
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0]->text(), t("wizard.step.finish.title"));
    EXPECT_EQ(labels[0]->objectName(), "emptyStateTitle");
    EXPECT_TRUE(labels[1]->wordWrap());
    EXPECT_EQ(labels[1]->property("role").toString(), "muted");
}

// ---- Task dialog
// ----------------------------------------------------------------------------------------------

TEST_F(SetupSteps, TheTaskDialogReturnsTrueWhenEveryTaskCompleted) {
    ScriptedPrompt prompt;
    // The call blocks until the dialog has closed, so the result is final when it returns. An
    // empty list counts as success too.
    EXPECT_TRUE(run_tasks_dialog({reporting_task("A", 1, {{1, 2}}), reporting_task("B", 1)}));
    EXPECT_TRUE(run_tasks_dialog({}));
    EXPECT_TRUE(prompt.messages().isEmpty());
}

TEST_F(SetupSteps, TheTaskDialogShowsAFailureAfterClosingAndReturnsFalse) {
    ScriptedPrompt prompt;
    prompt.answer(QMessageBox::Ok);
    QWidget owner;
    EXPECT_FALSE(run_tasks_dialog(
        {reporting_task("A", 1), failing_task("B", 1, "Checksum SHA-256 non valido"), reporting_task("C", 1)},
        &owner));
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].request.kind, MessageKind::Critical);
    EXPECT_EQ(prompt.messages()[0].request.title, t("dialog.model_download.failed_title"));
    // The box carries the reason of the task that failed, the same wrapping the components page
    // uses.
    EXPECT_EQ(prompt.messages()[0].request.text, failure_text("Checksum SHA-256 non valido"));
}

TEST_F(SetupSteps, TheTaskDialogBarFollowsTheTaskAndAZeroTotalPutsItAtZero) {
    GatedTask gate;
    TaskDialog dialog({reporting_task("A", 1, {{3, 4}, {7, 0}}), gate.task("B", 1)});
    EXPECT_EQ(dialog.windowTitle(), "Velarion \u2014 Download");
    EXPECT_EQ(dialog.minimumWidth(), 460);
    EXPECT_EQ(dialog.label()->text(), t("label.waiting_start"));
    QList<int> values;
    QObject::connect(dialog.bar(), &QProgressBar::valueChanged, &dialog, [&](int v) { values << v; });
    // exec() blocks, so whatever has to happen while the dialog is open is queued here and runs
    // inside its event loop.
    QTimer::singleShot(0, &dialog, [&] {
        gate.wait_started();
        // The gate is opened after three values have arrived. Opened earlier, the dialog could
        // close before the last report is seen.
        wait_until([&] { return values.size() >= 3; });
        gate.release->store(true);
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    // 3 of 4 is 75 and the gate's 1 of 4 is 25. The 0 between them comes from the report of 7
    // without a total: this bar goes to 0, where the one on the components page keeps its value.
    EXPECT_EQ(values, (QList<int>{75, 0, 25}));
    EXPECT_EQ(dialog.label()->text(), t("label.in_progress", {{"name", "B"}}));
    EXPECT_FALSE(dialog.run()->is_running());
}

TEST_F(SetupSteps, ClosingOrCancellingTheTaskDialogStopsTheWorkerAndWaitsForItsEnd) {
    // Both ways out must behave alike: ask the worker to stop, keep the dialog open and close it
    // when the end has been reported.
    for (const bool use_close : {true, false}) {
        GatedTask gate;
        ScriptedPrompt prompt;
        prompt.answer(QMessageBox::Ok);
        TaskDialog dialog({gate.task("A", 1), reporting_task("B", 1)});
        bool visible_after_close = false;
        QTimer::singleShot(0, &dialog, [&] {
            gate.wait_started();
            if (use_close)
                dialog.reject(); // the window's close button and Escape end here
            else
                dialog.cancel_button()->click();
            // Read right after the request, while the worker still has to react. A reject() that
            // closed at once would give false here.
            visible_after_close = dialog.isVisible();
            EXPECT_FALSE(dialog.cancel_button()->isEnabled());
        });
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
        EXPECT_TRUE(visible_after_close) << "the dialog stays until the worker has reported";
        EXPECT_EQ(dialog.label()->text(), t("task.cancelling"));
        // The user's stop is told as a stop, with the way to install the rest later.
        ASSERT_EQ(prompt.messages().size(), 1);
        EXPECT_EQ(prompt.messages()[0].request.kind, MessageKind::Information);
        EXPECT_EQ(prompt.messages()[0].request.text,
                  t("setup.download_cancelled_later", {{"way", later_install_way()}}));
        // Checked after exec() has returned: the dialog must not close while its thread is still
        // at work.
        EXPECT_FALSE(dialog.run()->is_running());
        EXPECT_TRUE(dialog.run()->has_ended());
    }
}

// ---- Pending downloads
// ----------------------------------------------------------------------------------------

TEST_F(SetupSteps, SizesForTheUser) {
    // Below 0.1 MB the size is given in KB of 1024 to the MB: 0.05 gives 51.2, shown as 51, and
    // 0.0999 gives 102.3, shown as 102. From 0.1 on it is MB with one decimal.
    const QList<QPair<double, QString>> cases = {{0.01, "10 KB"},    {0.05, "51 KB"},    {0.0, "0 KB"},
                                                 {0.0999, "102 KB"}, {0.1, "0.1 MB"},    {2.6, "2.6 MB"},
                                                 {60, "60.0 MB"},    {2500, "2500.0 MB"}};
    for (const auto& [mb, text] : cases)
        EXPECT_EQ(_fmt_size_mb(mb), text) << mb;
}

TEST_F(SetupSteps, ThePendingDownloadsQuestionListsEveryTaskAndTheTotal) {
    // The lines and the total are formatted differently. 0.05 MB is listed as 51 KB but adds
    // almost nothing to the total: 540.05 is shown as 540, and on its own it gives 0. The 256.5
    // below falls on an exact half and goes to the even 256.
    EXPECT_EQ(pending_downloads_message({reporting_task("A", 540), reporting_task("B", 0.05)}),
              "Velarion deve scaricare i seguenti componenti:\n\n"
              "  \u2022 A  (~540.0 MB)\n"
              "  \u2022 B  (~51 KB)\n\n"
              "Dimensione totale: ~540 MB\n\nProcedere?");
    EXPECT_TRUE(pending_downloads_message({reporting_task("X", 2500)})
                    .contains("(~2500.0 MB)\n\nDimensione totale: ~2500 MB"));
    EXPECT_TRUE(pending_downloads_message({reporting_task("X", 2500), reporting_task("Y", 2.6)})
                    .contains("Dimensione totale: ~2503 MB"));
    EXPECT_TRUE(pending_downloads_message({reporting_task("X", 0.05)}).contains("Dimensione totale: ~0 MB"));
    EXPECT_TRUE(
        pending_downloads_message({reporting_task("X", 256.5)}).contains("Dimensione totale: ~256 MB"));
}

TEST_F(SetupSteps, ThePendingDownloadsOutcomes) {
    {
        ScopedSetupServices services(tasks_service([] { return QList<SetupTask>{}; }));
        ScriptedPrompt prompt;
        // Without tasks the user is not asked anything, which the empty message list confirms.
        EXPECT_EQ(run_pending_downloads(), PendingDownloads::NothingPending);
        EXPECT_TRUE(prompt.messages().isEmpty());
    }
    int installs = 0;
    // Counts installations, not calls of the builder. The builder can therefore be called again
    // further down to work out the expected question without disturbing the count.
    auto counting = [&installs] {
        return QList<SetupTask>{
            {"A", 1, [&installs](const velarion::ProgressCallback&, const CancelFlag&) { ++installs; }}};
    };
    {
        ScopedSetupServices services(tasks_service(counting));
        ScriptedPrompt prompt;
        // NoButton stands for a box closed without a choice, which has to count as a refusal and
        // must not start a download.
        prompt.answer(QMessageBox::No).answer(QMessageBox::NoButton);
        EXPECT_EQ(run_pending_downloads(), PendingDownloads::Declined);
        EXPECT_EQ(run_pending_downloads(), PendingDownloads::Declined); // closed without an answer
        EXPECT_EQ(installs, 0);
        ASSERT_EQ(prompt.messages().size(), 2);
        const MessageRequest& q = prompt.messages()[0].request;
        EXPECT_EQ(q.kind, MessageKind::Question);
        EXPECT_EQ(q.title, "Velarion - Setup");
        EXPECT_EQ(q.buttons, QMessageBox::Yes | QMessageBox::No);
        // Yes is the default, so pressing Enter starts the downloads.
        EXPECT_EQ(q.default_button, QMessageBox::Yes);
        EXPECT_EQ(q.text, pending_downloads_message(counting()));
    }
    {
        ScopedSetupServices services(tasks_service(counting));
        ScriptedPrompt prompt;
        prompt.answer(QMessageBox::Yes);
        EXPECT_EQ(run_pending_downloads(), PendingDownloads::Installed);
        EXPECT_EQ(installs, 1);
    }
    {
        ScopedSetupServices services(
            tasks_service([] { return QList<SetupTask>{failing_task("A", 1, "offline")}; }));
        ScriptedPrompt prompt;
        // Two boxes are expected here: the question and, after the failed run, the error with its
        // reason.
        prompt.answer(QMessageBox::Yes).answer(QMessageBox::Ok);
        EXPECT_EQ(run_pending_downloads(), PendingDownloads::Failed);
        ASSERT_EQ(prompt.messages().size(), 2);
        EXPECT_EQ(prompt.messages()[1].request.text, failure_text("offline"));
    }
    {
        ScopedSetupServices services(
            tasks_service([]() -> QList<SetupTask> { throw std::runtime_error("disco pieno"); }));
        ScriptedPrompt prompt;
        // A single answer is enough. When the list cannot be built there is nothing to ask about,
        // so the error is the first and last box.
        prompt.answer(QMessageBox::Ok);
        EXPECT_EQ(run_pending_downloads(), PendingDownloads::Failed);
        ASSERT_EQ(prompt.messages().size(), 1);
        EXPECT_EQ(prompt.messages()[0].request.text, failure_text("disco pieno"));
    }
}

TEST_F(SetupSteps, FailingComponentQueriesNeverEscapeThePages) {
    SetupServices s;
    s.installed_languages = []() -> QSet<QString> { throw std::runtime_error("Permesso negato"); };
    s.engine_bundle_url = []() -> QString { throw std::runtime_error("configurazione non valida"); };
    ScopedSetupServices services(s);
    // Declared outside the check, as an object created inside EXPECT_NO_THROW would be gone before
    // the next line could look at it.
    std::unique_ptr<LanguagesStep> languages;
    EXPECT_NO_THROW(languages = std::make_unique<LanguagesStep>());
    // When the installed languages cannot be read, the row falls back to offering the download.
    EXPECT_TRUE(languages->checkbox("it")->text().endsWith(t("dialog.working_languages.status_download")));
    std::unique_ptr<OcrStep> ocr;
    EXPECT_NO_THROW(ocr = std::make_unique<OcrStep>());
    // An address that cannot be read is treated like none at all, so the page offers to look for
    // the engine again.
    EXPECT_EQ(ocr->download_button(), nullptr);
    EXPECT_NE(ocr->look_again_button(), nullptr);
}
