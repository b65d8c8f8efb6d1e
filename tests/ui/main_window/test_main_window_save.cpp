// Saving the anonymized document in its source format through the window, over the real detector (the
// Italian fixture pipeline) and the real writers: which documents can be saved so, the Word and PDF files
// written (read back with the readers), the rows the PDF replaces, and the retry over the PDF strategies
// after a failed write.

#include "core/document_readers/reader_factory.h"
#include "core/i18n.h"
#include "core/settings_store.h"
#include "gallery.h"
#include "main_window_fixture.h"
#include "pdf_fixtures.h"
#include "reader_fixtures.h"
#include "scripted_prompt.h"
#include "ui/main_window.h"
#include "ui/mapping_viewer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QThread>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace velarion;
using namespace velarion::testing;
using velarion::ui::MainWindow;

namespace {

// One value to a line, the IBAN, the fiscal code and the e-mail address. The tests look for these
// three originals in the PDFs they read back.
const QStringList kPdfLines{QStringLiteral("Le confermiamo il bonifico dal conto ") + kIban +
                                QStringLiteral("."),
                            QStringLiteral("Codice fiscale: ") + kFiscalCode + QStringLiteral("."),
                            QStringLiteral("Per chiarimenti scriva a ") + kEmail + QStringLiteral(".")};

// The window's PDF writer replaced for one test, the real one back afterwards.
class ScopedPdfWriter {
public:
    // pdf_writer() gives a reference to one function shared by the whole program. The old value is
    // copied in the initializer list, which runs before the body overwrites it; the other way
    // round there would be nothing to restore.
    explicit ScopedPdfWriter(ui::OutputActions::PdfWriteFunction writer)
        : previous_(ui::OutputActions::pdf_writer()) {
        ui::OutputActions::pdf_writer() = std::move(writer);
    }
    // Runs on any way out of the test, including the early return of a failed ASSERT, so the next
    // test starts with the writer that was there before.
    ~ScopedPdfWriter() { ui::OutputActions::pdf_writer() = previous_; }

private:
    ui::OutputActions::PdfWriteFunction previous_;
};

// Names sorted, hidden ones included: two listings can be compared directly, and a leftover
// attempt file shows up whatever its name is.
QStringList folder_entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Sources are written to the test folder and results to its "out" subfolder. Listing "out"
// therefore shows only what the saves left behind, without the source file in between.
class MainWindowSaveTest : public MainWindowFixture {
protected:
    void before_window() override {
        // A stored strategy takes the place of a requested "auto", and settings outlive a single
        // test, so a value left over from elsewhere would change what the tests here ask of the
        // writer.
        QSettings().remove(settings_keys::PDF_SAVE_STRATEGY);
        // The folder must exist beforehand, because a PDF save into a missing folder is refused
        // before any writer runs.
        ASSERT_TRUE(QDir().mkpath(out_dir()));
    }
    QString out_dir() const { return dir_.filePath(QStringLiteral("out")); }
    QString out(const QString& name) const { return out_dir() + QLatin1Char('/') + name; }

    // Loads `path` and anonymizes it; no message may be asked meanwhile.
    void anonymize_file(const QString& path) {
        ScriptedPrompt quiet;
        window_->input_panel()->load_files({path});
        // The document has to be fully loaded before the run starts on it.
        wait_for_tasks();
        window_->anonymize_tab()->on_anonymize();
        wait_for_tasks();
        ASSERT_TRUE(window_->controller()->anonymized_document().has_value());
        // The text after << is evaluated only when the assertion fails, that is when the list has
        // an entry, so index 0 is not read from an empty list.
        ASSERT_TRUE(quiet.messages().isEmpty()) << quiet.messages()[0].request.text.toStdString();
    }
    // The name matters: the tests expect the dialog to propose "Contratto-anonimizzato.pdf", made
    // from "Contratto.pdf".
    QString pdf_source() {
        const QString path = dir_.filePath(QStringLiteral("Contratto.pdf"));
        velarion::testing::make_uncompressed_pdf(path, {kPdfLines});
        return path;
    }
};

// A writer that fails, for real, for the strategies in `failing`: the real writer asked for a row that the
// document does not hold, so it writes its private attempt file, refuses it and removes it. After each
// failure the destination's folder must be as it was. Every strategy asked for is recorded.
ui::OutputActions::PdfWriteFunction failing_writer(const QSet<QString>& failing, QStringList* asked,
                                                   const QString& folder) {
    // `failing` and `folder` are captured by value, but `asked` is a pointer to the test's own
    // list, which must outlive the writer. The window calls the writer on a worker thread, so a
    // test reads the list only after wait_for_tasks.
    return [failing, asked, folder](const QString& source, const AnonymizedDocument& anonymized,
                                    const QString& output, const MappingRows& mappings,
                                    const QString& strategy, const TextAnonymizer& outside) {
        *asked << strategy;
        // A strategy outside the set goes to the real writer with the real rows, so a retry that
        // succeeds leaves a real PDF to read back.
        if (!failing.contains(strategy))
            return write_anonymized_pdf(source, anonymized, output, mappings, strategy, outside);
        const QStringList before = folder_entries(folder);
        // Neither name occurs in kPdfLines, so there is nothing in the page for this row to
        // replace.
        const MappingRows foreign{
            {QStringLiteral("PERSON"), QStringLiteral("Giulia Bianchi"), QStringLiteral("Laura Verdi")}};
        try {
            // A failing "auto" is carried out as "stream-replacement", so its error text is that
            // strategy's own. The list still says "auto", as the name was recorded on entry.
            write_anonymized_pdf(source, anonymized, output, foreign,
                                 strategy == QStringLiteral("auto") ? QStringLiteral("stream-replacement")
                                                                    : strategy);
        } catch (const std::runtime_error&) {
            // Compared right after the failed attempt, before a later strategy can write to the
            // folder. The bare throw then passes the same exception on, so the window sees the
            // real writer's message.
            EXPECT_EQ(folder_entries(folder), before) << "a failed attempt left a file";
            throw;
        }
        // Reached only if the write returned normally. The throw keeps the attempt a failure for
        // the window as well, and the lambda needs no result to return.
        ADD_FAILURE() << "the writer accepted rows the document does not hold";
        throw std::runtime_error("attempt not refused");
    };
}

} // namespace

