/*
 * Checks the preferences dialog as a whole: page order, opening on a named page, and the way OK,
 * Cancel and Enter reach the pages. OK runs in two stages. The pages are asked to validate first,
 * and the saving starts once none of them has refused, so a refusal leaves the store as it was.
 * The tests edit widgets on several pages, trigger the save, and then read the store to see which
 * pages wrote. Messages are answered by a scripted prompt whose answers must be queued before the
 * save, because the dialog waits for them inside that call.
 */
#include "core/i18n.h"
#include "prefs_test_helpers.h"
#include "scripted_prompt.h"
#include "ui/components/menu_button.h"
#include "ui/preferences/dialog.h"
#include "ui/preferences/pages/anonymization.h"
#include "ui/preferences/pages/exclusions.h"
#include "ui/preferences/pages/languages.h"
#include "ui/preferences/pages/ner_models.h"
#include "ui_test_helpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace velarion;
using namespace velarion::testing;
using namespace velarion::ui::preferences;

TEST(PreferencesDialog, PagesInOrderWithTheirTitles) {
    reset_store();
    PreferencesDialog dialog(nullptr, "anonymization", fake_services());
    EXPECT_EQ(dialog.windowTitle(), t("prefs.title"));
    // Other tests reach pages by position, such as 1 for languages or 5 for appearance, so a
    // change of this order breaks them too.
    EXPECT_EQ(page_names(), (QStringList{"anonymization", "languages", "ner_models", "exclusions", "forced",
                                         "appearance", "privacy"}));
    const char* titles[] = {"prefs.page.anonymization", "prefs.page.languages", "prefs.page.ner_models",
                            "prefs.page.exclusions",    "prefs.page.forced",    "prefs.page.appearance",
                            "prefs.page.privacy"};
    ASSERT_EQ(dialog.navigation()->count(), 7);
    ASSERT_EQ(dialog.stack()->count(), 7);
    ASSERT_EQ(dialog.pages().size(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(dialog.navigation()->item(i)->text(), t(titles[i]));
        // The navigation row, the stack index and the pages() index must agree, since a row number
        // is used to pick the page.
        EXPECT_EQ(dialog.stack()->widget(i), dialog.pages()[i]);
    }
    EXPECT_NE(qobject_cast<AnonymizationPage*>(dialog.pages()[0]), nullptr);
    EXPECT_NE(qobject_cast<LanguagesPage*>(dialog.pages()[1]), nullptr);
    EXPECT_NE(qobject_cast<NerModelsPage*>(dialog.pages()[2]), nullptr);
    EXPECT_EQ(dialog.navigation()->objectName(), "prefsNav");
    EXPECT_EQ(dialog.ok_button()->property("role").toString(), "primary");
    EXPECT_EQ(dialog.ok_button()->text(), t("btn.ok"));
    EXPECT_EQ(dialog.cancel_button()->text(), t("btn.cancel"));
}

// Every stop of Tab on every page is a control that shows it has the focus: the pages' scrolled lists let
// Tab through to their controls instead of stopping on the list's frame.
TEST(PreferencesDialog, TabStopsOnEveryPageShowTheirFocus) {
    reset_store();
    PreferencesDialog dialog(nullptr, "anonymization", fake_services());
    dialog.show();
    for (int i = 0; i < dialog.stack()->count(); ++i) {
        dialog.stack()->setCurrentIndex(i);
        // Lets the page switch take effect before its tab stops are collected.
        QApplication::processEvents();
        EXPECT_EQ(tab_stops_without_focus_look(&dialog), QStringList{})
            << page_names().value(i).toStdString();
    }
}

TEST(PreferencesDialog, OpensOnTheNamedPage) {
    reset_store();
    struct Case {
        const char* name;
        int index;
    };
    // Names are matched exactly, case included: "Languages" is not "languages" and lands on row 0,
    // like an empty or unknown name.
    const Case cases[] = {
        {"anonymization", 0}, {"languages", 1}, {"ner_models", 2}, {"exclusions", 3}, {"forced", 4},
        {"appearance", 5},    {"privacy", 6},   {"Languages", 0},  {"", 0},           {"nowhere", 0}};
    for (const Case& c : cases) {
        PreferencesDialog dialog(nullptr, c.name, fake_services());
        EXPECT_EQ(dialog.navigation()->currentRow(), c.index) << c.name;
        EXPECT_EQ(dialog.stack()->currentIndex(), c.index) << c.name;
    }
    PreferencesDialog dialog(nullptr, "privacy", fake_services());
    dialog.open_to("ner_models");
    EXPECT_EQ(dialog.stack()->currentIndex(), 2);
    // Selecting a row in the list, as a user would, has to move the stack along with it.
    dialog.navigation()->setCurrentRow(4);
    EXPECT_EQ(dialog.stack()->currentIndex(), 4);
}

TEST(PreferencesDialog, OkSavesEveryPageAndAccepts) {
    reset_store({"it"});
    ScriptedPrompt prompt;
    PreferencesDialog dialog(nullptr, "anonymization", fake_services());
    auto* anon = qobject_cast<AnonymizationPage*>(dialog.pages()[0]);
    // Row 1 of the style selector is "placeholder", the value expected in the store below.
    anon->style_combo()->setCurrentIndex(1);
    auto* langs = qobject_cast<LanguagesPage*>(dialog.pages()[1]);
    // English joins the working languages after the existing Italian, giving "it", "en".
    langs->ocr_checkbox("eng")->setChecked(true);
    dialog.show();
    QTest::mouseClick(dialog.ok_button(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(stored(settings_keys::ALIAS_STYLE).toString(), "placeholder");
    EXPECT_EQ(stored(settings_keys::WORKING_LANGUAGES).toStringList(), (QStringList{"it", "en"}));
    // No widget of the models page was touched, so this stored default shows that OK saved that
    // page as well.
    EXPECT_EQ(stored(settings_keys::model_variant("it")).toString(), "lg");
    EXPECT_TRUE(prompt.messages().isEmpty());
}

// The languages page refuses while the page before it holds unsaved edits. Those edits must not
// reach the store, neither at the refused OK nor at the later Cancel.
TEST(PreferencesDialog, RefusedOkChangesNothingAndCancelKeepsItSo) {
    reset_store({"it"});
    ScriptedPrompt prompt;
    PreferencesDialog dialog(nullptr, "exclusions", fake_services());
    auto* anon = qobject_cast<AnonymizationPage*>(dialog.pages()[0]);
    anon->style_combo()->setCurrentIndex(3);
    anon->pdf_combo()->setCurrentIndex(2);
    auto* langs = qobject_cast<LanguagesPage*>(dialog.pages()[1]);
    langs->ocr_checkbox("ita")->setChecked(false); // no working language left
    // Queued ahead of the save, because the warning is asked and answered inside on_save().
    prompt.answer(QMessageBox::Ok);
    dialog.show();
    dialog.on_save();
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].request.kind, ui::MessageKind::Warning);
    EXPECT_EQ(prompt.messages()[0].request.title, t("msg.error"));
    EXPECT_EQ(prompt.messages()[0].request.text, t("msg.keep_one_language"));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.stack()->currentIndex(), 3); // stays where the user was
    // Neither the page before the refusing one nor any after it has written anything.
    EXPECT_FALSE(stored(settings_keys::ALIAS_STYLE).isValid());
    EXPECT_FALSE(stored(settings_keys::PDF_SAVE_STRATEGY).isValid());
    // This key belongs to the models page, which comes after the refusing one.
    EXPECT_FALSE(stored(settings_keys::model_variant("it")).isValid());
    EXPECT_EQ(stored(settings_keys::WORKING_LANGUAGES).toStringList(), QStringList{"it"});
    QTest::mouseClick(dialog.cancel_button(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(stored(settings_keys::ALIAS_STYLE).isValid());

    // Corrected, OK asks every page again and saves them all.
    PreferencesDialog again(nullptr, "anonymization", fake_services());
    // A new dialog starts from the untouched store, where Italian is still a working language, so
    // its languages page no longer refuses.
    qobject_cast<AnonymizationPage*>(again.pages()[0])->style_combo()->setCurrentIndex(3);
    again.show();
    again.on_save();
    EXPECT_EQ(again.result(), QDialog::Accepted);
    EXPECT_EQ(stored(settings_keys::ALIAS_STYLE).toString(), "remove");
}

// Here the refusal comes from the models page, two places after the edited first page, so a page
// that saved before all had agreed would show up in the store.
TEST(PreferencesDialog, DeclinedTransformerConfirmationStoresNoPage) {
    reset_store({"it"});
    auto services = fake_services();
    // The transformer is available and a GPU is present, but the libraries are missing; choosing
    // it therefore leads to a question about downloading components.
    services.transformer = fake_transformer(true, false, true);
    ScriptedPrompt prompt;
    prompt.answer(QMessageBox::No);
    PreferencesDialog dialog(nullptr, "anonymization", services);
    // Row 2 would be stored as "char_scrambler" if the first page were saved, which the check on
    // ALIAS_STYLE rules out.
    qobject_cast<AnonymizationPage*>(dialog.pages()[0])->style_combo()->setCurrentIndex(2);
    auto* ner = qobject_cast<NerModelsPage*>(dialog.pages()[2]);
    // The row is found by its data, so the test does not depend on where "trf" stands in the list.
    ner->combo("it")->setCurrentIndex(ner->combo("it")->findData("trf"));
    dialog.show();
    dialog.on_save();
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].request.title, "Download componenti AI");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(stored(settings_keys::ALIAS_STYLE).isValid());
    EXPECT_FALSE(stored(settings_keys::model_variant("it")).isValid());
    EXPECT_FALSE(stored(settings_keys::WORKING_LANGUAGES).toStringList().isEmpty());
}

