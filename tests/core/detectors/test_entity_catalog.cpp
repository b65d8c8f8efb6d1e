/*
 * Pins the tables of entity types and labels, the type list built from a choice of languages, and
 * the label shown for a type. A list starts with the base types and each known language adds its
 * own after them, so positions matter as well as sizes. The last test goes through the working
 * languages in the settings and removes the key at its end.
 */
#include "core/detectors/entity_catalog.h"

#include <QSet>
#include <QSettings>

#include <gtest/gtest.h>

using namespace velarion;

TEST(EntityCatalog, TablesHold42DistinctTypes) {
    EXPECT_EQ(base_entity_types().size(), 13);
    QSet<QString> all(base_entity_types().begin(), base_entity_types().end());
    // n counts list entries and the set distinct names: both reach 42 only if no type is listed
    // twice.
    int n = 13;
    for (const auto& [code, types] : country_specific_entity_types()) {
        n += types.size();
        for (const QString& t : types)
            all.insert(t);
    }
    EXPECT_EQ(n, 42);
    EXPECT_EQ(all.size(), 42);
    EXPECT_EQ(entity_labels().size(), 42);
    EXPECT_EQ(base_entity_types().front(), "PERSON");
    EXPECT_EQ(base_entity_types().back(), "POSTAL_CODE_5");
}

TEST(EntityCatalog, TypeListsForLanguages) {
    EXPECT_EQ(get_entity_types_for_languages({}), base_entity_types());
    EXPECT_EQ(get_entity_types_for_languages({"pt"}), base_entity_types());
    EXPECT_EQ(get_entity_types_for_languages({"IT"}), base_entity_types());
    const QStringList en_it = get_entity_types_for_languages({"en", "it"});
    // 13 base types, 7 English and 9 Italian ones: English starts at 13, Italian at 20.
    ASSERT_EQ(en_it.size(), 29);
    EXPECT_EQ(en_it.at(13), "US_SSN");
    EXPECT_EQ(en_it.at(20), "IT_CODICE_FISCALE");
    EXPECT_EQ(get_entity_types_for_languages({"it", "it"}).size(), 22);
    EXPECT_TRUE(country_specific_entity_types_for_language("IT").isEmpty());
}

TEST(EntityCatalog, LabelsFallBackToItalianThenType) {
    // No catalogs are loaded in the test process, so the fallbacks show.
    EXPECT_EQ(get_entity_label("PERSON"), "Nomi di persone");
    EXPECT_EQ(get_entity_label("URL"), "URL web");
    EXPECT_EQ(get_entity_label("NRP"), "NRP");
}

TEST(EntityCatalog, SelectedLanguagesFollowTheStore) {
    QSettings().setValue("languages/working", QStringList{});
    EXPECT_EQ(get_entity_types_for_selected_languages(), base_entity_types());
    QSettings().setValue("languages/working", QStringList{"de", "fr"});
    QSettings s;
    EXPECT_EQ(get_entity_types_for_selected_languages(&s), get_entity_types_for_languages({"de", "fr"}));
    EXPECT_EQ(get_entity_types_for_selected_languages(), get_entity_types_for_languages({"de", "fr"}));
    QSettings().remove("languages/working");
}