TEST_F(MainWindowSaveTest, WhichDocumentsCanBeSavedInTheirSourceFormat) {
    const QString docx = dir_.filePath(QStringLiteral("Relazione.docx"));
    readers_test::write_docx(docx,
                             readers_test::paragraph({}, readers_test::run("Codice fiscale " + kFiscalCode)));
    const QString pdf = pdf_source();
    const QString txt = velarion::testing::write_text_file(dir_.path(), QStringLiteral("nota.txt"),
                                                           QStringLiteral("Conto ") + kIban);
    // A single Word file or a single PDF can be saved in its own format. A text file cannot, and
    // neither can a Word file and a PDF loaded together, although each could be on its own.
    const struct {
        QStringList files;
        bool docx;
        bool pdf;
    } cases[] = {
        {{docx}, true, false}, {{pdf}, false, true}, {{txt}, false, false}, {{docx, pdf}, false, false}};
    for (const auto& c : cases) {
        const std::string label = c.files.join(QStringLiteral(", ")).toStdString();
        // The same steps as anonymize_file, which takes only one path.
        if (c.files.size() > 1) {
            ScriptedPrompt quiet;
            window_->input_panel()->load_files(c.files);
            wait_for_tasks();
            window_->anonymize_tab()->on_anonymize();
            wait_for_tasks();
            ASSERT_TRUE(quiet.messages().isEmpty()) << label;
        } else {
            anonymize_file(c.files.first());
        }
        EXPECT_EQ(window_->anonymize_tab()->output_actions()->can_save_preserved_docx(), c.docx) << label;
        EXPECT_EQ(window_->anonymize_tab()->output_actions()->can_save_preserved_pdf(), c.pdf) << label;
        EXPECT_EQ(window_->anonymize_tab()->output_actions()->can_save_preserved_output(), c.docx || c.pdf)
            << label;
        // The save menu's entries follow the two tests at every rendering.
        EXPECT_EQ(window_->anonymize_tab()->output_actions()->save_docx_action()->isEnabled(), c.docx)
            << label;
        EXPECT_EQ(window_->anonymize_tab()->output_actions()->save_pdf_submenu()->isEnabled(), c.pdf)
            << label;
        // The actions are checked one by one as well, because a test or a shortcut can reach them
        // without opening the submenu.
        for (QAction* action : window_->anonymize_tab()->output_actions()->save_pdf_actions())
            EXPECT_EQ(action->isEnabled(), c.pdf) << label;
        // For the text file and for the pair of files, asking for "docx" must give an information
        // box and stop there, before any file dialog opens.
        if (!c.docx && !c.pdf) {
            ScriptedPrompt prompt;
            prompt.answer(QMessageBox::Ok);
            window_->anonymize_tab()->output_actions()->save_anon_as(QStringLiteral("docx"));
            wait_for_tasks();
            ASSERT_EQ(prompt.messages().size(), 1) << label;
            EXPECT_EQ(prompt.messages()[0].request.kind, ui::MessageKind::Information);
            EXPECT_EQ(prompt.messages()[0].request.title, t("msg.preview_not_available"));
            EXPECT_EQ(
                prompt.messages()[0].request.text,
                QStringLiteral("Il salvataggio preservato è disponibile solo per file DOCX/PDF caricati."));
            EXPECT_TRUE(prompt.files().isEmpty());
        }
    }
    // A new session drops the document: nothing can be saved so any more.
    window_->controller()->mark_session_saved();
    window_->controller()->new_session();
    EXPECT_FALSE(window_->anonymize_tab()->output_actions()->can_save_preserved_output());
    EXPECT_FALSE(window_->anonymize_tab()->output_actions()->save_docx_action()->isEnabled());
    EXPECT_FALSE(window_->anonymize_tab()->output_actions()->save_pdf_submenu()->isEnabled());
}

TEST_F(MainWindowSaveTest, AWordSourceIsSavedAsWordWithTheAliases) {
    const QString docx = dir_.filePath(QStringLiteral("Relazione.docx"));
    readers_test::write_docx(docx,
                             readers_test::paragraph({}, readers_test::run("Codice fiscale " + kFiscalCode)) +
                                 readers_test::paragraph({}, readers_test::run("Conto " + kIban)));
    anonymize_file(docx);
    const QString alias = alias_of(kFiscalCode);
    ASSERT_FALSE(alias.isEmpty());

    // Cancelling the dialog writes nothing.
    {
        // The block ends this prompt before the next one is created, so the cancelled dialog does
        // not count in the second save's lists.
        ScriptedPrompt prompt;
        prompt.cancel_file_dialog();
        window_->anonymize_tab()->output_actions()->save_anon_as(QStringLiteral("docx"));
        wait_for_tasks();
        ASSERT_EQ(prompt.files().size(), 1);
        EXPECT_EQ(prompt.files()[0].request.kind, ui::FileDialogKind::SaveFile);
        EXPECT_EQ(prompt.files()[0].request.title, t("dialog.save_preserved.title"));
        // Made from the source's name, with "-anonimizzato" put before the suffix:
        // "Relazione.docx" gives "Relazione-anonimizzato.docx".
        EXPECT_EQ(prompt.files()[0].request.directory, QStringLiteral("Relazione-anonimizzato.docx"));
        EXPECT_EQ(prompt.files()[0].request.filter, QStringLiteral("Documento Word (*.docx)"));
        EXPECT_TRUE(prompt.messages().isEmpty());
        EXPECT_TRUE(folder_entries(out_dir()).isEmpty());
    }
    ScriptedPrompt prompt;
    const QString target = out(QStringLiteral("risultato.docx"));
    prompt.choose({target});
    // This time through the menu's action, where the cancelled save called save_anon_as directly,
    // so both ways in are covered.
    window_->anonymize_tab()->output_actions()->save_docx_action()->trigger();
    wait_for_tasks();
    EXPECT_TRUE(prompt.messages().isEmpty()) << prompt.messages()[0].request.text.toStdString();
    EXPECT_EQ(window_->statusBar()->currentMessage(), QStringLiteral("\u2713 Salvato: ") + target);
    // The path is recorded on the document once the save has succeeded; the tests of refused and
    // cancelled saves expect it to stay unset.
    EXPECT_EQ(window_->controller()->anonymized_document()->preserved_output_path,
              std::optional<QString>(target));
    // The file is read back with the program's own reader, so the checks are made on the text a
    // user would get and not on the bytes of the package.
    const LoadedDocument written = load_document(target);
    EXPECT_EQ(written.source_format, QStringLiteral("docx"));
    EXPECT_TRUE(written.plain_text.contains(alias)) << written.plain_text.toStdString();
    EXPECT_FALSE(written.plain_text.contains(kFiscalCode));
    EXPECT_FALSE(written.plain_text.contains(kIban));
    EXPECT_EQ(folder_entries(out_dir()), QStringList{QStringLiteral("risultato.docx")});
}

