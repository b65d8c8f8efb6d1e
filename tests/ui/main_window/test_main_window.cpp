// The main window over the real detector (the Italian fixture pipeline): loading files, typed text, the
// run and its output in each mode, the NER-language menu, the footer, the mapping views and closing.

#include "core/document_readers/reader_factory.h"
#include "core/export_manager.h"
#include "core/i18n.h"
#include "core/session.h"
#include "core/settings_store.h"
#include "gallery.h"
#include "main_window_fixture.h"
#include "reader_fixtures.h"
#include "scripted_prompt.h"
#include "test_support.h"
#include "ui/components/status_footer.h"
#include "ui/document_preview_window.h"
#include "ui/drop_zone.h"
#include "ui/import_preview_dialog.h"
#include "ui/main_window.h"
#include "ui/mapping_viewer.h"
#include "views_test_helpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>
#include <gtest/gtest.h>

using namespace velarion;
using namespace velarion::testing;
using velarion::ui::MainWindow;

namespace {

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class MainWindowTest : public MainWindowFixture {};

} // namespace

// Runs before any model is installed in this process: the window opens without a detector and a run
// says what is missing instead of failing at start-up.
TEST(MainWindowWithoutModel, OpensAndTheRunReportsWhatIsMissing) {
    // The prompt takes the place of the real message boxes and file dialogs. Answers are queued
    // before the action that asks for them and used in order, and each request is recorded for the
    // checks.
    ScriptedPrompt prompt;
    prompt.answer(QMessageBox::Ok);
    // An empty optional takes the place of the detector and the text gives the reason. This is a
    // plain TEST because the fixture would install a model before making its window.
    MainWindow window(std::nullopt, QStringLiteral("Modelli linguistici non trovati"));
    window.input_panel()->input_edit()->setPlainText(kLetter);
    window.anonymize_tab()->on_anonymize();
    wait_for_tasks();
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].request.kind, ui::MessageKind::Critical);
    EXPECT_EQ(prompt.messages()[0].request.title, t("msg.anonymize_error_title"));
    EXPECT_FALSE(prompt.messages()[0].request.text.isEmpty());
    // The refused run leaves no trace: there is no output document and no row in the session.
    EXPECT_FALSE(window.controller()->anonymized_document().has_value());
    EXPECT_EQ(window.controller()->session().mapping_count(), 0);
}

// The decision is a static function of the editor's document, so no main window is needed.
TEST(MainWindowRichText, DecidedFromTheDocumentsFormats) {
    QTextEdit editor;
    // Each row pairs a piece of HTML with the expected answer. The last one has a tag but no
    // formatting that counts, which shows that the presence of tags alone does not decide.
    const struct {
        const char* html;
        bool rich;
    } cases[] = {
        {"<p>Solo testo</p><p>altro paragrafo</p>", false},
        {"<p>Un <b>nome</b> in grassetto</p>", true},
        {"<p>Un <i>nome</i> in corsivo</p>", true},
        {"<ul><li>voce</li></ul>", true},
        {"<table><tr><td>cella</td></tr></table>", true},
        {"<h2>Titolo</h2>", true},
        {"<p><a href=\"https://example.com\">link</a></p>", true},
        {"<p><abbr>abbr</abbr> senza formato</p>", false},
    };
    for (const auto& c : cases) {
        // setHtml replaces the whole document, so the one editor can serve all rows without a
        // format of one reaching the next.
        editor.setHtml(QString::fromUtf8(c.html));
        EXPECT_EQ(ui::InputPanel::document_has_rich_content(editor), c.rich) << c.html;
    }
    // Plain typed text: Qt's HTML export still carries "style=" and font properties, yet it is not rich.
    editor.setPlainText(QStringLiteral("Mario Rossi abita a Roma"));
    // Guards the premise of the next check: if the export had no "style=", a search for that text
    // would also answer correctly and the case would prove nothing.
    ASSERT_TRUE(editor.toHtml().contains(QStringLiteral("style=")));
    EXPECT_FALSE(ui::InputPanel::document_has_rich_content(editor));
}

// Follows one run from typed text to its visible effects: the output page, the mapping views, the
// session and the footer.
TEST_F(MainWindowTest, TypedTextIsAnonymizedAndShownWithTheStatus) {
    ScriptedPrompt prompt;
    // Page 0 of the stack shows while there is no output and page 1 once there is one; later tests
    // use the index in the same sense.
    EXPECT_EQ(window_->anonymize_tab()->anon_stack()->currentIndex(), 0);
    EXPECT_FALSE(window_->anonymize_tab()->mapping_views_container()->isVisible());
    window_->input_panel()->input_edit()->setPlainText(kLetter);
    window_->anonymize_tab()->on_anonymize();
    wait_for_tasks();
    // The part after << is evaluated only when the check fails, so messages()[0] is read only if
    // the list has an entry.
    EXPECT_TRUE(prompt.messages().isEmpty()) << prompt.messages()[0].request.text.toStdString();
    ASSERT_TRUE(window_->controller()->anonymized_document().has_value());
    const QString output = window_->anonymize_tab()->anon_output()->toPlainText();
    // The originals are looked for, not the aliases put in their place, so the test does not
    // depend on which aliases a run picks.
    for (const char* original :
         {"RSSMRA85T10A562S", "IT60X0542811101000000123456", "mario.rossi@example.com"})
        EXPECT_FALSE(output.contains(QString::fromUtf8(original))) << original;
    EXPECT_EQ(window_->anonymize_tab()->anon_stack()->currentIndex(), 1);
    // The three values checked above need a row each. The lower bound leaves room for further
    // finds, such as the name in the letter.
    EXPECT_GE(window_->controller()->session().mapping_count(), 3);
    EXPECT_TRUE(window_->anonymize_tab()->mapping_views_container()->isVisible());
    // The footer names the session with its count, and the automatic language with what it found.
    EXPECT_EQ(
        window_->status_footer()->session_text(),
        t("status.session", {{"id", window_->controller()->session().id},
                             {"count", static_cast<int>(window_->controller()->session().mapping_count())},
                             {"excluded", QString()}}));
    // No override is set, so this value comes from the automatic choice, with Italian as the only
    // working language.
    EXPECT_EQ(window_->controller()->last_run_language(), QStringLiteral("it"));
    // Only the start of the footer text is fixed here; what follows it may vary.
    EXPECT_TRUE(window_->status_footer()->ner_text().startsWith(QStringLiteral("NER AUTO (IT)")))
        << window_->status_footer()->ner_text().toStdString();
}

