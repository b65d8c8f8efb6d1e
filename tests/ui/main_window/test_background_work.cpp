// Every kind of the main window's long work runs as a background task behind the busy indicator, over the
// real detector (the Italian fixture pipeline) and the real readers and writers. The shared thread pool is
// held while the work is started, so the indicator can be looked at before the work begins: where the work
// can stop (reading files, a run) it offers Cancel, and a cancelled task changes nothing; elsewhere it
// cannot be dismissed, and the work completes.

#include "core/detection_components.h"
#include "core/document_readers/reader_factory.h"
#include "core/i18n.h"
#include "core/settings_store.h"
#include "main_window_fixture.h"
#include "pdf_fixtures.h"
#include "reader_fixtures.h"
#include "scripted_prompt.h"
#include "ui/preferences/dialog.h"
#include "ui/setup_wizard/download_runner.h"
#include "views_test_helpers.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <functional>

using namespace velarion;
using namespace velarion::testing;

namespace {

// Drives each kind of work through the same steps, so a new kind needs only another row in the
// table of cases.
class BackgroundWorkTest : public MainWindowFixture {
protected:
    // One kind of work. prepare may be empty; start must only begin the work, since the pool is
    // held while it runs and waiting there would never end.
    struct Case {
        const char* what;
        std::function<void()> prepare; // before the pool is held
        std::function<void()> start;   // starts the work
        QString label;                 // the indicator's text
        bool cancellable;
        std::function<void()> check; // after the work (cancelled, when it can be)
    };

    // Starts the work with the pool held, examines the indicator, tries to end it, then releases
    // the pool and checks the result. A missing indicator leaves this method through the ASSERT,
    // so check is skipped for that case and the caller goes on with the next.
    void run_case(const Case& c) {
        SCOPED_TRACE(c.what);
        if (c.prepare)
            c.prepare();
        // Work that prepare left running must finish before the pool is held, or its indicator
        // could be taken for the one under test.
        wait_for_tasks();
        {
            // The inner block bounds the hold: the pool is released when this object is destroyed,
            // before the second wait_for_tasks.
            BlockedPool pool;
            c.start();
            ui::BusyIndicator* indicator = shown_indicator();
            ASSERT_NE(indicator, nullptr);
            EXPECT_EQ(indicator->label()->text(), c.label);
            EXPECT_EQ(indicator->parentWidget(), window_.get());
            // The button is expected exactly when the case is cancellable, so both a missing and a
            // superfluous Cancel fail.
            EXPECT_EQ(indicator->cancel_button() != nullptr, c.cancellable);
            if (c.cancellable) {
                indicator->cancel_button()->click();
                EXPECT_EQ(indicator->label()->text(), t("task.cancelling"));
            } else {
                // Without a Cancel button the two other ways out are tried, the Escape key and a
                // close request, and neither may hide the indicator.
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(indicator, &escape);
                indicator->close();
            }
            // This holds for a cancelled task too: cancelling is only a request, and the indicator
            // stays until the held work has come to its end.
            EXPECT_TRUE(indicator->isVisible());
        }
        wait_for_tasks();
        EXPECT_EQ(shown_indicator(), nullptr);
        c.check();
    }
};

} // namespace