TEST_F(MainWindowSaveTest, TheWordSourceIsNeverReplacedByItsAnonymizedCopy) {
    const QString docx = dir_.filePath(QStringLiteral("Relazione.docx"));
    readers_test::write_docx(docx,
                             readers_test::paragraph({}, readers_test::run("Codice fiscale " + kFiscalCode)));
    anonymize_file(docx);
    QFile source(docx);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray before = source.readAll();
    // Closed before the save, so that the refusal cannot come from this handle still holding the
    // file open.
    source.close();
    ScriptedPrompt prompt;
    // The destination chosen is the source itself. The second answer closes the critical box that
    // must follow.
    prompt.choose({docx}).answer(QMessageBox::Ok);
    window_->anonymize_tab()->output_actions()->save_anon_as(QStringLiteral("docx"));
    wait_for_tasks();
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].request.kind, ui::MessageKind::Critical);
    EXPECT_TRUE(prompt.messages()[0].request.text.startsWith(
        QStringLiteral("Impossibile salvare il documento preservato:\n")));
    // Opening the file again starts from its beginning, so readAll returns the whole content for
    // the comparison.
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    EXPECT_EQ(source.readAll(), before);
    EXPECT_FALSE(window_->controller()->anonymized_document()->preserved_output_path.has_value());
}

TEST_F(MainWindowSaveTest, APdfSourceIsSavedAsPdfWithoutAnyOriginal) {
    const QString pdf = pdf_source();
    anonymize_file(pdf);
    // Taken before the save, to find the same alias again in the text of the written PDF.
    const QString iban_alias = alias_of(kIban);
    ASSERT_FALSE(iban_alias.isEmpty());

    ScriptedPrompt prompt;
    const QString target = out(QStringLiteral("Contratto-anonimizzato.pdf"));
    prompt.choose({target});
    window_->anonymize_tab()->output_actions()->save_pdf_actions().first()->trigger(); // "Auto
                                                                                       // (Intelligente)"
    ASSERT_TRUE(prompt.messages().isEmpty()) << prompt.messages()[0].request.text.toStdString();
    wait_for_tasks();
    ASSERT_EQ(prompt.files().size(), 1);
    EXPECT_EQ(prompt.files()[0].request.directory, QStringLiteral("Contratto-anonimizzato.pdf"));
    EXPECT_EQ(prompt.files()[0].request.filter, QStringLiteral("Documento PDF (*.pdf)"));
    // Only the start and the end of the notice are fixed here. The strategy named in the middle is
    // the one "auto" settled on, which the test leaves open; no fallback may be mentioned, since
    // "auto" was what was asked for.
    const QString notice = window_->statusBar()->currentMessage();
    EXPECT_TRUE(notice.startsWith(QStringLiteral("\u2713 Salvato PDF (strategia usata: ")))
        << notice.toStdString();
    EXPECT_TRUE(notice.endsWith(QStringLiteral("): ") + target)) << notice.toStdString();
    EXPECT_FALSE(notice.contains(QStringLiteral("fallback da")));
    EXPECT_EQ(window_->controller()->anonymized_document()->preserved_output_path,
              std::optional<QString>(target));

    const LoadedDocument written = load_document(target);
    // The three originals are searched for in the text extracted from the written file, so a value
    // that was only covered up and could still be extracted would fail.
    for (const QString& original : {kIban, kFiscalCode, kEmail})
        EXPECT_FALSE(written.plain_text.contains(original)) << written.plain_text.toStdString();
    EXPECT_TRUE(written.plain_text.contains(iban_alias)) << written.plain_text.toStdString();
    // Nothing but the file itself beside it: the private attempt file is gone.
    EXPECT_EQ(folder_entries(out_dir()), QStringList{QStringLiteral("Contratto-anonimizzato.pdf")});
}

