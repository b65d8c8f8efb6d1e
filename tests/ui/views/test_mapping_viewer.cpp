// The mapping viewer's table, alias edits and exclusion state: one row per original, the category grid,
// row and category exclusions, and alias edits typed into the table's own editor.

#include "core/detectors/entity_catalog.h"
#include "core/settings_store.h"
#include "scripted_prompt.h"
#include "ui/components/flow_layout.h"
#include "ui/mapping_viewer.h"
#include "ui/theme/manager.h"
#include "views_test_helpers.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using velarion::MappingEntry;
using velarion::Session;
using velarion::testing::cell_text;
using velarion::testing::row_count;
using velarion::testing::ScriptedPrompt;
using velarion::testing::session_of;
using velarion::testing::set_row_checked;
using velarion::ui::MappingViewer;

namespace {

// The tests drive a real MappingViewer with small sessions and compare its table, category boxes
// and signals with what the session holds. A test fills a Session, passes it to refresh(), acts
// through the widgets and then reads back the cells, the session and the recorded signals. Alias
// edits write into the session last given to refresh(), so it has to stay alive while cells are
// edited. Permanent exclusions come from the application settings and are picked up by refresh(),
// so they must be set before it. Tests that raise messages queue their answers in a ScriptedPrompt
// first.
class MappingViewerTest : public ::testing::Test {
protected:
    // The settings outlive a single test, so each one starts from an empty list. The viewer member
    // already exists at this point, but the tests call refresh() later, and that is when the list
    // takes effect.
    void SetUp() override { set_permanent({}); }
    // Removes the key itself instead of leaving an empty list behind. It also runs when a test
    // body stops at a failed ASSERT.
    void TearDown() override {
        velarion::app_settings()->remove(velarion::settings_keys::PERMANENT_EXCLUSIONS);
    }

    static void set_permanent(const QStringList& words) {
        auto settings = velarion::app_settings();
        settings->setValue(velarion::settings_keys::PERMANENT_EXCLUSIONS, words);
        // Writes the list out at once instead of leaving it to a later automatic save.
        settings->sync();
    }

    // Reads the cells from top to bottom, so a comparison with a list checks the number and order
    // of rows as well as their text. An empty table gives an empty list.
    QStringList column(int col) const {
        QStringList texts;
        for (int row = 0; row < row_count(viewer); ++row)
            texts.append(cell_text(viewer, row, col));
        return texts;
    }
    // Reports what the boxes show, whatever the cause: the user's own choice, an excluded category
    // or a permanent exclusion. The causes are told apart through get_excluded_mappings() and
    // get_excluded_categories().
    QList<bool> checks() const {
        QList<bool> out;
        for (int row = 0; row < row_count(viewer); ++row)
            out.append(viewer.is_row_checked(row));
        return out;
    }
    // Compares the full cell text, blanks included, and gives -1 when no row matches.
    int row_of(const QString& original) const {
        for (int row = 0; row < row_count(viewer); ++row)
            if (cell_text(viewer, row, MappingViewer::COL_ORIGINAL) == original)
                return row;
        return -1;
    }
    // Types the alias into the table's own editor and commits it with Enter.
    void edit_alias(int row, const QString& text) {
        // The view creates its editor as a child of the viewport, which is why the lookup starts
        // there. The callers show the viewer before they edit.
        viewer.table()->edit(viewer.model()->index(row, MappingViewer::COL_ALIAS));
        auto* editor = viewer.table()->viewport()->findChild<QLineEdit*>();
        // A failed ASSERT leaves only this helper, not the calling test, which goes on with its
        // own checks.
        ASSERT_NE(editor, nullptr);
        // Replaces the whole content, so the argument is the complete new alias and not an
        // addition to the old one.
        editor->setText(text);
        QTest::keyClick(editor, Qt::Key_Return);
        // The view commits the editor's text from its event loop.
        QCoreApplication::processEvents();
    }

    // Built anew for each test, so exclusions and forced words kept in the viewer cannot pass from
    // one test to the next.
    MappingViewer viewer;
};

} // namespace

