/*
 * Checks the languages page: the OCR boxes that decide the working languages, the text fields, and
 * the two buttons that start a setup. The OCR data and the setup flow are faked, so no wizard,
 * download or engine is touched. The setup tests follow one path: the "no OCR" flag is lifted from
 * the store, the pending tasks are listed, the user is asked, and the downloads run. Unless those
 * downloads succeed, the flag has to be back afterwards, including when a step throws. The
 * settings store carries state between the fakes and the page, so it is prepared before the page
 * is built.
 */
#include "core/i18n.h"
#include "prefs_test_helpers.h"
#include "scripted_prompt.h"
#include "ui/components/menu_button.h"
#include "ui/preferences/pages/languages.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace velarion;
using namespace velarion::testing;
using namespace velarion::ui::preferences;

namespace {

// Two entries are special cases: "osd" gets no box even when it is installed, and "lat" gets one
// without standing for any working language.
const QList<OCRLanguageConfig> kConfigured = {ocr_entry("osd", "Orientation"), ocr_entry("ita", "Italiano"),
                                              ocr_entry("eng", "English"),     ocr_entry("deu", "Deutsch"),
                                              ocr_entry("fra", "Français"),    ocr_entry("lat", "Latina")};

// A setup flow whose wizard and downloads are scripted by the test.
struct FakeSetup {
    // What the scripted wizard returns; false stands for a cancelled wizard. The lists and
    // switches here are read when a callback runs, so a test may set them after calling flow().
    bool wizard_finishes = true;
    QStringList wizard_stores; // working languages the wizard stores, if any
    bool wizard_throws = false;
    QList<PendingTask> tasks;
    bool downloads_succeed = true;
    // Counts calls, not successes: a wizard that throws is counted as well.
    int wizard_runs = 0;
    int download_runs = 0;
    // The widget the page passed as parent of the downloads; it stays null while no download has
    // run.
    QWidget* download_parent = nullptr;

    // Builds callbacks that hold a pointer to this object, so it has to outlive the returned flow
    // and the page using it. A test can replace single callbacks in the result.
    LanguageSetupFlow flow() {
        LanguageSetupFlow f;
        f.run_language_wizard = [this](QWidget*) {
            ++wizard_runs;
            if (wizard_throws)
                throw std::runtime_error("wizard broke");
            // An empty list means the wizard leaves the store alone. Otherwise the languages are
            // written before it returns, as the page reads them from the store when it rebuilds
            // itself.
            if (!wizard_stores.isEmpty()) {
                auto s = app_settings();
                s->setValue(settings_keys::WORKING_LANGUAGES, wizard_stores);
                s->sync();
            }
            return wizard_finishes;
        };
        f.pending_tasks = [this] { return tasks; };
        f.run_pending_tasks = [this](QWidget* parent) {
            ++download_runs;
            download_parent = parent;
            return downloads_succeed;
        };
        return f;
    }
};

// Returns the cell as a point, so the column is x and the row is y: the third box, at column 0 and
// row 1, gives QPoint(0, 1).
QPoint grid_cell(const LanguagesPage& page, QCheckBox* box) {
    auto* grid = qobject_cast<QGridLayout*>(box->parentWidget()->layout());
    // Starting at -1 keeps an unset position from looking like a real cell. The two spans are not
    // used, but getItemPosition needs somewhere to put them.
    int row = -1, col = -1, rs = 0, cs = 0;
    grid->getItemPosition(grid->indexOf(box), &row, &col, &rs, &cs);
    (void)page;
    return {col, row};
}

} // namespace

