/*
 * Drives SetupWizard through its buttons and checks which steps it builds, when Next opens, what
 * gets stored and how it closes around a running download. The inputs are the stored settings and
 * a faked set of services; both must be in place before a wizard is constructed, because the step
 * list follows from them. Tasks run on workers, so the tests hold them with gates or a blocked
 * pool and then poll with wait_until. The wizard is a local of the test body, so it is gone before
 * the fixture drops the fake and clears the settings.
 */
#include "setup_test_helpers.h"

#include "core/i18n.h"
#include "scripted_prompt.h"
#include "ui/setup_wizard/steps/finish.h"
#include "ui/setup_wizard/steps/languages.h"
#include "ui/setup_wizard/steps/ner_models.h"
#include "ui/setup_wizard/steps/ocr.h"
#include "ui/setup_wizard/wizard.h"
#include "ui_test_helpers.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace setup_test;
using namespace velarion::ui;
using velarion::app_settings;
using velarion::t;
using velarion::testing::ScriptedPrompt;
namespace keys = velarion::settings_keys;

namespace {

// Each test starts and ends with cleared settings, which the code under test reads through the
// shared app_settings(). Without that, a language list stored by one test would remove the
// languages step from the next.
class Wizard : public ::testing::Test {
protected:
    void SetUp() override {
        clear_settings();
        recorder_ = std::make_unique<QtMessageRecorder>();
    }
    // The fake goes first, while the recorder still listens, so a thread warning raised by that
    // teardown is counted too. The check has to come before the recorder is released.
    void TearDown() override {
        services_.reset();
        recorder_->expect_no_thread_warning();
        recorder_.reset();
        clear_settings();
    }
    // Fake component state: the engine, the pending tasks.
    void fake(bool engine, std::function<QList<SetupTask>()> tasks) {
        // Only the engine flag and the task list vary between tests. The bundle URL is always
        // empty and no OCR language counts as installed.
        SetupServices s;
        s.engine_installed = [engine] { return engine; };
        s.engine_bundle_url = [] { return QString(); };
        s.installed_languages = [] { return QSet<QString>{}; };
        s.build_tasks = std::move(tasks);
        // Drops the old override before building the new one. Assignment alone would construct the
        // new object first and destroy the old one afterwards, so the two would overlap when a
        // test calls fake() in a loop.
        services_.reset();
        services_ = std::make_unique<ScopedSetupServices>(s);
    }
    static QList<SetupTask> none() { return {}; }

    std::unique_ptr<ScopedSetupServices> services_;
    std::unique_ptr<QtMessageRecorder> recorder_;
};

// Maps the steps to short names so that a sequence can be compared as one list. A step of any
// other type adds no name, so it would go unnoticed here; comparing the number of step titles as
// well covers that.
QStringList type_names(const SetupWizard& w) {
    QStringList out;
    for (WizardStep* step : w.steps()) {
        if (qobject_cast<LanguagesStep*>(step))
            out << "languages";
        else if (qobject_cast<OcrStep*>(step))
            out << "ocr";
        else if (qobject_cast<NerModelsStep*>(step))
            out << "components";
        else if (qobject_cast<FinishStep*>(step))
            out << "finish";
    }
    return out;
}

// A middle dot with three spaces on either side, as the step bar puts it between two titles.
const QString kSep = QStringLiteral("   \u00B7   ");

} // namespace

