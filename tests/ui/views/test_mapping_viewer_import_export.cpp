// Export and import from the mapping viewer: the file dialogs and messages, the format each choice writes,
// and files written by the export read back through the import preview, then replaced or merged into the
// session.

#include "scripted_prompt.h"
#include "ui/import_preview_dialog.h"
#include "ui/mapping_viewer.h"
#include "views_test_helpers.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using velarion::MappingEntry;
using velarion::Session;
using velarion::testing::ScriptedPrompt;
using velarion::testing::session_of;
using velarion::testing::when_modal;
using velarion::ui::FileDialogKind;
using velarion::ui::ImportPreviewDialog;
using velarion::ui::MappingViewer;
using velarion::ui::MessageKind;

namespace {

// The viewer passes this whole string for both export and import. The three below are its single
// entries, in the form a file dialog reports the chosen one.
const QString FILTER = "CSV files (*.csv);;JSON files (*.json);;All files (*)";
const QString CSV_FILTER = "CSV files (*.csv)";
const QString JSON_FILTER = "JSON files (*.json)";
const QString ALL_FILTER = "All files (*)";

// A file that cannot be opened reads as empty, so a missing export fails the content checks that
// follow.
QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed open ends only this helper, after marking the test as failed.
void write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The result is compared as a vector, so the order of the mappings counts as well as their
// content.
std::vector<MappingEntry> rows_of(const Session& session) {
    return session.iter_mappings();
}

// The viewer starts without a session, which the tests for a missing session rely on; the others
// call refresh() first. Files go to a temporary folder that is deleted with the fixture.
class ImportExportTest : public ::testing::Test {
protected:
    // Exports `source` through the viewer's button into `name` with the JSON or CSV filter.
    QString export_file(Session& source, const QString& name, const QString& filter) {
        // A viewer of its own, so the fixture's viewer keeps its session and selection while a
        // test prepares files.
        MappingViewer exporter;
        exporter.refresh(source);
        ScriptedPrompt prompt;
        const QString path = dir.filePath(name);
        prompt.choose({path}, filter).answer(QMessageBox::Ok);
        exporter.export_button()->click();
        // A check that does not stop, because the function has to return a path; a failed export
        // then shows up again when the file is imported.
        EXPECT_EQ(prompt.messages().size(), 1);
        return path;
    }

    // Runs the import button on `path`; `in_preview` acts on the preview dialog (its counts are read first).
    // `answers` close the message boxes that follow the file dialog.
    QStringList import_file(const QString& path, ScriptedPrompt& prompt,
                            std::function<void(ImportPreviewDialog*)> in_preview,
                            const QList<QMessageBox::StandardButton>& answers = {}) {
        QStringList counts;
        // The CSV filter is reported for JSON files too: the import must not depend on which
        // filter was chosen.
        prompt.choose({path}, CSV_FILTER);
        for (QMessageBox::StandardButton button : answers)
            prompt.answer(button);
        // Has to be set up before the click, which does not return while the preview is open.
        // `in_preview` must therefore close the dialog, and the timer has to live until then.
        auto timer = when_modal<ImportPreviewDialog>([&, in_preview](ImportPreviewDialog* dialog) {
            // Read before `in_preview` runs, since that closes the dialog.
            for (const QLabel* label : dialog->count_labels())
                counts.append(label->text());
            in_preview(dialog);
        });
        // By the time this returns, the preview and the boxes after it are done and `counts` is
        // filled.
        viewer.import_button()->click();
        return counts;
    }

    QTemporaryDir dir;
    MappingViewer viewer;
};

} // namespace