TEST(LanguagesPage, OneBoxPerInstalledOcrLanguageTwoPerRow) {
    reset_store({"it", "de"});
    LanguagesPage page(nullptr, fake_ocr(kConfigured, {"osd", "ita", "eng", "deu"}));
    const auto& boxes = page.ocr_language_checkboxes();
    // Four codes are installed, but "osd" is left out, which makes three boxes in the configured
    // order.
    ASSERT_EQ(boxes.size(), 3);
    EXPECT_EQ(boxes[0].first, "ita");
    EXPECT_EQ(boxes[1].first, "eng");
    EXPECT_EQ(boxes[2].first, "deu");
    EXPECT_EQ(page.ocr_checkbox("osd"), nullptr);
    EXPECT_EQ(boxes[0].second->text(), "Italiano (ita)");
    EXPECT_EQ(boxes[0].second->toolTip(), "ita");
    EXPECT_EQ(grid_cell(page, boxes[0].second), QPoint(0, 0));
    EXPECT_EQ(grid_cell(page, boxes[1].second), QPoint(1, 0));
    EXPECT_EQ(grid_cell(page, boxes[2].second), QPoint(0, 1));
    // The ticks follow the stored list: Italian and German are working languages, English merely
    // has its data installed.
    EXPECT_TRUE(boxes[0].second->isChecked());
    EXPECT_FALSE(boxes[1].second->isChecked());
    EXPECT_TRUE(boxes[2].second->isChecked());

    page.ocr_checkbox("deu")->setChecked(false);
    page.ocr_checkbox("eng")->setChecked(true);
    // Computed from the ticks before anything is saved: "de" drops out and "en" is added after the
    // remaining "it".
    EXPECT_EQ(page.compute_new_working_languages(), (QStringList{"it", "en"}));
    ScriptedPrompt prompt;
    ASSERT_TRUE(page.validate());
    page.save();
    EXPECT_EQ(stored(settings_keys::WORKING_LANGUAGES).toStringList(), (QStringList{"it", "en"}));
    EXPECT_TRUE(prompt.messages().isEmpty());
}

TEST(LanguagesPage, EveryWorkingLanguageCanBeRemoved) {
    // French has no OCR data installed: it still gets a box, ticked, and unticking it removes it.
    reset_store({"fr", "it"});
    // The name on the box comes from the configured entries, so French gets its proper label
    // although its data is missing.
    LanguagesPage page(nullptr, fake_ocr(kConfigured, {"ita"}));
    ASSERT_NE(page.ocr_checkbox("fra"), nullptr);
    EXPECT_TRUE(page.ocr_checkbox("fra")->isChecked());
    EXPECT_EQ(page.ocr_checkbox("fra")->text(), "Français (fra)");
    // The stored order is kept, "fr" before "it", even though Italian is configured earlier.
    EXPECT_EQ(page.compute_new_working_languages(), (QStringList{"fr", "it"}));
    page.ocr_checkbox("fra")->setChecked(false);
    EXPECT_EQ(page.compute_new_working_languages(), QStringList{"it"});
    page.ocr_checkbox("fra")->setChecked(true);
    page.ocr_checkbox("ita")->setChecked(false);
    EXPECT_EQ(page.compute_new_working_languages(), QStringList{"fr"});

    page.ocr_checkbox("fra")->setChecked(false);
    ScriptedPrompt prompt;
    prompt.answer(QMessageBox::Ok);
    // With both boxes unticked no language would remain, so validate() warns and refuses.
    EXPECT_FALSE(page.validate());
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].request.text, t("msg.keep_one_language"));
}

TEST(LanguagesPage, WorkingListDropsUnknownAndRepeatedCodes) {
    // The repeated "it" counts once and the unknown "xx" is dropped, which leaves "it" alone.
    reset_store({"it", "it", "xx"});
    LanguagesPage page(nullptr, fake_ocr(kConfigured, {"lat"}));
    // Latin has OCR data but no working-language record: shown unticked, ticking it adds nothing.
    ASSERT_NE(page.ocr_checkbox("lat"), nullptr);
    EXPECT_FALSE(page.ocr_checkbox("lat")->isChecked());
    page.ocr_checkbox("lat")->setChecked(true);
    EXPECT_EQ(page.compute_new_working_languages(), QStringList{"it"});
}