// The languages step appears when no list is stored or when it is forced; the OCR step appears
// when the engine is missing and was not declined. Components and finish are in every row. For
// example, a stored list with no engine gives ocr, components, finish, and setting the skip flag
// as well leaves components, finish.
TEST_F(Wizard, TheStepSequences) {
    struct Case {
        const char* what;
        bool languages_stored;
        bool engine;
        bool skipped;
        bool force;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"first run, no engine", false, false, false, false, {"languages", "ocr", "components", "finish"}},
        {"first run, engine found", false, true, false, false, {"languages", "components", "finish"}},
        {"engine missing", true, false, false, false, {"ocr", "components", "finish"}},
        {"engine missing but declined", true, false, true, false, {"components", "finish"}},
        {"engine found, skip flag ignored", true, true, true, false, {"components", "finish"}},
        {"nothing to ask", true, true, false, false, {"components", "finish"}},
        {"forced language step", true, true, false, true, {"languages", "components", "finish"}},
    };
    for (const Case& c : cases) {
        // Settings outlast an iteration, so without this the stored list of the third row would
        // still be there for the rows after it, and a skip flag would leak in the same way.
        clear_settings();
        if (c.languages_stored)
            app_settings()->setValue(keys::WORKING_LANGUAGES, QStringList{"it"});
        if (c.skipped)
            app_settings()->setValue(keys::OCR_SKIPPED, true);
        // Has to precede the constructor, which decides on the OCR step from the faked engine
        // state.
        fake(c.engine, none);
        SetupWizard w(nullptr, c.force);
        EXPECT_EQ(type_names(w), c.expected) << c.what;
        EXPECT_EQ(w.step_titles().size(), c.expected.size());
        EXPECT_EQ(w.windowTitle(), t("wizard.title"));
        EXPECT_EQ(w.minimumSize(), QSize(540, 440));
        EXPECT_FALSE(w.back_button()->isEnabled()) << c.what;
    }
}

// What counts is that the key exists, not that the list has entries: a user who chose no language
// is not asked again. With the engine found and no tasks pending, needs_wizard() is false as well.
TEST_F(Wizard, AnEmptyStoredListCountsAsChosen) {
    app_settings()->setValue(keys::WORKING_LANGUAGES, QStringList{});
    fake(true, none);
    SetupWizard w;
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(type_names(w), (QStringList{"components", "finish"}));
    EXPECT_FALSE(SetupWizard::needs_wizard());
}

// With an empty task list the components page is complete as soon as it is shown, so Next is
// enabled without any waiting. The bar marks the current step with a triangle and a passed one
// with a check mark; a step still ahead has no mark.
TEST_F(Wizard, NothingToDownloadGoesStraightToFinish) {
    app_settings()->setValue(keys::WORKING_LANGUAGES, QStringList{"it"});
    fake(true, none);
    SetupWizard w;
    EXPECT_EQ(w.step_bar()->text(), "\u25B6 " + t("wizard.step.ner") + kSep + t("wizard.step.finish"));
    EXPECT_EQ(w.step_bar()->objectName(), "wizardStepBar");
    EXPECT_TRUE(w.next_button()->isEnabled());
    EXPECT_EQ(w.next_button()->text(), t("wizard.btn.next"));
    EXPECT_EQ(w.next_button()->property("role").toString(), "primary");
    w.next_button()->click();
    EXPECT_EQ(w.current_index(), 1);
    EXPECT_EQ(w.step_bar()->text(),
              "\u2713 " + t("wizard.step.ner") + kSep + "\u25B6 " + t("wizard.step.finish"));
    EXPECT_EQ(w.next_button()->text(), t("wizard.btn.finish"));
    EXPECT_TRUE(w.next_button()->isEnabled());
    EXPECT_TRUE(w.back_button()->isEnabled());
    w.next_button()->click();
    EXPECT_EQ(w.result(), QDialog::Accepted);
}