TEST_F(MainWindowSaveTest, AnExcludedRowStaysInClearInThePdfAsInTheText) {
    const QString pdf = pdf_source();
    anonymize_file(pdf);
    ui::MappingViewer* viewer = window_->anonymize_tab()->mapping_viewer();
    const int row = viewer_row_of(*viewer, kEmail);
    ASSERT_GE(row, 0);
    // This only marks the row in the viewer; the output changes when on_apply_exclusions is called
    // below.
    viewer->toggle_row(row);
    {
        ScriptedPrompt quiet;
        window_->anonymize_tab()->on_apply_exclusions();
        wait_for_tasks();
        ASSERT_TRUE(quiet.messages().isEmpty());
    }
    // The conditions the rest of the test stands on: the e-mail address is back in the text while
    // the IBAN is still replaced.
    const QString text = window_->controller()->anonymized_document()->plain_text;
    ASSERT_TRUE(text.contains(kEmail)) << text.toStdString();
    ASSERT_FALSE(text.contains(kIban));
    // The session still holds the excluded row; the PDF replaces only what the text replaced.
    ASSERT_FALSE(alias_of(kEmail).isEmpty());
    // output_rows holds the rows behind the text shown, while alias_of still finds the e-mail row
    // in the session. The PDF has to follow the first: with the session's rows it would replace an
    // address that the text leaves in clear.
    for (const MappingTriple& r : window_->controller()->output_rows())
        EXPECT_NE(r.original, kEmail);

    // Both ways of asking are tried, and each target is named after its strategy, "auto.pdf" and
    // "stream-replacement.pdf", so the second file does not overwrite the first.
    for (const QString& strategy : {QStringLiteral("auto"), QStringLiteral("stream-replacement")}) {
        ScriptedPrompt prompt;
        const QString target = out(strategy + QStringLiteral(".pdf"));
        prompt.choose({target});
        window_->anonymize_tab()->output_actions()->save_anon_as(QStringLiteral("pdf"), strategy);
        wait_for_tasks();
        ASSERT_TRUE(prompt.messages().isEmpty()) << prompt.messages()[0].request.text.toStdString();
        const LoadedDocument written = load_document(target);
        EXPECT_TRUE(written.plain_text.contains(kEmail))
            << strategy.toStdString() << ": " << written.plain_text.toStdString();
        // The session still knows this alias, so finding it in the PDF would mean that the writer
        // had been given the session's rows.
        EXPECT_FALSE(written.plain_text.contains(alias_of(kEmail))) << written.plain_text.toStdString();
        EXPECT_FALSE(written.plain_text.contains(kIban));
        EXPECT_FALSE(written.plain_text.contains(kFiscalCode));
        EXPECT_TRUE(written.plain_text.contains(alias_of(kIban)));
    }

    // Every row excluded: the text shows the document as it was, and so does the PDF.
    for (int r = 0; r < row_count(*viewer); ++r)
        set_row_checked(*viewer, r, true);
    {
        ScriptedPrompt quiet;
        window_->anonymize_tab()->on_apply_exclusions();
        wait_for_tasks();
        ASSERT_TRUE(quiet.messages().isEmpty());
    }
    const QString clear_text = window_->controller()->anonymized_document()->plain_text;
    ASSERT_TRUE(clear_text.contains(kIban)) << clear_text.toStdString();
    // With no rows left, the writer has nothing to replace. That must still count as a successful
    // save, unlike a row that cannot be found in the document, which failing_writer relies on
    // being refused.
    EXPECT_TRUE(window_->controller()->output_rows().empty());
    ScriptedPrompt prompt;
    const QString target = out(QStringLiteral("in-chiaro.pdf"));
    prompt.choose({target});
    window_->anonymize_tab()->output_actions()->save_anon_as(QStringLiteral("pdf"),
                                                             QStringLiteral("stream-replacement"));
    wait_for_tasks();
    ASSERT_TRUE(prompt.messages().isEmpty()) << prompt.messages()[0].request.text.toStdString();
    const LoadedDocument written = load_document(target);
    for (const QString& original : {kIban, kFiscalCode, kEmail})
        EXPECT_TRUE(written.plain_text.contains(original)) << written.plain_text.toStdString();
}

TEST_F(MainWindowSaveTest, AnAliasEditedAfterTheRunLeavesNoOriginalInThePdf) {
    const QString pdf = pdf_source();
    anonymize_file(pdf);
    // Kept from before the edit: it is the alias the output shows, and the one the PDF must show
    // as well.
    const QString shown_alias = alias_of(kEmail);
    ASSERT_FALSE(shown_alias.isEmpty());
    ui::MappingViewer* viewer = window_->anonymize_tab()->mapping_viewer();
    const int row = viewer_row_of(*viewer, kEmail);
    ASSERT_GE(row, 0);
    // Edited in the viewer; the output keeps the old alias until the next run.
    viewer->model()->setData(viewer->model()->index(row, ui::MappingViewer::COL_ALIAS),
                             QStringLiteral("nuovo@example.org"));
    QCoreApplication::processEvents();
    ASSERT_EQ(alias_of(kEmail), QStringLiteral("nuovo@example.org"));
    ASSERT_TRUE(window_->controller()->anonymized_document()->plain_text.contains(shown_alias));

    // The case to guard is a writer given the session's rows: the PDF would then show an alias
    // that the text on screen does not have.
    ScriptedPrompt prompt;
    const QString target = out(QStringLiteral("a.pdf"));
    prompt.choose({target});
    window_->anonymize_tab()->output_actions()->save_anon_as(QStringLiteral("pdf"),
                                                             QStringLiteral("stream-replacement"));
    wait_for_tasks();
    ASSERT_TRUE(prompt.messages().isEmpty()) << prompt.messages()[0].request.text.toStdString();
    // The PDF says what the text shown says.
    const LoadedDocument written = load_document(target);
    EXPECT_FALSE(written.plain_text.contains(kEmail)) << written.plain_text.toStdString();
    EXPECT_TRUE(written.plain_text.contains(shown_alias)) << written.plain_text.toStdString();
    EXPECT_FALSE(written.plain_text.contains(kIban));
}