// Runs twice in the same window with a different text each time, then loads a file, to show that
// neither the old input nor the old output is carried over.
TEST_F(MainWindowTest, AnEditAfterARunIsWhatTheNextRunAnonymizes) {
    ScriptedPrompt prompt;
    window_->input_panel()->input_edit()->setPlainText(kLetter);
    window_->anonymize_tab()->on_anonymize();
    wait_for_tasks();
    ASSERT_TRUE(window_->controller()->anonymized_document().has_value());
    // The user types a new text: its values must not go out in clear, and the old text is not reused.
    window_->input_panel()->input_edit()->setPlainText(
        QStringLiteral("Scrivere a giulia.bianchi@example.org entro domani."));
    window_->anonymize_tab()->on_anonymize();
    wait_for_tasks();
    const QString output = window_->anonymize_tab()->anon_output()->toPlainText();
    EXPECT_FALSE(output.contains(QStringLiteral("giulia.bianchi@example.org"))) << output.toStdString();
    // The words around the address must survive, so an empty output or a wholly replaced one does
    // not pass.
    EXPECT_TRUE(output.startsWith(QStringLiteral("Scrivere a "))) << output.toStdString();
    // "Spett.le" opens the first letter and does not occur in the new text, so finding it would
    // mean the old input was run again.
    EXPECT_FALSE(output.contains(QStringLiteral("Spett.le")));
    // A new file clears the output; the mapping views stay reachable while the session has rows.
    window_->input_panel()->load_files({file("altro.txt", "Altro testo")});
    wait_for_tasks();
    EXPECT_EQ(window_->anonymize_tab()->anon_stack()->currentIndex(), 0);
    EXPECT_TRUE(window_->anonymize_tab()->mapping_views_container()->isVisible());
    EXPECT_TRUE(prompt.messages().isEmpty());
}

// A single file keeps its path in the document and its name in the banner, unlike the combined
// documents tested further down.
TEST_F(MainWindowTest, OneTextFileBecomesTheInputDocument) {
    ScriptedPrompt prompt;
    const QString path = file("lettera.txt", kLetter);
    window_->input_panel()->load_files({path});
    wait_for_tasks();
    ASSERT_TRUE(window_->controller()->loaded_document().has_value());
    EXPECT_EQ(window_->controller()->loaded_document()->source_path, path);
    EXPECT_EQ(window_->input_panel()->input_source_kind(), QStringLiteral("document"));
    // The banner names the file beside the kit's icon of its format (an emoji shows as a black bar where no
    // emoji font is installed).
    EXPECT_EQ(window_->input_panel()->input_source_label()->text(),
              t("label.source_document", {{"name", "lettera.txt"}}));
    EXPECT_EQ(window_->input_panel()->input_source_icon_name(), QStringLiteral("file-text"));
    // isVisible is true only when the widget's parents are shown as well, which is why the fixture
    // shows the window.
    EXPECT_TRUE(window_->input_panel()->input_source_icon()->isVisible());
    EXPECT_FALSE(window_->input_panel()->input_source_icon()->pixmap().isNull());
    // The editor must give back the letter exactly, line breaks and the final one included.
    EXPECT_EQ(window_->input_panel()->input_edit()->toPlainText(), kLetter);
    EXPECT_TRUE(prompt.messages().isEmpty());
}

// Takes each format from reading to output. Both files pass through the same window, so the second
// is loaded while the first is still the input.
TEST_F(MainWindowTest, DocxAndPdfAreReadAndAnonymized) {
    ScriptedPrompt prompt;
    const QString docx = dir_.path() + "/contratto.docx";
    readers_test::write_docx(
        docx, readers_test::paragraph({}, readers_test::run("Codice fiscale RSSMRA85T10A562S")));
    const QString pdf = dir_.path() + "/estratto.pdf";
    readers_test::write_text_pdf(pdf, {"Conto IT60X0542811101000000123456"});
    const struct {
        QString path;
        QString original;
        QString icon;
    } cases[] = {{docx, "RSSMRA85T10A562S", QStringLiteral("file-word")},
                 {pdf, "IT60X0542811101000000123456", QStringLiteral("file-pdf")}};
    for (const auto& c : cases) {
        window_->input_panel()->load_files({c.path});
        wait_for_tasks();
        ASSERT_TRUE(window_->controller()->loaded_document().has_value());
        // The path also shows that the second file replaced the first: a combined document has no
        // source_path.
        EXPECT_EQ(window_->controller()->loaded_document()->source_path, c.path);
        EXPECT_TRUE(window_->input_panel()->input_edit()->toPlainText().contains(c.original));
        EXPECT_EQ(window_->input_panel()->input_source_icon_name(), c.icon);
        window_->anonymize_tab()->on_anonymize();
        wait_for_tasks();
        ASSERT_TRUE(window_->controller()->anonymized_document().has_value()) << c.path.toStdString();
        const QString output = window_->anonymize_tab()->anon_output()->toPlainText();
        // An empty output would pass the next check without anything having been anonymized, so it
        // is ruled out first.
        EXPECT_FALSE(output.trimmed().isEmpty());
        EXPECT_FALSE(output.contains(c.original)) << output.toStdString();
    }
    // Notices that report no failure go to the status bar only.
    EXPECT_TRUE(prompt.messages().isEmpty()) << prompt.messages()[0].request.text.toStdString();
}

