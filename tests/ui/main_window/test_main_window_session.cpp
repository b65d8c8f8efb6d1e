// The File menu's session commands over the real detector (the Italian fixture pipeline): a new session and
// its question, saving encrypted and loading back, files of another profile or damaged, loading over unsaved
// rows, the export's format choice and the alias style each new or loaded session reads.

#include "core/detectors/alias_provider.h"
#include "core/i18n.h"
#include "core/session.h"
#include "core/settings_store.h"
#include "core/utils/fernet.h"
#include "gallery.h"
#include "main_window_fixture.h"
#include "reader_fixtures.h"
#include "scripted_prompt.h"
#include "ui/components/status_footer.h"
#include "ui/main_window.h"
#include "ui/mapping_viewer.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextEdit>
#include <gtest/gtest.h>

using namespace velarion;
using readers_test::ScopedEnv;
using namespace velarion::testing;
using velarion::ui::MainWindow;

namespace {

// Default-constructed QSettings writes to the application's persistent store, so a value set under
// this key outlives the window and the test. That is why the fixture removes it both before the
// window is made and after it is gone.
const QString kAliasStyle = QStringLiteral("anon/alias_style");

// Each test drives the window through its slots or menu actions and queues the dialog answers on a
// ScriptedPrompt beforehand. The order of the queue matters: answers have to be there before the
// command runs, and the checks right after the call expect the command to have finished.
class MainWindowSessionTest : public MainWindowFixture {
protected:
    // Without this, a style left in the store would reach the window's first session, and the
    // alias style test expects that session to be PLAUSIBLE before it changes anything.
    void before_window() override { QSettings().remove(kAliasStyle); }
    // The window is destroyed here rather than with the fixture's members, so no window is alive
    // when the setting is cleared.
    void TearDown() override {
        MainWindowFixture::TearDown();
        window_.reset();
        QSettings().remove(kAliasStyle);
    }
    // Only builds a name inside the temporary folder and creates nothing, so tests can also use it
    // for files and folders that must not exist.
    QString path(const QString& name) const { return dir_.filePath(name); }
    // Gives a test a session with rows and a visible result. The ASSERT macros return from this
    // helper only, not from the calling test, so a failure here is recorded while the test goes
    // on.
    void anonymize_letter() {
        anonymize_text(kLetter);
        ASSERT_GT(window_->controller()->session().mapping_count(), 0);
        ASSERT_FALSE(window_->anonymize_tab()->anon_output()->toPlainText().isEmpty());
    }
    // Looks a menu up by its displayed title. The result is null when no title matches, and also
    // when the matching entry has no submenu, so callers check it before use.
    QMenu* menu(const QString& title) const {
        for (QAction* entry : window_->menuBar()->actions())
            if (shown(entry) == title)
                return entry->menu();
        return nullptr;
    }
    // A session file of the current profile holding these rows.
    QString saved_session(const QString& name, const std::vector<MappingEntry>& rows, const QString& id) {
        // The caller picks the id, so that after loading a test can tell this session from the one
        // the window had.
        Session session(id);
        // Rows go in one by one in the given order. Tests compare the loaded rows with the same
        // vector as a whole, so the order is part of what they expect.
        for (const MappingEntry& row : rows)
            session.register_alias(row.entity_type, row.original, row.alias);
        // The key is fetched at the moment of the call. The file therefore belongs to whichever
        // profile the environment points to right now, and a test that switches profiles has to
        // create its file first.
        session.save_encrypted(path(name), get_or_create_session_key());
        return path(name);
    }
};

// Aliases are fixed here instead of being generated, so a loaded session can be compared row by
// row with known values.
const std::vector<MappingEntry> kStoredRows{{"PERSON", "Giulia Verdi", "Anna Neri"},
                                            {"LOCATION", "Milano", "Torino"}};

} // namespace

