// Pictures of the setup windows, light and dark, for a person to look at.
#include "setup_test_helpers.h"

#include "core/i18n.h"
#include "gallery.h"
#include "scripted_prompt.h"
#include "ui/setup_wizard/steps/finish.h"
#include "ui/setup_wizard/steps/languages.h"
#include "ui/setup_wizard/steps/ner_models.h"
#include "ui/setup_wizard/steps/ocr.h"
#include "ui/setup_wizard/wizard.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using namespace setup_test;
using namespace velarion::ui;
using velarion::gallery::render_both_themes;

namespace {

const QSize kPage(560, 380);

// A page as the wizard shows it: inside a dialog, which paints the themed window background.
std::unique_ptr<QWidget> framed(std::unique_ptr<QWidget> page) {
    // The layout is installed on the dialog, so addWidget makes the page a child of the dialog,
    // which then deletes it. That is why the unique_ptr gives the page up with release(); keeping
    // it would delete the page twice.
    auto frame = std::make_unique<QDialog>();
    auto* layout = new QVBoxLayout(frame.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page.release());
    return frame;
}

void expect_written(const QList<velarion::gallery::Shot>& shots) {
    // ASSERT leaves this helper, not the calling test, and protects the indexing of shots[0] and
    // shots[1] below. The remaining pictures are still drawn after a failure here.
    ASSERT_EQ(shots.size(), 2);
    for (const auto& shot : shots) {
        EXPECT_TRUE(QFileInfo::exists(shot.path)) << shot.path.toStdString();
        EXPECT_FALSE(shot.image.isNull());
    }
    // The two themes draw differently.
    EXPECT_NE(shots[0].image, shots[1].image);
}

} // namespace