TEST(LanguagesPage, SaveWritesTheFieldsAndNoticesALanguageChange) {
    reset_store({"it", "en"});
    auto s = app_settings();
    s->setValue(settings_keys::NER_LANGUAGE_OVERRIDE, "en");
    s->setValue(settings_keys::TESSERACT_CMD, "/usr/bin/tesseract");
    s->setValue(settings_keys::UI_LANGUAGE, "en");
    s->sync();
    LanguagesPage page(nullptr, fake_ocr(kConfigured, {"ita", "eng"}));
    EXPECT_EQ(page.ner_language_combo()->currentData().toString(), "en");
    // Three entries: the automatic choice at row 0 and one for each of the two working languages.
    EXPECT_EQ(page.ner_language_combo()->count(), 3);
    EXPECT_EQ(page.ner_language_combo()->currentText(), "English");
    EXPECT_EQ(page.tesseract_cmd_edit()->text(), "/usr/bin/tesseract");
    // Row 0 is the automatic choice; it is stored as an empty text and not as a language code.
    page.ner_language_combo()->setCurrentIndex(0);
    // Spaces and tabs around a path are trimmed on saving, and a field holding nothing but blanks
    // is stored as empty.
    page.tesseract_cmd_edit()->setText("  /opt/ocr/tesseract \t");
    page.tessdata_edit()->setText("   ");
    {
        ScriptedPrompt prompt; // unchanged interface language: no notice
        page.save();
        EXPECT_TRUE(prompt.messages().isEmpty());
    }
    EXPECT_EQ(stored(settings_keys::NER_LANGUAGE_OVERRIDE).toString(), "");
    EXPECT_EQ(stored(settings_keys::TESSERACT_CMD).toString(), "/opt/ocr/tesseract");
    EXPECT_EQ(stored(settings_keys::TESSDATA_DIR).toString(), "");

    // The store held "en", so choosing "it" is a real change and the next save has to announce
    // that a restart is needed.
    page.ui_language_combo()->setCurrentIndex(page.ui_language_combo()->findData("it"));
    ScriptedPrompt prompt;
    prompt.answer(QMessageBox::Ok);
    page.save();
    EXPECT_EQ(stored(settings_keys::UI_LANGUAGE).toString(), "it");
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].request.kind, ui::MessageKind::Information);
    EXPECT_EQ(prompt.messages()[0].request.title, t("msg.restart_required"));
}

TEST(LanguagesPage, PendingDownloadQuestionText) {
    // The sizes add up to 262.6, shown as 263 without decimals, while each line keeps one decimal
    // of its own.
    EXPECT_EQ(LanguagesPage::pending_downloads_text({{"Modello italiano", 260.0}, {"Dati OCR", 2.6}}),
              QString::fromUtf8("Velarion deve scaricare/installare i seguenti componenti:\n\n"
                                "  \u2022 Modello italiano  (~260.0 MB)\n  \u2022 Dati OCR  (~2.6 MB)\n\n"
                                "Dimensione totale: ~263 MB\n\nProcedere?"));
    struct Case {
        QList<PendingTask> tasks;
        const char* lines;
        const char* total;
    };
    // The total is rounded once, from the exact sum: 2.0 + 0.5 = 2.5 becomes 2, a tie that goes to
    // the even neighbour. Rounding the displayed parts would not be the same thing.
    const Case cases[] = {
        {{{"A", 2500.0}}, "  \u2022 A  (~2500.0 MB)", "~2500 MB"},
        {{{"osd", 0.01}}, "  \u2022 osd  (~0.0 MB)", "~0 MB"},
        {{{"A", 0.5}}, "  \u2022 A  (~0.5 MB)", "~0 MB"}, // a half goes to the even neighbour
        {{{"A", 1.5}}, "  \u2022 A  (~1.5 MB)", "~2 MB"},
        {{{"A", 2.0}, {"B", 0.5}}, "  \u2022 A  (~2.0 MB)\n  \u2022 B  (~0.5 MB)", "~2 MB"},
        {{{"A", 0.25}}, "  \u2022 A  (~0.2 MB)", "~0 MB"}, // one decimal: also to even
        {{{"A", 0.75}}, "  \u2022 A  (~0.8 MB)", "~1 MB"},
        {{{"A", 1234567.0}}, "  \u2022 A  (~1234567.0 MB)", "~1234567 MB"}, // no thousands separator
    };
    for (const Case& c : cases) {
        const QString text = LanguagesPage::pending_downloads_text(c.tasks);
        // Matching from the blank line before the list to the one before the total shows that
        // there are no extra or missing lines.
        EXPECT_TRUE(text.contains(QString::fromUtf8(":\n\n") + QString::fromUtf8(c.lines) + "\n\nDimensione"))
            << text.toStdString();
        EXPECT_TRUE(text.endsWith(QString("Dimensione totale: ") + c.total + "\n\nProcedere?"))
            << text.toStdString();
    }
    // Both values lie exactly halfway, so they go to the even neighbour: 2.5 down to 2, 3.5 up to
    // 4.
    EXPECT_EQ(format_fixed(2.5, 0), "2");
    EXPECT_EQ(format_fixed(3.5, 0), "4");
    // The sign of a negative zero is kept in the text.
    EXPECT_EQ(format_fixed(-0.0, 1), "-0.0");
}