TEST_F(MappingViewerTest, OneRowPerOriginalInInsertionOrder) {
    // "Mario Rossi" is registered under two types, so four mappings give three rows. The first one
    // found decides what the row shows: PERSON and "Luca Bianchi", while LOCATION and "Torino" do
    // not appear.
    Session session =
        session_of({{"PERSON", "Mario Rossi", "Luca Bianchi"},
                    {"EMAIL_ADDRESS", "m@x.it", "a@b.org"},
                    {"LOCATION", "Mario Rossi", "Torino"},
                    {"IBAN_CODE", "IT60X0542811101000000123456", "IT02L1234512345123456789012"}});
    viewer.refresh(session);
    ASSERT_EQ(row_count(viewer), 3);
    EXPECT_EQ(column(MappingViewer::COL_ORIGINAL),
              (QStringList{"Mario Rossi", "m@x.it", "IT60X0542811101000000123456"}));
    EXPECT_EQ(column(MappingViewer::COL_ALIAS),
              (QStringList{"Luca Bianchi", "a@b.org", "IT02L1234512345123456789012"}));
    const QModelIndex type = viewer.model()->index(0, MappingViewer::COL_TYPE);
    // The raw type code stays available under UserRole and in the tooltip, while the cell text is
    // the readable label. Code that needs the type must not take it from the display text.
    EXPECT_EQ(type.data(Qt::UserRole).toString(), "PERSON");
    EXPECT_EQ(type.data(Qt::ToolTipRole).toString(), "PERSON");
    EXPECT_EQ(type.data().toString(), velarion::get_entity_label("PERSON"));
    // Without this the check above would also pass if the label lookup merely handed back the
    // code.
    EXPECT_NE(type.data().toString(), "PERSON");
    EXPECT_EQ(type.data(Qt::TextAlignmentRole).value<Qt::Alignment>(), Qt::AlignCenter);
    EXPECT_FALSE(type.flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(viewer.model()->index(0, MappingViewer::COL_ORIGINAL).flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(viewer.model()->index(0, MappingViewer::COL_ALIAS).flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(viewer.model()->index(0, MappingViewer::COL_EXCLUDE).flags() & Qt::ItemIsUserCheckable);
    EXPECT_EQ(checks(), (QList<bool>{false, false, false}));
    // Both mappings of "Mario Rossi" stay in the session.
    EXPECT_EQ(session.mapping_count(), 4);

    Session empty;
    viewer.refresh(empty);
    EXPECT_EQ(row_count(viewer), 0);
}

TEST_F(MappingViewerTest, CategoriesKeepOneOrderAndWrapWithinTheViewer) {
    // Found in another order in each session, shown in one: the catalogue's, an unknown type after the
    // known ones, forced words last, with their catalogue label.
    const QStringList found = {"FORCED",   "URL",       "CUSTOM_CODE",  "PERSON",
                               "LOCATION", "DATE_TIME", "EMAIL_ADDRESS"};
    const QStringList expected = {"PERSON", "LOCATION",    "DATE_TIME", "EMAIL_ADDRESS",
                                  "URL",    "CUSTOM_CODE", "FORCED"};
    // The same types arrive once in the listed order and once reversed. Equal results show that
    // the grid's order does not depend on the order in which the session was filled.
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed);
        std::vector<MappingEntry> rows;
        for (const QString& type : found)
            rows.push_back({type, "value of " + type, "alias of " + type});
        if (reversed)
            std::reverse(rows.begin(), rows.end());
        Session session = session_of(rows);
        viewer.refresh(session);
        EXPECT_EQ(viewer.entity_types(), expected);
    }
    QCheckBox* forced = viewer.category_checkboxes().value("FORCED");
    ASSERT_NE(forced, nullptr);
    EXPECT_EQ(forced->text(), "Forced word");
    for (const QString& type : expected) {
        QCheckBox* box = viewer.category_checkboxes().value(type);
        ASSERT_NE(box, nullptr) << type.toStdString();
        EXPECT_EQ(box->toolTip(), type);
        EXPECT_EQ(box->text(), velarion::get_entity_label(type));
    }

    // A narrow viewer: the boxes wrap onto further rows, each whole and inside the viewer, in their order.
    viewer.resize(360, 700);
    viewer.show();
    // The boxes get their final positions when the shown window is laid out, so the geometry is
    // read only after pending events have run.
    QCoreApplication::processEvents();
    int rows_used = 0;
    // Lies above and to the left of any box inside the viewer, so the first box passes the order
    // check and counts as the start of a row.
    QPoint last(-1, -1);
    for (const QString& type : expected) {
        QCheckBox* box = viewer.category_checkboxes().value(type);
        // A box's own position is relative to its parent, so it is mapped into the viewer's
        // coordinates before being compared with the viewer's rectangle.
        const QRect geometry(box->mapTo(&viewer, QPoint(0, 0)), box->size());
        EXPECT_TRUE(QRect(QPoint(0, 0), viewer.size()).contains(geometry)) << type.toStdString();
        // A box narrower than its size hint would have its label cut off even though it lies
        // inside the viewer.
        EXPECT_GE(box->width(), box->sizeHint().width()) << type.toStdString();
        // Reading order means a lower row, or the same row further to the right. Tops of 10, 10
        // and 40 would count as two rows: 10 differs from -1, the second 10 repeats, and 40
        // differs again.
        EXPECT_TRUE(geometry.top() > last.y() || (geometry.top() == last.y() && geometry.left() > last.x()))
            << type.toStdString();
        if (geometry.top() != last.y())
            ++rows_used;
        last = geometry.topLeft();
    }
    EXPECT_GE(rows_used, 2);

    Session empty;
    viewer.refresh(empty);
    EXPECT_TRUE(viewer.entity_types().isEmpty());
    EXPECT_TRUE(viewer.category_checkboxes().isEmpty());
    // With no categories the layout holds one item, the placeholder label, so leftovers from the
    // earlier grid would raise the count.
    ASSERT_EQ(viewer.category_layout()->count(), 1);
    auto* label = qobject_cast<QLabel*>(viewer.category_layout()->itemAt(0)->widget());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "No categories yet");
    EXPECT_EQ(label->property("role").toString(), "muted");
    // The old checkboxes are gone, not just hidden.
    EXPECT_TRUE(viewer.findChildren<QCheckBox*>().isEmpty());
}