TEST_F(ImportExportTest, ExportWritesTheFormatTheFilterOrTheNameAsksFor) {
    // JSON is written when either the filter or the extension asks for it, with capitals accepted,
    // so "a.csv" can hold JSON. Anything else becomes CSV, and "mappings" is written under just
    // that name with no extension added.
    const struct {
        const char* name;
        QString filter;
        QString file;
        bool json;
    } cases[] = {
        {"json filter, csv name", JSON_FILTER, "a.csv", true},
        {"csv filter, JSON name in capitals", CSV_FILTER, "b.JSON", true},
        {"all files, no extension", ALL_FILTER, "mappings", false},
        {"csv filter, csv name", CSV_FILTER, "d.csv", false},
    };
    // The fixed session id can be looked for in the JSON output below.
    Session session = session_of({{"PERSON", "Mario Rossi", "Luca Bianchi"}}, "1A2B3C4D");
    viewer.refresh(session);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPrompt prompt;
        const QString path = dir.filePath(c.file);
        prompt.choose({path}, c.filter).answer(QMessageBox::Ok);
        viewer.export_button()->click();

        // Fatal because the next line takes the first element.
        ASSERT_EQ(prompt.files().size(), 1);
        const auto& asked = prompt.files()[0].request;
        EXPECT_EQ(asked.kind, FileDialogKind::SaveFile);
        EXPECT_EQ(asked.title, "Export mappings");
        EXPECT_EQ(asked.directory, "");
        EXPECT_EQ(asked.filter, FILTER);
        EXPECT_EQ(prompt.files()[0].parent, &viewer);
        const QByteArray bytes = read_file(path);
        if (c.json) {
            EXPECT_TRUE(bytes.startsWith("{")) << bytes.left(20).toStdString();
            EXPECT_TRUE(bytes.contains("\"session_id\": \"1A2B3C4D\""));
        } else {
            // The CSV starts with the UTF-8 byte order mark, then the header with every field
            // quoted and a CRLF line end.
            EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF\"entity_type\",\"original\",\"alias\"\r\n"))
                << bytes.left(40).toStdString();
        }
        ASSERT_EQ(prompt.messages().size(), 1);
        EXPECT_EQ(prompt.messages()[0].request.kind, MessageKind::Information);
        EXPECT_EQ(prompt.messages()[0].request.title, "Information");
        EXPECT_EQ(prompt.messages()[0].request.text, "Mappings exported to:\n" + path);
    }
}

TEST_F(ImportExportTest, ExportRefusesAnEmptySessionAndReportsAWriteFailure) {
    {
        // Each block has a prompt of its own, so its message count starts at zero and no queued
        // answer carries over.
        ScriptedPrompt prompt;
        prompt.answer(QMessageBox::Ok);
        viewer.export_button()->click(); // no session yet
        Session empty;
        viewer.refresh(empty);
        prompt.answer(QMessageBox::Ok);
        viewer.export_button()->click();
        // Both refusals come before the file dialog, so the user is not asked for a name in vain.
        EXPECT_TRUE(prompt.files().isEmpty());
        ASSERT_EQ(prompt.messages().size(), 2);
        for (const auto& asked : prompt.messages()) {
            EXPECT_EQ(asked.request.title, "Information");
            EXPECT_EQ(asked.request.text, "There are no mappings to export yet.");
        }
    }
    Session session = session_of({{"PERSON", "Mario", "Luca"}});
    // Also takes the viewer off the empty session, which ended with the block above, before the
    // next click.
    viewer.refresh(session);
    {
        ScriptedPrompt prompt;
        // Giving up in the file dialog is not an error and stays silent.
        prompt.cancel_file_dialog();
        viewer.export_button()->click();
        EXPECT_TRUE(prompt.messages().isEmpty());
    }
    {
        ScriptedPrompt prompt;
        // The folder "missing" was never created, so the file cannot be opened for writing.
        prompt.choose({dir.filePath("missing/out.csv")}, CSV_FILTER).answer(QMessageBox::Ok);
        viewer.export_button()->click();
        ASSERT_EQ(prompt.messages().size(), 1);
        EXPECT_EQ(prompt.messages()[0].request.kind, MessageKind::Warning);
        EXPECT_EQ(prompt.messages()[0].request.title, "Error");
        // The rest of the text gives the cause, which can differ between systems; only the path is
        // looked for in it.
        EXPECT_TRUE(prompt.messages()[0].request.text.startsWith("Export or import failed:\n"))
            << prompt.messages()[0].request.text.toStdString();
        EXPECT_TRUE(prompt.messages()[0].request.text.contains("missing/out.csv"));
    }
}

TEST_F(ImportExportTest, ImportNeedsASession) {
    ScriptedPrompt prompt;
    prompt.answer(QMessageBox::Ok);
    viewer.import_button()->click();
    // The session is checked before the user is asked for a file.
    EXPECT_TRUE(prompt.files().isEmpty());
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].request.kind, MessageKind::Warning);
    EXPECT_EQ(prompt.messages()[0].request.text,
              "No mapping session is active. Start a new session and try again.");
}

