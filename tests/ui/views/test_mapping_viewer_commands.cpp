// The mapping viewer's permanent-exclusion commands (buttons and the table's context menu) with their
// messages, and the stored list: sorted by code point, read back by a new process.

#include "core/settings_store.h"
#include "scripted_prompt.h"
#include "ui/mapping_viewer.h"
#include "views_test_helpers.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using velarion::Session;
using velarion::testing::ScriptedPrompt;
using velarion::testing::session_of;
using velarion::ui::MappingViewer;
using velarion::ui::MessageKind;

namespace {

// Opens settings of its own instead of asking the viewer, so a comparison with it shows what a
// click really left in the store.
QStringList stored_list() {
    auto settings = velarion::app_settings();
    return velarion::read_string_list(*settings, velarion::settings_keys::PERMANENT_EXCLUSIONS);
}

// Replaces the whole list, so whatever an earlier case stored is gone. An empty list is stored as
// a value; the key itself stays, unlike after the remove() in TearDown.
void set_permanent(const QStringList& words) {
    auto settings = velarion::app_settings();
    settings->setValue(velarion::settings_keys::PERMANENT_EXCLUSIONS, words);
    // Writes the value out at once instead of leaving it to the destructor or the event loop.
    settings->sync();
}

// The exclusion list lives in the application settings, outside the viewer, so it would outlast a
// test. The fixture therefore clears it on both sides of each test and gives the viewer five rows
// to act on.
class PermanentExclusionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before refresh(), which checks the rows whose original is in the stored
        // list; a leftover word would start the test with a checked row.
        set_permanent({});
        // Row numbers in the tests count from here: row 1 has spaces around its original, row 3
        // starts with a small letter and so sorts after the capitals, and row 4 is nothing but
        // spaces.
        session = session_of({{"PERSON", "Mario Rossi", "A"},
                              {"PERSON", "  Giulia Verdi ", "B"},
                              {"LOCATION", "Zagarolo", "C"},
                              {"LOCATION", "ancona", "D"},
                              {"PERSON", "   ", "E"}});
        viewer.refresh(session);
    }
    void TearDown() override {
        velarion::app_settings()->remove(velarion::settings_keys::PERMANENT_EXCLUSIONS);
    }

    // Leaves exactly the given rows selected. The clear is needed because the Select flag adds to
    // the selection; with an empty list it is the only effect.
    void select_rows(const QList<int>& rows) {
        viewer.table()->clearSelection();
        // The Rows flag widens the one index to its whole row, so column 2 only serves to name a
        // valid cell.
        for (int row : rows)
            viewer.table()->selectionModel()->select(viewer.table()->model()->index(row, 2),
                                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // Declared before the viewer and so destroyed after it: the viewer goes on using the session
    // it was given in refresh().
    Session session;
    MappingViewer viewer;
};

// The parts of a message box that the tests compare.
struct Said {
    MessageKind kind;
    QString title;
    QString text;
};

// Compares the boxes in the order they were asked, so a right text at the wrong moment fails too.
void expect_said(const ScriptedPrompt& prompt, const QList<Said>& said) {
    // Stops before the loop can index past the shorter list. It ends only this helper; the calling
    // test goes on.
    ASSERT_EQ(prompt.messages().size(), said.size());
    for (qsizetype i = 0; i < said.size(); ++i) {
        EXPECT_EQ(prompt.messages()[i].request.kind, said[i].kind) << i;
        EXPECT_EQ(prompt.messages()[i].request.title, said[i].title) << i;
        EXPECT_EQ(prompt.messages()[i].request.text, said[i].text) << i;
    }
}

} // namespace

TEST_F(PermanentExclusionTest, SelectedOriginalsAreTrimmedDistinctAndNonBlank) {
    select_rows({1, 4, 0});
    // Row 4 is empty once trimmed and drops out. The other two do not come in table order, which
    // would put row 0 first.
    EXPECT_EQ(viewer.selected_originals(), (QStringList{"Giulia Verdi", "Mario Rossi"}));
    select_rows({});
    EXPECT_TRUE(viewer.selected_originals().isEmpty());
}