// Each picture is made by a builder that sets up a fresh page in the wanted state, once for the
// light and once for the dark theme. Builders that need a running, failed or cancelled download
// start it themselves and wait until the page shows that state before they hand it over.
TEST(SetupGallery, EveryStepTheWizardAndTheTaskDialog) {
    clear_settings();
    // With Italian and English chosen and just English reported as installed below, the languages
    // page shows both kinds of row.
    velarion::app_settings()->setValue(velarion::settings_keys::WORKING_LANGUAGES, QStringList{"it", "en"});
    const QString dir = QStringLiteral(VELARION_GALLERY_DIR);
    QDir().mkpath(dir);
    SetupServices s;
    s.installed_languages = [] { return QSet<QString>{"en"}; };
    s.engine_installed = [] { return false; };
    // An empty address makes the OCR page show the package manager command instead of a download
    // button.
    s.engine_bundle_url = [] { return QString(); };
    s.build_tasks = [] { return QList<SetupTask>{}; };
    ScopedSetupServices services(s);

    expect_written(render_both_themes(
        dir, "setup-languages", [] { return framed(std::make_unique<LanguagesStep>()); }, kPage));
    expect_written(render_both_themes(
        dir, "setup-ocr-system-package",
        [] {
            auto step = std::make_unique<OcrStep>();
            // The install command is brought up to date on activation, from the languages stored
            // above.
            step->activate();
            return framed(std::move(step));
        },
        kPage));
    {
        // Starts from a copy of s, so that only the address differs from the other pictures. No
        // button is pressed, so the address decides what the page looks like and nothing is
        // fetched from it.
        SetupServices with_url = s;
        with_url.engine_bundle_url = [] { return QStringLiteral("https://example.invalid/t.zip"); };
        ScopedSetupServices inner(with_url);
        expect_written(render_both_themes(
            dir, "setup-ocr-download",
            [] {
                auto step = std::make_unique<OcrStep>();
                step->activate();
                return framed(std::move(step));
            },
            kPage));
    }
    expect_written(render_both_themes(
        dir, "setup-components-done",
        [] {
            // build_tasks returns an empty list here, so activate() completes the page at once and
            // no waiting is needed.
            auto step = std::make_unique<NerModelsStep>();
            step->activate();
            return framed(std::move(step));
        },
        kPage));
    {
        GatedTask gate;
        SetupServices running = s;
        running.build_tasks = [gate] {
            return QList<SetupTask>{gate.task("Modello linguistico it_core_news_lg", 540),
                                    reporting_task("OCR lingua: Italiano", 2.6)};
        };
        ScopedSetupServices inner(running);
        expect_written(render_both_themes(
            dir, "setup-components-running",
            [gate] {
                auto step = std::make_unique<NerModelsStep>();
                step->activate();
                gate.wait_started();
                // The gate holds its task at 1 of 4, which is 135 of 542.6 MB and moves the
                // overall bar to 24. Without this wait the picture could be taken before the
                // report has reached the page, with empty bars.
                wait_until([&] { return step->overall_bar()->value() > 0; });
                return framed(std::move(step));
            },
            kPage));
    }
    {
        SetupServices failing = s;
        failing.build_tasks = [] {
            return QList<SetupTask>{failing_task("Modello linguistico it_core_news_lg", 540, "offline")};
        };
        ScopedSetupServices inner(failing);
        velarion::testing::ScriptedPrompt prompt;
        // One answer for the error box of each theme, since the failing run is repeated for both.
        prompt.answer(QMessageBox::Ok).answer(QMessageBox::Ok);
        expect_written(render_both_themes(
            dir, "setup-components-failed",
            [] {
                auto step = std::make_unique<NerModelsStep>();
                // isVisible() is true only for a widget whose parents are shown too. Without
                // show() the wait for the continue button below would run into its time limit.
                step->show();
                step->activate();
                wait_until([&] { return step->continue_button()->isVisible(); });
                return framed(std::move(step));
            },
            kPage));
    }
    {
        GatedTask gate;
        SetupServices cancelled = s;
        cancelled.build_tasks = [gate] {
            return QList<SetupTask>{gate.task("Modello linguistico it_core_news_lg", 540)};
        };
        ScopedSetupServices inner(cancelled);
        expect_written(render_both_themes(
            dir, "setup-components-cancelled",
            [gate] {
                auto step = std::make_unique<NerModelsStep>();
                step->show();
                step->activate();
                gate.wait_started();
                step->cancel_button()->click();
                // The click merely asks for the stop; the page takes its cancelled look once the
                // run has ended.
                wait_until([&] { return !step->is_busy(); });
                return framed(std::move(step));
            },
            kPage));
    }
    {
        SetupServices failing = s;
        failing.build_tasks = [] {
            return QList<SetupTask>{failing_task("Modello linguistico it_core_news_lg", 540, "offline"),
                                    reporting_task("OCR lingua: Italiano", 2.6)};
        };
        ScopedSetupServices inner(failing);
        velarion::testing::ScriptedPrompt prompt;
        // Two pictures in two themes make four failing runs, each with its own error box.
        for (int i = 0; i < 4; ++i)
            prompt.answer(QMessageBox::Ok);
        // The components page went on without them, and the last page that follows it.
        const auto went_on_without = [](QWidget* parent) {
            // The parent owns the step, so the raw pointer stays valid as long as the frame does.
            auto* step = new NerModelsStep(parent);
            step->activate();
            wait_until([&] { return !step->is_busy(); });
            step->continue_button()->click();
            return step;
        };
        expect_written(render_both_themes(
            dir, "setup-components-continued",
            [&] {
                auto frame = std::make_unique<QDialog>();
                auto* layout = new QVBoxLayout(frame.get());
                layout->setContentsMargins(0, 0, 0, 0);
                layout->addWidget(went_on_without(frame.get()));
                return frame;
            },
            kPage));
        expect_written(render_both_themes(
            dir, "setup-finish-incomplete",
            [&] {
                auto frame = std::make_unique<QDialog>();
                NerModelsStep* components = went_on_without(frame.get());
                // The page is a child of the frame but not part of its layout. Left alone it would
                // be shown together with the frame and drawn over the finish page. It must stay
                // alive, as the finish step is given a pointer to it.
                components->hide();
                auto* finish = new FinishStep(components, frame.get());
                finish->activate();
                auto* layout = new QVBoxLayout(frame.get());
                layout->setContentsMargins(0, 0, 0, 0);
                layout->addWidget(finish);
                return frame;
            },
            kPage));
    }
    expect_written(render_both_themes(
        dir, "setup-finish", [] { return framed(std::make_unique<FinishStep>()); }, kPage));
    {
        // Without a stored choice the wizard's languages page looks as it does on a first run,
        // with the default language checked.
        velarion::app_settings()->remove(velarion::settings_keys::WORKING_LANGUAGES);
        expect_written(render_both_themes(
            dir, "setup-wizard", [] { return std::make_unique<SetupWizard>(); }, QSize(620, 520)));
    }
    {
        GatedTask gate;
        expect_written(render_both_themes(dir, "setup-task-dialog", [gate] {
            auto dialog = std::make_unique<TaskDialog>(
                QList<SetupTask>{gate.task("Modello linguistico it_core_news_lg", 540)});
            // Label and bars are filled in by hand, so the picture does not depend on how far a
            // task has come.
            dialog->label()->setText(
                velarion::t("label.in_progress", {{"name", "Modello linguistico it_core_news_lg"}}));
            dialog->bar()->setValue(42);
            dialog->overall()->setValue(37);
            return dialog;
        }));
    }
    // The settings are shared with the tests that run after this one in the same process.
    clear_settings();
}