TEST_F(MappingViewerTest, TheTableShowsSixRowsAndTabReachesTheCategoriesBeforeTheForcedWord) {
    // Eleven rows are more than the six that must be visible, so the bottom edge of the viewport
    // falls on a real row; below the last row rowAt() would give -1.
    std::vector<MappingEntry> rows;
    for (int i = 0; i < 10; ++i)
        rows.push_back({"PERSON", QStringLiteral("Persona %1").arg(i), QStringLiteral("Alias %1").arg(i)});
    rows.push_back({"EMAIL_ADDRESS", "m@x.it", "a@b.org"});
    Session session = session_of(rows);
    viewer.refresh(session);
    viewer.resize(700, 300); // lower than it asks for: the table keeps its minimum
    viewer.show();
    QCoreApplication::processEvents();
    QTableView* table = viewer.table();
    const int visible_rows = table->rowAt(table->viewport()->height() - 1) - table->rowAt(0) + 1;
    // Row numbers start at 0, so a 5 at the last pixel line means rows 0 to 5 are at least partly
    // visible, which makes six. The computed count only serves the failure message.
    EXPECT_GE(table->rowAt(table->viewport()->height() - 1), 5) << "visible rows " << visible_rows;

    // The forward chain of focusable widgets, from the first category box.
    QList<QWidget*> chain;
    QWidget* widget = viewer.category_checkboxes().value("PERSON");
    ASSERT_NE(widget, nullptr);
    // The focus chain is a ring, so the walk ends when it comes back to a widget already
    // collected. The limit of 40 steps ends it even if that never happens. Hidden widgets and
    // those Tab skips are passed over without being recorded.
    for (int i = 0; i < 40 && !chain.contains(widget); ++i) {
        if (widget->focusPolicy() & Qt::TabFocus && widget->isVisible())
            chain << widget;
        widget = widget->nextInFocusChain();
    }
    const qsizetype person = chain.indexOf(viewer.category_checkboxes().value("PERSON"));
    const qsizetype email = chain.indexOf(viewer.category_checkboxes().value("EMAIL_ADDRESS"));
    const qsizetype forced = chain.indexOf(viewer.forced_input());
    const qsizetype table_at = chain.indexOf(table);
    // indexOf() gives -1 for a widget that is not in the chain, and the offsets below mean
    // something only from a valid start.
    ASSERT_GE(person, 0);
    EXPECT_EQ(email, person + 1);
    EXPECT_EQ(forced, email + 1);
    // Only the order matters here: other focusable widgets may come between the forced word input
    // and the table.
    EXPECT_GT(table_at, forced);
}

TEST_F(MappingViewerTest, CategoryExclusionChecksItsRowsWithoutRowSignals) {
    Session session = session_of({{"PERSON", "Mario", "A"},
                                  {"EMAIL_ADDRESS", "m@x.it", "B"},
                                  {"PERSON", "Giulia", "C"},
                                  {"PERSON", "Paolo", "D"}});
    set_permanent({"Giulia"});
    viewer.refresh(session);
    EXPECT_EQ(checks(), (QList<bool>{false, false, true, false}));
    // Row 3 is now excluded by hand and row 2 permanently, so the three PERSON rows differ in why
    // they are or are not checked.
    set_row_checked(viewer, row_of("Paolo"), true);

    // The spies start after the manual exclusion above, so its own signal is not counted against
    // the category change.
    QSignalSpy rows(&viewer, &MappingViewer::exclusion_changed);
    QSignalSpy categories(&viewer, &MappingViewer::category_exclusion_changed);
    viewer.category_checkboxes().value("PERSON")->setChecked(true);
    EXPECT_EQ(viewer.get_excluded_categories(), QSet<QString>{"PERSON"});
    ASSERT_EQ(categories.count(), 1);
    EXPECT_EQ(categories[0][0].toString(), "PERSON");
    EXPECT_TRUE(categories[0][1].toBool());
    EXPECT_EQ(checks(), (QList<bool>{true, false, true, true}));
    EXPECT_EQ(rows.count(), 0);
    // Only the user's own row choices are listed. Mario is checked through the category and Giulia
    // through the permanent list, so neither appears.
    EXPECT_EQ(viewer.get_excluded_mappings(), QSet<QString>{"Paolo"});

    // Included again: rows excluded one by one or permanently stay checked.
    viewer.category_checkboxes().value("PERSON")->setChecked(false);
    // Mario was covered by nothing but the category, so his is the only row to lose its check.
    EXPECT_EQ(checks(), (QList<bool>{false, false, true, true}));
    EXPECT_EQ(rows.count(), 0);
    EXPECT_TRUE(viewer.get_excluded_categories().isEmpty());
}