TEST(PreferencesDialog, OpenPreferencesRunsTheDialogOnTheAppearancePage) {
    reset_store({"it"});
    // Both start with the opposite of the expected result, so the checks also fail if the callback
    // never gets to run.
    int seen_index = -1;
    bool had_parent = true;
    // open_preferences() blocks in a modal loop. The zero timer fires inside that loop, where the
    // open dialog can be examined.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<PreferencesDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        seen_index = dialog->stack()->currentIndex();
        had_parent = dialog->parentWidget() != nullptr;
        // Closing the dialog ends the modal loop and lets open_preferences() return to the test.
        dialog->reject();
    });
    open_preferences();
    EXPECT_EQ(seen_index, 5);
    EXPECT_FALSE(had_parent);
}

// Enter in a word list's field adds the word; it does not reach OK, the dialog's default button.
TEST(PreferencesDialog, EnterInAWordFieldAddsTheWordAndKeepsTheDialogOpen) {
    for (const char* page_name : {"exclusions", "forced"}) {
        SCOPED_TRACE(page_name);
        reset_store();
        PreferencesDialog dialog(nullptr, page_name, fake_services());
        // Both names lead to the same page class, which is why one loop can cover the two word
        // lists.
        auto* page = qobject_cast<ExclusionsPage*>(dialog.stack()->currentWidget());
        ASSERT_NE(page, nullptr);
        dialog.show();
        // Key handling depends on the focus, so the window has to be on screen before the field is
        // given it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        // A precondition of the test: if OK could not react to Enter, the dialog staying open
        // would prove nothing.
        ASSERT_TRUE(dialog.ok_button()->isDefault() || dialog.ok_button()->autoDefault());
        page->input_field()->setFocus();
        page->input_field()->setText("Rossi");
        // The first key adds the word and empties the field. The second then meets an empty field:
        // it must add nothing and still not reach OK.
        QTest::keyClick(page->input_field(), Qt::Key_Return);
        QTest::keyClick(page->input_field(), Qt::Key_Enter);
        EXPECT_TRUE(dialog.isVisible());
        // Zero is the result of a dialog that was not accepted; the visibility check above shows
        // that it was not closed either.
        EXPECT_EQ(dialog.result(), 0);
        EXPECT_EQ(page->words(), QStringList{"Rossi"});
        EXPECT_EQ(page->input_field()->text(), "");
    }
}
