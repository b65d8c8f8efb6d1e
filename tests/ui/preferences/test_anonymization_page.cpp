/*
 * Checks how the anonymization page moves its choices between the settings store and its widgets.
 * The tests fill the store first and build the page afterwards, then compare the selectors and the
 * entity boxes with what was stored. Edits go through the widgets, and save() is followed by a
 * fresh read of the store. validate() is exercised apart from save(), with a scripted prompt
 * answering the question it may ask. The store is shared by the tests, so they reset it before
 * building a page.
 */
#include "core/detectors/entity_catalog.h"
#include "core/i18n.h"
#include "prefs_test_helpers.h"
#include "scripted_prompt.h"
#include "ui/components/menu_button.h"
#include "ui/preferences/pages/anonymization.h"

#include <QCheckBox>
#include <gtest/gtest.h>

using namespace velarion;
using namespace velarion::testing;
using namespace velarion::ui::preferences;

TEST(AnonymizationPage, NothingStoredShowsAndSavesTheDefaults) {
    reset_store({"it"});
    AnonymizationPage page;
    EXPECT_EQ(page.style_combo()->currentData().toString(), "plausible");
    EXPECT_EQ(page.pdf_combo()->currentData().toString(), "auto");
    // The types come from the page itself, so the loop follows whatever boxes it built for
    // Italian.
    for (const QString& type : page.entity_types())
        EXPECT_TRUE(page.entity_checkbox(type)->isChecked()) << type.toStdString();
    ASSERT_TRUE(page.validate());
    page.save();
    // save() writes the defaults out explicitly: keys that were absent before now hold a value.
    EXPECT_EQ(stored(settings_keys::ALIAS_STYLE).toString(), "plausible");
    EXPECT_EQ(stored(settings_keys::PDF_SAVE_STRATEGY).toString(), "auto");
    for (const QString& type : page.entity_types())
        EXPECT_EQ(stored(settings_keys::entity_enabled(type)).toString(), "true") << type.toStdString();
}

TEST(AnonymizationPage, SelectorsMatchStoredValuesExactly) {
    struct Case {
        const char* style;
        int style_row;
        const char* saved_style;
        const char* pdf;
        int pdf_row;
        const char* saved_pdf;
    };
    // The two selectors spell a similar value differently: the style uses an underscore (row 2),
    // the PDF strategy a hyphen (row 4). With the spellings swapped, neither matches and both fall
    // back to row 0. Upper case and an empty style end on row 0 as well.
    const Case cases[] = {
        {"char_scrambler", 2, "char_scrambler", "char-scrambler", 4, "char-scrambler"},
        {"PLAUSIBLE", 0, "plausible", "AUTO", 0, "auto"},
        {"char-scrambler", 0, "plausible", "char_scrambler", 0, "auto"},
        {"remove", 3, "remove", "remove-overlay", 3, "remove-overlay"},
        {"placeholder", 1, "placeholder", "stream-replacement", 1, "stream-replacement"},
        {"", 0, "plausible", "visual-overlay", 2, "visual-overlay"},
    };
    for (const Case& c : cases) {
        reset_store({"it"});
        auto s = app_settings();
        s->setValue(settings_keys::ALIAS_STYLE, c.style);
        s->setValue(settings_keys::PDF_SAVE_STRATEGY, c.pdf);
        s->sync();
        // Built after the store is filled, so that its selectors start from this case's values.
        AnonymizationPage page;
        EXPECT_EQ(page.style_combo()->currentIndex(), c.style_row) << c.style;
        EXPECT_EQ(page.pdf_combo()->currentIndex(), c.pdf_row) << c.pdf;
        // Nothing was edited, so this writes the selected rows back. A stored value that matched
        // no row is thereby replaced by the default, for example "PLAUSIBLE" by "plausible".
        page.save();
        EXPECT_EQ(stored(settings_keys::ALIAS_STYLE).toString(), c.saved_style);
        EXPECT_EQ(stored(settings_keys::PDF_SAVE_STRATEGY).toString(), c.saved_pdf);
    }
    // The store still holds what the last case saved, which is "plausible", so the label checked
    // below belongs to row 0.
    AnonymizationPage page;
    EXPECT_EQ(page.style_combo()->count(), 4);
    EXPECT_EQ(page.pdf_combo()->count(), 5);
    EXPECT_EQ(page.style_combo()->currentText(), t("settings.style.plausible"));
}