TEST_F(MainWindowSaveTest, AFailedAutoWriteOffersTheFourStrategiesThenAChosenOneSucceeds) {
    const QString pdf = pdf_source();
    anonymize_file(pdf);
    // Declared before the ScopedPdfWriter that holds its address, so it is destroyed after the
    // real writer is back in place.
    QStringList asked;
    ScopedPdfWriter writer(
        failing_writer({QStringLiteral("auto"), QStringLiteral("stream-replacement")}, &asked, out_dir()));
    ScriptedPrompt prompt;
    const QString target = out(QStringLiteral("Contratto-anonimizzato.pdf"));
    // Stream Replacement first (it fails as well), then Visual Overlay.
    prompt.choose({target}).answer_custom(0).answer_custom(0);
    window_->anonymize_tab()->output_actions()->save_anon_as(QStringLiteral("pdf"));
    wait_for_tasks();
    // Both scripted answers press button 0, but the list shrinks between the two questions. Button
    // 0 is Stream Replacement out of four at first, and Visual Overlay out of three after that
    // strategy has failed too, which gives this order.
    EXPECT_EQ(asked, (QStringList{"auto", "stream-replacement", "visual-overlay"}));
    ASSERT_EQ(prompt.messages().size(), 2);
    // The request's text starts with the message the writer threw, and the question whether to try
    // another way is kept apart in the informative text.
    const ui::MessageRequest& first = prompt.messages()[0].request;
    EXPECT_EQ(first.kind, ui::MessageKind::Warning);
    EXPECT_EQ(first.title, t("msg.save_pdf_failed"));
    EXPECT_TRUE(first.text.startsWith(QStringLiteral("Stream replacement non ha applicato sostituzioni")))
        << first.text.toStdString();
    EXPECT_EQ(first.informative_text, t("msg.save_pdf_retry"));
    EXPECT_EQ(first.custom_buttons, (QStringList{"Prova Stream Replacement", "Prova Visual Overlay",
                                                 "Prova Rimuovi campi", "Prova Character Scrambler"}));
    // Cancel is the only standard button, and also the default one, so pressing Enter starts no
    // other attempt.
    EXPECT_EQ(first.buttons, QMessageBox::StandardButtons(QMessageBox::Cancel));
    EXPECT_EQ(first.default_button, QMessageBox::Cancel);
    EXPECT_EQ(first.button_texts, (QList<std::pair<QMessageBox::StandardButton, QString>>{
                                      {QMessageBox::Cancel, QStringLiteral("Annulla")}}));
    EXPECT_EQ(prompt.messages()[1].request.custom_buttons,
              (QStringList{"Prova Visual Overlay", "Prova Rimuovi campi", "Prova Character Scrambler"}));

    // A requested "auto" names no fallback.
    const QString notice = window_->statusBar()->currentMessage();
    // The strategy named is the one that wrote the file, reached by two retries. What counts as
    // the request is still "auto", not the strategy picked in the last question.
    EXPECT_TRUE(notice.startsWith(QStringLiteral("\u2713 Salvato PDF (strategia usata: overlay visuale, "
                                                 "sostituzioni: ")))
        << notice.toStdString();
    EXPECT_EQ(window_->controller()->anonymized_document()->preserved_output_path,
              std::optional<QString>(target));
    const LoadedDocument written = load_document(target);
    for (const QString& original : {kIban, kFiscalCode, kEmail})
        EXPECT_FALSE(written.plain_text.contains(original)) << written.plain_text.toStdString();
    // After two failed attempts and one that worked, the folder holds only the final file.
    EXPECT_EQ(folder_entries(out_dir()), QStringList{QStringLiteral("Contratto-anonimizzato.pdf")});
}

