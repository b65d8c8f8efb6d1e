// The options of a run built from the settings store and the mapping viewer's choices, the language it runs
// in, and the rows its outputs replaced.

#include "core/detectors/entity_catalog.h"
#include "core/detectors/presidio_detector.h"
#include "core/run_options.h"
#include "core/settings_store.h"
#include "test_support.h"

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace velarion;

namespace {

// A settings store of the test's own, in a file of its own.
class RunOptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        settings_ = std::make_unique<QSettings>(dir_.filePath("settings.ini"), QSettings::IniFormat);
        set_working_languages_source([] { return QStringList{QStringLiteral("it")}; });
    }
    QTemporaryDir dir_;
    std::unique_ptr<QSettings> settings_;
};

Session session_of(const std::vector<MappingEntry>& rows) {
    Session session;
    for (const MappingEntry& row : rows)
        session.register_alias(row.entity_type, row.original, row.alias);
    return session;
}

} // namespace

TEST_F(RunOptionsTest, TheStoredSettingsGiveTheEnabledTypesAndThePermanentListsTrimmed) {
    const QStringList all = get_entity_types_for_languages({QStringLiteral("it")});
    ASSERT_TRUE(all.contains(QStringLiteral("PERSON")));
    StoredRunSettings stored = read_run_settings(*settings_, {}, {});
    EXPECT_EQ(stored.enabled_entity_types, all); // every type is on until switched off
    EXPECT_TRUE(stored.permanent_exclusions.isEmpty());
    EXPECT_TRUE(stored.permanent_forced_words.isEmpty());

    settings_->setValue(QStringLiteral("entities/PERSON_enabled"), false);
    settings_->setValue(QStringLiteral("entities/EMAIL_ADDRESS_enabled"), QStringLiteral("true"));
    // The lists as the preferences' pages may hold them: blanks around words, and blank entries, which would
    // otherwise match everywhere (a forced word) or nothing the viewer shows as excluded.
    stored = read_run_settings(*settings_,
                               {QStringLiteral(" Roma "), QStringLiteral("ACME"), QStringLiteral("  ")},
                               {QStringLiteral("Progetto X\t"), QString()});
    QStringList without_person = all;
    without_person.removeAll(QStringLiteral("PERSON"));
    EXPECT_EQ(stored.enabled_entity_types, without_person);
    EXPECT_EQ(stored.permanent_exclusions, (QSet<QString>{"Roma", "ACME"}));
    EXPECT_EQ(stored.permanent_forced_words, QSet<QString>{"Progetto X"});

    // Every type off: an empty list, which keeps only forced findings.
    for (const QString& type : all)
        settings_->setValue(QStringLiteral("entities/%1_enabled").arg(type), false);
    stored = read_run_settings(*settings_, {}, {});
    EXPECT_TRUE(stored.enabled_entity_types.isEmpty());
    const AnonymizeOptions options = make_run_options(stored, {}, true);
    ASSERT_TRUE(options.enabled_entity_types.has_value());
    EXPECT_TRUE(options.enabled_entity_types->isEmpty());
}

TEST_F(RunOptionsTest, TheViewersExclusionsCountOnlyWhenAskedAndItsForcedWordsAlways) {
    const StoredRunSettings stored{{"PERSON", "IBAN_CODE"}, {"Roma"}, {"Progetto X"}};
    const ViewerChoices viewer{{"Mario Rossi"}, {"EMAIL_ADDRESS"}, {"bonifico"}};
    const struct {
        bool with_exclusions;
        QSet<QString> excluded_mappings;
        QSet<QString> excluded_categories;
    } cases[] = {{true, {"Mario Rossi"}, {"EMAIL_ADDRESS"}}, {false, {}, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.with_exclusions);
        const AnonymizeOptions options = make_run_options(stored, viewer, c.with_exclusions);
        EXPECT_EQ(options.enabled_entity_types, std::optional<QStringList>({"PERSON", "IBAN_CODE"}));
        EXPECT_EQ(options.excluded_mappings, c.excluded_mappings);
        EXPECT_EQ(options.excluded_categories, c.excluded_categories);
        EXPECT_EQ(options.forced_words, QSet<QString>{"bonifico"});
        EXPECT_EQ(options.permanent_exclusions, QSet<QString>{"Roma"});
        EXPECT_EQ(options.permanent_forced_words, QSet<QString>{"Progetto X"});
        EXPECT_EQ(options.language, QStringLiteral("it")); // resolved by the run
    }
}

TEST(RunLanguage, ThePrimaryLanguageIsTheFirstWorkingOneOrItalian) {
    EXPECT_EQ(primary_language({}), QStringLiteral("it"));
    EXPECT_EQ(primary_language({"de", "it"}), QStringLiteral("de"));
    // Without a detector nothing is detected.
    std::optional<PresidioDetector> none;
    const RunLanguage language = resolve_run_language(none, QStringLiteral("Hello world"), "fr");
    EXPECT_EQ(language.code, QStringLiteral("fr"));
    EXPECT_TRUE(language.detection_error.isEmpty());
}

TEST(RunLanguage, TheOverrideWinsAndOtherwiseTheTextsLanguageIsDetected) {
    VELARION_REQUIRE_FIXTURES();
    ASSERT_TRUE(velarion::testing::install_fixture_as_italian_lg("it_test_ner_lg"));
    QSettings().setValue("languages/working", QStringList{"it"});
    PresidioDetector::reload();
    std::optional<PresidioDetector> detector = PresidioDetector::instance();
    detector->clear_override_language();
    const QString text = QStringLiteral("Spett.le Mario Rossi, le scriviamo da Roma per il contratto.");
    // The fallback is the only loaded language's competitor: the Italian model finds the entities.
    EXPECT_EQ(resolve_run_language(detector, text, QStringLiteral("en")).code, QStringLiteral("it"));
    detector->set_override_language(QStringLiteral("it"));
    const RunLanguage forced = resolve_run_language(detector, QStringLiteral("Plain English text"), "en");
    EXPECT_EQ(forced.code, QStringLiteral("it"));
    EXPECT_TRUE(forced.detection_error.isEmpty());
    detector->clear_override_language();
}

TEST(RowsReplaced, EveryRowButTheExcludedOnesInSessionOrder) {
    const Session session =
        session_of({{"PERSON", "Mario Rossi", "Luca Bianchi"},
                    {"EMAIL_ADDRESS", "m@x.it", "a@b.org"},
                    {"LOCATION", "Roma", "Torino"},
                    {"PERSON", "Giulia", "Anna"},
                    {"IBAN_CODE", "IT60X0542811101000000123456", "IT02L1234512345123456789012"}});
    AnonymizeOptions options;
    EXPECT_EQ(rows_replaced_by(session, options), session.iter_mappings());
    options.excluded_mappings = {"Giulia"};
    // A permanent word compares without its blanks, as the anonymizer and the viewer compare it.
    options.permanent_exclusions = {" Roma "};
    options.excluded_categories = {"EMAIL_ADDRESS"};
    const MappingRows expected{{"PERSON", "Mario Rossi", "Luca Bianchi"},
                               {"IBAN_CODE", "IT60X0542811101000000123456", "IT02L1234512345123456789012"}};
    EXPECT_EQ(rows_replaced_by(session, options), expected);
}