TEST_F(MappingViewerTest, ARowCoveredByAnExcludedCategoryCannotShowAsIncluded) {
    Session session = session_of({{"PERSON", "Mario", "A"}, {"EMAIL_ADDRESS", "m@x.it", "B"}});
    viewer.refresh(session);
    // The row gets two independent reasons to be excluded: first the user's choice, then the
    // category. Unchecking the row can remove only the first.
    set_row_checked(viewer, 0, true);
    viewer.category_checkboxes().value("PERSON")->setChecked(true);

    QSignalSpy rows(&viewer, &MappingViewer::exclusion_changed);
    set_row_checked(viewer, 0, false);
    // The user's own exclusion is gone, the category still keeps the value in clear text, and the box says
    // so.
    EXPECT_TRUE(viewer.get_excluded_mappings().isEmpty());
    EXPECT_TRUE(viewer.is_row_checked(0));
    // The row is still excluded in effect, so listeners hear nothing even though the user's own
    // choice was dropped.
    EXPECT_EQ(rows.count(), 0);

    // An uncovered row toggles freely and reports it.
    set_row_checked(viewer, 1, true);
    set_row_checked(viewer, 1, false);
    ASSERT_EQ(rows.count(), 2);
    EXPECT_EQ(rows[0], (QList<QVariant>{"m@x.it", true}));
    EXPECT_EQ(rows[1], (QList<QVariant>{"m@x.it", false}));
    EXPECT_FALSE(viewer.is_row_checked(1));
}

TEST_F(MappingViewerTest, RefreshKeepsChoicesOfTheSameSessionAndPrunesCategories) {
    Session session = session_of({{"PERSON", "Mario", "A"}, {"EMAIL_ADDRESS", "m@x.it", "B"}});
    viewer.refresh(session);
    QSignalSpy rows(&viewer, &MappingViewer::exclusion_changed);
    set_row_checked(viewer, 1, true);
    // IBAN_CODE has no row and no box in this session. The setter keeps it all the same, and it is
    // the next refresh() that drops it.
    viewer.set_excluded_categories({"PERSON", "IBAN_CODE"});
    EXPECT_TRUE(viewer.category_checkboxes().value("PERSON")->isChecked());
    EXPECT_EQ(viewer.get_excluded_categories(), (QSet<QString>{"PERSON", "IBAN_CODE"}));
    rows.clear();

    viewer.refresh(session);
    // Building rows emits nothing, and the rule holds for every row.
    EXPECT_EQ(rows.count(), 0);
    EXPECT_EQ(checks(), (QList<bool>{true, true}));
    // IBAN_CODE is pruned because the session has no such type, while PERSON survives the rebuild.
    EXPECT_EQ(viewer.get_excluded_categories(), QSet<QString>{"PERSON"});
    EXPECT_EQ(viewer.get_excluded_mappings(), QSet<QString>{"m@x.it"});

    // The email type leaves the session: its row goes, the PERSON exclusion stays; the original's own
    // exclusion is kept while the session is the same.
    session.replace_mappings({{"PERSON", "Mario", "A"}});
    viewer.refresh(session);
    EXPECT_EQ(viewer.get_excluded_mappings(), QSet<QString>{"m@x.it"});
    // The email row comes back checked because its own exclusion was kept while the row was
    // absent. PERSON now has no row, so its category exclusion is dropped.
    session.replace_mappings({{"EMAIL_ADDRESS", "m@x.it", "B"}});
    viewer.refresh(session);
    EXPECT_TRUE(viewer.get_excluded_categories().isEmpty());
    EXPECT_EQ(checks(), (QList<bool>{true}));
}

TEST_F(MappingViewerTest, ExclusionsOfOneSessionDoNotCarryIntoTheNext) {
    Session first = session_of({{"PERSON", "Mario Rossi", "A"}});
    viewer.refresh(first);
    set_row_checked(viewer, 0, true);
    EXPECT_EQ(viewer.get_excluded_mappings(), QSet<QString>{"Mario Rossi"});

    // The next client's document names the same person: the value must be anonymized there.
    Session next = session_of({{"PERSON", "Mario Rossi", "B"}});
    // The original has the same text in both sessions, so matching exclusions by text alone would
    // wrongly leave it checked here.
    viewer.refresh(next);
    EXPECT_TRUE(viewer.get_excluded_mappings().isEmpty());
    EXPECT_FALSE(viewer.is_row_checked(0));

    // A session loaded into the same object is another session too.
    set_row_checked(viewer, 0, true);
    // The object's address does not change, so comparing addresses could not tell the sessions
    // apart. Assigning a session counts as a new one, whereas replace_mappings() keeps the same
    // session and its row exclusions.
    next = session_of({{"PERSON", "Mario Rossi", "C"}});
    viewer.refresh(next);
    EXPECT_TRUE(viewer.get_excluded_mappings().isEmpty());
}