// Where no strategy could write (the source itself, a folder that is not there) the save is refused once,
// as the critical box, before any writer runs.
TEST_F(MainWindowSaveTest, ADestinationNoStrategyCanWriteIsRefusedOnceBeforeAnyWriter) {
    const QString pdf = pdf_source();
    anonymize_file(pdf);
    const QByteArray source_bytes = read_all(pdf);
    QStringList asked;
    // The set of failing strategies is empty, so this writer only records. A call that did get
    // through would be done by the real writer and would show up in `asked`.
    ScopedPdfWriter writer(failing_writer({}, &asked, out_dir()));
    const QString missing_folder = out_dir() + QStringLiteral("/non-esiste");
    // The reason is compared word for word, together with the prefix of the box, so the user is
    // told which of the two refusals it was. For the missing folder, the path is expected with the
    // system's own separators.
    const struct {
        QString destination;
        QString reason;
    } cases[] = {
        {pdf, t("main.save.same_as_source")},
        {missing_folder + QStringLiteral("/Contratto-anonimizzato.pdf"),
         t("main.save.folder_missing", {{"folder", QDir::toNativeSeparators(missing_folder)}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination.toStdString());
        ScriptedPrompt prompt;
        prompt.choose({c.destination}).answer(QMessageBox::Ok);
        window_->anonymize_tab()->output_actions()->save_anon_as(QStringLiteral("pdf"));
        wait_for_tasks();
        EXPECT_TRUE(asked.isEmpty()) << asked.join(u',').toStdString();
        ASSERT_EQ(prompt.messages().size(), 1);
        EXPECT_EQ(prompt.messages()[0].request.kind, ui::MessageKind::Critical);
        EXPECT_EQ(prompt.messages()[0].request.title, t("msg.error"));
        EXPECT_EQ(prompt.messages()[0].request.text,
                  QStringLiteral("Impossibile salvare il documento preservato:\n") + c.reason);
        // Both scripted answers were used: the dialog was asked for a path, and the box that
        // followed was closed with Ok.
        EXPECT_EQ(prompt.unused_answers(), 0);
    }
    EXPECT_EQ(read_all(pdf), source_bytes);
    // The save must not create the folder on its own either.
    EXPECT_FALSE(QFileInfo::exists(missing_folder));
    EXPECT_FALSE(window_->controller()->anonymized_document()->preserved_output_path.has_value());
}

// A writer that fails in the file system (no room left, no permission, a read-only disk) is not a strategy
// that could not do its work: the critical box says so, and no other strategy is offered.
TEST_F(MainWindowSaveTest, AFileSystemFailureWhileWritingIsTheCriticalBoxNotARetry) {
    const QString pdf = pdf_source();
    anonymize_file(pdf);
    for (const int code : {ENOSPC, EACCES, EROFS}) {
        // The same string goes into the exception and into the check on the box, so the test does
        // not depend on the system's language.
        const QString system = QString::fromLocal8Bit(std::strerror(code));
        SCOPED_TRACE(system.toStdString());
        QStringList asked;
        // The return type is spelled out because the body only throws; without it the lambda would
        // return void and would not fit the writer's signature.
        ScopedPdfWriter writer([&asked, &system](const QString&, const AnonymizedDocument&,
                                                 const QString& output, const MappingRows&,
                                                 const QString& strategy,
                                                 const TextAnonymizer&) -> PreservedPdfWriteResult {
            asked << strategy;
            // A std::runtime_error carries no error code, so the message, with the system's reason
            // at its end, is all this writer says about the cause.
            throw std::runtime_error(
                QStringLiteral("Impossibile scrivere il file %1: %2").arg(output, system).toStdString());
        });
        ScriptedPrompt prompt;
        prompt.choose({out(QStringLiteral("Contratto-anonimizzato.pdf"))}).answer(QMessageBox::Ok);
        window_->anonymize_tab()->output_actions()->save_anon_as(QStringLiteral("pdf"));
        wait_for_tasks();
        // One attempt and no more: another strategy would meet the same disk.
        EXPECT_EQ(asked, QStringList{"auto"});
        ASSERT_EQ(prompt.messages().size(), 1);
        const ui::MessageRequest& box = prompt.messages()[0].request;
        EXPECT_EQ(box.kind, ui::MessageKind::Critical);
        EXPECT_TRUE(box.custom_buttons.isEmpty());
        EXPECT_TRUE(box.text.startsWith(QStringLiteral("Impossibile salvare il documento preservato:\n")))
            << box.text.toStdString();
        EXPECT_TRUE(box.text.endsWith(system)) << box.text.toStdString();
        // That notice belongs to a retry the user declined. Here nobody cancelled anything, so it
        // must not appear.
        EXPECT_NE(window_->statusBar()->currentMessage(), QStringLiteral("Salvataggio PDF annullato."));
        EXPECT_FALSE(window_->controller()->anonymized_document()->preserved_output_path.has_value());
        EXPECT_TRUE(folder_entries(out_dir()).isEmpty());
    }
}

TEST_F(MainWindowSaveTest, ACancelledRetryLeavesNothingAtTheDestination) {
    const QString pdf = pdf_source();
    anonymize_file(pdf);
    QStringList asked;
    // Only "stream-replacement" fails. Had the window gone on to another strategy despite Cancel,
    // the real writer would have made a file and the folder would not be empty.
    ScopedPdfWriter writer(failing_writer({QStringLiteral("stream-replacement")}, &asked, out_dir()));
    ScriptedPrompt prompt;
    prompt.choose({out(QStringLiteral("a.pdf"))}).answer(QMessageBox::Cancel);
    window_->anonymize_tab()->output_actions()->save_pdf_actions().at(1)->trigger(); // "Preciso (Stream
                                                                                     // Replacement)"
    wait_for_tasks(); // the writer runs on the pool: what it was asked is read once the save has ended
    EXPECT_EQ(asked, QStringList{"stream-replacement"});
    ASSERT_EQ(prompt.messages().size(), 1);
    // An explicit strategy is not offered again.
    EXPECT_EQ(prompt.messages()[0].request.custom_buttons,
              (QStringList{"Prova Visual Overlay", "Prova Rimuovi campi", "Prova Character Scrambler"}));
    // Cancelling the question ends the whole save: the status bar says so, no output path is
    // recorded and the folder stays empty.
    EXPECT_EQ(window_->statusBar()->currentMessage(), QStringLiteral("Salvataggio PDF annullato."));
    EXPECT_FALSE(window_->controller()->anonymized_document()->preserved_output_path.has_value());
    EXPECT_TRUE(folder_entries(out_dir()).isEmpty());

    // A file already at the destination stays as it was.
    const QString existing = out(QStringLiteral("b.pdf"));
    // The failing writer is still in place, so this second save fails as the first one did, now
    // with a file at the destination that could be lost.
    readers_test::write_bytes(existing, "un file precedente");
    // A second prompt with lists of its own; the first one's messages do not count in its checks.
    ScriptedPrompt again;
    again.choose({existing}).answer(QMessageBox::Cancel);
    window_->anonymize_tab()->output_actions()->save_anon_as(QStringLiteral("pdf"),
                                                             QStringLiteral("stream-replacement"));
    wait_for_tasks();
    ASSERT_EQ(again.messages().size(), 1);
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("un file precedente"));
    // Only the earlier file is listed, so neither of the two cancelled saves left anything of its
    // own.
    EXPECT_EQ(folder_entries(out_dir()), QStringList{QStringLiteral("b.pdf")});
}

TEST_F(MainWindowSaveTest, WhenEveryStrategyFailedNoneIsLeftToOffer) {
    const QString pdf = pdf_source();
    anonymize_file(pdf);
    QStringList asked;
    ScopedPdfWriter writer(
        failing_writer({"auto", "stream-replacement", "visual-overlay", "remove-overlay", "char-scrambler"},
                       &asked, out_dir()));
    ScriptedPrompt prompt;
    prompt.choose({out(QStringLiteral("a.pdf"))});
    // Pressing button 0 four times walks through the strategies in the order offered, as each
    // failure takes one off the list. The fifth box has nothing left to offer and is closed with
    // Ok.
    for (int i = 0; i < 4; ++i)
        prompt.answer_custom(0);
    prompt.answer(QMessageBox::Ok);
    window_->anonymize_tab()->output_actions()->save_anon_as(QStringLiteral("pdf"));
    wait_for_tasks();
    EXPECT_EQ(asked, (QStringList{"auto", "stream-replacement", "visual-overlay", "remove-overlay",
                                  "char-scrambler"}));
    // "auto" and the four strategies fail once each, which makes five boxes. The first four are
    // questions with 4, 3, 2 and 1 strategy buttons, and the last is a plain notice.
    ASSERT_EQ(prompt.messages().size(), 5);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(prompt.messages()[i].request.custom_buttons.size(), 4 - i);
    const ui::MessageRequest& last = prompt.messages()[4].request;
    EXPECT_EQ(last.kind, ui::MessageKind::Warning);
    EXPECT_EQ(last.title, t("msg.save_pdf_failed"));
    EXPECT_TRUE(last.text.endsWith(QStringLiteral("\n\nNessun altro metodo disponibile.")))
        << last.text.toStdString();
    // The save ends with the same notice as one the user cancelled, although here the strategies
    // ran out.
    EXPECT_EQ(window_->statusBar()->currentMessage(), QStringLiteral("Salvataggio PDF annullato."));
    EXPECT_TRUE(folder_entries(out_dir()).isEmpty());
    EXPECT_EQ(prompt.unused_answers(), 0);
}

TEST_F(MainWindowSaveTest, TheNoticeNamesTheStrategyUsedAndTheFallback) {
    const QString pdf = pdf_source();
    anonymize_file(pdf);
    // The writer's answer is given here, so that every strategy the notice can name is reached.
    QString reported;
    // `reported` is captured by reference and set anew before each save, so one writer serves all
    // the cases.
    ScopedPdfWriter writer([&reported](const QString&, const AnonymizedDocument&, const QString& output,
                                       const MappingRows&, const QString&, const TextAnonymizer&) {
        // No file is written at all: the notice is built from this result, with 7 as the number of
        // replacements to be found in the text.
        return PreservedPdfWriteResult{output, reported, 7};
    });
    // A fallback is named only when a strategy other than "auto" was requested and another one was
    // used. "stream-replacement" answered by "visual-overlay" gives "(fallback da stream
    // replacement)"; "visual-overlay" answered by itself gives none, nor does "auto" whatever was
    // used.
    const struct {
        QString requested;
        QString used;
        QString details;
    } cases[] = {
        {"auto", "reflow-fallback", "strategia usata: fallback riformattato, sostituzioni: 7"},
        {"auto", "stream-replacement", "strategia usata: stream replacement, sostituzioni: 7"},
        {"stream-replacement", "visual-overlay",
         "strategia usata: overlay visuale (fallback da stream replacement), sostituzioni: 7"},
        {"visual-overlay", "visual-overlay", "strategia usata: overlay visuale, sostituzioni: 7"},
        {"remove-overlay", "char-scrambler",
         "strategia usata: character scrambler (fallback da rimozione campi), sostituzioni: 7"},
        {"char-scrambler", "remove-overlay",
         "strategia usata: rimozione campi (fallback da character scrambler), sostituzioni: 7"},
    };
    for (const auto& c : cases) {
        reported = c.used;
        ScriptedPrompt prompt;
        const QString target = out(QStringLiteral("x.pdf"));
        prompt.choose({target});
        window_->anonymize_tab()->output_actions()->save_anon_as(QStringLiteral("pdf"), c.requested);
        wait_for_tasks();
        EXPECT_EQ(window_->statusBar()->currentMessage(),
                  QStringLiteral("\u2713 Salvato PDF (") + c.details + QStringLiteral("): ") + target);
    }
}

TEST_F(MainWindowSaveTest, TheStoredStrategyReplacesOnlyARequestedAuto) {
    const QString pdf = pdf_source();
    anonymize_file(pdf);
    QStringList asked;
    // Reports back the strategy it was given and writes nothing; the test looks only at which
    // strategy reached the writer.
    ScopedPdfWriter writer([&asked](const QString&, const AnonymizedDocument&, const QString& output,
                                    const MappingRows&, const QString& strategy, const TextAnonymizer&) {
        asked << strategy;
        // Written off the GUI thread, behind the busy indicator.
        EXPECT_NE(QThread::currentThread(), QCoreApplication::instance()->thread());
        return PreservedPdfWriteResult{output, strategy, 1};
    });
    // A stored value counts only if it is exactly one of the four strategies. An empty value,
    // another letter case, a list and "reflow-fallback", which a writer may report but nobody can
    // choose, all leave "auto" as it is. In the last two cases an explicit request wins over the
    // stored "visual-overlay".
    const struct {
        std::optional<QVariant> stored;
        QString requested;
        QString used;
    } cases[] = {
        {QVariant(QStringLiteral("visual-overlay")), "auto", "visual-overlay"},
        {QVariant(QStringLiteral("stream-replacement")), "auto", "stream-replacement"},
        {QVariant(QStringLiteral("remove-overlay")), "auto", "remove-overlay"},
        {QVariant(QStringLiteral("char-scrambler")), "auto", "char-scrambler"},
        {QVariant(QStringLiteral("auto")), "auto", "auto"},
        {QVariant(QString()), "auto", "auto"},
        {QVariant(QStringLiteral("Visual-Overlay")), "auto", "auto"},
        {QVariant(QStringLiteral("reflow-fallback")), "auto", "auto"},
        {QVariant(QStringList{"visual-overlay", "x"}), "auto", "auto"},
        {std::nullopt, "auto", "auto"},
        {QVariant(QStringLiteral("visual-overlay")), "char-scrambler", "char-scrambler"},
        {QVariant(QStringLiteral("visual-overlay")), "stream-replacement", "stream-replacement"},
    };
    for (const auto& c : cases) {
        // std::nullopt stands for a setting that is absent, which is a different case from the
        // stored empty string.
        if (c.stored)
            QSettings().setValue(settings_keys::PDF_SAVE_STRATEGY, *c.stored);
        else
            QSettings().remove(settings_keys::PDF_SAVE_STRATEGY);
        // The list is shared by all the rounds, so without this the second one would already
        // compare two entries with one.
        asked.clear();
        ScriptedPrompt prompt;
        prompt.choose({out(QStringLiteral("x.pdf"))});
        window_->anonymize_tab()->output_actions()->save_anon_as(QStringLiteral("pdf"), c.requested);
        wait_for_tasks();
        EXPECT_EQ(asked, QStringList{c.used}) << (c.stored ? c.stored->toString().toStdString() : "(none)");
    }
    // Settings outlast the test, so the key is taken out again for whatever runs next.
    QSettings().remove(settings_keys::PDF_SAVE_STRATEGY);
}

TEST_F(MainWindowSaveTest, GalleryOfTheSaveMenuAndTheRetryQuestion) {
    const QString pdf = pdf_source();
    // Gives a window of its own, with the PDF loaded and anonymized, to each call of the factory,
    // instead of using the fixture's window_.
    const auto make_window = [this, &pdf]() {
        auto window = std::make_unique<MainWindow>(PresidioDetector::instance(), QString());
        ScriptedPrompt quiet;
        window->input_panel()->load_files({pdf});
        wait_for_tasks();
        window->anonymize_tab()->on_anonymize();
        wait_for_tasks();
        window->controller()->mark_session_saved();
        return window;
    };
    // The window with its save menu and PDF submenu drawn open below the Save button.
    const auto menu_open = [&make_window]() -> std::unique_ptr<QWidget> {
        // A popup menu is a window of its own and is not part of what window->grab() draws. The
        // holder therefore stacks three pictures as labels: the window, the menu and the submenu,
        // where a label created later lies above the earlier ones.
        auto holder = std::make_unique<QWidget>();
        holder->resize(1400, 900);
        std::unique_ptr<MainWindow> window = make_window();
        window->resize(1400, 900);
        window->show();
        // Lets the layout settle, since the button's position is read from it below.
        QApplication::processEvents();
        auto* picture = new QLabel(holder.get());
        picture->setPixmap(window->grab());
        picture->setGeometry(0, 0, 1400, 900);
        auto* save_btn = window->findChild<QPushButton*>(QStringLiteral("saveOutputButton"));
        // The lower left corner of the button in the window's coordinates. They hold in the holder
        // too, because the window's picture starts at 0,0 and has the same size.
        const QPoint below = save_btn->mapTo(window.get(), QPoint(0, save_btn->height()));
        auto* menu = new QLabel(holder.get());
        menu->setPixmap(window->anonymize_tab()->output_actions()->save_menu()->grab());
        menu->setGeometry(QRect(below, window->anonymize_tab()->output_actions()->save_menu()->sizeHint()));
        // The height of the PDF entry inside the menu, so that the submenu starts level with the
        // entry it belongs to.
        const int pdf_row =
            window->anonymize_tab()
                ->output_actions()
                ->save_menu()
                ->actionGeometry(window->anonymize_tab()->output_actions()->save_pdf_submenu()->menuAction())
                .top();
        auto* submenu = new QLabel(holder.get());
        submenu->setPixmap(window->anonymize_tab()->output_actions()->save_pdf_submenu()->grab());
        // Opened to the right of the menu, or to its left when the window's edge is too near, as Qt does.
        const QSize menu_size = window->anonymize_tab()->output_actions()->save_menu()->sizeHint();
        const QSize sub_size = window->anonymize_tab()->output_actions()->save_pdf_submenu()->sizeHint();
        // The two menus overlap by 4 pixels. With the menu at 1200 and widths of 180 and 260, the
        // submenu would start at 1376 and end at 1636, past the holder's 1400, so it goes to the
        // left instead: 1200 - 260 + 4 = 944.
        int sub_x = below.x() + menu_size.width() - 4;
        if (sub_x + sub_size.width() > holder->width())
            sub_x = below.x() - sub_size.width() + 4;
        submenu->setGeometry(QRect(QPoint(sub_x, below.y() + pdf_row), sub_size));
        // The window is destroyed when the function returns; the labels keep their pixmaps, so the
        // picture does not need it any more.
        window->hide();
        return holder;
    };
    // The retry question after a failed "auto", built by the code that asks it.
    const QString failure = QStringLiteral("Stream replacement non ha applicato sostituzioni. Prova con "
                                           "'Visual Overlay' o 'Character Scrambler'.");
    const QStringList strategies{QStringLiteral("stream-replacement"), QStringLiteral("visual-overlay"),
                                 QStringLiteral("remove-overlay"), QStringLiteral("char-scrambler")};
    // Captures by reference, which holds because the factory is called only inside this test,
    // while both lists are still there.
    const auto question = [&failure, &strategies]() -> std::unique_ptr<QWidget> {
        return ui::build_message_box(nullptr, ui::OutputActions::pdf_retry_request(failure, strategies));
    };
    for (const auto& [name, factory, size] : {std::tuple<const char*, gallery::WidgetFactory, QSize>{
                                                  "main-window-save-menu", menu_open, QSize(1400, 900)},
                                              std::tuple<const char*, gallery::WidgetFactory, QSize>{
                                                  "main-window-pdf-retry", question, QSize()}}) {
        const QList<gallery::Shot> shots =
            gallery::render_both_themes(VELARION_GALLERY_DIR, name, factory, size);
        // One picture for each theme. The index reads below need both, hence the ASSERT, and two
        // equal pictures would mean that the theme had no effect.
        ASSERT_EQ(shots.size(), 2);
        EXPECT_TRUE(QFileInfo::exists(shots[0].path));
        EXPECT_NE(shots[0].image, shots[1].image) << name;
    }
}

// The retry question as the program shows it, on the screen it opens on (the test screen is 800 pixels
// wide): every button shows its whole label, in the order asked, with "Annulla" the default, and the box
// stays within the screen, in both themes and for each number of strategies left.
TEST(PdfRetryQuestion, EveryButtonShowsItsWholeLabelWithinTheScreen) {
    const QString failure = QStringLiteral("Stream replacement non ha applicato sostituzioni.");
    const QStringList all{QStringLiteral("stream-replacement"), QStringLiteral("visual-overlay"),
                          QStringLiteral("remove-overlay"), QStringLiteral("char-scrambler")};
    const QStringList buttons{QStringLiteral("Prova Stream Replacement"),
                              QStringLiteral("Prova Visual Overlay"), QStringLiteral("Prova Rimuovi campi"),
                              QStringLiteral("Prova Character Scrambler")};
    for (const char* theme : {"light", "dark"}) {
        // Made anew for each theme and kept for the whole inner loop, so the boxes are built and
        // measured with that theme's sheet in force.
        ThemeSheetGuard sheet(QString::fromLatin1(theme));
        for (const qsizetype left : {4, 3, 1}) {
            SCOPED_TRACE(std::string(theme) + " " + std::to_string(left));
            // Takes the last `left` strategies, as after the earlier ones have failed: with 3
            // left, mid(1) starts at "visual-overlay", and with 1 left, mid(3) gives only
            // "char-scrambler". The expected labels are cut in the same way.
            const QStringList strategies = all.mid(all.size() - left);
            const std::unique_ptr<QMessageBox> box =
                ui::build_message_box(nullptr, ui::OutputActions::pdf_retry_request(failure, strategies));
            // show() returns at once, where exec() would wait for an answer; the events handled
            // next give the buttons their final sizes.
            box->show();
            QApplication::processEvents();
            QStringList labels;
            for (QAbstractButton* button : box->buttons()) {
                labels << button->text();
                // A button narrower than its size hint would cut its label. The next check adds
                // that the whole button can be seen, neither clipped by the box nor hidden behind
                // a neighbour.
                EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
                EXPECT_EQ(button->visibleRegion().boundingRect(), button->rect())
                    << button->text().toStdString();
            }
            // Qt orders the buttons by role; each strategy's button is there once, and "Annulla".
            QStringList expected = buttons.mid(buttons.size() - left) << QStringLiteral("Annulla");
            // Both lists are sorted, so the check is on which buttons there are and not on where
            // the platform's style places them.
            labels.sort();
            expected.sort();
            EXPECT_EQ(labels, expected);
            ASSERT_NE(box->defaultButton(), nullptr);
            EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Annulla"));
            // The frame's width counts the window's borders as well, and the available geometry
            // leaves out space the desktop reserves, so this is the strict form of the comparison.
            EXPECT_LE(box->frameGeometry().width(), box->screen()->availableGeometry().width());
            box->hide();
        }
    }
}
