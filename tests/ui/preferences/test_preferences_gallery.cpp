/*
 * Renders preferences widgets in the light and dark themes and checks the resulting image files.
 * Each test fills the store first, then hands render_both_themes a factory that builds the widget
 * over fake services, together with the size to draw. The first test goes through every page name;
 * the second draws one page on its own with a saved "trf" variant.
 */
#include "gallery.h"
#include "prefs_test_helpers.h"
#include "ui/preferences/dialog.h"
#include "ui/preferences/pages/ner_models.h"

#include <QFileInfo>
#include <QStackedWidget>
#include <gtest/gtest.h>

using namespace velarion;
using namespace velarion::testing;
using namespace velarion::ui::preferences;

// Every page of the dialog, light and dark, for a person to look at.
TEST(PreferencesGallery, EveryPageInBothThemes) {
    reset_store({"it", "en"});
    auto s = app_settings();
    // Sample words give the two word lists something to show in the pictures.
    s->setValue(settings_keys::PERMANENT_EXCLUSIONS, QStringList{"Acme S.p.A.", "Mario Rossi"});
    s->setValue(settings_keys::PERMANENT_FORCED_ANONYMIZATIONS, QStringList{"Progetto Aurora"});
    s->sync();
    for (const QString& name : page_names()) {
        const auto shots = gallery::render_both_themes(
            VELARION_GALLERY_DIR, "preferences-" + name,
            [name] {
                // The services are made inside the factory, so each dialog it builds gets its own
                // set.
                auto services = fake_services();
                services.ocr = fake_ocr(
                    {ocr_entry("ita", "Italiano"), ocr_entry("eng", "English"), ocr_entry("deu", "Deutsch")},
                    {"ita", "eng", "deu"}, false, "https://example.invalid/tesseract.zip");
                services.transformer = fake_transformer(true, false, false);
                // These callbacks return false or an empty task list, so no real setup work starts
                // while a page is drawn.
                services.language_setup = {[](QWidget*) { return false; },
                                           [] { return QList<PendingTask>(); },
                                           [](QWidget*) { return false; }};
                auto dialog = std::make_unique<PreferencesDialog>(nullptr, name, services);
                return std::unique_ptr<QWidget>(std::move(dialog));
            },
            QSize(760, 520));
        // Stops here on a wrong count, since shots[0] and shots[1] are indexed below.
        ASSERT_EQ(shots.size(), 2);
        for (const auto& shot : shots) {
            EXPECT_TRUE(QFileInfo(shot.path).size() > 0) << shot.path.toStdString();
            EXPECT_EQ(shot.image.size(), QSize(760, 520));
        }
        // The two themes really differ.
        EXPECT_NE(shots[0].image.pixelColor(400, 300), shots[1].image.pixelColor(400, 300))
            << name.toStdString();
    }
}

// The transformer variant chosen, with its warnings in the theme's colours.
TEST(PreferencesGallery, TransformerDescriptionInBothThemes) {
    reset_store({"it"});
    auto s = app_settings();
    // Saved before the page is built, so it opens on "trf" without a simulated pick.
    s->setValue(settings_keys::model_variant("it"), "trf");
    s->sync();
    const auto shots = gallery::render_both_themes(
        VELARION_GALLERY_DIR, "preferences-ner_models-trf",
        [] { return std::make_unique<NerModelsPage>(nullptr, fake_transformer(true, false, false)); },
        QSize(560, 360));
    ASSERT_EQ(shots.size(), 2);
    for (const auto& shot : shots)
        EXPECT_TRUE(QFileInfo(shot.path).size() > 0) << shot.path.toStdString();
}
