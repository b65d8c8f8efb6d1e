// The setup windows with the real installers, against a web server on 127.0.0.1 that serves a model wheel
// built from a fixture pipeline and small OCR data files.
#include "setup_test_helpers.h"

#include "../../core/components/component_fixtures.h"

#include "config/settings.h"
#include "core/detectors/presidio_detector.h"
#include "core/i18n.h"
#include "core/language_manager.h"
#include "core/language_manager_components.h"
#include "core/models_manager.h"
#include "core/ocr_components_manager.h"
#include "core/ocr_components_manager_install.h"
#include "scripted_prompt.h"
#include "test_support.h"
#include "ui/pending_downloads.h"
#include "ui/setup_wizard/steps/languages.h"
#include "ui/setup_wizard/steps/ner_models.h"
#include "ui/setup_wizard/wizard.h"

#include <QCheckBox>
#include <QDirIterator>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

using namespace setup_test;
using namespace velarion::ui;
using components_test::Member;
using velarion::app_settings;
using velarion::t;
using velarion::testing::ScriptedPrompt;
namespace keys = velarion::settings_keys;

namespace {

const QString kModel = QStringLiteral("it_core_news_lg");
// 300 KiB is four full chunks and one of 44 KiB. The cancel test needs more than one: it cancels
// at the first report and expects the installer to stop at a later chunk.
const QByteArray kItaData = QByteArray(300 * 1024, 'i'); // several 64 KiB chunks
const QByteArray kOsdData = QByteArray(10 * 1024, 'o');

// Packs a pipeline folder the way a spaCy model package is laid out: the data under
// it_core_news_lg/it_core_news_lg-3.7.0/, an __init__.py beside it and a dist-info folder with
// name and version. The archive is read back into memory before the temporary folder disappears
// with the return.
QByteArray wheel_from(const QString& pipeline_dir) {
    const std::string n = kModel.toStdString(), v = "3.7.0";
    std::vector<Member> members = components_test::tree_members(pipeline_dir, n + "/" + n + "-" + v + "/");
    members.push_back({n + "/__init__.py", "# package\n"});
    members.push_back({n + "-" + v + ".dist-info/METADATA", "Name: " + n + "\nVersion: " + v + "\n"});
    QTemporaryDir dir;
    components_test::write_zip(dir.filePath("w.whl"), members);
    return components_test::read_all(dir.filePath("w.whl"));
}

// One server for the process: the OCR catalogue keeps the addresses it was first built with.
components_test::FileServer& server() {
    // Created on the first call and never deleted, so the addresses stay valid for tests that run
    // later in the process.
    static components_test::FileServer* s = [] {
        auto* srv = new components_test::FileServer();
        // The variables have to be set before reload_config(), which makes the configuration pick
        // up the local addresses and the single download attempt.
        qputenv("SPACY_IT_MODEL_URL", srv->url("/it.whl").toUtf8());
        qputenv("OCR_ITALIAN_URL", srv->url("/ita.traineddata").toUtf8());
        qputenv("OCR_OSD_URL", srv->url("/osd.traineddata").toUtf8());
        qputenv("DOWNLOAD_MAX_RETRIES", "1");
        velarion::reload_config();
        return srv;
    }();
    return *s;
}

class SetupInstall : public ::testing::Test {
protected:
    void SetUp() override {
        VELARION_REQUIRE_FIXTURES();
        clear_settings();
        // Put again for each test, because a test may replace a file: the one with the broken
        // archive overwrites /it.whl.
        server().put("/it.whl", wheel_from(velarion::testing::fixture_pipeline("it_test_ner_lg")));
        server().put("/ita.traineddata", kItaData);
        server().put("/osd.traineddata", kOsdData);
        // The folders outlive a test, and a model or data file left by an earlier one would drop
        // out of the task list.
        QDir(velarion::user_models_dir()).removeRecursively();
        QDir(velarion::user_tessdata_dir()).removeRecursively();
        // An engine that answers like the real one, so that the OCR data is offered whatever is installed.
        const QString engine = engine_dir_.filePath("tesseract");
        QFile f(engine);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\necho 'tesseract 5.3.0'\n");
        // Closed before it is used, so that the whole script is on disk when something runs it.
        f.close();
        // A newly written file is not executable, and the engine is recognised by running it and
        // reading its version.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        app_settings()->setValue(keys::TESSERACT_CMD, engine);
        // An empty data folder of the engine: the system's own OCR data does not count.
        app_settings()->setValue(keys::TESSDATA_DIR, tessdata_dir_.path());
        app_settings()->sync();
    }
    void TearDown() override {
        recorder_.expect_no_thread_warning();
        clear_settings();
    }