TEST(LanguagesPage, AddLanguageRunsTheWizardThenOffersTheDownloads) {
    reset_store({"it"});
    FakeSetup setup;
    // The wizard stores a second language, which the page can learn of only by reading the store
    // again.
    setup.wizard_stores = {"it", "en"};
    setup.tasks = {{"English model", 730.0}, {"English OCR data", 4.0}};
    LanguagesPage page(nullptr, fake_ocr(kConfigured, {"ita"}), setup.flow());
    page.ner_language_combo()->setCurrentIndex(1); // Italian
    page.ocr_checkbox("ita")->setChecked(false);   // an unsaved untick, replaced by the rebuild
    ASSERT_TRUE(page.add_language_button()->isEnabled());
    ScriptedPrompt prompt;
    // Yes accepts the download question; it is queued first because the click runs the whole setup
    // before returning.
    prompt.answer(QMessageBox::Yes);
    QTest::mouseClick(page.add_language_button(), Qt::LeftButton);
    EXPECT_EQ(setup.wizard_runs, 1);
    ASSERT_EQ(prompt.messages().size(), 1);
    const auto& question = prompt.messages()[0].request;
    EXPECT_EQ(question.title, "Velarion - Setup");
    EXPECT_EQ(question.buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(question.default_button, QMessageBox::Yes);
    // The question shows the text built by the tested formatter for the same tasks.
    EXPECT_EQ(question.text, LanguagesPage::pending_downloads_text(setup.tasks));
    EXPECT_EQ(setup.download_runs, 1);
    EXPECT_EQ(setup.download_parent, &page);
    // Rebuilt from what the wizard stored: English gets a box (ticked), Italian is ticked again.
    ASSERT_NE(page.ocr_checkbox("eng"), nullptr);
    EXPECT_TRUE(page.ocr_checkbox("eng")->isChecked());
    EXPECT_TRUE(page.ocr_checkbox("ita")->isChecked());
    // The list has grown to automatic, Italian and English, yet the unsaved choice of Italian made
    // before the wizard survives the rebuild.
    ASSERT_EQ(page.ner_language_combo()->count(), 3);
    EXPECT_EQ(page.ner_language_combo()->currentData().toString(), "it");
}

// OCR_SKIPPED records that the user wants no OCR. Adding a language lifts it for a while, and it
// stays lifted only if the downloads are accepted and run.
TEST(LanguagesPage, AddLanguageKeepsTheNoOcrChoiceUnlessTheDownloadsRun) {
    struct Case {
        bool wizard_finishes;
        bool has_tasks;
        QMessageBox::StandardButton answer;
        bool flag_kept;
    };
    // The wizard's result does not decide the flag: a cancelled wizard followed by an accepted
    // download still clears it, as the last row shows.
    const Case cases[] = {
        {false, true, QMessageBox::No, true},       // wizard cancelled, download declined
        {true, true, QMessageBox::No, true},        // download declined
        {true, false, QMessageBox::NoButton, true}, // nothing to download
        {true, true, QMessageBox::Yes, false},      // downloaded: the OCR components are there now
        {false, true, QMessageBox::Yes, false},
    };
    for (const Case& c : cases) {
        reset_store({"it"});
        auto s = app_settings();
        s->setValue(settings_keys::OCR_SKIPPED, true);
        s->sync();
        FakeSetup setup;
        setup.wizard_finishes = c.wizard_finishes;
        if (c.has_tasks)
            setup.tasks = {{"Tesseract", 48.0}};
        // The tasks are built while the flag is lifted, so the OCR components are among them.
        bool flag_seen_while_building = true;
        LanguageSetupFlow flow = setup.flow();
        // Replaces the fake's own list so the store can be looked at in the very moment the page
        // asks for the tasks.
        flow.pending_tasks = [&] {
            flag_seen_while_building = app_settings()->contains(settings_keys::OCR_SKIPPED);
            return setup.tasks;
        };
        LanguagesPage page(nullptr, fake_ocr(kConfigured, {"ita"}), flow);
        ScriptedPrompt prompt;
        // An answer is queued just when a question is expected, which is when there is something
        // to download.
        if (c.has_tasks)
            prompt.answer(c.answer);
        page.on_add_language();
        EXPECT_FALSE(flag_seen_while_building);
        // The flag counts as kept if its key is present at all; the next check then makes sure its
        // value is still true.
        EXPECT_EQ(stored(settings_keys::OCR_SKIPPED).isValid(), c.flag_kept)
            << c.wizard_finishes << c.has_tasks << c.answer;
        if (c.flag_kept) {
            EXPECT_TRUE(stored(settings_keys::OCR_SKIPPED).toBool());
        }
        // Downloads run once after a Yes and not at all after a No or with an empty task list.
        EXPECT_EQ(setup.download_runs, c.answer == QMessageBox::Yes ? 1 : 0);
    }
}

// The engine button exists when the engine is missing and a download address is known. After a
// click, the restart notice needs three things: a task, a Yes and a successful download.
TEST(LanguagesPage, EngineDownloadNoticesARestartOnlyWhenSomethingWasInstalled) {
    reset_store({"it"});
    {
        // An installed engine hides the button even with an address; in the second page a missing
        // engine hides it too, because there is no address.
        LanguagesPage installed(nullptr,
                                fake_ocr(kConfigured, {"ita"}, true, "https://example.invalid/t.zip"));
        EXPECT_EQ(installed.install_engine_button(), nullptr);
        LanguagesPage no_url(nullptr, fake_ocr(kConfigured, {"ita"}, false, ""));
        EXPECT_EQ(no_url.install_engine_button(), nullptr);
    }
    struct Case {
        bool has_tasks;
        QMessageBox::StandardButton answer;
        bool succeed;
        bool notice;
    };
    const Case cases[] = {{false, QMessageBox::NoButton, true, false},
                          {true, QMessageBox::No, true, false},
                          {true, QMessageBox::Yes, false, false},
                          {true, QMessageBox::Yes, true, true}};
    for (const Case& c : cases) {
        FakeSetup setup;
        if (c.has_tasks)
            setup.tasks = {{"Tesseract", 48.0}};
        setup.downloads_succeed = c.succeed;
        LanguagesPage page(nullptr, fake_ocr(kConfigured, {"ita"}, false, "https://example.invalid/t.zip"),
                           setup.flow());
        ASSERT_NE(page.install_engine_button(), nullptr);
        EXPECT_EQ(page.install_engine_button()->text(), "Scarica motore OCR");
        EXPECT_EQ(page.install_engine_button()->property("role").toString(), "primary");
        ScriptedPrompt prompt;
        // Answers are used in the order they were queued, so the one for the download question
        // goes in before the one for the restart notice.
        if (c.has_tasks)
            prompt.answer(c.answer);
        if (c.notice)
            prompt.answer(QMessageBox::Ok);
        QTest::mouseClick(page.install_engine_button(), Qt::LeftButton);
        // The engine download goes straight to the tasks and does not pass through the language
        // wizard.
        EXPECT_EQ(setup.wizard_runs, 0);
        // The notice would be the last message, so its title is enough to tell it from the
        // download question. The empty check comes first because back() needs an element.
        const bool noticed = !prompt.messages().isEmpty() &&
                             prompt.messages().back().request.title == t("msg.restart_required");
        EXPECT_EQ(noticed, c.notice) << c.has_tasks << c.answer << c.succeed;
    }
}

TEST(LanguagesPage, FailuresOfTheSetupFlowAreShown) {
    reset_store({"it"});
    auto s = app_settings();
    s->setValue(settings_keys::OCR_SKIPPED, true);
    s->sync();
    FakeSetup setup;
    // The wizard throws before any task is listed; the page has to catch this, show the text, and
    // leave the "no OCR" choice in the store.
    setup.wizard_throws = true;
    LanguagesPage page(nullptr, fake_ocr(kConfigured, {"ita"}), setup.flow());
    ScriptedPrompt prompt;
    prompt.answer(QMessageBox::Ok);
    page.on_add_language();
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].request.kind, ui::MessageKind::Critical);
    EXPECT_TRUE(prompt.messages()[0].request.text.contains("wizard broke"));
    EXPECT_TRUE(stored(settings_keys::OCR_SKIPPED).toBool());

    // A page built without a setup flow has no wizard to run, so its button is disabled rather
    // than failing when clicked.
    LanguagesPage unconnected(nullptr, fake_ocr(kConfigured, {"ita"}));
    EXPECT_FALSE(unconnected.add_language_button()->isEnabled());
}