TEST_F(Wizard, AFirstRunThroughEveryStep) {
    // Declared before the wizard, so it is destroyed after it and outlives the run that uses it.
    GatedTask gate;
    QStringList languages_seen_by_tasks;
    fake(false, [&] {
        // Reads the settings at the moment the tasks are built. Finding "it" there later proves
        // that Next stored the choice before the components step was activated.
        languages_seen_by_tasks = velarion::read_string_list(*app_settings(), keys::WORKING_LANGUAGES);
        return QList<SetupTask>{gate.task("Modello linguistico it_core_news_lg", 540)};
    });
    SetupWizard w;
    w.show();
    ASSERT_EQ(type_names(w), (QStringList{"languages", "ocr", "components", "finish"}));
    auto* languages = qobject_cast<LanguagesStep*>(w.steps()[0]);
    // Ticking a box always refreshes Next.
    for (const auto& entry : languages->language_checkboxes())
        entry.second->setChecked(false);
    EXPECT_FALSE(w.next_button()->isEnabled());
    languages->checkbox("it")->setChecked(true);
    EXPECT_TRUE(w.next_button()->isEnabled());
    w.next_button()->click();
    EXPECT_EQ(velarion::read_string_list(*app_settings(), keys::WORKING_LANGUAGES), QStringList{"it"});

    // The OCR step holds Next until a choice is made.
    EXPECT_EQ(w.current_index(), 1);
    EXPECT_FALSE(w.next_button()->isEnabled());
    // Declining the engine is a choice too, and completes the step without an install.
    qobject_cast<OcrStep*>(w.steps()[1])->skip_button()->click();
    EXPECT_TRUE(w.next_button()->isEnabled());
    w.next_button()->click();

    // The components step runs what the stored choice needs; Next waits for the run.
    EXPECT_EQ(languages_seen_by_tasks, QStringList{"it"});
    EXPECT_EQ(w.current_index(), 2);
    EXPECT_EQ(w.step_bar()->text(), "\u2713 " + t("wizard.step.languages") + kSep + "\u2713 " +
                                        t("wizard.step.ocr") + kSep + "\u25B6 " + t("wizard.step.ner") +
                                        kSep + t("wizard.step.finish"));
    EXPECT_FALSE(w.next_button()->isEnabled());
    gate.wait_started();
    gate.release->store(true);
    ASSERT_TRUE(wait_until([&] { return w.next_button()->isEnabled(); }));
    // Next is enabled slightly before the run's work has returned. Finishing in that gap would
    // leave the dialog open until the run ends, so the test waits for the idle state before it
    // goes on.
    ASSERT_TRUE(wait_until([&] { return !w.steps()[2]->is_busy(); }));
    w.next_button()->click();
    EXPECT_EQ(w.next_button()->text(), t("wizard.btn.finish"));
    w.next_button()->click();
    EXPECT_EQ(w.result(), QDialog::Accepted);
}

TEST_F(Wizard, BackActivatesTheEarlierStepAgainWithoutCommittingTheLaterOne) {
    // Counts activations of the components page, since each one that finds no run in progress asks
    // for the task list anew.
    int builds = 0;
    fake(true, [&builds] {
        ++builds;
        return QList<SetupTask>{};
    });
    SetupWizard w(nullptr, true);
    auto* languages = qobject_cast<LanguagesStep*>(w.steps()[0]);
    ASSERT_NE(languages, nullptr);
    languages->checkbox("de")->setChecked(true);
    w.next_button()->click();
    // Still one: neither constructing the wizard nor showing the languages step has built any
    // tasks.
    EXPECT_EQ(builds, 1);
    w.next_button()->click(); // to the finish step
    w.back_button()->click();
    EXPECT_EQ(w.current_index(), 1);
    EXPECT_EQ(builds, 2); // activated again
    // Changes a box on a page that is not current. Only Next on the languages step would store it,
    // so "fr" must not turn up in the settings.
    languages->checkbox("fr")->setChecked(true);
    w.back_button()->click();
    EXPECT_EQ(w.current_index(), 0);
    // Going back commits nothing: the stored list is the one of the first Next.
    EXPECT_FALSE(velarion::read_string_list(*app_settings(), keys::WORKING_LANGUAGES).contains("fr"));
}