// Compares the menu with a complete expected list, then triggers three of its entries to see that
// each one opens the dialog of its own command.
TEST_F(MainWindowSessionTest, TheFileMenuListsItsEntriesWithTheirShortcutsInOrder) {
    QMenu* file = menu(t("menu.file"));
    ASSERT_NE(file, nullptr);
    QList<std::pair<QString, QString>> entries;
    // Separators become the pair "-" and an empty string, which keeps their positions in the
    // comparison. An entry without a shortcut, such as the export, keeps its text and has an empty
    // second part.
    for (QAction* action : file->actions())
        entries.append(action->isSeparator() ? std::pair<QString, QString>{"-", ""}
                                             : std::pair{shown(action), action->shortcut().toString()});
    // Nine rows: six commands and three separators. Equality of the whole lists means that a
    // moved, added or missing row fails, as does a changed shortcut.
    const QList<std::pair<QString, QString>> expected{{t("menu.new_session"), "Ctrl+N"},
                                                      {"-", ""},
                                                      {t("menu.open_file"), "Ctrl+O"},
                                                      {"-", ""},
                                                      {t("menu.save_session"), "Ctrl+Shift+S"},
                                                      {t("menu.load_session"), "Ctrl+Shift+O"},
                                                      {t("menu.export_mappings"), ""},
                                                      {"-", ""},
                                                      {t("menu.quit"), "Ctrl+Q"}};
    EXPECT_EQ(entries, expected);

    // Each entry reaches its command: here each command's dialog is cancelled.
    ScriptedPrompt prompt;
    // Queued in the order the commands run below: No for the new session's question, then one
    // cancelled file dialog for saving and one for loading.
    prompt.answer(QMessageBox::No).cancel_file_dialog().cancel_file_dialog();
    // A text that matches no entry triggers nothing and reports nothing here; the counts of
    // messages and file dialogs checked afterwards reveal it.
    const auto trigger = [file](const QString& text) {
        for (QAction* action : file->actions())
            if (shown(action) == text)
                action->trigger();
    };
    const QString id = window_->controller()->session().id;
    trigger(t("menu.new_session"));
    trigger(t("menu.save_session"));
    trigger(t("menu.load_session"));
    // One message for three commands: the new session asks, while loading goes straight to its
    // file dialog because this session has no unsaved rows.
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].request.text, t("msg.confirm_new_session"));
    ASSERT_EQ(prompt.files().size(), 2);
    EXPECT_EQ(prompt.files()[0].request.title, t("dialog.save_session.title"));
    EXPECT_EQ(prompt.files()[1].request.title, t("dialog.load_session.title"));
    // An unchanged id shows that neither the No nor the two cancelled dialogs replaced the
    // session.
    EXPECT_EQ(window_->controller()->session().id, id);
}