// A text file without anything to report is combined with a PDF that has warnings; the result must
// carry the PDF's list unchanged.
TEST_F(MainWindowTest, ACombinedDocumentKeepsEveryFilesWarnings) {
    ScriptedPrompt prompt;
    const QString pdf = dir_.path() + "/estratto.pdf";
    readers_test::write_text_pdf(pdf, {"Conto IT60X0542811101000000123456"});
    // The file is read directly to obtain the expected warnings, so their wording is not repeated
    // in the test.
    const QStringList pdf_warnings = load_document(pdf).warnings;
    ASSERT_FALSE(pdf_warnings.isEmpty()) << "the PDF reader gives this file no warning any more";
    window_->input_panel()->load_files({file("a.txt", "Prima parte"), pdf});
    wait_for_tasks();
    ASSERT_TRUE(window_->controller()->loaded_document().has_value());
    EXPECT_EQ(window_->controller()->loaded_document()->source_format, QStringLiteral("mixed"));
    EXPECT_EQ(window_->controller()->loaded_document()->warnings, pdf_warnings);
    // The document holds the whole list, while the status bar shows only the first warning,
    // trimmed and behind a warning sign.
    EXPECT_EQ(window_->statusBar()->currentMessage(),
              QStringLiteral("\u26A0 ") + pdf_warnings.first().trimmed());
}

// Two readable files and one of an unsupported type are loaded together: the readable ones still
// become the input, and a single message names the one left out.
TEST_F(MainWindowTest, SeveralFilesAreCombinedAndUnreadOnesReported) {
    ScriptedPrompt prompt;
    prompt.answer(QMessageBox::Ok);
    const QString a = file("a.txt", "Prima parte");
    const QString b = file("b.md", "# Titolo\n\nSeconda parte");
    const QString bad = file("c.xyz", "ignoto");
    window_->input_panel()->load_files({a, b, bad});
    wait_for_tasks();
    ASSERT_TRUE(window_->controller()->loaded_document().has_value());
    const LoadedDocument& doc = *window_->controller()->loaded_document();
    EXPECT_EQ(doc.source_format, QStringLiteral("mixed"));
    // The document comes from more than one file, so there is no single path to give.
    EXPECT_FALSE(doc.source_path.has_value());
    // In the plain text each file is preceded by a line with its name, and a blank line parts it
    // from the file before. Checking the start as one string also fixes the order: a.txt, then
    // b.md.
    EXPECT_TRUE(doc.plain_text.startsWith(QStringLiteral("# --- a.txt ---\nPrima parte\n\n# --- b.md ---\n")))
        << doc.plain_text.toStdString();
    // The Markdown version marks the files differently, with a second-level heading for each name.
    EXPECT_TRUE(doc.markdown_text.contains(QStringLiteral("## b.md\n\n")));
    EXPECT_EQ(window_->input_panel()->input_source_label()->text(),
              t("label.source_documents", {{"count", 2}}));
    EXPECT_EQ(window_->input_panel()->input_source_icon_name(), QStringLiteral("files"));
    // The message is counted before its entries are read, because an ASSERT ends the test where an
    // EXPECT would go on to index an empty list.
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].request.title, t("msg.some_files_not_read"));
    EXPECT_EQ(prompt.messages()[0].request.text, QStringLiteral("c.xyz: ") + t("msg.type_not_supported"));
}

// Text typed earlier is not lost when a file is loaded: it becomes the first part of the combined
// document.
TEST_F(MainWindowTest, TypedTextGoesInFrontOfALoadedFile) {
    ScriptedPrompt prompt;
    window_->input_panel()->input_edit()->setPlainText(QStringLiteral("Nota iniziale"));
    window_->input_panel()->load_files({file("a.txt", "Contenuto")});
    wait_for_tasks();
    ASSERT_TRUE(window_->controller()->loaded_document().has_value());
    // The typed text comes first without a name line, then a blank line, then the file under its
    // name as in a combination of several files.
    EXPECT_EQ(window_->controller()->loaded_document()->plain_text,
              QStringLiteral("Nota iniziale\n\n# --- a.txt ---\nContenuto"));
    // One file is enough for "mixed" here, since the typed text counts as another part.
    EXPECT_EQ(window_->controller()->loaded_document()->source_format, QStringLiteral("mixed"));
}

// One run serves the whole test. The mode decides how its result is shown, so each later switch
// changes the view without a second run.
TEST_F(MainWindowTest, OutputModesAndReadOnlyRenderedViews) {
    ScriptedPrompt prompt;
    window_->input_panel()->select_mode(OutputMode::MARKDOWN);
    window_->input_panel()->load_files(
        {file("nota.md", "# Titolo\n\nScrivere a mario.rossi@example.com per **conferma**.")});
    wait_for_tasks();
    window_->anonymize_tab()->on_anonymize();
    wait_for_tasks();
    ASSERT_TRUE(window_->controller()->anonymized_document().has_value());
    // The Markdown view renders the file; the rendered views cannot be edited.
    EXPECT_EQ(window_->input_panel()->selected_mode(), OutputMode::MARKDOWN);
    EXPECT_TRUE(window_->input_panel()->input_edit()->isReadOnly());
    // The file has "**conferma**"; the marks are absent from the editor's text because they were
    // turned into formatting.
    EXPECT_FALSE(window_->anonymize_tab()->anon_output()->toPlainText().contains(QStringLiteral("**")));
    EXPECT_FALSE(window_->anonymize_tab()->anon_output()->toPlainText().contains(
        QStringLiteral("mario.rossi@example.com")));
    // The "#" of the first line has become a level 1 heading in the block format, which
    // toPlainText alone would not reveal.
    EXPECT_EQ(window_->anonymize_tab()->anon_output()->document()->firstBlock().blockFormat().headingLevel(),
              1);
    // No wait follows the switch: the output already held by the controller is shown again at
    // once.
    window_->input_panel()->select_mode(OutputMode::PLAIN);
    EXPECT_FALSE(window_->input_panel()->input_edit()->isReadOnly());
    EXPECT_EQ(window_->anonymize_tab()->anon_output()->toPlainText(),
              window_->controller()->anonymized_document()->plain_text);
    // Level 0 means an ordinary paragraph, so the heading format of the rendered view has not
    // stuck to the plain text.
    EXPECT_EQ(window_->anonymize_tab()->anon_output()->document()->firstBlock().blockFormat().headingLevel(),
              0);
    EXPECT_EQ(window_->input_panel()->input_mode_button()->text(), t("mode.plain_text"));
    // Force plain overrides the choice and disables the selector.
    window_->input_panel()->select_mode(OutputMode::MARKDOWN);
    window_->input_panel()->force_plain_checkbox()->setChecked(true);
    // Markdown was chosen on the line before, yet the effective mode is plain: the checkbox wins
    // over the selector.
    EXPECT_EQ(window_->input_panel()->selected_mode(), OutputMode::PLAIN);
    EXPECT_FALSE(window_->input_panel()->input_mode_button()->isEnabled());
    EXPECT_EQ(window_->statusBar()->currentMessage(), QStringLiteral("Forza testo semplice attivo."));
    EXPECT_EQ(window_->anonymize_tab()->anon_output()->toPlainText(),
              window_->controller()->anonymized_document()->plain_text);
}

