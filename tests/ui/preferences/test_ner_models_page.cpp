/*
 * Drives the page that assigns a model variant to each language, through its combos, description
 * labels, validate() and save(). Each test first resets the store to a list of languages and,
 * where a saved variant matters, writes it before constructing the page, which reads it then. The
 * three flags of the fake transformer decide whether "trf" is offered, whether its libraries count
 * as present and whether there is a GPU. Outcomes are read from the label text, from the boxes a
 * ScriptedPrompt captured, or from the store after save().
 */
#include "core/language_manager.h"
#include "prefs_test_helpers.h"
#include "scripted_prompt.h"
#include "ui/components/menu_button.h"
#include "ui/preferences/pages/ner_models.h"
#include "ui/theme/manager.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

using namespace velarion;
using namespace velarion::testing;
using namespace velarion::ui::preferences;

TEST(NerModelsPage, BlocksFollowTheLanguageTable) {
    reset_store({"en", "it"});
    NerModelsPage page(nullptr, fake_transformer(false, false, false));
    ASSERT_EQ(page.combos().size(), 2);
    // The store was given "en" before "it", yet "it" comes first: the stored order does not decide
    // the layout.
    EXPECT_EQ(page.combos()[0].first, "it");
    EXPECT_EQ(page.combos()[1].first, "en");
    ui::MenuButton* it = page.combo("it");
    ASSERT_EQ(it->count(), 3);
    // With the first flag false, three variants remain and findData gives -1 for the absent one.
    EXPECT_EQ(it->findData("trf"), -1);
    EXPECT_EQ(it->currentData().toString(), "lg"); // the default variant
    NerModelsPage with_trf(nullptr, fake_transformer(true, true, true));
    EXPECT_EQ(with_trf.combo("it")->count(), 4);
    // "trf" is the last of four entries; later tests rely on this when they select index 3
    // directly.
    EXPECT_EQ(with_trf.combo("it")->findData("trf"), 3);
}

TEST(NerModelsPage, DescriptionShowsStarsSizeAndWarnings) {
    reset_store({"it"});
    NerModelsPage page(nullptr, fake_transformer(true, false, true));
    const QString lg = page.description("it")->text();
    // endsWith also proves that nothing follows the size: the libraries are missing here, but "lg"
    // gets no download notice.
    EXPECT_TRUE(lg.endsWith(QString::fromUtf8("<br><br><b>Accuracy:</b> ★★★☆ | <b>Speed:</b> ★★☆☆ | "
                                              "<b>Size:</b> 260 MB")))
        << lg.toStdString();
    // The theme draws the description; no fixed colour that the dark theme cannot read.
    EXPECT_TRUE(page.description("it")->styleSheet().isEmpty());
    EXPECT_EQ(page.description("it")->property("role").toString(), "muted");

    ui::MenuButton* combo = page.combo("it");
    combo->setCurrentIndex(combo->findData("trf"));
    emit combo->currentIndexChanged(combo->currentIndex()); // as a pick from the menu
    const QString trf = page.description("it")->text();
    // The GPU flag is true and the CPU warning still shows, so this text goes with the variant,
    // not with the machine.
    EXPECT_TRUE(trf.contains(QString::fromUtf8("★★★★ | <b>Speed:</b> ★☆☆☆ | <b>Size:</b> 700 MB | "
                                               "<b>\u26a0\ufe0f Molto lento su CPU, consigliata GPU</b>")))
        << trf.toStdString();
    EXPECT_TRUE(trf.contains("~2.5 GB di dipendenze aggiuntive"));
    EXPECT_FALSE(trf.contains("#e65100"));

    // Only the libraries flag differs from the first page, so the notice must vanish because of
    // it.
    NerModelsPage installed(nullptr, fake_transformer(true, true, true));
    installed.combo("it")->setCurrentIndex(3);
    emit installed.combo("it")->currentIndexChanged(3);
    EXPECT_FALSE(installed.description("it")->text().contains("Download aggiuntivo"));
}

TEST(NerModelsPage, AVariantNotOfferedFallsBackToTheLargeModel) {
    reset_store({"it", "en"});
    auto s = app_settings();
    // "trf" is saved but not offered below, while "md" is offered: only the Italian choice has to
    // fall back.
    s->setValue(settings_keys::model_variant("it"), "trf");
    s->setValue(settings_keys::model_variant("en"), "md");
    s->sync();
    NerModelsPage page(nullptr, fake_transformer(false, false, false));
    EXPECT_EQ(page.combo("it")->currentData().toString(), "lg");
    EXPECT_FALSE(page.description("it")->text().isEmpty());
    EXPECT_EQ(page.combo("en")->currentData().toString(), "md");
    // No answer is queued, because the fallback has already replaced "trf" and validate() has
    // nothing to confirm.
    ScriptedPrompt prompt;
    ASSERT_TRUE(page.validate());
    page.save();
    // Saving overwrites the stale "trf", so the store ends up matching what the page showed.
    EXPECT_EQ(stored(settings_keys::model_variant("it")).toString(), "lg");
    EXPECT_EQ(stored(settings_keys::model_variant("en")).toString(), "md");
    EXPECT_TRUE(prompt.messages().isEmpty());
}