TEST_F(MappingViewerTest, PermanentExclusionsMatchRowsByTrimmedText) {
    // The blanks are on the row's side for Mario Rossi and on the setting's side for Giulia, so
    // both sides have to be trimmed for the two rows to match.
    Session session = session_of({{"PERSON", " Mario Rossi ", "A"}, {"PERSON", "Giulia", "B"}});
    set_permanent({"Mario Rossi", " Giulia "});
    viewer.refresh(session);
    EXPECT_EQ(checks(), (QList<bool>{true, true}));
    // The row sync after a category change compares the same forms.
    viewer.category_checkboxes().value("PERSON")->setChecked(true);
    viewer.category_checkboxes().value("PERSON")->setChecked(false);
    EXPECT_EQ(checks(), (QList<bool>{true, true}));
    set_permanent({});
    // The settings are read again on refresh(), so emptying the list clears the checks of rows
    // that nothing else excludes.
    viewer.refresh(session);
    EXPECT_EQ(checks(), (QList<bool>{false, false}));
}

TEST_F(MappingViewerTest, ForcedWordsAreTrimmedAndResetTogetherWithTheInput) {
    ScriptedPrompt prompt;
    // Each of the four clicks below raises exactly one message, whether the word is accepted or
    // refused, so four answers are queued.
    prompt.answer(QMessageBox::Ok).answer(QMessageBox::Ok).answer(QMessageBox::Ok).answer(QMessageBox::Ok);
    viewer.forced_input()->setText("  Acme  ");
    viewer.add_forced_button()->click();
    EXPECT_EQ(viewer.get_forced_words(), QSet<QString>{"Acme"});
    EXPECT_TRUE(viewer.forced_input()->text().isEmpty());

    // After trimming this is the word already held. A refused word stays in the input exactly as
    // typed, while an accepted one clears it.
    viewer.forced_input()->setText("Acme ");
    viewer.add_forced_button()->click();
    EXPECT_EQ(viewer.forced_input()->text(), "Acme ");
    // Differs from "Acme" only in case and is accepted, so forced words are compared with case.
    viewer.forced_input()->setText("acme");
    viewer.add_forced_button()->click();
    EXPECT_EQ(viewer.get_forced_words(), (QSet<QString>{"Acme", "acme"}));
    viewer.forced_input()->setText("   ");
    viewer.add_forced_button()->click();
    EXPECT_EQ(viewer.forced_input()->text(), "   ");

    const struct {
        velarion::ui::MessageKind kind;
        QString title;
        QString text;
    } expected[] = {
        {velarion::ui::MessageKind::Information, "Word added", "“Acme” will be anonymized from now on."},
        {velarion::ui::MessageKind::Information, "Warning",
         "“Acme” is already among the words to anonymize."},
        {velarion::ui::MessageKind::Information, "Word added", "“acme” will be anonymized from now on."},
        {velarion::ui::MessageKind::Warning, "Error", "The word cannot be empty."},
    };
    ASSERT_EQ(prompt.messages().size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(prompt.messages()[i].request.kind, expected[i].kind) << i;
        EXPECT_EQ(prompt.messages()[i].request.title, expected[i].title) << i;
        EXPECT_EQ(prompt.messages()[i].request.text, expected[i].text) << i;
        EXPECT_EQ(prompt.messages()[i].parent, &viewer) << i;
    }

    // Text that was typed but never added must be cleared too, not only the words already held.
    viewer.forced_input()->setText("left over");
    viewer.reset_forced_words();
    EXPECT_TRUE(viewer.get_forced_words().isEmpty());
    EXPECT_TRUE(viewer.forced_input()->text().isEmpty());
}