// Chooses a language through the menu and then one that has no model. The setting, the button, the
// check marks and the footer have to agree after each step.
TEST_F(MainWindowTest, NerLanguageMenuAndOverride) {
    ScriptedPrompt prompt;
    QMenu* menu = window_->anonymize_tab()->ner_language_menu();
    // One entry for the automatic choice and one for Italian, the only working language of the
    // fixture.
    ASSERT_EQ(menu->actions().size(), 2);
    // The automatic entry carries no language code, which sets it apart from the entries that name
    // one.
    EXPECT_FALSE(menu->actions()[0]->data().isValid());
    // Names without flags, which are emoji: the button carries the kit's globe instead.
    EXPECT_EQ(shown(menu->actions()[0]), t("settings.auto_detect"));
    EXPECT_EQ(shown(menu->actions()[1]), QStringLiteral("Italiano"));
    EXPECT_FALSE(window_->anonymize_tab()->ner_language_button()->icon().isNull());
    // trigger() sends the action's signals as a click in the menu does; setting its check mark
    // would not emit triggered.
    menu->actions()[1]->trigger();
    EXPECT_EQ(QSettings().value(settings_keys::NER_LANGUAGE_OVERRIDE).toString(), QStringLiteral("it"));
    EXPECT_EQ(window_->anonymize_tab()->ner_language_button()->text(), QStringLiteral("Italiano"));
    EXPECT_TRUE(window_->status_footer()->ner_text().startsWith(QStringLiteral("NER IT")));
    // A language without a loaded model is refused and detection goes back to automatic.
    prompt.answer(QMessageBox::Ok);
    // German is not in the menu, so the method behind the entries is called directly.
    window_->anonymize_tab()->choose_ner_language(QStringLiteral("de"));
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].request.text, t("msg.ner_language_not_available"));
    // A removed setting and an empty one both read as an empty string, so either way of going back
    // to automatic is accepted.
    EXPECT_EQ(QSettings().value(settings_keys::NER_LANGUAGE_OVERRIDE).toString(), QString());
    EXPECT_TRUE(menu->actions()[0]->isChecked());
    EXPECT_FALSE(menu->actions()[1]->isChecked());
    EXPECT_TRUE(window_->status_footer()->ner_text().startsWith(QStringLiteral("NER AUTO")));
}

// Follows one excluded row through Apply variations, a normal run and a new session. The viewer's
// choice and the options of the last run are separate: only Apply variations passes the first on
// to the second.
TEST_F(MainWindowTest, TheViewerShowsTheRunsRowsAndItsExclusionsHoldOnlyForApplyVariations) {
    ScriptedPrompt prompt;
    ui::MappingViewer* viewer = window_->anonymize_tab()->mapping_viewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(window_->anonymize_tab()->mapping_views_container()->isAncestorOf(viewer));
    EXPECT_EQ(row_count(*viewer), 0);
    window_->input_panel()->input_edit()->setPlainText(kLetter);
    window_->anonymize_tab()->on_anonymize();
    wait_for_tasks();
    ASSERT_TRUE(prompt.messages().isEmpty()) << prompt.messages()[0].request.text.toStdString();
    // One row per original of the session, with the alias the session holds.
    EXPECT_EQ(row_count(*viewer), static_cast<int>(window_->controller()->session().mapping_count()));
    const QString email = QStringLiteral("mario.rossi@example.com");
    const int row = viewer_row_of(*viewer, email);
    // viewer_row_of gives -1 when the address is not in the table; stopping here keeps that value
    // from being used as a row.
    ASSERT_GE(row, 0);
    const QString email_alias = cell_text(*viewer, row, ui::MappingViewer::COL_ALIAS);
    // The session finds an alias by entity type and original together, so the type has to be given
    // as well.
    EXPECT_EQ(window_->controller()->session().get_alias(QStringLiteral("EMAIL_ADDRESS"), email),
              email_alias);
    EXPECT_FALSE(window_->anonymize_tab()->anon_output()->toPlainText().contains(email));

    // Excluding the row in the viewer: the footer is refreshed with the notice, and the next run keeps that
    // original in clear while the rest stays anonymized.
    viewer->toggle_row(row);
    // The exclusions are kept as original texts, not as row numbers, so they can still be matched
    // after the table is refreshed.
    EXPECT_EQ(viewer->get_excluded_mappings(), QSet<QString>{email});
    EXPECT_EQ(window_->statusBar()->currentMessage(), t("msg.variations_updated"));
    // This run takes the viewer's exclusions into account, unlike on_anonymize further down.
    window_->anonymize_tab()->on_apply_exclusions();
    wait_for_tasks();
    EXPECT_TRUE(window_->anonymize_tab()->anon_output()->toPlainText().contains(email));
    // A second value from the same letter shows that the exclusion touches its own row only.
    EXPECT_FALSE(
        window_->anonymize_tab()->anon_output()->toPlainText().contains(QStringLiteral("RSSMRA85T10A562S")));
    EXPECT_EQ(window_->statusBar()->currentMessage(),
              QStringLiteral("\u2713 Variazioni applicate all'anonimizzazione (1 esclusioni)"));
    // The exclusion survives the refresh after the run; Anonymize itself finds everything again, and the
    // PDF the run would write replaces the excluded row too.
    EXPECT_EQ(viewer->get_excluded_mappings(), QSet<QString>{email});
    // The exclusion is also recorded with the run itself, which is what the next run has to clear.
    EXPECT_FALSE(window_->controller()->last_run_options().excluded_mappings.isEmpty());
    window_->anonymize_tab()->on_anonymize();
    wait_for_tasks();
    EXPECT_FALSE(window_->anonymize_tab()->anon_output()->toPlainText().contains(email));
    // The run had no exclusions although the viewer still lists one, so the list in the viewer
    // alone must not be taken as what the last output used.
    EXPECT_TRUE(window_->controller()->last_run_options().excluded_mappings.isEmpty());
    EXPECT_EQ(window_->controller()->output_rows(), window_->controller()->session().iter_mappings());
    EXPECT_EQ(viewer->get_excluded_mappings(), QSet<QString>{email});

    // A new session empties the viewer and its choices.
    viewer->forced_input()->setText(QStringLiteral("Spett.le"));
    // Adding a forced word brings up a message box, so the answer must be queued before the click.
    prompt.answer(QMessageBox::Ok);
    viewer->add_forced_button()->click();
    EXPECT_FALSE(viewer->get_forced_words().isEmpty());
    // Marked as saved so that starting a new session has no reason to ask about unsaved mappings;
    // no answer is queued for such a question.
    window_->controller()->mark_session_saved();
    window_->controller()->new_session();
    EXPECT_EQ(row_count(*viewer), 0);
    EXPECT_TRUE(viewer->get_excluded_mappings().isEmpty());
    EXPECT_TRUE(viewer->get_forced_words().isEmpty());
    EXPECT_TRUE(viewer->forced_input()->text().isEmpty());
}