// One long round trip: save, edit and undo an alias, start a fresh session, load the file back,
// then anonymize the same letter again. The id and rows taken before the save are the reference
// for all later steps.
TEST_F(MainWindowSessionTest, SavingThenLoadingRestoresTheIdAndTheRows) {
    ScriptedPrompt prompt;
    anonymize_letter();
    // Has to hold before the save; otherwise the same check turning false afterwards would prove
    // nothing about saving.
    ASSERT_TRUE(window_->controller()->has_unsaved_mappings());
    const QString id = window_->controller()->session().id;
    // A copy of the rows, not a view of the session, so later edits and the replacement of the
    // session leave it as it was.
    const std::vector<MappingTriple> rows = window_->controller()->session().iter_mappings();
    const QString file = path("lettera.velsession");

    prompt.choose({file});
    window_->on_save_session();
    ASSERT_EQ(prompt.files().size(), 1);
    const ui::FileRequest& save = prompt.files()[0].request;
    EXPECT_EQ(save.kind, ui::FileDialogKind::SaveFile);
    EXPECT_EQ(save.title, t("dialog.save_session.title"));
    // A bare name: the dialog opens in the current folder with it proposed.
    EXPECT_EQ(save.directory, QStringLiteral("session-") + id + QStringLiteral(".velsession"));
    EXPECT_EQ(save.filter, t("dialog.save_session.filter"));
    EXPECT_TRUE(prompt.messages().isEmpty());
    EXPECT_EQ(status_message(), QStringLiteral("\u2713 Sessione salvata: ") + file);
    // A successful save makes the current rows the new reference for what counts as unsaved.
    EXPECT_FALSE(window_->controller()->has_unsaved_mappings());
    // The file is the session encrypted under this profile's key.
    EXPECT_EQ(Session::load_encrypted(file, get_or_create_session_key()).iter_mappings(), rows);
    // An alias edited after the save is a change though the count stays; undone, it is not.
    const MappingTriple first = rows.front();
    // The row is found by its type and original text. The copy in "first" still holds the old
    // alias after this edit, which is what the second call puts back.
    window_->controller()->session().update_alias(first.entity_type, first.original,
                                                  QStringLiteral("Alias Modificato"));
    EXPECT_TRUE(window_->controller()->has_unsaved_mappings());
    window_->controller()->session().update_alias(first.entity_type, first.original, first.alias);
    EXPECT_FALSE(window_->controller()->has_unsaved_mappings());

    // Calling the controller directly skips the question that the window's own command asks. The
    // two checks after it make sure the id and the rows are really gone, so that finding them
    // again later can only come from the file.
    window_->controller()->new_session();
    ASSERT_NE(window_->controller()->session().id, id);
    ASSERT_EQ(window_->controller()->session().mapping_count(), 0);
    // Marks the input and both fields of the other tab with known texts. After loading, the input
    // has to survive and the other two have to be empty, which could not be seen if they started
    // empty.
    window_->input_panel()->input_edit()->setPlainText(QStringLiteral("Testo che resta"));
    window_->deanonymize_tab()->response_edit()->setPlainText(
        QStringLiteral("Risposta della sessione precedente"));
    window_->deanonymize_tab()->final_output()->setPlainText(
        QStringLiteral("Risultato della sessione precedente"));

    prompt.choose({file});
    window_->on_load_session();
    EXPECT_TRUE(prompt.messages().isEmpty()); // nothing unsaved: no question
    ASSERT_EQ(prompt.files().size(), 2);
    const ui::FileRequest& load = prompt.files()[1].request;
    EXPECT_EQ(load.kind, ui::FileDialogKind::OpenFile);
    EXPECT_EQ(load.title, t("dialog.load_session.title"));
    // Saving proposes a name built from the session's id; loading has nothing to propose and
    // passes an empty directory.
    EXPECT_TRUE(load.directory.isEmpty());
    EXPECT_EQ(load.filter, t("dialog.save_session.filter"));

    EXPECT_EQ(window_->controller()->session().id, id);
    EXPECT_EQ(window_->controller()->session().iter_mappings(), rows);
    // The first arg call fills %1 with the id, the second fills %2 with the number of rows. For
    // the id 0A1B2C3D and two rows the text would be "✓ Sessione caricata: #0A1B2C3D · Mappature:
    // 2".
    EXPECT_EQ(status_message(),
              QStringLiteral("\u2713 Sessione caricata: #%1 \u00b7 Mappature: %2").arg(id).arg(rows.size()));
    EXPECT_EQ(
        window_->status_footer()->session_text(),
        t("status.session", {{"id", id}, {"count", static_cast<int>(rows.size())}, {"excluded", QString()}}));
    EXPECT_GT(row_count(*window_->anonymize_tab()->mapping_viewer()), 0);
    EXPECT_FALSE(window_->controller()->has_unsaved_mappings()); // the rows are those of the file
    // The input stays; the outputs of the replaced session are gone.
    EXPECT_EQ(window_->input_panel()->input_edit()->toPlainText(), QStringLiteral("Testo che resta"));
    EXPECT_TRUE(window_->anonymize_tab()->anon_output()->toPlainText().isEmpty());
    EXPECT_TRUE(window_->deanonymize_tab()->response_edit()->toPlainText().isEmpty());
    EXPECT_TRUE(window_->deanonymize_tab()->final_output()->toPlainText().isEmpty());
    EXPECT_TRUE(window_->deanonymize_tab()->deanonymize_button()->isEnabled()); // the loaded session has rows
    // A session file brings back rows, not a document, so the result of the earlier run must not
    // stay available after loading.
    EXPECT_FALSE(window_->controller()->anonymized_document().has_value());
    // The same page that a confirmed new session goes back to.
    EXPECT_EQ(window_->anonymize_tab()->anon_stack()->currentIndex(), 0);

    // The anonymizer works on the loaded session: the same letter takes the stored aliases again.
    window_->input_panel()->input_edit()->setPlainText(kLetter);
    // The run goes on as a task after this call returns, so the wait has to come before the rows
    // and the output are read.
    window_->anonymize_tab()->on_anonymize();
    wait_for_tasks();
    // Equality with the saved rows rules out both new aliases for known originals and additional
    // rows.
    EXPECT_EQ(window_->controller()->session().iter_mappings(), rows);
    for (const MappingTriple& row : rows)
        EXPECT_TRUE(window_->anonymize_tab()->anon_output()->toPlainText().contains(row.alias))
            << row.alias.toStdString();
}

// Having no rows is no obstacle to saving, unlike exporting, which refuses an empty session.
TEST_F(MainWindowSessionTest, AnEmptySessionIsSavedUnderThePathExactlyAsChosen) {
    ScriptedPrompt prompt;
    const QString file = path("senza-suffisso");
    prompt.choose({file});
    window_->on_save_session();
    EXPECT_TRUE(prompt.messages().isEmpty());
    EXPECT_TRUE(QFileInfo(file).isFile());
    // Complements the check above: the file must exist under the chosen name and no second name
    // with the suffix may appear.
    EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".velsession")));
    // Reading the file back proves that it is a complete encrypted session, with its id, even with
    // zero rows.
    const Session stored = Session::load_encrypted(file, get_or_create_session_key());
    EXPECT_EQ(stored.id, window_->controller()->session().id);
    EXPECT_EQ(stored.mapping_count(), 0);
}