TEST_F(MappingViewerTest, AnAliasTypedIntoTheTableGoesIntoTheSessionAndIsAnnouncedAfterTheEdit) {
    Session session = session_of({{"PERSON", "Mario", "Luca"}, {"PERSON", "Giulia", "Anna"}});
    viewer.show();
    viewer.refresh(session);
    // The main window rebuilds its views on this signal, which deletes every item of the table: it must come
    // once the view has finished with the edited item and closed its editor.
    QStringList announced;
    QList<bool> while_editing;
    QObject::connect(
        &viewer, &MappingViewer::alias_changed, &viewer, [&](const QString& original, const QString& alias) {
            announced.append(original + "=" + alias);
            // indexWidget() returns the editor while one is open on a cell, so a result other than
            // null in the alias column means the signal came during the edit.
            bool editor_open = false;
            for (int row = 0; row < row_count(viewer); ++row)
                editor_open |= viewer.table()->indexWidget(
                                   viewer.model()->index(row, MappingViewer::COL_ALIAS)) != nullptr;
            while_editing.append(editor_open);
            // Refreshes from inside the handler, as the main window's rebuild would, so the signal
            // is tested under the condition that makes its timing matter.
            viewer.refresh(session);
        });

    edit_alias(0, "  Carlo ");
    // edit_alias() already processes events once to commit the text. This further pass lets the
    // announcement that follows the commit arrive.
    QCoreApplication::processEvents();
    EXPECT_EQ(session.get_alias("PERSON", "Mario"), std::optional<QString>("Carlo"));
    EXPECT_EQ(announced, QStringList{"Mario=Carlo"});
    // One entry shows the signal came once, and false shows that no editor was open at that
    // moment.
    EXPECT_EQ(while_editing, QList<bool>{false});
    EXPECT_EQ(column(MappingViewer::COL_ALIAS), (QStringList{"Carlo", "Anna"}));

    // A second edit after the rebuild works on the new items.
    edit_alias(1, "Bea");
    QCoreApplication::processEvents();
    EXPECT_EQ(announced, (QStringList{"Mario=Carlo", "Giulia=Bea"}));
    EXPECT_EQ(session.get_alias("PERSON", "Giulia"), std::optional<QString>("Bea"));
}

TEST_F(MappingViewerTest, AnAliasInUseIsMadeUniqueAndTheUserIsTold) {
    ScriptedPrompt prompt;
    prompt.answer(QMessageBox::Ok);
    Session session = session_of({{"PERSON", "Mario", "Luca"}, {"PERSON", "Giulia", "Anna"}});
    viewer.show();
    viewer.refresh(session);
    QSignalSpy changed(&viewer, &MappingViewer::alias_changed);

    // "Luca" already belongs to Mario, so Giulia's edit is stored as "Luca (2)". The session and
    // the cell take the changed alias at once, while the message and the signal follow on the next
    // pass of the event loop.
    edit_alias(1, "Luca");
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(session.get_alias("PERSON", "Giulia"), std::optional<QString>("Luca (2)"));
    EXPECT_EQ(cell_text(viewer, 1, MappingViewer::COL_ALIAS), "Luca (2)");
    QCoreApplication::processEvents();
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].request.title, "Alias changed");
    EXPECT_EQ(prompt.messages()[0].request.text,
              "That alias was already in use, so it has been changed to: Luca (2)");
    ASSERT_EQ(changed.count(), 1);
    // Listeners receive the alias that was stored, not the text that was typed.
    EXPECT_EQ(changed[0], (QList<QVariant>{"Giulia", "Luca (2)"}));
}

TEST_F(MappingViewerTest, ABlankAliasIsRefusedAndTheCellShowsTheSessionsAliasAgain) {
    ScriptedPrompt prompt;
    prompt.answer(QMessageBox::Ok);
    Session session = session_of({{"PERSON", "Mario", "Luca"}});
    viewer.show();
    viewer.refresh(session);
    QSignalSpy changed(&viewer, &MappingViewer::alias_changed);

    // Nothing is left after trimming, so the edit is refused: the cell returns to "Luca", the
    // session is untouched and no change is announced.
    edit_alias(0, "   ");
    QCoreApplication::processEvents();
    EXPECT_EQ(cell_text(viewer, 0, MappingViewer::COL_ALIAS), "Luca");
    EXPECT_EQ(session.get_alias("PERSON", "Mario"), std::optional<QString>("Luca"));
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].request.kind, velarion::ui::MessageKind::Warning);
    EXPECT_EQ(prompt.messages()[0].request.title, "Error");
    EXPECT_EQ(prompt.messages()[0].request.text, "The text cannot be empty.");
    EXPECT_EQ(changed.count(), 0);

    // The current alias with blanks around it changes nothing; the cell keeps what was typed.
    edit_alias(0, " Luca ");
    QCoreApplication::processEvents();
    EXPECT_EQ(cell_text(viewer, 0, MappingViewer::COL_ALIAS), " Luca ");
    EXPECT_EQ(changed.count(), 0);
    // Still the single message from the blank edit, so an unchanged alias is accepted without a
    // word to the user.
    EXPECT_EQ(prompt.messages().size(), 1);
}