// A forced word is one the user wants replaced although detection left it alone.
TEST_F(MainWindowTest, AForcedWordOfTheViewerIsAnonymizedByTheRun) {
    ScriptedPrompt prompt;
    window_->input_panel()->input_edit()->setPlainText(kLetter);
    window_->anonymize_tab()->on_anonymize();
    wait_for_tasks();
    // "bonifico" must first be shown to stay in clear after a normal run; otherwise its absence at
    // the end would say nothing about the forced word.
    ASSERT_TRUE(window_->anonymize_tab()->anon_output()->toPlainText().contains(QStringLiteral("bonifico")));
    ui::MappingViewer* viewer = window_->anonymize_tab()->mapping_viewer();
    viewer->forced_input()->setText(QStringLiteral("bonifico"));
    prompt.answer(QMessageBox::Ok);
    viewer->add_forced_button()->click();
    ASSERT_TRUE(viewer->get_forced_words().contains(QStringLiteral("bonifico")));
    // As with the exclusions, the viewer's words take effect through this run, not at the moment
    // they are added.
    window_->anonymize_tab()->on_apply_exclusions();
    wait_for_tasks();
    EXPECT_FALSE(window_->anonymize_tab()->anon_output()->toPlainText().contains(QStringLiteral("bonifico")))
        << window_->anonymize_tab()->anon_output()->toPlainText().toStdString();
}

// Editing an alias changes the session straight away but the output only with the next run, so the
// two differ in between and the status bar tells the user how to bring them together.
TEST_F(MainWindowTest, AnAliasEditedInTheViewerIsNotedAndTheOutputWaitsForTheNextRun) {
    ScriptedPrompt prompt;
    window_->input_panel()->input_edit()->setPlainText(kLetter);
    window_->anonymize_tab()->on_anonymize();
    wait_for_tasks();
    ui::MappingViewer* viewer = window_->anonymize_tab()->mapping_viewer();
    const QString email = QStringLiteral("mario.rossi@example.com");
    const int row = viewer_row_of(*viewer, email);
    ASSERT_GE(row, 0);
    // Kept to compare the whole output after the edit, not just the absence of the new alias.
    const QString output_before = window_->anonymize_tab()->anon_output()->toPlainText();
    viewer->model()->setData(viewer->model()->index(row, ui::MappingViewer::COL_ALIAS),
                             QStringLiteral("nuovo@example.org"));
    // The viewer hands the change on after the edit has ended.
    QCoreApplication::processEvents();
    EXPECT_EQ(window_->controller()->session().get_alias(QStringLiteral("EMAIL_ADDRESS"), email),
              QStringLiteral("nuovo@example.org"));
    EXPECT_EQ(window_->statusBar()->currentMessage(),
              QStringLiteral("Alias aggiornato per 'mario.rossi@example.com' -> 'nuovo@example.org'. Premi "
                             "'Applica variazioni' per rigenerare l'output."));
    // The output still shows the old alias: an edit alone does not rewrite it.
    EXPECT_EQ(window_->anonymize_tab()->anon_output()->toPlainText(), output_before);
    // The row is looked up again because the table may have been refreshed after the edit, and the
    // earlier index need not point to the same original.
    const int after = viewer_row_of(*viewer, email);
    ASSERT_GE(after, 0);
    EXPECT_EQ(cell_text(*viewer, after, ui::MappingViewer::COL_ALIAS), QStringLiteral("nuovo@example.org"));
    // The run has to use the edited alias from the session and not make a new one for the address.
    window_->anonymize_tab()->on_apply_exclusions();
    wait_for_tasks();
    EXPECT_TRUE(
        window_->anonymize_tab()->anon_output()->toPlainText().contains(QStringLiteral("nuovo@example.org")));
}

// Merges a CSV file into a session that already has rows, then compares the session, the viewer
// and the footer, which must all show the same count.
TEST_F(MainWindowTest, AnImportThroughTheViewerUpdatesTheFootersCount) {
    // A separate session serves only to write the file. Its two originals do not occur in the
    // letter, so a merge has to add exactly two rows.
    Session source;
    source.register_alias(QStringLiteral("PERSON"), QStringLiteral("Giulia Verdi"),
                          QStringLiteral("Anna Neri"));
    source.register_alias(QStringLiteral("LOCATION"), QStringLiteral("Milano"), QStringLiteral("Torino"));
    const QString csv = dir_.filePath(QStringLiteral("rows.csv"));
    ExportManager::export_to_csv(source, csv);

    ScriptedPrompt prompt;
    window_->input_panel()->input_edit()->setPlainText(kLetter);
    window_->anonymize_tab()->on_anonymize();
    wait_for_tasks();
    const int before = static_cast<int>(window_->controller()->session().mapping_count());
    // With an empty session a merge and a replacement would both end with two rows; existing rows
    // make before + 2 the result of a merge alone.
    ASSERT_GT(before, 0);
    // The file, its filter and the answer are queued before the click, because the import runs to
    // its end inside it.
    prompt.choose({csv}, QStringLiteral("CSV files (*.csv)"));
    prompt.answer(QMessageBox::Yes);
    // The preview is modal and blocks the click on Import, so its own button has to be pressed by
    // a timer armed beforehand.
    auto timer = velarion::testing::when_modal<ui::ImportPreviewDialog>(
        [](ui::ImportPreviewDialog* dialog) { dialog->merge_button()->click(); });
    window_->anonymize_tab()->mapping_viewer()->import_button()->click();
    ASSERT_EQ(static_cast<int>(window_->controller()->session().mapping_count()), before + 2);
    EXPECT_EQ(row_count(*window_->anonymize_tab()->mapping_viewer()), before + 2);
    EXPECT_EQ(
        window_->status_footer()->session_text(),
        t("status.session",
          {{"id", window_->controller()->session().id}, {"count", before + 2}, {"excluded", QString()}}));
    EXPECT_TRUE(window_->controller()->has_unsaved_mappings());
}