TEST(AnonymizationPage, EntityBoxesFollowTheWorkingLanguages) {
    const QStringList italian = {"IT_CODICE_FISCALE", "IT_PARTITA_IVA", "IT_IBAN",
                                 "IT_TARGA",          "IT_IUV",         "IT_IUR",
                                 "IT_PAYMENT_CODE",   "IT_ADDRESS",     "IT_PHONE"};
    const QStringList english = {
        "US_SSN", "US_DRIVER_LICENSE", "US_BANK_ROUTING", "US_EIN", "UK_NINO", "UK_VAT", "UK_UTR"};
    reset_store({"it"});
    {
        AnonymizationPage page;
        // 13 base types plus the 9 Italian ones make 22; the base types come first.
        ASSERT_EQ(page.entity_types().size(), 22);
        EXPECT_EQ(page.entity_types().mid(0, 13), base_entity_types());
        EXPECT_EQ(page.entity_types().mid(13), italian);
        // A type of a language outside the working list has no box, and the lookup returns null.
        EXPECT_EQ(page.entity_checkbox("US_SSN"), nullptr);
        QCheckBox* cf = page.entity_checkbox("IT_CODICE_FISCALE");
        ASSERT_NE(cf, nullptr);
        EXPECT_EQ(cf->toolTip(), "IT_CODICE_FISCALE");
        EXPECT_EQ(cf->text(), get_entity_label("IT_CODICE_FISCALE"));
    }
    reset_store({"it", "en"});
    auto s = app_settings();
    s->setValue(settings_keys::entity_enabled("US_SSN"), false);
    s->setValue(settings_keys::entity_enabled("DE_IBAN"), false); // German is not a working language
    s->sync();
    AnonymizationPage page;
    // Adding English brings 7 more types: 13 + 9 + 7 = 29. The Italian block takes positions 13 to
    // 21, the English one starts at 22.
    ASSERT_EQ(page.entity_types().size(), 29);
    EXPECT_EQ(page.entity_types().mid(13, 9), italian);
    EXPECT_EQ(page.entity_types().mid(22), english);
    EXPECT_FALSE(page.entity_checkbox("US_SSN")->isChecked());
    EXPECT_TRUE(page.entity_checkbox("UK_VAT")->isChecked());
    // One edit in each direction: a ticked base type is switched off, and a type stored as off is
    // switched on.
    page.entity_checkbox("PERSON")->setChecked(false);
    page.entity_checkbox("US_SSN")->setChecked(true);
    page.save();
    EXPECT_EQ(stored(settings_keys::entity_enabled("PERSON")).toString(), "false");
    EXPECT_EQ(stored(settings_keys::entity_enabled("US_SSN")).toString(), "true");
    // DE_IBAN has no box on this page, so save() must leave its stored value alone.
    EXPECT_EQ(stored(settings_keys::entity_enabled("DE_IBAN")).toString(), "false");
}

// An empty selection is allowed, but only after a question whose preselected button is No. The
// answer decides what validate() returns.
TEST(AnonymizationPage, UntickingEveryTypeIsConfirmed) {
    reset_store({"it"});
    AnonymizationPage page;
    for (const QString& type : page.entity_types())
        page.entity_checkbox(type)->setChecked(false);
    {
        // The prompt lives just for this block, so its message list starts empty and its scripted
        // answer does not leak into the next step.
        ScriptedPrompt prompt;
        prompt.answer(QMessageBox::No);
        EXPECT_FALSE(page.validate());
        ASSERT_EQ(prompt.messages().size(), 1);
        EXPECT_EQ(prompt.messages()[0].request.kind, ui::MessageKind::Question);
        EXPECT_EQ(prompt.messages()[0].request.text, t("prefs.no_entity_types"));
        EXPECT_EQ(prompt.messages()[0].request.default_button, QMessageBox::No);
    }
    {
        ScriptedPrompt prompt;
        prompt.answer(QMessageBox::Yes);
        EXPECT_TRUE(page.validate());
    }
    // A single ticked type is enough for validate() to pass without asking.
    page.entity_checkbox("EMAIL_ADDRESS")->setChecked(true);
    ScriptedPrompt prompt;
    EXPECT_TRUE(page.validate());
    EXPECT_TRUE(prompt.messages().isEmpty());
}