TEST_F(MappingViewerTest, AnEditTheSessionCannotTakeRestoresTheCellAndTellsTheUser) {
    ScriptedPrompt prompt;
    prompt.answer(QMessageBox::Ok);
    Session session = session_of({{"PERSON", "Mario", "Luca"}});
    viewer.show();
    viewer.refresh(session);
    // The session lost the row behind the viewer's back (the table was not refreshed yet).
    session.replace_mappings({{"PERSON", "Giulia", "Anna"}});
    QSignalSpy changed(&viewer, &MappingViewer::alias_changed);

    edit_alias(0, "Carlo");
    QCoreApplication::processEvents();
    // The cell goes back to the alias it showed before the edit. It cannot be read from the
    // session, which has no entry for Mario any more.
    EXPECT_EQ(cell_text(viewer, 0, MappingViewer::COL_ALIAS), "Luca");
    EXPECT_EQ(changed.count(), 0);
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].request.kind, velarion::ui::MessageKind::Warning);
    EXPECT_EQ(prompt.messages()[0].request.text,
              "The alias could not be changed:\nMappatura non trovata: PERSON / Mario");
    // The failed edit must not create a mapping for Mario; only Giulia's remains.
    EXPECT_EQ(session.mapping_count(), 1);
}

TEST_F(MappingViewerTest, AnOriginalWithBlanksAroundItTakesItsAliasEdit) {
    Session session = session_of({{"PERSON", " Giulia Verdi ", "Anna"}});
    viewer.show();
    viewer.refresh(session);
    QSignalSpy changed(&viewer, &MappingViewer::alias_changed);
    edit_alias(0, "Bea");
    QCoreApplication::processEvents();
    // The original is the lookup key with its blanks intact. Trimming it, as is done when matching
    // permanent exclusions, would miss this mapping.
    EXPECT_EQ(session.get_alias("PERSON", " Giulia Verdi "), std::optional<QString>("Bea"));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0], (QList<QVariant>{" Giulia Verdi ", "Bea"}));
}

TEST_F(MappingViewerTest, TypeAndOriginalCellsOpenNoEditor) {
    Session session = session_of({{"PERSON", "Mario", "Luca"}});
    viewer.show();
    viewer.refresh(session);
    // Asking the view directly to edit a read-only cell must not create an editor, whatever the
    // mouse or keyboard triggers are.
    for (int col : {MappingViewer::COL_TYPE, MappingViewer::COL_ORIGINAL}) {
        viewer.table()->edit(viewer.model()->index(0, col));
        EXPECT_EQ(viewer.table()->viewport()->findChild<QLineEdit*>(), nullptr) << col;
    }
    // The same lookup does find an editor for the alias cell, which shows that the empty results
    // above come from the read-only columns and not from a search in the wrong place.
    viewer.table()->edit(viewer.model()->index(0, MappingViewer::COL_ALIAS));
    EXPECT_NE(viewer.table()->viewport()->findChild<QLineEdit*>(), nullptr);
}

TEST_F(MappingViewerTest, SettingExcludedCategoriesRunsTheCategoryHandlerForEachChangedBox) {
    Session session =
        session_of({{"PERSON", "Mario", "A"}, {"EMAIL_ADDRESS", "m@x.it", "B"}, {"URL", "x.it", "C"}});
    viewer.refresh(session);
    // URL starts out excluded, so the call below has to uncheck one box as well as check two. The
    // spies are created after this change and do not record it.
    viewer.category_checkboxes().value("URL")->setChecked(true);
    QSignalSpy categories(&viewer, &MappingViewer::category_exclusion_changed);
    QSignalSpy rows(&viewer, &MappingViewer::exclusion_changed);

    // The set replaces the previous choice instead of adding to it: URL is not named, so it is
    // included again.
    viewer.set_excluded_categories({"PERSON", "EMAIL_ADDRESS"});
    // PERSON and EMAIL_ADDRESS were checked, URL unchecked, in grid order; each row follows.
    ASSERT_EQ(categories.count(), 3);
    EXPECT_EQ(categories[0], (QList<QVariant>{"PERSON", true}));
    EXPECT_EQ(categories[1], (QList<QVariant>{"EMAIL_ADDRESS", true}));
    EXPECT_EQ(categories[2], (QList<QVariant>{"URL", false}));
    EXPECT_EQ(checks(), (QList<bool>{true, true, false}));
    EXPECT_EQ(viewer.get_excluded_categories(), (QSet<QString>{"PERSON", "EMAIL_ADDRESS"}));
    EXPECT_EQ(rows.count(), 0);
}

TEST_F(MappingViewerTest, ARefreshUpdatesTheRowsShownInPlace) {
    Session session = session_of({{"PERSON", "Mario", "Luca"}, {"EMAIL_ADDRESS", "m@x.it", "a@b.org"}});
    viewer.refresh(session);
    velarion::ui::MappingTableModel* model = viewer.model();
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    set_row_checked(viewer, 0, true);
    // Checking the row may itself report changed data. Clearing the spy makes the later check
    // speak for the refresh alone.
    changed.clear();

    // A run added a row and an alias changed: the rows shown stay, the new one is appended.
    session.register_alias("PERSON", "Giulia", "Anna");
    session.update_alias("EMAIL_ADDRESS", "m@x.it", "nuovo@b.org");
    viewer.refresh(session);
    // A model reset would discard the view's selection and scroll position, so rows that are still
    // present have to be updated without one.
    EXPECT_EQ(reset.count(), 0);
    ASSERT_EQ(inserted.count(), 1);
    // rowsInserted carries the parent, the first row and the last row. With rows 0 and 1 already
    // shown, one appended row gives 2 for both.
    EXPECT_EQ(inserted[0][1].toInt(), 2);
    EXPECT_EQ(inserted[0][2].toInt(), 2);
    EXPECT_EQ(column(MappingViewer::COL_ALIAS), (QStringList{"Luca", "nuovo@b.org", "Anna"}));
    EXPECT_EQ(checks(), (QList<bool>{true, false, false}));
    EXPECT_FALSE(changed.isEmpty());

    // Rows that went away (another import) reset the table.
    session.replace_mappings({{"PERSON", "Giulia", "Anna"}});
    viewer.refresh(session);
    // Going from three rows to one takes the reset path, and it happens once for the whole refresh
    // instead of once per row.
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(column(MappingViewer::COL_ORIGINAL), QStringList{"Giulia"});
}