// Goes through each answer to the closing question in one window. The steps build on each other:
// the window must survive every refusal before it is finally saved and closed.
TEST_F(MainWindowTest, ClosingWithUnsavedMappingsOffersSaveDiscardAndCancel) {
    ScriptedPrompt prompt;
    window_->input_panel()->input_edit()->setPlainText(kLetter);
    window_->anonymize_tab()->on_anonymize();
    wait_for_tasks();
    ASSERT_TRUE(window_->controller()->has_unsaved_mappings());
    // Kept for two later comparisons: the number named in the question and the number of rows read
    // back from the file.
    const qsizetype rows = window_->controller()->session().mapping_count();

    // Cancel, and a box closed without an answer: the window stays.
    prompt.answer(QMessageBox::Cancel).answer(QMessageBox::NoButton);
    // The two closes use the queued answers in order, first Cancel and then NoButton.
    window_->close();
    window_->close();
    EXPECT_TRUE(window_->isVisible());
    ASSERT_EQ(prompt.messages().size(), 2);
    const ui::MessageRequest& question = prompt.messages()[0].request;
    EXPECT_EQ(question.kind, ui::MessageKind::Question);
    EXPECT_EQ(question.buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    // Save is the default, so confirming the box without choosing does not lose the mappings.
    EXPECT_EQ(question.default_button, QMessageBox::Save);
    EXPECT_EQ(question.text, t("main.close.unsaved", {{"count", static_cast<qlonglong>(rows)}}));
    // The parentheses around the list are needed: the preprocessor would otherwise split the
    // macro's arguments at the commas inside the braces.
    EXPECT_EQ(question.button_texts, (QList<std::pair<QMessageBox::StandardButton, QString>>{
                                         {QMessageBox::Save, t("btn.save")},
                                         {QMessageBox::Discard, t("main.close.discard")},
                                         {QMessageBox::Cancel, t("btn.cancel")}}));

    // Save, then the save dialog cancelled: nothing was saved, so the window stays.
    prompt.answer(QMessageBox::Save).cancel_file_dialog();
    // Two answers are used here, Save in the question and then the cancelled file dialog; only a
    // completed save may let the window close.
    window_->close();
    EXPECT_TRUE(window_->isVisible());

    // Save to a file: the session is written and the window closes.
    const QString session_file = dir_.filePath(QStringLiteral("chiusura.velsession"));
    prompt.answer(QMessageBox::Save).choose({session_file});
    window_->close();
    EXPECT_FALSE(window_->isVisible());
    ASSERT_TRUE(QFileInfo::exists(session_file));
    // The file is decrypted and read back with the session key, which proves more than its
    // existence: it must hold the same number of rows.
    EXPECT_EQ(Session::load_encrypted(session_file, get_or_create_session_key()).mapping_count(), rows);
    EXPECT_FALSE(window_->controller()->has_unsaved_mappings());

    // Discard closes at once, and writes nothing.
    window_->show();
    window_->anonymize_tab()->on_anonymize();
    wait_for_tasks();
    // This address is not in the letter, so the session gets a row that the saved file lacks and
    // there is something to discard.
    window_->input_panel()->input_edit()->setPlainText(
        QStringLiteral("Scrivere a giulia.bianchi@example.org"));
    window_->anonymize_tab()->on_anonymize();
    wait_for_tasks();
    ASSERT_TRUE(window_->controller()->has_unsaved_mappings());
    prompt.answer(QMessageBox::Discard);
    window_->close();
    EXPECT_FALSE(window_->isVisible());
    // The two file dialogs are the cancelled one and the one that chose the file; Discard has
    // opened none.
    EXPECT_EQ(prompt.files().size(), 2);
    // Five answers were queued for questions and all were used, so no close went through without
    // asking.
    EXPECT_EQ(prompt.unused_answers(), 0);
}

// The fixture's window starts with an empty input, so running at once is enough to reach the
// refusal.
TEST_F(MainWindowTest, EmptyInputIsRefusedWithoutARun) {
    ScriptedPrompt prompt;
    prompt.answer(QMessageBox::Ok);
    window_->anonymize_tab()->on_anonymize();
    wait_for_tasks();
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].request.title, t("msg.input_empty_title"));
    // The session is still empty, so the refusal came before anything was registered.
    EXPECT_EQ(window_->controller()->session().mapping_count(), 0);
}

