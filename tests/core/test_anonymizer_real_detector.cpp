// The anonymizer over the program's own detector, with a fixture pipeline installed as the Italian model.

#include "core/anonymizer.h"
#include "core/deanonymizer.h"
#include "core/detectors/alias_provider.h"
#include "core/detectors/presidio_detector.h"
#include "core/session.h"
#include "test_support.h"

#include <QSettings>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace velarion;

namespace {

// The name stands here twice, once before a comma and once before a full stop, and the alias count
// in the test rests on exactly those two places.
const QString kText = QStringLiteral(
    "Spett.le Mario Rossi,\n"
    "le confermiamo il bonifico dal conto IT60X0542811101000000123456 intestato a Mario Rossi.\n"
    "Codice fiscale: RSSMRA85T10A562S. Per chiarimenti scriva a mario.rossi@example.com.\n"
    "La sede di Roma resta a disposizione.\n");

} // namespace

TEST(AnonymizerWithDetector, EveryFindingIsReplacedAndComesBack) {
    VELARION_REQUIRE_FIXTURES();
    ASSERT_TRUE(velarion::testing::install_fixture_as_italian_lg("it_test_ner_lg"));
    QSettings().setValue("languages/working", QStringList{"it"});
    // Comes after the model install and the language setting, so that detect() below runs on both
    // and not on what was loaded before.
    PresidioDetector::reload();

    const std::vector<DetectedEntity> findings = PresidioDetector::instance().detect(kText, "it");
    QStringList originals;
    for (const DetectedEntity& e : findings)
        originals << e.text;
    // These three checks stop the test when a finding is missing: with an empty list the loop over
    // originals below would run zero times and pass without having compared anything.
    ASSERT_TRUE(originals.contains("RSSMRA85T10A562S")) << originals.join(" | ").toStdString();
    ASSERT_TRUE(originals.contains("IT60X0542811101000000123456"));
    ASSERT_TRUE(originals.contains("mario.rossi@example.com"));

    for (AliasStyle style : {AliasStyle::PLAUSIBLE, AliasStyle::PLACEHOLDER, AliasStyle::CHAR_SCRAMBLER}) {
        // A fresh session for each style, so that aliases of the previous style are not among the
        // mappings read and undone here.
        Session session;
        AliasProvider provider(style, 7);
        Anonymizer anonymizer(session, provider);
        const QString anonymized = anonymizer.anonymize(kText);
        for (const QString& original : originals)
            EXPECT_FALSE(anonymized.contains(original)) << original.toStdString();
        // The same value gets the same alias: the name occurs twice, its alias twice.
        for (const MappingTriple& row : session.iter_mappings()) {
            if (row.original == QStringLiteral("Mario Rossi")) {
                EXPECT_EQ(anonymized.count(row.alias), 2) << row.alias.toStdString();
            }
        }
        EXPECT_GT(session.mapping_count(), 0);
        // The comparison covers the whole text, so line breaks and the words around the findings
        // must survive as well as the originals.
        EXPECT_EQ(DeAnonymizer(session).deanonymize(anonymized), kText);
    }
}
