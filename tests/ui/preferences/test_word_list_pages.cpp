/*
 * Runs the same checks on two word list pages, one for exclusions and one for forced words. A
 * table pairs each page's factory with its settings key and its static reader, and the tests loop
 * over it. Words are stored before the page is made, because it loads them at construction; after
 * a click, a key press or a direct call, the shown list, the stored list and the reader's set are
 * compared.
 */
#include "core/i18n.h"
#include "prefs_test_helpers.h"
#include "ui/preferences/pages/exclusions.h"
#include "ui/preferences/pages/forced.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using namespace velarion;
using namespace velarion::testing;
using namespace velarion::ui::preferences;

namespace {

// make returns an ExclusionsPage pointer for both kinds, which works because ForcedPage derives
// from it. accessor needs no page object: it reads the stored words as a set.
struct Kind {
    const char* name;
    QString key;
    const char* description_key;
    std::function<std::unique_ptr<ExclusionsPage>()> make;
    std::function<QSet<QString>()> accessor;
};

QList<Kind> kinds() {
    return {
        {"exclusions", settings_keys::PERMANENT_EXCLUSIONS, "dialog.permanent_exclusions.desc",
         [] { return std::make_unique<ExclusionsPage>(); }, &ExclusionsPage::get_permanent_exclusions},
        {"forced", settings_keys::PERMANENT_FORCED_ANONYMIZATIONS, "dialog.forced_anonymizations.desc",
         [] { return std::make_unique<ForcedPage>(); }, &ForcedPage::get_permanent_forced},
    };
}

void store_words(const QString& key, const QStringList& words) {
    auto s = app_settings();
    s->setValue(key, words);
    s->sync();
}

QStringList stored_words(const QString& key) {
    auto s = app_settings();
    // Syncing first picks up what the page wrote through its own settings object.
    s->sync();
    return read_string_list(*s, key);
}

} // namespace

TEST(WordListPages, ListSortedByCodePointWithoutBlankEntries) {
    for (const Kind& kind : kinds()) {
        reset_store();
        EXPECT_TRUE(kind.accessor().isEmpty()) << kind.name;
        store_words(kind.key, {"mario", "", "Zeta", "  ", "\U0001F600x", "\uFFFDy", "Zeta", " rossi "});
        auto page = kind.make();
        // Blank entries go, but " rossi " keeps its spaces and both "Zeta" stay. The last two
        // words tell code points from UTF-16 units: U+FFFD is below U+1F600, while the latter's
        // first surrogate, 0xD83D, would sort before 0xFFFD.
        EXPECT_EQ(page->words(), (QStringList{" rossi ", "Zeta", "Zeta", "mario", "\uFFFDy", "\U0001F600x"}))
            << kind.name;
        // The reader returns a set, so the two "Zeta" collapse into one and five words remain.
        EXPECT_EQ(kind.accessor(), (QSet<QString>{"mario", "Zeta", " rossi ", "\U0001F600x", "\uFFFDy"}))
            << kind.name;
        auto* label = page->findChild<QLabel*>();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), t(kind.description_key));
    }
}

TEST(WordListPages, AddStoresTrimmedNewWordsAtOnce) {
    for (const Kind& kind : kinds()) {
        reset_store();
        store_words(kind.key, {"Rossi"});
        auto page = kind.make();
        page->input_field()->setText("  Bianchi  ");
        QTest::mouseClick(page->add_button(), Qt::LeftButton);
        EXPECT_EQ(page->input_field()->text(), "");
        // The new word is trimmed and stored at the end, not in sorted position.
        EXPECT_EQ(stored_words(kind.key), (QStringList{"Rossi", "Bianchi"})) << kind.name;
        // Blank, repeated: nothing stored, the input stays as typed.
        for (const char* ignored : {"   ", "", "Rossi", " Rossi\t"}) {
            page->input_field()->setText(ignored);
            page->on_add();
            EXPECT_EQ(page->input_field()->text(), ignored);
            EXPECT_EQ(stored_words(kind.key), (QStringList{"Rossi", "Bianchi"})) << kind.name << ignored;
        }
        // Duplicates are matched by exact case, so "rossi" is new beside "Rossi"; Return adds it
        // just as the button does.
        page->input_field()->setText("rossi");
        QTest::keyClick(page->input_field(), Qt::Key_Return);
        EXPECT_EQ(stored_words(kind.key), (QStringList{"Rossi", "Bianchi", "rossi"}));
    }
    // The two lists are independent.
    reset_store();
    ExclusionsPage exclusions;
    exclusions.input_field()->setText("Acme");
    exclusions.on_add();
    EXPECT_EQ(ExclusionsPage::get_permanent_exclusions(), QSet<QString>{"Acme"});
    EXPECT_TRUE(ForcedPage::get_permanent_forced().isEmpty());
}

TEST(WordListPages, RemoveActsOnlyOnASelectedItem) {
    for (const Kind& kind : kinds()) {
        reset_store();
        store_words(kind.key, {"a", "b", "b"});
        auto page = kind.make();
        // A current item that is not selected is not removed.
        page->list_widget()->setCurrentRow(0, QItemSelectionModel::NoUpdate);
        page->list_widget()->clearSelection();
        QTest::mouseClick(page->remove_button(), Qt::LeftButton);
        EXPECT_EQ(page->words(), (QStringList{"a", "b", "b"})) << kind.name;
        EXPECT_EQ(stored_words(kind.key), (QStringList{"a", "b", "b"}));
        // Setting the current row normally also selects it, so this removal takes effect. Only one
        // of the two "b" entries goes, and the reader still finds the word.
        page->list_widget()->setCurrentRow(1);
        page->on_remove();
        EXPECT_EQ(stored_words(kind.key), (QStringList{"a", "b"}));
        EXPECT_TRUE(kind.accessor().contains("b"));
        // Removal needs a selected item, so row 0 is chosen again before each call until the list
        // is empty.
        page->list_widget()->setCurrentRow(0);
        page->on_remove();
        page->list_widget()->setCurrentRow(0);
        page->on_remove();
        EXPECT_TRUE(stored_words(kind.key).isEmpty());
        EXPECT_TRUE(kind.accessor().isEmpty());
        page->on_remove(); // nothing left: nothing happens
        EXPECT_TRUE(page->words().isEmpty());
    }
}