TEST_F(MappingViewerTest, AClickOnARowsBoxTogglesItsExclusion) {
    Session session = session_of({{"PERSON", "Mario", "Luca"}});
    viewer.resize(600, 400);
    viewer.show();
    viewer.refresh(session);
    // The click needs real cell positions, so the test waits until the window is on screen before
    // asking for the cell's rectangle.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    QSignalSpy rows(&viewer, &MappingViewer::exclusion_changed);
    const QRect cell = viewer.table()->visualRect(viewer.model()->index(0, MappingViewer::COL_EXCLUDE));
    // The box sits in the middle of its cell, so the centre hits it, while the later click one
    // pixel from the left edge misses.
    QTest::mouseClick(viewer.table()->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    EXPECT_TRUE(viewer.is_row_checked(0));
    EXPECT_EQ(viewer.get_excluded_mappings(), QSet<QString>{"Mario"});
    // A click beside the box, in the same cell, only selects the row.
    QTest::mouseClick(viewer.table()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(cell.left() + 1, cell.center().y()));
    EXPECT_TRUE(viewer.is_row_checked(0));
    ASSERT_EQ(rows.count(), 1);
    EXPECT_EQ(rows[0], (QList<QVariant>{"Mario", true}));
}

namespace {

// Relative luminance from 0 for black to 1 for white. Each channel is first made linear, then
// weighted, and the weights add up to 1. The two branches meet between channel values 10 and 11:
// 10 / 255 is about 0.0392 and is divided, 11 / 255 is about 0.0431 and takes the power.
double luminance(const QColor& c) {
    const auto channel = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}
// Ordering the two luminances makes the result independent of the argument order. It runs from 1
// for equal colours to 21 for black on white: (1 + 0.05) / (0 + 0.05).
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

// The rows' boxes show their frame, and a ticked one its tick, against the cell: 3:1 in both themes.
TEST_F(MappingViewerTest, TheRowsBoxesShowTheirStateInBothThemes) {
    Session session =
        session_of({{"PERSON", "Mario Rossi", "Luca Bianchi"}, {"EMAIL_ADDRESS", "m@x.it", "a@b.org"}});
    viewer.refresh(session);
    // Row 0 stays unticked and row 1 is ticked, so each theme is measured once for the bare frame
    // and once for the ticked box.
    set_row_checked(viewer, 1, true);
    for (const char* theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        ASSERT_TRUE(velarion::ui::install_theme_sheet(QString::fromLatin1(theme)));
        viewer.resize(700, 400);
        viewer.show();
        QCoreApplication::processEvents();
        QWidget* port = viewer.table()->viewport();
        const QImage image = port->grab().toImage();
        // The grabbed image is in device pixels while visualRect() gives logical ones. At a ratio
        // of 2, a cell at (100, 30) sized 40 by 24 is found at (200, 60) sized 80 by 48.
        const qreal ratio = image.devicePixelRatio();
        for (int row = 0; row < 2; ++row) {
            const QRect cell =
                viewer.table()->visualRect(viewer.model()->index(row, MappingViewer::COL_EXCLUDE));
            const QRect px(cell.topLeft() * ratio, cell.size() * ratio);
            // Samples the cell's own colour just inside its corner, away from the centred box, so
            // the contrast is measured against what is actually painted there.
            const QColor background = image.pixelColor(px.topLeft() + QPoint(2, 2));
            // 1.0 is the contrast of a colour with itself, so a cell with no visible box stays at
            // 1.0 and fails the limit of 3.
            double strongest = 1.0;
            for (int y = px.top(); y <= px.bottom(); ++y)
                for (int x = px.left(); x <= px.right(); ++x)
                    strongest = std::max(strongest, contrast(image.pixelColor(x, y), background));
            EXPECT_GE(strongest, 3.0) << "row " << row;
        }
        viewer.hide();
    }
    // The application's style sheet applies to all its widgets, so it is cleared to keep the last
    // theme from reaching later tests.
    qApp->setStyleSheet(QString());
}