// The cases share one window and run in the order of the table, and some depend on what an earlier
// one left. The cancelled run expects an empty session, so it has to precede the de-anonymization,
// which is the first to complete a run.
TEST_F(BackgroundWorkTest, EachKindOfWorkShowsItsIndicatorAndStopsOnlyWhereItCan) {
    ScriptedPrompt prompt;
    const QString letter = file("lettera.txt", kLetter);
    const QString docx = dir_.filePath(QStringLiteral("Relazione.docx"));
    readers_test::write_docx(docx,
                             readers_test::paragraph({}, readers_test::run("Codice fiscale " + kFiscalCode)));
    const QString pdf = dir_.filePath(QStringLiteral("Contratto.pdf"));
    velarion::testing::make_uncompressed_pdf(pdf, {{QStringLiteral("Codice fiscale: ") + kFiscalCode}});
    const QString answer = file("risposta.txt", QStringLiteral("Risposta letta dal file"));
    const QString out_docx = dir_.filePath(QStringLiteral("salvato.docx"));
    const QString out_pdf = dir_.filePath(QStringLiteral("salvato.pdf"));
    ui::SessionController& controller = *window_->controller();
    ui::InputPanel& input = *window_->input_panel();
    ui::AnonymizeTab& anonymize = *window_->anonymize_tab();
    ui::DeanonymizeTab& deanonymize = *window_->deanonymize_tab();
    // Waits for the loading but not for the run it starts; run_case does that after prepare,
    // before it holds the pool.
    const auto load_and_run = [&](const QString& path) {
        input.load_files({path});
        wait_for_tasks();
        anonymize.on_anonymize();
    };
    // Counts the calls of the pipeline source set by the last case; exactly one is expected for
    // one accepted preferences dialog.
    int builds = 0;

    const Case cases[] = {
        {"reading files", [&] { input.input_edit()->setPlainText(QStringLiteral("Testo scritto")); },
         [&] { input.load_files({letter}); }, t("main.busy.read_documents"), true,
         [&] {
             // The cancelled loading leaves no document behind, and the text typed before it is
             // still the input.
             EXPECT_FALSE(controller.loaded_document().has_value());
             EXPECT_EQ(input.input_source_kind(), QStringLiteral("text"));
             EXPECT_EQ(input.input_edit()->toPlainText(), QStringLiteral("Testo scritto"));
         }},
        {"a run", [&] { input.input_edit()->setPlainText(kLetter); }, [&] { anonymize.on_anonymize(); },
         t("main.busy.anonymize"), true,
         [&] {
             EXPECT_EQ(controller.session().mapping_count(), 0);
             EXPECT_FALSE(controller.anonymized_document().has_value());
             EXPECT_EQ(anonymize.anon_stack()->currentIndex(), 0);
         }},
        {"a de-anonymization",
         [&] {
             // The input still holds kLetter from the cancelled run of the previous case. This run
             // completes, so the session has an alias for the address, and the answer made of that
             // alias alone must turn back into the address.
             anonymize.on_anonymize();
             wait_for_tasks();
             deanonymize.response_edit()->setPlainText(alias_of(kEmail));
         },
         [&] { deanonymize.deanonymize_button()->click(); }, t("main.busy.deanonymize"), false,
         [&] { EXPECT_EQ(deanonymize.final_output()->toPlainText(), kEmail); }},
        {"reading the answer",
         {},
         [&] { deanonymize.load_response_files({answer}); },
         t("main.busy.read_response"),
         false,
         [&] {
             EXPECT_EQ(deanonymize.response_edit()->toPlainText(), QStringLiteral("Risposta letta dal file"));
         }},
        {"a Word save",
         [&] {
             load_and_run(docx);
             prompt.choose({out_docx});
         },
         [&] { anonymize.output_actions()->save_anon_as(QStringLiteral("docx")); }, t("main.busy.save_docx"),
         false,
         [&] {
             EXPECT_FALSE(load_document(out_docx).plain_text.contains(kFiscalCode));
             EXPECT_EQ(controller.anonymized_document()->preserved_output_path,
                       std::optional<QString>(out_docx));
         }},
        {"a PDF save",
         [&] {
             load_and_run(pdf);
             prompt.choose({out_pdf});
         },
         [&] { anonymize.output_actions()->save_anon_as(QStringLiteral("pdf"), QStringLiteral("auto")); },
         t("main.busy.save_pdf"), false,
         [&] { EXPECT_FALSE(load_document(out_pdf).plain_text.contains(kFiscalCode)); }},
        {"the models loaded again after the preferences",
         [&] {
             PresidioDetector::set_pipeline_source([&builds] {
                 ++builds;
                 return installed_detector_pipelines();
             });
         },
         [&] {
             // Armed before the preferences open, because the click on OK has to come while the
             // dialog is showing; the timer object stays alive until on_preferences returns.
             auto timer = when_modal<ui::preferences::PreferencesDialog>(
                 [](ui::preferences::PreferencesDialog* dialog) { dialog->ok_button()->click(); });
             window_->on_preferences();
         },
         t("main.busy.reload_models"), false, [&] { EXPECT_EQ(builds, 1); }},
    };
    // Nothing is missing: the preferences bring no wizard.
    QSettings().setValue(settings_keys::OCR_SKIPPED, true);
    // These services must be in place before the loop, since its last case opens the preferences.
    ui::ScopedSetupServices services(ui::SetupServices{[] { return QList<ui::SetupTask>(); },
                                                       [] { return true; }, [] { return QString(); },
                                                       [] { return QSet<QString>{QStringLiteral("it")}; }});
    window_->set_tool_services({[] { return QList<ModelInfo>(); }, [](const QString&) { return true; },
                                [](const QUrl&) { return true; }});
    for (const Case& c : cases)
        run_case(c);
    EXPECT_TRUE(prompt.messages().isEmpty()) << prompt.messages()[0].request.text.toStdString();
    // The counting source refers to builds, a local of this test, so it must not remain installed
    // once the test returns.
    connect_detection_to_components();
    QSettings().remove(settings_keys::OCR_SKIPPED);
}
