/*
 * Tests the language catalogue, the stored list of working languages and the choice of a model
 * variant per language. The stored values go through QSettings, which the tests share, so the keys
 * they write are removed again at the end of each test. What a later run would read is checked
 * through probe(), which starts a separate process on the same store. The variant tests also
 * depend on the application folder, because a bundled transformer model there changes the default.
 */
#include "core/language_manager.h"
#include "core/utils/paths.h"

#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "test_support.h"

using namespace velarion;

TEST(LanguageCatalogue, Lookups) {
    EXPECT_EQ(available_languages_table().size(), 5);
    EXPECT_EQ(available_model_variants().size(), 20);
    // Codes are matched with their case: "it" is found, "IT" is not.
    EXPECT_FALSE(get_language_by_code("IT"));
    EXPECT_FALSE(get_language_by_code(""));
    EXPECT_EQ(get_language_by_code("it")->spacy_model_name, "it_core_news_lg");
    // The language table knows one package per language, for Italian the large one; the small
    // package exists only among the variants.
    EXPECT_FALSE(get_language_by_spacy_name("it_core_news_sm"));
    EXPECT_EQ(get_language_by_spacy_name("fr_core_news_lg")->code, "fr");
    EXPECT_TRUE(get_model_variants_for_language("pt").isEmpty());
    QStringList keys;
    for (const auto& v : get_model_variants_for_language("de"))
        keys << v.variant_key;
    EXPECT_EQ(keys, (QStringList{"sm", "md", "lg", "trf"}));
    // The order is sm, md, lg, trf, so index 2 is the large variant and 3 the transformer. Both
    // name the same package and address and differ in size.
    const auto it = get_model_variants_for_language("it");
    EXPECT_EQ(it[2].spacy_model_name, it[3].spacy_model_name);
    EXPECT_EQ(it[2].url, it[3].url);
    EXPECT_NE(it[2].size_mb, it[3].size_mb);
    EXPECT_EQ(it[0].url, "https://github.com/explosion/spacy-models/releases/download/it_core_news_sm-3.7.0/"
                         "it_core_news_sm-3.7.0-py3-none-any.whl");
    EXPECT_EQ(it[2].label, QString::fromUtf8("Large (lg) — Consigliato"));
}

TEST(WorkingLanguages, StoredForms) {
    // A plain string instead of a list is read as a list of one.
    QSettings().setValue("languages/working", "de");
    EXPECT_EQ(get_working_languages(), QStringList{"de"});
    QSettings().setValue("languages/working", "");
    EXPECT_EQ(get_working_languages(), default_working_languages());
    // The number 5 is dropped because it is no language code in text form, while the repeated "it"
    // stays: duplicates are not merged.
    QSettings().setValue("languages/working", QVariantList{"it", "", 5, "en", "it"});
    EXPECT_EQ(get_working_languages(), (QStringList{"it", "en", "it"}));
    // An unknown code survives in the list of codes but has no language object, so two codes give
    // one object.
    QSettings().setValue("languages/working", QStringList{"xx", "fr"});
    EXPECT_EQ(get_working_languages(), (QStringList{"xx", "fr"}));
    ASSERT_EQ(working_language_objects().size(), 1);
    EXPECT_EQ(working_language_objects()[0].code, "fr");
    QSettings().remove("languages/working");
    EXPECT_EQ(get_working_languages(), default_working_languages());
    EXPECT_EQ(default_working_languages().size(), 1);
}

using velarion::testing::ScopedApplicationDir;

namespace {

// Points the application folder at an empty temporary folder while it lives: what a test puts beside the
// executable must never land in the build's bin/ folder, where the real program would find it.
// Runs the settings probe, a process of its own on this test's store; its one line of output, or the failure.
QString probe(const QStringList& args) {
    // A failure is returned as text instead of being raised, so the caller's comparison fails and
    // shows what the probe wrote to its error output. A probe that cannot start or needs more than
    // 30 seconds ends up there too.
    QProcess process;
    process.start(QStringLiteral(SETTINGS_PROBE), args);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return QStringLiteral("<probe failed: %1>").arg(QString::fromUtf8(process.readAllStandardError()));
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace

// A process caches what it wrote; what the next run of the program reads only shows in a new process.
TEST(WorkingLanguages, StoredListsReadTheSameInTheNextRun) {
    const QString defaults = QLatin1Char('[') + default_working_languages().join(u',') + QLatin1Char(']');
    struct Case {
        QStringList written; // none: the key is removed
        bool present;
        QString working;
        QString list;
    };
    // The first and last case differ only in present: a stored empty list must stay empty, while a
    // removed key gives the defaults.
    const Case cases[] = {
        {{}, true, QStringLiteral("[]"), QStringLiteral("[]")},
        {{"de"}, true, QStringLiteral("[de]"), QStringLiteral("[de]")},
        {{"it", "en"}, true, QStringLiteral("[it,en]"), QStringLiteral("[it,en]")},
        {{}, false, defaults, QStringLiteral("[<absent>]")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written.join(u'|').toStdString() + (c.present ? "" : " (absent)"));
        QSettings().remove(QStringLiteral("languages/working"));
        // Writes the removal out before the probe, another process, opens the same store.
        QSettings().sync();
        if (c.present) {
            // The write command prints nothing on success, so any output counts as a failure.
            ASSERT_EQ(probe(QStringList{"write", "languages/working"} + c.written), QString());
        }
        EXPECT_EQ(probe({"working"}), c.working);
        EXPECT_EQ(probe({"list", "languages/working"}), c.list);
    }
    QSettings().remove(QStringLiteral("languages/working"));
}

TEST(SelectedVariant, DefaultsAndStoredChoice) {
    const ScopedApplicationDir app_dir;
    QSettings().remove("models/it/variant");
    // With neither a stored choice nor a bundled transformer model, the default is the large
    // variant.
    EXPECT_EQ(get_selected_variant("it")->variant_key, "lg");
    const QString hf = QDir(application_dir()).filePath("models_hf_ner");
    QDir().mkpath(hf + "/config.json"); // an entry of that name is enough, even a folder
    EXPECT_TRUE(is_trf_bundled());
    EXPECT_EQ(get_selected_variant("it")->variant_key, "trf");
    // A stored choice outranks the bundled model, which is still in place here.
    set_selected_variant("it", "sm");
    EXPECT_EQ(get_selected_variant("it")->variant_key, "sm");
    QDir(hf).removeRecursively();
    EXPECT_FALSE(is_trf_bundled());
    // "xl" is no known variant: it is stored as it is, and the lookup falls back to the default.
    set_selected_variant("it", "xl");
    EXPECT_EQ(get_selected_variant("it")->variant_key, "lg");
    QSettings().remove("models/it/variant");
    EXPECT_FALSE(get_selected_variant(""));
    EXPECT_FALSE(get_selected_variant("pt"));
    EXPECT_FALSE(effective_language_model("pt"));
    set_selected_variant("de", "md");
    // Joins two sources: package name and size come from the chosen variant, the Tesseract code
    // and the Faker locale from the language.
    const auto de = effective_language_model("de");
    EXPECT_EQ(de->spacy_model_name, "de_core_news_md");
    EXPECT_EQ(de->size_mb, 42);
    EXPECT_EQ(de->tesseract_code, "deu");
    EXPECT_EQ(de->faker_locale, "de_DE");
    QSettings().remove("models/de/variant");
}