// The file itself is intact and only the key differs, so the failure comes from decryption.
// Everything the window showed before the attempt has to be there afterwards.
TEST_F(MainWindowSessionTest, AFileOfAnotherProfileFailsAndTheCurrentSessionStays) {
    ScriptedPrompt prompt;
    // Must be written before the data folder is switched below, because the helper encrypts under
    // the key that is current when it is called.
    const QString file = saved_session("altrove.velsession", kStoredRows, QStringLiteral("0A1B2C3D"));
    anonymize_letter();
    // With the rows marked as saved, loading asks no question first. The single message expected
    // below is then the error box.
    window_->controller()->mark_session_saved();
    const QString id = window_->controller()->session().id;
    const std::vector<MappingTriple> rows = window_->controller()->session().iter_mappings();
    const QString output = window_->anonymize_tab()->anon_output()->toPlainText();
    const QByteArray own_key = get_or_create_session_key();

    // Another user profile has its own key file.
    QTemporaryDir other_profile;
    ASSERT_TRUE(other_profile.isValid());
    // From here on, the key is looked up under the other folder. The window was built before the
    // switch, so the failure below also shows that loading fetches the key when it runs instead of
    // keeping one from the start.
    ScopedEnv data_home("XDG_DATA_HOME", QFile::encodeName(other_profile.path()));
    // Creates the other profile's key on first use and makes sure it differs; with equal keys the
    // load would succeed.
    ASSERT_NE(get_or_create_session_key(), own_key);

    // The chosen file answers the file dialog and Ok closes the error box that follows.
    prompt.choose({file}).answer(QMessageBox::Ok);
    window_->on_load_session();
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].request.kind, ui::MessageKind::Critical);
    EXPECT_EQ(prompt.messages()[0].request.title, t("msg.error"));
    // The message is a fixed sentence, a line break and then the reason, so the start and the end
    // are checked separately.
    EXPECT_TRUE(
        prompt.messages()[0].request.text.startsWith(QStringLiteral("Impossibile caricare la sessione:\n")))
        << prompt.messages()[0].request.text.toStdString();
    // The reason in words, not the decryption's internal name.
    EXPECT_TRUE(prompt.messages()[0].request.text.endsWith(t("main.session_file_unreadable")));
    EXPECT_FALSE(prompt.messages()[0].request.text.contains(QStringLiteral("InvalidToken")));
    // The id, the rows, the output text and the anonymized document are compared one by one, since
    // a load that failed halfway could have replaced some of them and not others.
    EXPECT_EQ(window_->controller()->session().id, id);
    EXPECT_EQ(window_->controller()->session().iter_mappings(), rows);
    EXPECT_EQ(window_->anonymize_tab()->anon_output()->toPlainText(), output);
    EXPECT_TRUE(window_->controller()->anonymized_document().has_value());
}