// The window for a person to look at, light and dark: empty, with a letter read, and after the run. The
// two themes must really differ.
TEST_F(MainWindowTest, GalleryOfTheWindowInBothThemes) {
    ScriptedPrompt prompt;
    const QString path = file("lettera.txt", kLetter);
    // Gives a factory for the chosen stage, so the renderer can make the window itself. The stage
    // is copied into the inner function, whereas path is held by reference and must outlive the
    // rendering, which it does as a local of the test.
    const auto make = [this, &path](int stage) {
        return [this, &path, stage]() -> std::unique_ptr<QWidget> {
            auto window = std::make_unique<MainWindow>(PresidioDetector::instance(), QString());
            // The stages build on each other: 0 leaves the window empty, 1 reads the letter, 2
            // reads it and then runs the anonymization.
            if (stage >= 1) {
                window->input_panel()->load_files({path});
                wait_for_tasks();
            }
            if (stage >= 2) {
                window->anonymize_tab()->on_anonymize();
                wait_for_tasks();
            }
            // After stage 2 the session has unsaved rows, and closing the window would ask about
            // them; the prompt has no answer queued and must end without messages.
            window->controller()->mark_session_saved();
            return window;
        };
    };
    const char* names[] = {"main-window-empty", "main-window-loaded", "main-window-anonymized"};
    for (int stage = 0; stage < 3; ++stage) {
        const QList<gallery::Shot> shots =
            gallery::render_both_themes(VELARION_GALLERY_DIR, names[stage], make(stage), QSize(1400, 900));
        ASSERT_EQ(shots.size(), 2);
        EXPECT_TRUE(QFileInfo::exists(shots[0].path));
        // The point (700, 450) is the middle of a 1400 by 900 window. Different colours there show
        // that the second picture was not simply drawn in the first theme again.
        EXPECT_NE(shots[0].image.pixelColor(700, 450), shots[1].image.pixelColor(700, 450)) << names[stage];
    }
    EXPECT_TRUE(prompt.messages().isEmpty());
}

// The clipboard offers the same sentence as HTML and as plain text; the input has to keep the
// formatted version and the output must be free of the address in it as well.
TEST_F(MainWindowTest, PastedFormattedTextIsKeptAndAnonymized) {
    ScriptedPrompt prompt;
    // Allocated without an owner because the clipboard takes ownership of the object in
    // setMimeData.
    auto* mime = new QMimeData;
    mime->setHtml(QStringLiteral("<p>Scrivere a <b>mario.rossi@example.com</b> entro venerdì.</p>"));
    mime->setText(QStringLiteral("Scrivere a mario.rossi@example.com entro venerdì."));
    QApplication::clipboard()->setMimeData(mime);
    window_->input_panel()->input_edit()->setFocus();
    window_->input_panel()->input_edit()->paste();
    EXPECT_TRUE(window_->input_panel()->input_has_rich_source());
    EXPECT_EQ(window_->input_panel()->input_source_kind(), QStringLiteral("text"));
    window_->anonymize_tab()->on_anonymize();
    wait_for_tasks();
    ASSERT_TRUE(window_->controller()->anonymized_document().has_value());
    // The HTML is checked at its source, since an address could remain in the markup without
    // showing in the editor's text.
    EXPECT_FALSE(
        window_->controller()->anonymized_document()->rich_text_html.contains("mario.rossi@example.com"));
    // Switching to the preserved format shows the formatted output of the run already made.
    window_->input_panel()->select_mode(OutputMode::PRESERVED);
    EXPECT_FALSE(window_->anonymize_tab()->anon_output()->toPlainText().contains("mario.rossi@example.com"));
    EXPECT_TRUE(window_->anonymize_tab()->anon_output()->toHtml().contains(QStringLiteral("font-weight")));
    EXPECT_TRUE(window_->input_panel()->input_edit()->isReadOnly());
    EXPECT_TRUE(prompt.messages().isEmpty());
}

// The first dialog is cancelled and the second chooses the letter, so the same action is seen both
// without and with a result.
TEST_F(MainWindowTest, OpenDialogLoadsTheChosenFilesAndCancelChangesNothing) {
    ScriptedPrompt prompt;
    const QString path = file("lettera.txt", kLetter);
    prompt.cancel_file_dialog();
    window_->input_panel()->on_open_files();
    wait_for_tasks();
    EXPECT_FALSE(window_->controller()->loaded_document().has_value());
    prompt.choose({path});
    window_->input_panel()->on_open_files();
    wait_for_tasks();
    // The cancelled dialog is recorded too, so the one that chose the file is at index 1.
    ASSERT_EQ(prompt.files().size(), 2);
    EXPECT_EQ(prompt.files()[1].request.kind, ui::FileDialogKind::OpenFiles);
    EXPECT_EQ(prompt.files()[1].request.title, t("menu.open_file"));
    // The entry for all files comes last in the filter, after those of the supported types.
    EXPECT_TRUE(prompt.files()[1].request.filter.endsWith(QStringLiteral(";;Tutti i file (*)")));
    ASSERT_TRUE(window_->controller()->loaded_document().has_value());
    EXPECT_EQ(window_->controller()->loaded_document()->source_path, path);
}

// Contrasts two ways of changing the input after a run: typing into a loaded file discards the
// output, while dropped text leaves it on show.
TEST_F(MainWindowTest, EditingLoadedFilesTurnsThemIntoFreeTextAndDroppedTextKeepsTheOutput) {
    ScriptedPrompt prompt;
    window_->input_panel()->load_files({file("lettera.txt", kLetter)});
    wait_for_tasks();
    window_->anonymize_tab()->on_anonymize();
    wait_for_tasks();
    // The output must be on show first, or the later check for page 0 would hold without anything
    // having been cleared.
    ASSERT_EQ(window_->anonymize_tab()->anon_stack()->currentIndex(), 1);
    // The user edits the loaded text: free text from the first keystroke, the output is cleared.
    window_->input_panel()->input_edit()->moveCursor(QTextCursor::End);
    // Key events pass through the editor as real typing does, with the cursor at the end so that
    // the new word follows the letter.
    QTest::keyClicks(window_->input_panel()->input_edit(), "Luigi");
    EXPECT_EQ(window_->input_panel()->input_source_kind(), QStringLiteral("text"));
    EXPECT_EQ(window_->input_panel()->input_source_label()->text(), t("label.source_free_text"));
    // The loaded document must go with the first change, or a later run could take the file's text
    // instead of the edited one.
    EXPECT_FALSE(window_->controller()->loaded_document().has_value());
    EXPECT_FALSE(window_->controller()->anonymized_document().has_value());
    EXPECT_EQ(window_->anonymize_tab()->anon_stack()->currentIndex(), 0);
    EXPECT_TRUE(window_->input_panel()->input_edit()->toPlainText().endsWith(QStringLiteral("Luigi")));
    // Dropped text replaces the input as plain text; an output already shown stays.
    window_->anonymize_tab()->on_anonymize();
    wait_for_tasks();
    ASSERT_EQ(window_->anonymize_tab()->anon_stack()->currentIndex(), 1);
    window_->input_panel()->on_input_text_dropped(QStringLiteral("Testo trascinato"));
    EXPECT_EQ(window_->input_panel()->input_edit()->toPlainText(), QStringLiteral("Testo trascinato"));
    EXPECT_EQ(window_->input_panel()->input_source_kind(), QStringLiteral("text"));
    // The output now belongs to the previous input, not to the dropped text; it stays until
    // another run or change replaces it.
    EXPECT_EQ(window_->anonymize_tab()->anon_stack()->currentIndex(), 1);
    EXPECT_TRUE(prompt.messages().isEmpty());
}