TEST_F(ImportExportTest, ExportedFilesReplaceOrMergeAsTheUserChose) {
    Session source = session_of({{"PERSON", "Mario Rossi", "Luca Bianchi"},
                                 {"EMAIL_ADDRESS", "m@x.it", "a@b.org"},
                                 {"LOCATION", "Milano", "Torino"},
                                 {"PERSON", "Giulia", "Anna"}});
    // The same rows in both formats, so one set of expectations holds for either file.
    const QString csv = export_file(source, "rows.csv", CSV_FILTER);
    const QString json = export_file(source, "rows.json", JSON_FILTER);
    // Held: Mario Rossi with the same alias (duplicate), Milano with another (conflict); new: the other two.
    const std::vector<MappingEntry> held = {{"PERSON", "Mario Rossi", "Luca Bianchi"},
                                            {"LOCATION", "Milano", "Napoli"},
                                            {"PERSON", "Bruno", "Dario"}};
    // The four rows of the file fall into exactly one group each: 2 + 1 + 1.
    const QStringList counts = {"New mappings: 2", "Already in the session: 1",
                                "Conflicts (same original, different alias): 1"};

    for (const QString& file : {csv, json}) {
        SCOPED_TRACE(file.toStdString());
        {
            // A new session for each branch, because both kinds of import change it in place.
            Session session = session_of(held);
            viewer.refresh(session);
            QSignalSpy changed(&viewer, &MappingViewer::mappings_changed);
            ScriptedPrompt prompt;
            // Two steps: the button in the preview, then Yes in the confirmation box that follows.
            EXPECT_EQ(import_file(file, prompt, [](ImportPreviewDialog* d) { d->merge_button()->click(); },
                                  {QMessageBox::Yes}),
                      counts);
            EXPECT_EQ(prompt.files()[0].request.kind, FileDialogKind::OpenFile);
            EXPECT_EQ(prompt.files()[0].request.title, "Import mappings");
            EXPECT_EQ(prompt.files()[0].request.filter, FILTER);
            // A merge keeps the held rows in place and with their alias, so Milano stays Napoli in
            // spite of the file. The two new rows follow in file order, giving 3 + 2 = 5.
            EXPECT_EQ(rows_of(session), (std::vector<MappingEntry>{{"PERSON", "Mario Rossi", "Luca Bianchi"},
                                                                   {"LOCATION", "Milano", "Napoli"},
                                                                   {"PERSON", "Bruno", "Dario"},
                                                                   {"EMAIL_ADDRESS", "m@x.it", "a@b.org"},
                                                                   {"PERSON", "Giulia", "Anna"}}));
            // One signal for the whole import, not one for each row added.
            EXPECT_EQ(changed.count(), 1);
            EXPECT_EQ(velarion::testing::row_count(viewer), 5);
            ASSERT_EQ(prompt.messages().size(), 1); // the confirmation, no message after
        }
        {
            Session session = session_of(held);
            viewer.refresh(session);
            QSignalSpy changed(&viewer, &MappingViewer::mappings_changed);
            ScriptedPrompt prompt;
            import_file(file, prompt, [](ImportPreviewDialog* d) { d->replace_button()->click(); },
                        {QMessageBox::Yes});
            // Replacing takes over the file's rows in their order and drops the third held row,
            // which the file does not have.
            EXPECT_EQ(rows_of(session), rows_of(source));
            EXPECT_EQ(changed.count(), 1);
            EXPECT_EQ(velarion::testing::row_count(viewer), 4);
            // Here the conflict goes the other way from the merge: row 2 is Milano with the file's
            // alias, not the held Napoli.
            EXPECT_EQ(velarion::testing::cell_text(viewer, 2, MappingViewer::COL_ALIAS), "Torino");
        }
    }
}