// Runs eight bad paths through the same command. They fail at different stages: opening the file,
// decrypting it, parsing the JSON or finding the id. The user has to get an error box each time
// and keep the session.
TEST_F(MainWindowSessionTest, DamagedOrForeignFilesAreReportedAndChangeNothing) {
    const QString good = saved_session("buona.velsession", kStoredRows, QStringLiteral("0A1B2C3D"));
    QFile good_file(good);
    ASSERT_TRUE(good_file.open(QIODevice::ReadOnly));
    const QByteArray token = good_file.readAll();
    QByteArray flipped = token;
    // Replaces the middle character with one that surely differs: an A becomes B, anything else
    // becomes A. The token stays plain Base64 text of the same length, so it is Fernet's signature
    // check that has to notice the change.
    flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
    // Encrypting with the profile's own key lets the last two cases pass decryption, so that their
    // failure comes from the content: text that is no JSON, and JSON without an id.
    const fernet::Fernet own(get_or_create_session_key());
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"troncata", token.left(token.size() / 2)},
        {"alterata", flipped},
        {"vuota", QByteArray()},
        {"testo", QByteArray("non è una sessione")},
        {"non-json", own.encrypt("non json")},
        {"senza-id", own.encrypt(R"({"created_at": "2024-05-01T10:15:30", "mappings": []})")},
    };
    ScriptedPrompt prompt;
    anonymize_letter();
    // Keeps the question about unsaved rows out of the loop, so each round produces exactly one
    // message.
    window_->controller()->mark_session_saved();
    const QString id = window_->controller()->session().id;
    const auto rows = window_->controller()->session().iter_mappings();
    QStringList paths;
    for (const auto& c : cases) {
        // The file object lives for one round of the loop. Its destructor closes it, which writes
        // the buffered bytes to disk before any load starts.
        QFile out(path(c.name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(c.bytes);
        paths << out.fileName();
    }
    // Two paths that have no bytes to write: a file that does not exist and the folder itself.
    paths << path("mancante.velsession") << dir_.path();
    for (const QString& file : paths) {
        SCOPED_TRACE(file.toStdString());
        // The prompt is shared by all rounds and its messages add up, so each round counts from
        // where the previous one ended.
        const qsizetype asked = prompt.messages().size();
        prompt.choose({file}).answer(QMessageBox::Ok);
        window_->on_load_session();
        ASSERT_EQ(prompt.messages().size(), asked + 1);
        const ui::MessageRequest& shown = prompt.messages().last().request;
        EXPECT_EQ(shown.kind, ui::MessageKind::Critical);
        EXPECT_TRUE(shown.text.startsWith(QStringLiteral("Impossibile caricare la sessione:\n")))
            << shown.text.toStdString();
        // Longer than the fixed sentence means that some reason follows it, whatever its wording.
        EXPECT_GT(shown.text.size(), QStringLiteral("Impossibile caricare la sessione:\n").size());
        EXPECT_EQ(window_->controller()->session().id, id);
        EXPECT_EQ(window_->controller()->session().iter_mappings(), rows);
        EXPECT_TRUE(window_->controller()->anonymized_document().has_value());
    }
}

// Cancels the save, load and export dialogs in turn and checks that the rows stay unsaved and
// nothing else moves.
TEST_F(MainWindowSessionTest, CancelledDialogsChangeNothing) {
    ScriptedPrompt prompt;
    anonymize_letter();
    const QString id = window_->controller()->session().id;
    const QString output = window_->anonymize_tab()->anon_output()->toPlainText();
    prompt.cancel_file_dialog();
    window_->on_save_session();
    EXPECT_TRUE(window_->controller()->has_unsaved_mappings());
    // This test writes no file of its own, so any entry in the folder would come from the
    // cancelled save.
    EXPECT_TRUE(QDir(dir_.path()).isEmpty());

    prompt.answer(QMessageBox::Yes).cancel_file_dialog(); // lose the rows, then no file
    // Agreeing to lose the rows is not yet losing them: the session is replaced only once a file
    // has been chosen and read, so the cancelled dialog leaves it whole.
    window_->on_load_session();
    prompt.cancel_file_dialog();
    window_->on_export_mappings();

    EXPECT_EQ(prompt.files().size(), 3);
    ASSERT_EQ(prompt.messages().size(), 1); // only the question before loading
    EXPECT_EQ(prompt.messages()[0].request.kind, ui::MessageKind::Question);
    EXPECT_EQ(window_->controller()->session().id, id);
    EXPECT_EQ(window_->anonymize_tab()->anon_output()->toPlainText(), output);
    EXPECT_TRUE(window_->controller()->has_unsaved_mappings());
    // Zero means that every queued answer was asked for, so none of the expected dialogs was
    // skipped.
    EXPECT_EQ(prompt.unused_answers(), 0);
}

// Fills everything a new session has to clear, refuses twice and checks that all of it stays, then
// accepts and checks that all of it is gone.
TEST_F(MainWindowSessionTest, TheNewSessionQuestionYesResetsAndAnyOtherAnswerKeepsEverything) {
    // The letter comes from a file rather than typed text, because only then are there a loaded
    // document and a source label to keep or reset.
    const QString letter = velarion::testing::write_text_file(dir_.path(), "lettera.txt", kLetter);
    ScriptedPrompt prompt;
    window_->input_panel()->load_files({letter});
    // Loading and anonymizing are both tasks. The first has to end before the second starts, since
    // the run works on the text that loading puts in the input.
    wait_for_tasks();
    window_->anonymize_tab()->on_anonymize();
    wait_for_tasks();
    ASSERT_GT(window_->controller()->session().mapping_count(), 0);
    window_->input_panel()->force_plain_checkbox()->setChecked(true);
    window_->deanonymize_tab()->response_edit()->setPlainText(QStringLiteral("Una risposta"));
    window_->deanonymize_tab()->final_output()->setPlainText(QStringLiteral("Un risultato"));
    const QString id = window_->controller()->session().id;
    const qsizetype count = window_->controller()->session().mapping_count();
    const QString output = window_->anonymize_tab()->anon_output()->toPlainText();
    const QString banner = window_->input_panel()->input_source_label()->text();
    // If the label already read as free text, the later check that it returns to that text would
    // pass without any reset.
    ASSERT_NE(banner, t("label.source_free_text"));

    // NoButton stands for an answer that is neither Yes nor No, as when the box is closed. Only an
    // explicit Yes may reset.
    for (QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::NoButton}) {
        prompt.answer(answer);
        window_->on_new_session();
        EXPECT_EQ(window_->controller()->session().id, id);
        EXPECT_EQ(window_->controller()->session().mapping_count(), count);
        EXPECT_EQ(window_->anonymize_tab()->anon_output()->toPlainText(), output);
        EXPECT_FALSE(window_->input_panel()->input_edit()->toPlainText().isEmpty());
        EXPECT_EQ(window_->input_panel()->input_source_label()->text(), banner);
        EXPECT_TRUE(window_->controller()->loaded_document().has_value());
        EXPECT_TRUE(window_->input_panel()->force_plain_checkbox()->isChecked());
        EXPECT_EQ(window_->deanonymize_tab()->response_edit()->toPlainText(), QStringLiteral("Una risposta"));
    }
    ASSERT_EQ(prompt.messages().size(), 2);
    const ui::MessageRequest& question = prompt.messages()[0].request;
    EXPECT_EQ(question.kind, ui::MessageKind::Question);
    EXPECT_EQ(question.title, t("msg.confirm_title"));
    EXPECT_EQ(question.text, t("msg.confirm_new_session"));
    EXPECT_EQ(question.buttons, QMessageBox::Yes | QMessageBox::No);
    // No is the default, so pressing Enter without reading keeps the rows.
    EXPECT_EQ(question.default_button, QMessageBox::No);

    prompt.answer(QMessageBox::Yes);
    window_->on_new_session();
    // A new id, not just an emptied table: the old session is replaced by another one.
    EXPECT_NE(window_->controller()->session().id, id);
    EXPECT_EQ(window_->controller()->session().mapping_count(), 0);
    EXPECT_TRUE(window_->input_panel()->input_edit()->toPlainText().isEmpty());
    EXPECT_TRUE(window_->anonymize_tab()->anon_output()->toPlainText().isEmpty());
    EXPECT_TRUE(window_->deanonymize_tab()->response_edit()->toPlainText().isEmpty());
    EXPECT_TRUE(window_->deanonymize_tab()->final_output()->toPlainText().isEmpty());
    EXPECT_FALSE(window_->deanonymize_tab()
                     ->deanonymize_button()
                     ->isEnabled()); // nothing to put back in an empty session
    EXPECT_EQ(window_->input_panel()->input_source_label()->text(), t("label.source_free_text"));
    EXPECT_EQ(window_->input_panel()->input_source_kind(), QStringLiteral("text"));
    EXPECT_FALSE(window_->input_panel()->input_has_rich_source());
    EXPECT_FALSE(window_->controller()->loaded_document().has_value());
    EXPECT_FALSE(window_->controller()->anonymized_document().has_value());
    EXPECT_FALSE(window_->input_panel()->force_plain_checkbox()->isChecked());
    EXPECT_EQ(window_->anonymize_tab()->anon_stack()->currentIndex(), 0);
    EXPECT_EQ(row_count(*window_->anonymize_tab()->mapping_viewer()), 0);
    EXPECT_EQ(window_->status_footer()->session_text(),
              t("status.session",
                {{"id", window_->controller()->session().id}, {"count", 0}, {"excluded", QString()}}));

    // The question comes with an empty session too.
    prompt.answer(QMessageBox::No);
    const QString empty_id = window_->controller()->session().id;
    window_->on_new_session();
    // Counts the whole test: No, NoButton, Yes and this last No. Loading asks only when rows are
    // unsaved, while this command asks even with nothing to lose.
    EXPECT_EQ(prompt.messages().size(), 4);
    EXPECT_EQ(window_->controller()->session().id, empty_id);
    EXPECT_EQ(prompt.unused_answers(), 0);
}