// Sends real drag and drop events to the zone, first with two files and then with text, so the way
// from the zone to the input panel is covered as well.
TEST_F(MainWindowTest, FilesDroppedOnTheInputPanelAreLoadedAndTextBecomesFreeInput) {
    ScriptedPrompt prompt;
    // The zone is shown while the input is empty, with the input's placeholder as its label.
    ui::DropZone* zone = window_->input_panel()->input_drop();
    ASSERT_NE(zone, nullptr);
    EXPECT_TRUE(window_->input_panel()->input_drop_slot()->isVisible());
    EXPECT_TRUE(zone->isVisible());
    EXPECT_EQ(zone->label()->text(), t("placeholder.input"));

    const QString first = file("uno.txt", QStringLiteral("Codice fiscale RSSMRA85T10A562S\n"));
    const QString second = file("due.txt", QStringLiteral("Scrivere a mario.rossi@example.com\n"));
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
    ASSERT_TRUE(drop_on(zone, files));
    // The loading starts only after the drop event has returned.
    EXPECT_FALSE(window_->controller()->loaded_document().has_value());
    wait_for_tasks();
    ASSERT_TRUE(window_->controller()->loaded_document().has_value());
    EXPECT_EQ(window_->input_panel()->input_source_kind(), QStringLiteral("document"));
    const QString loaded = window_->input_panel()->input_edit()->toPlainText();
    EXPECT_TRUE(loaded.contains(QStringLiteral("RSSMRA85T10A562S"))) << loaded.toStdString();
    EXPECT_TRUE(loaded.contains(QStringLiteral("mario.rossi@example.com"))) << loaded.toStdString();
    // The two values come from different files, so their positions show that the files were joined
    // in the order in which they were dropped.
    EXPECT_LT(loaded.indexOf(QStringLiteral("RSSMRA85T10A562S")),
              loaded.indexOf(QStringLiteral("mario.rossi@example.com")));

    QMimeData text;
    text.setText(kLetter);
    ASSERT_TRUE(drop_on(zone, text));
    // Text needs no work on another thread, so handling the pending events is enough for it to
    // reach the input.
    QCoreApplication::processEvents();
    // Dropped text takes the place of the loaded files, whereas typed text would be kept when
    // files are loaded after it.
    EXPECT_FALSE(window_->controller()->loaded_document().has_value());
    EXPECT_EQ(window_->input_panel()->input_source_kind(), QStringLiteral("text"));
    EXPECT_EQ(window_->input_panel()->input_edit()->toPlainText(), kLetter);
    window_->anonymize_tab()->on_anonymize();
    wait_for_tasks();
    EXPECT_FALSE(
        window_->anonymize_tab()->anon_output()->toPlainText().contains(QStringLiteral("RSSMRA85T10A562S")));
    EXPECT_TRUE(prompt.messages().isEmpty()) << prompt.messages()[0].request.text.toStdString();
}

// Covers the life of the preview windows: opening in two modes, closing one, opening another and
// finally destroying the main window.
TEST_F(MainWindowTest, LargePreviewsBelongToTheWindowAndShowTheSelectedMode) {
    ScriptedPrompt prompt;
    window_->input_panel()->load_files(
        {file("nota.md", QStringLiteral("# Titolo\n\nTesto di **Mario Rossi**.\n"))});
    wait_for_tasks();
    ASSERT_TRUE(window_->controller()->loaded_document().has_value());

    window_->input_panel()->select_mode(OutputMode::PLAIN);
    ui::DocumentPreviewWindow* plain = window_->input_panel()->open_input_preview();
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(plain->isVisible());
    // It is a window of its own on the screen and still a child object of the main window, so Qt
    // deletes it together with its parent.
    EXPECT_TRUE(plain->isWindow());
    EXPECT_EQ(plain->parentWidget(), window_.get());
    EXPECT_EQ(plain->windowTitle(), QStringLiteral("Anteprima documento - ") + t("mode.plain_text"));
    EXPECT_EQ(plain->preview_edit()->toPlainText(), window_->controller()->loaded_document()->plain_text);

    window_->input_panel()->select_mode(OutputMode::MARKDOWN);
    window_->input_panel()->large_preview_button()->click();
    ASSERT_EQ(window_->input_panel()->preview_windows().size(), 2);
    ui::DocumentPreviewWindow* rendered = window_->input_panel()->preview_windows().last();
    // A second opening makes a new window and leaves the first as it was, each in the mode
    // selected when it was opened.
    EXPECT_NE(rendered, plain);
    // Markdown is rendered: the heading's mark is gone, its text stays.
    EXPECT_TRUE(rendered->preview_edit()->toPlainText().startsWith(QStringLiteral("Titolo")))
        << rendered->preview_edit()->toPlainText().toStdString();

    // A closed preview is released at the next opening; the open ones stay.
    QPointer<ui::DocumentPreviewWindow> closed = plain;
    plain->close();
    window_->input_panel()->open_input_preview();
    // The closed window is deleted later through an event, which has to be delivered by hand
    // because the test runs no event loop of its own.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull());
    // Two were open, one was released and one was added, so the count is two again: the rendered
    // one and the newest.
    EXPECT_EQ(window_->input_panel()->preview_windows().size(), 2);

    // No preview of the original outlives the window.
    QPointer<ui::DocumentPreviewWindow> open = rendered;
    window_->controller()->mark_session_saved();
    // Destroys the window inside the test, so window_ is null when TearDown looks at it.
    window_.reset();
    EXPECT_TRUE(open.isNull());
}