TEST_F(ImportExportTest, ACancelledPreviewOrNothingNewLeavesTheSessionAlone) {
    Session source = session_of({{"PERSON", "Mario Rossi", "Luca Bianchi"}});
    const QString csv = export_file(source, "same.csv", CSV_FILTER);
    const QString empty = dir.filePath("empty.txt");
    // An empty file with this name counts as one without mappings and still opens the preview; the
    // next test shows that an empty .json file is an error.
    write_file(empty, "");

    for (const QString& file : {csv, empty}) {
        SCOPED_TRACE(file.toStdString());
        Session session = session_of({{"PERSON", "Mario Rossi", "Luca Bianchi"}});
        viewer.refresh(session);
        QSignalSpy changed(&viewer, &MappingViewer::mappings_changed);
        ScriptedPrompt prompt;
        // Starts as true so that a preview that never opened fails the check below.
        bool offered_choice = true;
        const QStringList counts = import_file(file, prompt, [&](ImportPreviewDialog* d) {
            // With nothing to import the preview has neither button, and both accessors return
            // null.
            offered_choice = d->replace_button() != nullptr || d->merge_button() != nullptr;
            d->cancel_button()->click();
        });
        // A single sentence takes the place of the three counts.
        EXPECT_EQ(counts,
                  QStringList{"Nothing new to import: every mapping in the file is already in the session."});
        EXPECT_FALSE(offered_choice);
        EXPECT_EQ(rows_of(session), rows_of(source));
        EXPECT_EQ(changed.count(), 0);
        // Cancelling ends the import without a confirmation box.
        EXPECT_TRUE(prompt.messages().isEmpty());
    }
}

TEST_F(ImportExportTest, AFileThatDoesNotParseSaysTheImportFailed) {
    const QString broken = dir.filePath("broken.json");
    // Cut off inside the array, so it begins like a real export but is not valid JSON.
    write_file(broken, "{\"mappings\": [");
    const QString empty_json = dir.filePath("empty.json");
    write_file(empty_json, "");
    Session session = session_of({{"PERSON", "Mario", "Luca"}});
    viewer.refresh(session);
    // Three ways to fail: broken content, no content, no file. Each has to end in the same kind of
    // message with the session as it was.
    for (const QString& file : {broken, empty_json, dir.filePath("absent.csv")}) {
        SCOPED_TRACE(file.toStdString());
        QSignalSpy changed(&viewer, &MappingViewer::mappings_changed);
        ScriptedPrompt prompt;
        prompt.choose({file}, CSV_FILTER).answer(QMessageBox::Ok);
        bool previewed = false;
        // No preview is expected. Should one open all the same, it is rejected so that the click
        // returns and the test fails instead of hanging.
        auto timer = when_modal<ImportPreviewDialog>([&](ImportPreviewDialog* d) {
            previewed = true;
            d->reject();
        });
        viewer.import_button()->click();
        EXPECT_FALSE(previewed);
        ASSERT_EQ(prompt.messages().size(), 1);
        EXPECT_EQ(prompt.messages()[0].request.kind, MessageKind::Warning);
        EXPECT_EQ(prompt.messages()[0].request.title, "Error");
        const QString text = prompt.messages()[0].request.text;
        EXPECT_TRUE(text.startsWith("Import failed:\n")) << text.toStdString();
        // A reason has to follow the fixed first line.
        EXPECT_GT(text.size(), QString("Import failed:\n").size());
        EXPECT_EQ(rows_of(session), (std::vector<MappingEntry>{{"PERSON", "Mario", "Luca"}}));
        EXPECT_EQ(changed.count(), 0);
    }
}

TEST_F(ImportExportTest, AnImportKeepsTheTemporaryExclusionsOfTheSession) {
    Session source = session_of({{"EMAIL_ADDRESS", "m@x.it", "a@b.org"}});
    const QString csv = export_file(source, "one.csv", CSV_FILTER);
    Session session = session_of({{"PERSON", "Mario", "Luca"}});
    viewer.refresh(session);
    // Excludes one row and, below, its whole category, to see which of the two outlives the
    // import.
    velarion::testing::set_row_checked(viewer, 0, true);
    viewer.category_checkboxes().value("PERSON")->setChecked(true);

    ScriptedPrompt prompt;
    // Replacing removes the only PERSON row, so both exclusions lose the row they came from.
    import_file(csv, prompt, [](ImportPreviewDialog* d) { d->replace_button()->click(); },
                {QMessageBox::Yes});
    // The row exclusion is kept by its original text and stays although no row shows it now.
    EXPECT_EQ(viewer.get_excluded_mappings(), QSet<QString>{"Mario"});
    // PERSON no longer occurs: its exclusion is dropped by the refresh.
    EXPECT_TRUE(viewer.get_excluded_categories().isEmpty());
    EXPECT_EQ(viewer.entity_types(), QStringList{"EMAIL_ADDRESS"});
}