    QtMessageRecorder recorder_;
    // The stored settings point into these two folders, so they must exist until TearDown has run.
    QTemporaryDir engine_dir_;
    QTemporaryDir tessdata_dir_;
};

QStringList names(const QList<SetupTask>& tasks) {
    QStringList out;
    for (const SetupTask& task : tasks)
        out << task.name;
    return out;
}

void expect_no_partial_files() {
    for (const QString& dir : {velarion::user_models_dir(), velarion::user_tessdata_dir()}) {
        // Hidden files are asked for explicitly, since the iterator skips them otherwise and a
        // partial download under a dotted name would go unnoticed. A folder that does not exist
        // has no entries and passes.
        QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = it.next();
            EXPECT_FALSE(f.endsWith(".tmp") || f.endsWith(".whl")) << f.toStdString();
        }
    }
}

} // namespace

TEST_F(SetupInstall, TheWizardInstallsTheChosenLanguageAndTheDetectorLoadsIt) {
    // No answer is prepared, because a successful installation shows no message box.
    ScriptedPrompt prompt;
    SetupWizard w;
    w.show();
    auto* languages = qobject_cast<LanguagesStep*>(w.steps()[0]);
    ASSERT_NE(languages, nullptr);
    ASSERT_EQ(w.steps().size(), 3) << "the engine is found: no OCR step";
    // Sets each box, also those already in the wanted state, so the result does not depend on the
    // default language.
    for (const auto& entry : languages->language_checkboxes())
        entry.second->setChecked(entry.first == "it");
    w.next_button()->click();

    auto* components = qobject_cast<NerModelsStep*>(w.steps()[1]);
    // An error box ends the wait too. The next assertion then prints its text at once, instead of
    // the test waiting a minute and failing without a reason.
    ASSERT_TRUE(wait_until([&] { return components->is_complete() || !prompt.messages().isEmpty(); }, 60000));
    ASSERT_TRUE(prompt.messages().isEmpty()) << prompt.messages()[0].request.text.toStdString();
    EXPECT_EQ(components->overall_bar()->value(), 100);
    EXPECT_TRUE(w.next_button()->isEnabled());
    // The step can be complete while its thread is still finishing.
    ASSERT_TRUE(wait_until([&] { return !components->is_busy(); }));
    w.next_button()->click();
    w.next_button()->click();
    EXPECT_EQ(w.result(), QDialog::Accepted);

    EXPECT_TRUE(velarion::installed_language_codes().contains("it"));
    EXPECT_EQ(components_test::read_all(velarion::user_tessdata_dir() + "/ita.traineddata"), kItaData);
    EXPECT_EQ(components_test::read_all(velarion::user_tessdata_dir() + "/osd.traineddata"), kOsdData);
    expect_no_partial_files();
    EXPECT_TRUE(build_setup_tasks().isEmpty());
    EXPECT_FALSE(SetupWizard::needs_wizard());

    // The reload comes before instance(), so that the detector looks at the models again and finds
    // the one just installed.
    velarion::PresidioDetector::reload();
    const auto detector = velarion::PresidioDetector::instance();
    EXPECT_TRUE(detector.supported_languages().contains("it"));
    // Finding a name in a sentence shows that the unpacked files form a pipeline that loads and
    // works, which the installed state alone does not.
    const auto found = detector.detect("Il signor Mario Rossi abita a Milano da molti anni.", "it");
    bool person = false;
    for (const auto& e : found)
        person |= e.entity_type == "PERSON" && e.text == "Mario Rossi";
    EXPECT_TRUE(person);
}

TEST_F(SetupInstall, ThePendingDownloadsOfferTheRealTasksAndInstallThem) {
    app_settings()->setValue(keys::WORKING_LANGUAGES, QStringList{"it"});
    const QList<SetupTask> tasks = build_setup_tasks();
    EXPECT_EQ(names(tasks), (QStringList{"Modello linguistico it_core_news_lg",
                                         "OCR lingua: Orientation Script Detect", "OCR lingua: Italiano"}));
    ScriptedPrompt prompt;
    prompt.answer(QMessageBox::Yes);
    EXPECT_EQ(run_pending_downloads(), PendingDownloads::Installed);
    ASSERT_EQ(prompt.messages().size(), 1);
    // The sizes come from the tasks, not from the small files the server holds. 0.01 MB is 10.24
    // KB, shown as 10 KB, and 540 + 0.01 + 2.6 = 542.61 is shown as 543 MB.
    EXPECT_EQ(prompt.messages()[0].request.text, "Velarion deve scaricare i seguenti componenti:\n\n"
                                                 "  \u2022 Modello linguistico it_core_news_lg  (~540.0 MB)\n"
                                                 "  \u2022 OCR lingua: Orientation Script Detect  (~10 KB)\n"
                                                 "  \u2022 OCR lingua: Italiano  (~2.6 MB)\n\n"
                                                 "Dimensione totale: ~543 MB\n\nProcedere?");
    EXPECT_TRUE(build_setup_tasks().isEmpty());
    EXPECT_EQ(run_pending_downloads(), PendingDownloads::NothingPending);
}