// Each button is tried with a failure in each of the two steps that run while the flag is lifted.
// In all four cases the flag must come back and the error must be shown.
TEST(LanguagesPage, AFailureWhileTheNoOcrChoiceIsLiftedPutsItBack) {
    struct Case {
        const char* what;
        bool add_language; // else the engine download
        bool list_throws;  // else the download throws
        const char* message_key;
    };
    const Case cases[] = {
        {"add language, list fails", true, true, "prefs.languages.add_failed"},
        {"add language, download fails", true, false, "prefs.languages.add_failed"},
        {"engine, list fails", false, true, "prefs.languages.engine_download_failed"},
        {"engine, download fails", false, false, "prefs.languages.engine_download_failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_store({"it"});
        auto s = app_settings();
        s->setValue(settings_keys::OCR_SKIPPED, true);
        s->sync();
        FakeSetup setup;
        setup.tasks = {{"Tesseract", 48.0}};
        LanguageSetupFlow flow = setup.flow();
        // Starts as false and is set just before the throw, so it also shows that the failing step
        // was really reached.
        bool lifted_while_asked = false;
        if (c.list_throws)
            flow.pending_tasks = [&]() -> QList<PendingTask> {
                lifted_while_asked = !app_settings()->contains(settings_keys::OCR_SKIPPED);
                throw std::runtime_error("disco non leggibile");
            };
        else
            flow.run_pending_tasks = [&](QWidget*) -> bool {
                lifted_while_asked = !app_settings()->contains(settings_keys::OCR_SKIPPED);
                throw std::runtime_error("disco non leggibile");
            };
        LanguagesPage page(nullptr, fake_ocr(kConfigured, {"ita"}, false, "https://example.invalid/t.zip"),
                           flow);
        ScriptedPrompt prompt;
        // A failing task list leaves nothing to ask, so the error box is the first message. A
        // failing download comes after the question, which needs its Yes beforehand.
        if (!c.list_throws)
            prompt.answer(QMessageBox::Yes);
        prompt.answer(QMessageBox::Ok);
        if (c.add_language)
            page.on_add_language();
        else
            page.on_install_tesseract_download();
        EXPECT_TRUE(lifted_while_asked);
        EXPECT_TRUE(stored(settings_keys::OCR_SKIPPED).toBool());
        ASSERT_FALSE(prompt.messages().isEmpty());
        // The error is the last message in both orders, with or without the question in front of
        // it.
        const auto& box = prompt.messages().back().request;
        EXPECT_EQ(box.kind, ui::MessageKind::Critical);
        // The text of the exception is inserted into the message that belongs to the button
        // pressed, so the two buttons report different failures.
        EXPECT_EQ(box.text, t(c.message_key, {{"error", "disco non leggibile"}}));
    }
}

TEST(LanguagesPage, BrowseFillsTheFieldsUnlessCancelled) {
    reset_store({"it"});
    LanguagesPage page(nullptr, fake_ocr(kConfigured, {"ita"}));
    page.tesseract_cmd_edit()->setText("old");
    ScriptedPrompt prompt;
    // Three file dialogs are scripted and used in this order: one cancelled, one for the program,
    // one for the data folder.
    prompt.cancel_file_dialog().choose({"/opt/tesseract/bin/tesseract"}).choose({"/opt/tessdata"});
    page.browse_tesseract();
    // Cancelling must keep the earlier text instead of emptying the field.
    EXPECT_EQ(page.tesseract_cmd_edit()->text(), "old");
    page.browse_tesseract();
    EXPECT_EQ(page.tesseract_cmd_edit()->text(), "/opt/tesseract/bin/tesseract");
    page.browse_tessdata();
    EXPECT_EQ(page.tessdata_edit()->text(), "/opt/tessdata");
    ASSERT_EQ(prompt.files().size(), 3);
    // The program is picked as an existing file, the data as a folder; the cancelled dialog is
    // recorded too, hence three entries.
    EXPECT_EQ(prompt.files()[0].request.kind, ui::FileDialogKind::OpenFile);
    EXPECT_EQ(prompt.files()[0].request.title, t("dialog.tesseract.select_exe"));
    EXPECT_EQ(prompt.files()[2].request.kind, ui::FileDialogKind::Directory);
    EXPECT_EQ(prompt.files()[2].request.title, t("dialog.tesseract.select_tessdata"));
}