TEST_F(Wizard, AFailedDownloadLeavesAWayForwardAndTheLastPageSaysWhatIsMissing) {
    app_settings()->setValue(keys::WORKING_LANGUAGES, QStringList{"it"});
    // Captured by reference, so flipping it later changes what the next activation of the page
    // gets.
    bool online = false;
    fake(true, [&online] {
        if (online)
            return QList<SetupTask>{};
        return QList<SetupTask>{failing_task("Modello linguistico it_core_news_lg", 540,
                                             "Errore durante il download di x dopo 3 tentativi: offline")};
    });
    ScriptedPrompt prompt;
    // Answers the message box that the failed run brings up.
    prompt.answer(QMessageBox::Ok);
    SetupWizard w;
    w.show();
    auto* components = qobject_cast<NerModelsStep*>(w.steps()[0]);
    auto* finish = qobject_cast<FinishStep*>(w.steps()[1]);
    ASSERT_NE(finish, nullptr);
    ASSERT_TRUE(wait_until([&] { return components->continue_button()->isVisible(); }));
    // A failed run does not open Next by itself; the user first has to choose to continue without
    // the missing component.
    EXPECT_FALSE(w.next_button()->isEnabled());
    components->continue_button()->click();
    EXPECT_TRUE(w.next_button()->isEnabled());
    w.next_button()->click();

    // Not "All set!": the page names what is missing and how to install it later.
    EXPECT_EQ(finish->title_label()->text(), t("setup.finish.incomplete_title"));
    EXPECT_NE(finish->title_label()->text(), t("wizard.step.finish.title"));
    EXPECT_EQ(finish->description_label()->text(),
              t("setup.finish.incomplete_desc", {{"components", "\u2022 Modello linguistico it_core_news_lg"},
                                                 {"way", later_install_way()}}));
    EXPECT_TRUE(finish->description_label()->text().contains("Tools \u2192 Run setup wizard"));

    // Back once the components can be had: the page finds nothing missing, and the last page closes a
    // complete setup again.
    online = true;
    w.back_button()->click();
    EXPECT_TRUE(components->is_complete());
    EXPECT_FALSE(components->continued_without_missing());
    w.next_button()->click();
    EXPECT_EQ(finish->title_label()->text(), t("wizard.step.finish.title"));
    EXPECT_EQ(finish->description_label()->text(), t("wizard.step.finish.desc"));
    w.next_button()->click();
    ASSERT_TRUE(wait_until([&] { return !w.isVisible(); }));
    EXPECT_EQ(w.result(), QDialog::Accepted);
    EXPECT_FALSE(components->is_busy());
}

TEST_F(Wizard, TheLastPageShowsAllOfALongListOfWhatIsMissing) {
    // German, whose texts run longest, and six missing components.
    struct InterfaceLanguage {
        // Tied to an object's lifetime so that English returns even when an ASSERT leaves the test
        // early. Being declared first, it is destroyed last, after the wizard.
        InterfaceLanguage() { velarion::set_language("de", false); }
        ~InterfaceLanguage() { velarion::set_language("en", false); }
    } german;
    velarion::testing::ThemeSheetGuard sheet; // the sheet's fonts decide how many lines the texts take
    app_settings()->setValue(keys::WORKING_LANGUAGES, QStringList{"it"});
    fake(true, [] {
        // The first task fails, and those queued behind it have to be listed as missing too,
        // although they would have succeeded on their own.
        QList<SetupTask> tasks{failing_task("Modello linguistico it_core_news_lg", 540, "offline")};
        for (const char* name : {"Italiano", "English", "Deutsch", "Francais", "Espanol"})
            tasks << reporting_task(QStringLiteral("OCR lingua: ") + name, 2);
        return tasks;
    });
    ScriptedPrompt prompt;
    prompt.answer(QMessageBox::Ok);
    SetupWizard w;
    // The smallest allowed size gives the narrowest text column, hence the most wrapped lines and
    // the least room for them.
    w.resize(w.minimumSize());
    w.show();
    auto* components = qobject_cast<NerModelsStep*>(w.steps()[0]);
    auto* finish = qobject_cast<FinishStep*>(w.steps()[1]);
    ASSERT_TRUE(wait_until([&] { return components->continue_button()->isVisible(); }));
    components->continue_button()->click();
    w.next_button()->click();
    const QLabel* desc = finish->description_label();
    // The last of the six names, so a list cut short would be noticed.
    EXPECT_TRUE(desc->text().contains("OCR lingua: Espanol"));
    // Once the page's layout has followed its new texts, the description has the height its wrapped lines
    // need at its width: nothing of it is cut off.
    EXPECT_TRUE(wait_until([&] { return desc->height() >= desc->heightForWidth(desc->width()); }, 1000))
        << desc->height() << " for " << desc->heightForWidth(desc->width());
    EXPECT_GE(desc->geometry().top(), finish->title_label()->geometry().bottom());
    // Lets the run's work return before the wizard and the prompt are destroyed.
    ASSERT_TRUE(wait_until([&] { return !components->is_busy(); }));
}