// The rows of the letter are deliberately not marked as saved here, which is what brings the
// question up.
TEST_F(MainWindowSessionTest, LoadingOverUnsavedRowsAsksFirst) {
    const QString file = saved_session("archivio.velsession", kStoredRows, QStringLiteral("0A1B2C3D"));
    ScriptedPrompt prompt;
    anonymize_letter();
    const QString id = window_->controller()->session().id;
    const qsizetype count = window_->controller()->session().mapping_count();

    prompt.answer(QMessageBox::No);
    window_->on_load_session();
    ASSERT_EQ(prompt.messages().size(), 1);
    const ui::MessageRequest& question = prompt.messages()[0].request;
    EXPECT_EQ(question.kind, ui::MessageKind::Question);
    EXPECT_EQ(question.title, t("msg.confirm_title"));
    // The question tells how many rows are at stake, so the number has to match the session and
    // not be a fixed text.
    EXPECT_TRUE(question.text.contains(QString::number(count))) << question.text.toStdString();
    EXPECT_EQ(question.buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(question.default_button, QMessageBox::No);
    EXPECT_TRUE(prompt.files().isEmpty()); // No: not even the file dialog
    EXPECT_EQ(window_->controller()->session().id, id);
    EXPECT_EQ(window_->controller()->session().mapping_count(), count);

    prompt.answer(QMessageBox::Yes).choose({file});
    window_->on_load_session();
    // Only the two questions: a load that succeeds reports in the status bar and opens no box.
    EXPECT_EQ(prompt.messages().size(), 2);
    EXPECT_EQ(window_->controller()->session().id, QStringLiteral("0A1B2C3D"));
    EXPECT_EQ(window_->controller()->session().iter_mappings(), kStoredRows);
    // Rows that came from a file count as saved, so loading another file right away would ask
    // nothing.
    EXPECT_FALSE(window_->controller()->has_unsaved_mappings());
}

// Exports the same session under several names and filters, reads each file back to see its real
// format, then tries a path that cannot be written.
TEST_F(MainWindowSessionTest, TheExportFormatFollowsTheNameAndTheFilter) {
    ScriptedPrompt prompt;
    anonymize_letter();
    const QString csv_filter = t("dialog.export.filter_csv");
    const QString json_filter = t("dialog.export.filter_json");
    const QString all_filter = t("dialog.export.filter_all");
    // Checked first because the cases below choose this translated filter and expect JSON from it.
    ASSERT_TRUE(json_filter.contains(QStringLiteral("JSON")));
    // The name's suffix comes first, in any letter case: "a.JSON" is JSON even under the CSV
    // filter. A suffix that names neither format, or none at all, leaves the choice to the filter,
    // so "b.txt" and "e" become JSON under its filter. With the filter for all files, "c.txt"
    // falls back to CSV.
    const struct {
        const char* name;
        QString filter;
        bool json;
    } cases[] = {
        {"a.JSON", csv_filter, true}, {"b.txt", json_filter, true}, {"c.txt", all_filter, false},
        {"d.csv", csv_filter, false}, {"e", json_filter, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype asked = prompt.messages().size();
        // The second argument is the filter selected in the dialog, which the command gets along
        // with the path.
        prompt.choose({path(c.name)}, c.filter).answer(QMessageBox::Ok);
        window_->on_export_mappings();
        const ui::FileRequest& request = prompt.files().last().request;
        EXPECT_EQ(request.kind, ui::FileDialogKind::SaveFile);
        EXPECT_EQ(request.title, t("dialog.export.title"));
        EXPECT_TRUE(request.directory.isEmpty());
        // Qt separates the filters of a file dialog with two semicolons. CSV comes first.
        EXPECT_EQ(request.filter, csv_filter + ";;" + json_filter + ";;" + all_filter);
        ASSERT_EQ(prompt.messages().size(), asked + 1);
        EXPECT_EQ(prompt.messages().last().request.kind, ui::MessageKind::Information);
        EXPECT_EQ(prompt.messages().last().request.title, t("dialog.export.title"));
        EXPECT_EQ(prompt.messages().last().request.text, t("msg.export.success", {{"path", path(c.name)}}));
        QFile written(path(c.name)); // no suffix added
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        const QByteArray bytes = written.readAll();
        // JSON is parsed and its header fields compared with the session; text that is no JSON
        // would give an empty object and fail both checks.
        if (c.json) {
            const QJsonObject object = QJsonDocument::fromJson(bytes).object();
            EXPECT_EQ(object.value("session_id").toString(), window_->controller()->session().id);
            EXPECT_EQ(object.value("mapping_count").toInt(),
                      window_->controller()->session().mapping_count());
        } else {
            // The CSV starts with the three bytes of the UTF-8 byte order mark, which tells
            // spreadsheet programs the encoding, followed by the quoted column names.
            EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF\"entity_type\",\"original\",\"alias\""));
        }
    }
    // A file that cannot be written is reported with the failure's text.
    const QString unwritable = path("manca/cartella.csv");
    // Nothing creates the folder "manca", so opening the file for writing fails and the command
    // has to report that instead of success.
    prompt.choose({unwritable}, csv_filter).answer(QMessageBox::Ok);
    window_->on_export_mappings();
    const ui::MessageRequest& failure = prompt.messages().last().request;
    EXPECT_EQ(failure.kind, ui::MessageKind::Critical);
    EXPECT_EQ(failure.title, t("dialog.export.title"));
    // Formatting the message with an empty reason gives its fixed part, so the check does not
    // depend on the system's wording of the failure.
    EXPECT_TRUE(failure.text.startsWith(t("msg.export.error", {{"error", QString()}})))
        << failure.text.toStdString();
    EXPECT_TRUE(failure.text.contains(unwritable)) << failure.text.toStdString();
}