TEST(NerModelsPage, TransformerChoiceIsConfirmedOnce) {
    // One row per outcome: the two flags go to the fake transformer, and the remaining fields give
    // the reply and the expected box. In the row with asked false no box exists, so its kind and
    // title are not compared.
    struct Case {
        bool libraries;
        bool gpu;
        QMessageBox::StandardButton answer;
        bool asked;
        ui::MessageKind kind;
        const char* title;
        bool accepted;
    };
    // Missing libraries come first: both rows without them expect the download warning, GPU or
    // not. The performance question needs libraries present and no GPU; with both present,
    // validate() accepts without a box.
    const Case cases[] = {
        {false, true, QMessageBox::No, true, ui::MessageKind::Warning, "Download componenti AI", false},
        {false, false, QMessageBox::Yes, true, ui::MessageKind::Warning, "Download componenti AI", true},
        {true, false, QMessageBox::No, true, ui::MessageKind::Information, "Prestazioni modelli AI", false},
        {true, false, QMessageBox::Yes, true, ui::MessageKind::Information, "Prestazioni modelli AI", true},
        {true, true, QMessageBox::NoButton, false, ui::MessageKind::Information, "", true},
    };
    for (const Case& c : cases) {
        reset_store({"it", "en"});
        NerModelsPage page(nullptr, fake_transformer(true, c.libraries, c.gpu));
        // Both languages are set to "trf", so a box per language would be counted as 2 messages
        // instead of 1.
        page.combo("it")->setCurrentIndex(3);
        page.combo("en")->setCurrentIndex(page.combo("en")->findData("trf"));
        ScriptedPrompt prompt;
        if (c.asked)
            prompt.answer(c.answer);
        EXPECT_EQ(page.validate(), c.accepted) << c.title;
        // This must be an ASSERT: the block below reads messages()[0], which an empty list does
        // not have.
        ASSERT_EQ(prompt.messages().size(), c.asked ? 1 : 0) << c.title; // two languages, one box
        if (c.asked) {
            const auto& request = prompt.messages()[0].request;
            EXPECT_EQ(request.kind, c.kind);
            EXPECT_EQ(request.title, c.title);
            EXPECT_EQ(request.buttons, QMessageBox::Yes | QMessageBox::No);
            EXPECT_EQ(request.default_button, QMessageBox::Yes);
            // No promise of a download that nothing performs.
            EXPECT_FALSE(request.text.contains("automaticamente")) << request.text.toStdString();
        }
        if (c.accepted) {
            page.save();
            EXPECT_EQ(stored(settings_keys::model_variant("it")).toString(), "trf");
            EXPECT_EQ(stored(settings_keys::model_variant("en")).toString(), "trf");
        }
    }
}

TEST(NerModelsPage, DownloadNoticeUsesTheColoursOfTheThemeShown) {
    reset_store({"it"});
    auto s = app_settings();
    s->setValue(settings_keys::model_variant("it"), "trf");
    s->sync();
    struct Case {
        const char* theme;
        const char* colour;
    };
    for (const Case& c : {Case{"light", "#92400e"}, Case{"dark", "#facc15"}}) {
        // The sheet goes in before the page is built, so this loop checks the colours picked at
        // construction.
        ui::install_theme_sheet(c.theme);
        NerModelsPage page(nullptr, fake_transformer(true, false, true));
        EXPECT_TRUE(page.description("it")->text().contains(QString("color: ") + c.colour))
            << c.theme << ": " << page.description("it")->text().toStdString();
    }
    // A theme switched while the page is open re-colours it.
    NerModelsPage page(nullptr, fake_transformer(true, false, true));
    page.show();
    // The loop ended on the dark theme, so the page starts with dark colours and this switch is a
    // real change.
    ui::install_theme_sheet("light");
    EXPECT_TRUE(page.description("it")->text().contains("color: #92400e"));
    // The style sheet belongs to the whole application; clearing it keeps the theme from reaching
    // later tests.
    qApp->setStyleSheet(QString());
}