// The OCR step already exists when the languages are picked, so its hint must follow the choice
// stored by Next rather than the settings at construction. Ticking only "fr" and "es" gives the
// base package plus the fra and spa packages.
TEST_F(Wizard, TheOcrHintNamesTheLanguagesJustChosen) {
    fake(false, none);
    SetupWizard w;
    auto* languages = qobject_cast<LanguagesStep*>(w.steps()[0]);
    auto* ocr = qobject_cast<OcrStep*>(w.steps()[1]);
    ASSERT_NE(ocr, nullptr);
    for (const auto& entry : languages->language_checkboxes())
        entry.second->setChecked(entry.first == "fr" || entry.first == "es");
    w.next_button()->click();
    ASSERT_NE(ocr->install_command(), nullptr);
    EXPECT_EQ(ocr->install_command()->text(),
              "sudo apt install tesseract-ocr tesseract-ocr-fra tesseract-ocr-spa");
}

// The run reports its end (the page completes and Next is enabled) a moment before its work has returned:
// a close in that moment waits for the run to end instead of missing it.
TEST_F(Wizard, AClosingAsTheRunEndsWaitsForItsWork) {
    struct Case {
        const char* what;
        bool finish; // Finish on the last page, else the close button there
        int result;
    };
    for (const Case& c : {Case{"finish", true, QDialog::Accepted}, Case{"close", false, QDialog::Rejected}}) {
        SCOPED_TRACE(c.what);
        clear_settings();
        app_settings()->setValue(keys::WORKING_LANGUAGES, QStringList{"it"});
        fake(true, [] { return QList<SetupTask>{reporting_task("A", 1)}; });
        // Holding the run back leaves time to connect to its worker. Otherwise a task this short
        // could finish before the connection exists, and the signal would be missed.
        velarion::testing::BlockedPool pool; // the run waits to begin
        SetupWizard w;
        w.show();
        auto* components = qobject_cast<NerModelsStep*>(w.steps()[0]);
        ASSERT_TRUE(components->is_busy());
        bool closed_in_between = false;
        // With the wizard as context object the lambda runs in the GUI thread, where it may click
        // buttons. A failing ASSERT in it leaves only the lambda; closed_in_between then stays
        // false and the check after the wait fails.
        QObject::connect(components->current_run()->worker(), &DownloadWorker::finished_ok, &w, [&] {
            ASSERT_TRUE(components->is_busy()); // reported, not yet returned
            ASSERT_TRUE(w.next_button()->isEnabled());
            w.next_button()->click(); // to the last page
            if (c.finish)
                w.next_button()->click();
            else
                w.reject();
            // The close is accepted but pending: is_closing() is true while the dialog is still
            // visible. Once the work has returned, the dialog hides with the result asked for,
            // Accepted or Rejected, and the flag is false again.
            closed_in_between = w.is_closing();
            EXPECT_TRUE(w.isVisible());
        });
        pool.release();
        ASSERT_TRUE(wait_until([&] { return !w.isVisible(); }));
        EXPECT_TRUE(closed_in_between);
        EXPECT_EQ(w.result(), c.result);
        EXPECT_FALSE(components->is_busy());
        EXPECT_FALSE(w.is_closing());
    }
}

// On the page that is downloading, a close is turned down with a warning and the run goes on. This
// differs from closing on another page, which cancels the run.
TEST_F(Wizard, ClosingWhileTheCurrentStepDownloadsIsRefused) {
    app_settings()->setValue(keys::WORKING_LANGUAGES, QStringList{"it"});
    GatedTask gate;
    fake(true, [&gate] { return QList<SetupTask>{gate.task("A", 1)}; });
    ScriptedPrompt prompt;
    prompt.answer(QMessageBox::Ok);
    SetupWizard w;
    w.show();
    // Makes sure the task is really under way when the close is tried, not merely queued.
    gate.wait_started();
    w.reject();
    // An ASSERT, because the checks below index the first message.
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].request.kind, MessageKind::Warning);
    EXPECT_EQ(prompt.messages()[0].request.title, "Download in corso");
    EXPECT_EQ(prompt.messages()[0].request.text,
              "Attendi il termine del download o annullalo prima di chiudere la finestra.");
    EXPECT_TRUE(w.isVisible());
    // The refused close cancelled nothing, so the run has to be let go and waited for before the
    // locals it uses disappear.
    gate.release->store(true);
    ASSERT_TRUE(wait_until([&] { return !w.steps()[0]->is_busy(); }));
}