TEST_F(MainWindowSessionTest, AnEmptySessionIsNotExportedAndNoDialogOpens) {
    ScriptedPrompt prompt;
    // Answers the warning. With no file dialog queued, the check below shows that the session is
    // examined before any path is asked for.
    prompt.answer(QMessageBox::Ok);
    window_->on_export_mappings();
    EXPECT_TRUE(prompt.files().isEmpty());
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].request.kind, ui::MessageKind::Warning);
    EXPECT_EQ(prompt.messages()[0].request.title, t("dialog.export.title"));
    EXPECT_EQ(prompt.messages()[0].request.text, t("msg.export.empty_session"));
}

// The style is read from the settings when a session starts, not while it runs. The test changes
// the setting between sessions and checks the style after each step.
TEST_F(MainWindowSessionTest, EachNewOrLoadedSessionReadsTheAliasStyleAndAnUnknownOneFallsBack) {
    const QString file = saved_session("stile.velsession", kStoredRows, QStringLiteral("0A1B2C3D"));
    ScriptedPrompt prompt;
    // Goes through the controller on every call instead of keeping a reference, so it reports the
    // anonymizer in use at that moment, also after a session was replaced.
    const auto style = [this] { return window_->controller()->anonymizer().alias_provider().style; };

    QSettings().setValue(kAliasStyle, QStringLiteral("placeholder"));
    EXPECT_EQ(style(), AliasStyle::PLAUSIBLE); // the current session keeps the style it was made with
    window_->controller()->new_session();
    EXPECT_EQ(style(), AliasStyle::PLACEHOLDER);

    QSettings().setValue(kAliasStyle, QStringLiteral("sconosciuto"));
    window_->controller()->new_session();
    // The session before this one was PLACEHOLDER, so the result shows a real fallback to the
    // default and not a style carried over.
    EXPECT_EQ(style(), AliasStyle::PLAUSIBLE);
    anonymize_letter(); // the run works with the default style
    // Spares the load below the question about unsaved rows, for which no answer is queued.
    window_->controller()->mark_session_saved();

    QSettings().setValue(kAliasStyle, QStringLiteral("placeholder"));
    prompt.choose({file});
    window_->on_load_session();
    EXPECT_EQ(window_->controller()->session().id, QStringLiteral("0A1B2C3D"));
    EXPECT_EQ(style(), AliasStyle::PLACEHOLDER);

    QSettings().setValue(kAliasStyle, QStringLiteral("sconosciuto"));
    prompt.choose({file});
    window_->on_load_session();
    // Covers both loads: no question came up, and an unknown style is replaced silently, without a
    // warning.
    EXPECT_TRUE(prompt.messages().isEmpty());
    EXPECT_EQ(window_->controller()->session().iter_mappings(), kStoredRows);
    EXPECT_EQ(style(), AliasStyle::PLAUSIBLE);

    // A window opened with the unknown style stored starts with the default.
    MainWindow another(PresidioDetector::instance(), QString());
    // The unknown value is still stored at this point, so this covers the window's very first
    // session, which starts without a new or load command.
    EXPECT_EQ(another.controller()->anonymizer().alias_provider().style, AliasStyle::PLAUSIBLE);
}