TEST_F(SetupInstall, CancellingBeforeAndDuringARealDownload) {
    app_settings()->setValue(keys::WORKING_LANGUAGES, QStringList{"it"});
    app_settings()->setValue(keys::OCR_SKIPPED, false);
    QList<SetupTask> tasks = build_setup_tasks();
    ASSERT_EQ(tasks.size(), 3);
    // The order is the one the previous test pins down: model, orientation data, Italian data.
    const SetupTask ita = tasks[2];

    // Before: nothing is fetched.
    {
        QObject context;
        Recorder rec;
        // The server is shared by the whole process, so its counter already holds requests of
        // earlier tests and only the difference counts.
        const int hits = server().hits();
        DownloadRun run({ita}, &context);
        rec.attach(run.worker(), &context);
        run.cancel();
        run.start();
        ASSERT_TRUE(wait_until([&] { return run.has_ended() && !run.is_running(); }));
        EXPECT_EQ(rec.events, QStringList{"failed Annullato dall'utente"});
        EXPECT_EQ(server().hits(), hits);
    }
    // During: the first chunk's report cancels; the installer stops at the next chunk.
    {
        QObject context;
        Recorder rec;
        // The task needs the worker, but the worker exists only once the run has been built from
        // the task. The pointer is captured by reference and filled in before start(), as the task
        // body is not run earlier.
        DownloadWorker* worker = nullptr;
        SetupTask cancelling{
            ita.name, ita.size_mb,
            [ita, &worker](const velarion::ProgressCallback& on_progress, const CancelFlag& cancel) {
                ita.install(
                    [&](std::int64_t done, std::int64_t total) {
                        on_progress(done, total);
                        worker->cancel();
                    },
                    cancel);
            }};
        // The orientation data follows as a second task, so that the single "start" event below
        // proves the cancel stopped the run as well as the download.
        DownloadRun run({cancelling, tasks[1]}, &context);
        worker = run.worker();
        rec.attach(run.worker(), &context);
        run.start();
        ASSERT_TRUE(wait_until([&] { return run.has_ended() && !run.is_running(); }));
        QCoreApplication::processEvents();
        ASSERT_FALSE(rec.events.isEmpty());
        EXPECT_EQ(rec.events.last(), "failed Download annullato dall'utente");
        EXPECT_EQ(rec.terminals, 1);
        EXPECT_EQ(rec.only("start").size(), 1);
        EXPECT_FALSE(velarion::is_language_installed(QStringLiteral("ita")));
        expect_no_partial_files();
    }
}

TEST_F(SetupInstall, ABrokenArchiveFailsWithTheInstallersTextAndTheWizardCanGoOn) {
    server().put("/it.whl", "this is not a zip archive");
    app_settings()->setValue(keys::WORKING_LANGUAGES, QStringList{"it"});
    // Leaves the OCR data out of the list, so the broken model is the one task and its failure the
    // one message box.
    app_settings()->setValue(keys::OCR_SKIPPED, true);
    ScriptedPrompt prompt;
    prompt.answer(QMessageBox::Ok);
    SetupWizard w;
    w.show();
    // With a stored language and an engine that is found, the wizard begins with the components
    // page.
    auto* components = qobject_cast<NerModelsStep*>(w.steps()[0]);
    ASSERT_NE(components, nullptr);
    ASSERT_TRUE(wait_until([&] { return prompt.messages().size() == 1; }, 60000));
    const MessageRequest& box = prompt.messages()[0].request;
    EXPECT_EQ(box.title, t("dialog.model_download.failed_title"));
    EXPECT_EQ(box.text, t("msg.setup_failed_reason",
                          {{"reason", "Il file scaricato per 'it_core_news_lg' non è un archivio ZIP valido. "
                                      "Potrebbe essere corrotto o l'URL errato."}}));
    EXPECT_FALSE(velarion::installed_language_codes().contains("it"));
    ASSERT_TRUE(wait_until([&] { return !components->is_busy(); }));
    // Going on without the model completes the page; the two clicks after it leave the components
    // page and the finish page.
    components->continue_button()->click();
    w.next_button()->click();
    w.next_button()->click();
    EXPECT_EQ(w.result(), QDialog::Accepted);
    // The choice stays: the next start offers the model again.
    EXPECT_EQ(velarion::read_string_list(*app_settings(), keys::WORKING_LANGUAGES), QStringList{"it"});
    EXPECT_TRUE(SetupWizard::needs_wizard());
}