TEST_F(Wizard, ClosingWhileAnotherStepDownloadsCancelsItAndClosesOnceItHasEnded) {
    GatedTask gate;
    int builds = 0;
    fake(true, [&] {
        ++builds;
        // This gate is never released: it is the cancellation by the close that has to end the
        // run. The second task shows that more work was still queued.
        return QList<SetupTask>{gate.task("A", 1), reporting_task("B", 1)};
    });
    ScriptedPrompt prompt; // the run cancelled by the close ends without a failure box
    SetupWizard w(nullptr, true);
    w.show();
    w.next_button()->click();
    gate.wait_started();
    auto* components = qobject_cast<NerModelsStep*>(w.steps()[1]);
    // Back during the download, then Next: the running download is left alone, no second one starts.
    DownloadRun* first = components->current_run();
    w.back_button()->click();
    w.next_button()->click();
    EXPECT_EQ(components->current_run(), first);
    EXPECT_EQ(builds, 1);
    // Leaves the busy page again. With it current, the close would be refused instead of
    // cancelling.
    w.back_button()->click();

    w.reject(); // the window's close button, on the idle languages step
    EXPECT_TRUE(w.is_closing());
    EXPECT_TRUE(w.isVisible()); // the GUI thread does not block; the dialog waits for the worker's end
    EXPECT_FALSE(w.next_button()->isEnabled());
    ASSERT_TRUE(wait_until([&] { return !w.isVisible(); }));
    EXPECT_EQ(w.result(), QDialog::Rejected);
    EXPECT_FALSE(components->is_busy());
    EXPECT_TRUE(components->current_run()->worker()->is_cancelled());
    EXPECT_TRUE(prompt.messages().isEmpty());
}

// The checks run from cheap to costly: stored languages, then the engine or its skip flag, and
// only then the task list. The asks_tasks column pins that order: in the first two rows the answer
// is already yes, so the tasks must not be queried.
TEST_F(Wizard, NeedsWizard) {
    struct Case {
        const char* what;
        bool stored;
        bool engine;
        bool skipped;
        int pending;
        bool expected;
        bool asks_tasks;
    };
    const std::vector<Case> cases = {
        {"languages never chosen", false, true, false, 0, true, false},
        {"engine missing", true, false, false, 0, true, false},
        {"engine missing, declined, nothing pending", true, false, true, 0, false, true},
        {"tasks pending", true, true, false, 1, true, true},
        {"complete", true, true, false, 0, false, true},
    };
    for (const Case& c : cases) {
        clear_settings();
        if (c.stored)
            app_settings()->setValue(keys::WORKING_LANGUAGES, QStringList{"it"});
        if (c.skipped)
            app_settings()->setValue(keys::OCR_SKIPPED, true);
        bool asked = false;
        const int pending = c.pending;
        fake(c.engine, [&asked, pending] {
            asked = true;
            QList<SetupTask> tasks;
            for (int i = 0; i < pending; ++i)
                tasks << reporting_task("X", 1);
            return tasks;
        });
        EXPECT_EQ(SetupWizard::needs_wizard(), c.expected) << c.what;
        EXPECT_EQ(asked, c.asks_tasks) << c.what;
    }
    // A failing query asks for the wizard instead of escaping.
    app_settings()->setValue(keys::WORKING_LANGUAGES, QStringList{"it"});
    // The return type is spelled out because a body that only throws would be deduced as void,
    // which does not fit the std::function. Languages are stored and the engine is found, so only
    // the exception can make the answer true.
    fake(true, []() -> QList<SetupTask> { throw std::runtime_error("I/O"); });
    EXPECT_TRUE(SetupWizard::needs_wizard());
}