namespace {

// The window's File menu as a widget of its own for the gallery: the same entries (the window's actions),
// with the window kept alive behind it.
class FileMenuShot : public QMenu {
public:
    FileMenuShot() : window_(std::make_unique<MainWindow>(PresidioDetector::instance(), QString())) {
        // The entries are shared with the window's menu, not copied: addActions does not take
        // ownership, so they live only as long as the window does.
        for (QAction* menu : window_->menuBar()->actions())
            if (shown(menu) == t("menu.file") && menu->menu())
                addActions(menu->menu()->actions());
    }

private:
    // Owns the window and through it the actions shown here. As a member it is destroyed before
    // the QMenu base; a QAction takes itself off the widgets that show it when it is deleted, so
    // the menu keeps no dead entries.
    std::unique_ptr<MainWindow> window_;
};

} // namespace

// The File menu for a person to look at, light and dark.
TEST_F(MainWindowSessionTest, GalleryOfTheFileMenu) {
    // The menu is passed as a function that makes it, not as a finished widget, so the renderer
    // can create it itself for the themes.
    const QList<velarion::gallery::Shot> shots = velarion::gallery::render_both_themes(
        VELARION_GALLERY_DIR, "main-window-file-menu", [] { return std::make_unique<FileMenuShot>(); });
    ASSERT_EQ(shots.size(), 2);
    for (const velarion::gallery::Shot& shot : shots) {
        EXPECT_TRUE(QFileInfo::exists(shot.path));
        EXPECT_GT(shot.image.height(), 100) << shot.path.toStdString(); // all nine rows
    }
    // A point near the corner shows the background. Equal colours there would mean that both
    // pictures were drawn in the same theme.
    EXPECT_NE(shots[0].image.pixelColor(5, 5), shots[1].image.pixelColor(5, 5));
}