// Every case goes through the same steps: fill the store, select, click, then compare the stored
// list, the number of signals and the single message. The wording depends on how many words were
// new and how many were there: with "Zagarolo" stored, rows 0, 2 and 3 give two added and one
// already in the list.
TEST_F(PermanentExclusionTest, AddingTheSelectionReportsWhatWasAddedAndWhatWasThere) {
    const struct {
        const char* name;
        QStringList stored_before;
        QList<int> rows;
        // Compared with its order: "Zagarolo" comes before "ancona" because Z is 0x5A and a is
        // 0x61.
        QStringList stored_after;
        // Counts clicks that changed the list, not words: adding two words gives 1, adding none
        // gives 0.
        int signals_emitted;
        Said said;
    } cases[] = {
        {"nothing selected",
         {},
         {},
         {},
         0,
         {MessageKind::Warning, "Error", "Select at least one row first."}},
        {"only a blank original",
         {},
         {4},
         {},
         0,
         {MessageKind::Warning, "Error", "Select at least one row first."}},
        {"one added",
         {},
         {1},
         {"Giulia Verdi"},
         1,
         {MessageKind::Information, "Permanent exclusion added",
          "“Giulia Verdi” will no longer be anonymized."}},
        {"one already there",
         {"Mario Rossi"},
         {0},
         {"Mario Rossi"},
         0,
         {MessageKind::Information, "Warning", "“Mario Rossi” is already a permanent exclusion."}},
        {"all already there",
         {"Mario Rossi", "Zagarolo"},
         {0, 2},
         {"Mario Rossi", "Zagarolo"},
         0,
         {MessageKind::Information, "Warning", "All selected words are already permanent exclusions."}},
        {"three with one there",
         {"Zagarolo"},
         {0, 2, 3},
         {"Mario Rossi", "Zagarolo", "ancona"},
         1,
         {MessageKind::Information, "Permanent exclusions updated",
          "2 words added to the permanent exclusions. 1 was already in the list."}},
        {"two with one there",
         {"Zagarolo"},
         {2, 3},
         {"Zagarolo", "ancona"},
         1,
         {MessageKind::Information, "Permanent exclusions updated",
          "1 word added to the permanent exclusions. 1 was already in the list."}},
        {"two new",
         {},
         {3, 0},
         {"Mario Rossi", "ancona"},
         1,
         {MessageKind::Information, "Permanent exclusions updated",
          "2 words added to the permanent exclusions."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case left its result in the store, so each case has to set its own start.
        set_permanent(c.stored_before);
        select_rows(c.rows);
        // It is not handed to the viewer; it only has to exist before the click. A new one for
        // each case starts the message count at zero.
        ScriptedPrompt prompt;
        // One answer is enough, since every case ends in exactly one box, the refusals included.
        prompt.answer(QMessageBox::Ok);
        QSignalSpy changed(&viewer, &MappingViewer::permanent_exclusions_changed);
        viewer.exclude_selected_permanent_btn()->click();
        EXPECT_EQ(stored_list(), c.stored_after);
        EXPECT_EQ(changed.count(), c.signals_emitted);
        expect_said(prompt, {c.said});
    }
}

TEST_F(PermanentExclusionTest, TheSignalComesBeforeTheConfirmation) {
    ScriptedPrompt prompt;
    prompt.answer(QMessageBox::Ok);
    select_rows({0});
    // Tells a signal that never came (-1) from one that came before any box (0).
    qsizetype asked_before_signal = -1;
    // The handler looks at the prompt while the click is still running, which is the only moment
    // when the order of signal and box can be seen.
    QObject::connect(&viewer, &MappingViewer::permanent_exclusions_changed, &viewer,
                     [&] { asked_before_signal = prompt.messages().size(); });
    viewer.exclude_selected_permanent_btn()->click();
    EXPECT_EQ(asked_before_signal, 0);
    EXPECT_EQ(prompt.messages().size(), 1);
}

TEST_F(PermanentExclusionTest, ACustomValueIsAskedForTrimmedAndStoredSorted) {
    // Stored out of order on purpose: adding a word has to sort the old entries as well, not just
    // put the new one in its place.
    set_permanent({"zeta", "Beta"});
    QStringList asked;
    // The asker below captures this by reference, so each assignment decides what the next click
    // gets. No value means the question was cancelled; a blank string is still an answer.
    std::optional<QString> reply;
    viewer.set_text_asker(
        [&](QWidget* parent, const QString& title, const QString& label, const QString& text) {
            EXPECT_EQ(parent, &viewer);
            asked.append(title + "|" + label + "|" + text);
            return reply;
        });
    const QString ask_prefix = "Permanent exclusion|Word or phrase that should never be anonymized:|";
    ScriptedPrompt prompt;
    // Five clicks follow, but the cancelled one shows no box, so four answers are queued.
    prompt.answer(QMessageBox::Ok).answer(QMessageBox::Ok).answer(QMessageBox::Ok).answer(QMessageBox::Ok);
    QSignalSpy changed(&viewer, &MappingViewer::permanent_exclusions_changed);

    select_rows({1});
    reply = std::nullopt; // cancelled
    viewer.add_custom_permanent_btn()->click();
    // With a row selected, the question is prefilled with that row's original, already trimmed.
    EXPECT_EQ(asked.last(), ask_prefix + "Giulia Verdi");
    EXPECT_EQ(prompt.messages().size(), 0);

    select_rows({});
    reply = "  \U0001F600 smile ";
    viewer.add_custom_permanent_btn()->click();
    // Without a selection the prefill is empty, so the recorded question ends at the last bar.
    EXPECT_EQ(asked.last(), ask_prefix);
    reply = "Alpha";
    viewer.add_custom_permanent_btn()->click();
    // Trimmed before it is looked up, so this counts as the word just added and not as a new one.
    reply = " Alpha";
    viewer.add_custom_permanent_btn()->click();
    reply = " ";
    viewer.add_custom_permanent_btn()->click();

    // Only the emoji phrase and the first "Alpha" changed the list; the cancelled, repeated and
    // blank replies emit nothing.
    EXPECT_EQ(changed.count(), 2);
    // Code-point order: capitals first, the emoji (beyond U+FFFF) after every other letter.
    EXPECT_EQ(stored_list(), (QStringList{"Alpha", "Beta", "zeta", "\U0001F600 smile"}));
    expect_said(prompt, {{MessageKind::Information, "Permanent exclusion added",
                          "“\U0001F600 smile” will no longer be anonymized."},
                         {MessageKind::Information, "Permanent exclusion added",
                          "“Alpha” will no longer be anonymized."},
                         {MessageKind::Information, "Warning", "“Alpha” is already a permanent exclusion."},
                         {MessageKind::Warning, "Error", "The text cannot be empty."}});
}

TEST_F(PermanentExclusionTest, TheContextMenuOffersBothCommandsAndIsFreedAfterUse) {
    QStringList seen;
    QString choose;
    // Stands in for opening the menu: it notes the entries with their state and returns the one
    // whose text is in `choose`, or null, which is what a dismissed menu gives.
    viewer.set_menu_runner([&](QMenu& menu, const QPoint&) -> QAction* {
        QAction* chosen = nullptr;
        for (QAction* action : menu.actions()) {
            seen.append(action->text() + (action->isEnabled() ? "" : " (disabled)"));
            if (action->text() == choose)
                chosen = action;
        }
        return chosen;
    });
    // Stays without a value, so choosing the custom command in this test asks the question and
    // then stores nothing.
    std::optional<QString> reply = std::nullopt;
    QString asked_text;
    viewer.set_text_asker([&](QWidget*, const QString&, const QString&, const QString& text) {
        asked_text = text;
        return reply;
    });

    select_rows({});
    choose = "Add permanent exclusion…";
    viewer.show_table_context_menu(QPoint(5, 5));
    EXPECT_EQ(seen, (QStringList{"Always exclude selected (disabled)", "Add permanent exclusion…"}));
    EXPECT_EQ(asked_text, "");

    // The runner only appends, so the entries of the first menu have to go before the second is
    // compared.
    seen.clear();
    select_rows({3});
    ScriptedPrompt prompt;
    prompt.answer(QMessageBox::Ok);
    choose = "Always exclude selected";
    viewer.show_table_context_menu(QPoint(5, 5));
    EXPECT_EQ(seen, (QStringList{"Always exclude selected", "Add permanent exclusion…"}));
    EXPECT_EQ(stored_list(), QStringList{"ancona"});

    // An empty text matches no entry, so the runner returns null.
    choose.clear(); // dismissed
    viewer.show_table_context_menu(QPoint(5, 5));
    // Still the one box from the exclusion above; dismissing the menu asks nothing.
    EXPECT_EQ(prompt.messages().size(), 1);
    // The menu has run three times by now: cancelled question, command used, dismissed. None of
    // them may stay behind as a child of the viewer, where they would pile up with every right
    // click.
    EXPECT_TRUE(viewer.findChildren<QMenu*>().isEmpty());
}

TEST_F(PermanentExclusionTest, RightClickOnTheTableRunsTheMenu) {
    int runs = 0;
    viewer.set_menu_runner([&](QMenu&, const QPoint&) -> QAction* {
        ++runs;
        return nullptr;
    });
    emit viewer.table()->customContextMenuRequested(QPoint(3, 3));
    EXPECT_EQ(runs, 1);
    // The signal above was emitted by hand. A real right click only leads to it under this policy,
    // so the policy has to be checked separately.
    EXPECT_EQ(viewer.table()->contextMenuPolicy(), Qt::CustomContextMenu);
}

TEST_F(PermanentExclusionTest, AnAddedExclusionChecksItsRowAtTheNextRefresh) {
    ScriptedPrompt prompt;
    prompt.answer(QMessageBox::Ok);
    // As the main window does: refresh on the signal.
    QObject::connect(&viewer, &MappingViewer::permanent_exclusions_changed, &viewer,
                     [&] { viewer.refresh(session); });
    select_rows({1});
    viewer.exclude_selected_permanent_btn()->click();
    // The stored text is trimmed, the row's text is not: they still match.
    EXPECT_EQ(stored_list(), QStringList{"Giulia Verdi"});
    // The handler runs inside the click, so the row is already checked when click() returns.
    EXPECT_TRUE(viewer.is_row_checked(1));
    EXPECT_FALSE(viewer.is_row_checked(0));
}

TEST(PermanentExclusionStore, ReadsEmptyAndOneElementListsOfTheIniFormat) {
    // The INI format separates list elements with commas, so "a, b" has to come back as one word,
    // and a list of one is written like a plain string.
    const struct {
        QStringList stored;
        QSet<QString> read;
    } cases[] = {
        {{}, {}},
        {{"solo"}, {"solo"}},
        {{"a, b", "c"}, {"a, b", "c"}},
    };
    for (const auto& c : cases) {
        set_permanent(c.stored);
        EXPECT_EQ(MappingViewer::load_permanent_exclusions(), c.read);
    }
    // A missing key is a different state from the stored empty list of the first case, and has to
    // read as empty too.
    velarion::app_settings()->remove(velarion::settings_keys::PERMANENT_EXCLUSIONS);
    EXPECT_TRUE(MappingViewer::load_permanent_exclusions().isEmpty());
}

// Run by the next test in a process of its own: reads the store of the parent's settings folder and writes
// what the viewer reads from it, one word a line.
TEST(PermanentExclusionStore, DISABLED_ChildReadsTheParentsStore) {
    const QString config = qEnvironmentVariable("VELARION_VIEWS_PARENT_CONFIG");
    const QString out = qEnvironmentVariable("VELARION_VIEWS_CHILD_OUT");
    // Without the parent's variables there is no store to read, so a run by hand fails here.
    ASSERT_FALSE(config.isEmpty());
    // Affects only settings objects created afterwards, so it has to come before the first read.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
    QStringList read = stored_list();
    MappingViewer viewer;
    // value(0) gives an empty string when the list is empty, where an index would be out of range.
    Session session = session_of({{"PERSON", read.value(0), "alias"}});
    viewer.refresh(session);
    // Goes last in the output, so the parent sees both that the list was read and that refresh()
    // matched its first word to a row.
    read.append(viewer.is_row_checked(0) ? "row checked" : "row not checked");
    // A file and not the standard output, where the test framework prints its own lines.
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(read.join('\n').toUtf8());
}

TEST(PermanentExclusionStore, ANewProcessReadsTheSavedListInCodePointOrder) {
    // `saved` is a set and has no order, so the order read back comes from saving. The second case
    // tells code points from UTF-16 units: U+1F600 begins with the unit 0xD83D, which would sort
    // before U+FFFD, yet it has to come after it.
    const struct {
        QSet<QString> saved;
        QStringList read;
    } cases[] = {
        {{"solo"}, {"solo"}},
        {{"b", "\U0001F600", "A", "\uFFFD", "a"}, {"A", "a", "b", "\uFFFD", "\U0001F600"}},
    };
    for (const auto& c : cases) {
        // Shares no memory with the child, so the list must have reached the disk by the time the
        // child starts.
        MappingViewer::save_permanent_exclusions(c.saved);
        QTemporaryDir dir;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELARION_VIEWS_PARENT_CONFIG", qEnvironmentVariable("XDG_CONFIG_HOME"));
        env.insert("VELARION_VIEWS_CHILD_OUT", dir.filePath("read.txt"));
        child.setProcessEnvironment(env);
        // Starts this same test program. The child test is disabled in normal runs, so the filter
        // alone would run nothing and still exit with 0.
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_also_run_disabled_tests",
                     "--gtest_filter=PermanentExclusionStore.DISABLED_ChildReadsTheParentsStore"});
        ASSERT_TRUE(child.waitForFinished(60000));
        // A failed assertion in the child makes its exit code nonzero; its output then explains
        // why.
        ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
        QFile file(dir.filePath("read.txt"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(file.readAll()).split('\n'), c.read + QStringList{"row checked"});
    }
    velarion::app_settings()->remove(velarion::settings_keys::PERMANENT_EXCLUSIONS);
}

TEST_F(PermanentExclusionTest, TheRealMenuOpensAtTheClickAndIsGoneAfterItCloses) {
    viewer.show();
    select_rows({0});
    QStringList shown;
    QTimer closer;
    // An open menu holds up the emit below in an event loop of its own. The timer still fires in
    // that loop and is what closes the menu, so it has to be started first.
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        // Null on ticks where no popup is open; those do nothing.
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions())
                shown.append(action->text() + (action->isEnabled() ? "" : " (disabled)"));
            menu->close();
        }
    });
    closer.start();
    for (int i = 0; i < 3; ++i)
        emit viewer.table()->customContextMenuRequested(QPoint(5, 5));
    // Three menus, each shown once with both entries and dismissed.
    const QStringList entries = {"Always exclude selected", "Add permanent exclusion…"};
    EXPECT_EQ(shown, entries + entries + entries);
    EXPECT_TRUE(viewer.findChildren<QMenu*>().isEmpty());
    // The exclude entry was enabled for row 0, but closing a menu is not choosing from it.
    EXPECT_TRUE(stored_list().isEmpty());
}
