/*
 * Checks the settings store by writing through one settings object and reading back through
 * another, or through the INI file itself, so a value held by just one object would be noticed.
 * The tests that touch the store share one persistent file, so they empty it first; otherwise keys
 * left by an earlier test would decide the result. The last test needs no store: it pins the
 * literal key texts, because a changed text would leave values in existing settings files unread.
 */
#include "core/settings_store.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace velarion;

namespace {
// Clearing is followed by sync() so that the empty state is written out before a test opens
// further settings objects on the same file.
void clear_store() {
    auto s = app_settings();
    s->clear();
    s->sync();
}
} // namespace

TEST(SettingsStore, TwoObjectsSeeTheSameData) {
    clear_store();
    auto a = app_settings();
    auto b = app_settings();
    EXPECT_NE(a.get(), b.get());
    a->setValue(settings_keys::ALIAS_STYLE, "placeholder");
    // The first sync() writes out the pending change and the second makes the other object take in
    // what changed outside it, so the result does not depend on when Qt would flush by itself.
    a->sync();
    b->sync();
    EXPECT_EQ(b->value(settings_keys::ALIAS_STYLE).toString(), "placeholder");
    // The application's default store is the same store.
    EXPECT_EQ(QSettings().value(settings_keys::ALIAS_STYLE).toString(), "placeholder");
    EXPECT_EQ(QSettings().fileName(), a->fileName());
}

TEST(SettingsStore, InstanceIdIsMadeOnceAndKept) {
    clear_store();
    const QString id = get_instance_id();
    static const QRegularExpression uuid4(
        "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    EXPECT_EQ(id.size(), 36);
    EXPECT_TRUE(uuid4.match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(get_instance_id(), id);
    // Written through: a store opened afresh from the file sees it under exactly this key.
    QSettings file(app_settings()->fileName(), QSettings::IniFormat);
    EXPECT_EQ(file.value("license/instance_id").toString(), id);
}

TEST(SettingsStore, EmptyInstanceIdIsReplaced) {
    clear_store();
    // The key now exists but holds empty text. Checking for presence alone would accept it, so the
    // getter has to look at the value, make a new id and store that.
    app_settings()->setValue(settings_keys::INSTANCE_ID, QString());
    const QString id = get_instance_id();
    EXPECT_EQ(id.size(), 36);
    EXPECT_EQ(app_settings()->value(settings_keys::INSTANCE_ID).toString(), id);
}

TEST(SettingsStore, ListsRoundTripThroughTheIniFile) {
    // Shapes that an INI file can blur: an empty list, one element that may come back as plain
    // text, and an element with a comma, which is also the list separator.
    const QList<QStringList> lists{{}, {"it"}, {"it", "en"}, {"a,b", "c d"}};
    for (const QStringList& list : lists) {
        SCOPED_TRACE(list.join('|').toStdString());
        clear_store();
        {
            auto s = app_settings();
            s->setValue(settings_keys::WORKING_LANGUAGES, list);
            s->sync();
        }
        auto fresh = app_settings();
        EXPECT_TRUE(fresh->contains(settings_keys::WORKING_LANGUAGES));
        // For the empty list the key is present, so the reader must return an empty list and not
        // the fallback {"default"}.
        EXPECT_EQ(read_string_list(*fresh, settings_keys::WORKING_LANGUAGES, {"default"}), list);
    }
}

TEST(SettingsStore, ListReaderAcceptsASingleTextAndAbsence) {
    clear_store();
    auto s = app_settings();
    s->setValue(settings_keys::WORKING_LANGUAGES, QString("de"));
    EXPECT_EQ(read_string_list(*s, settings_keys::WORKING_LANGUAGES), QStringList({"de"}));
    EXPECT_EQ(read_string_list(*s, settings_keys::PERMANENT_EXCLUSIONS), QStringList());
    EXPECT_EQ(read_string_list(*s, settings_keys::PERMANENT_EXCLUSIONS, {"x"}), QStringList({"x"}));
}

TEST(SettingsStore, KeyTexts) {
    const std::pair<QString, const char*> keys[] = {
        {settings_keys::UI_LANGUAGE, "ui/language"},
        {settings_keys::NER_LANGUAGE_OVERRIDE, "anonymizer/ner_language_override"},
        {settings_keys::FIRST_ML_LOAD_DONE, "anonymizer/first_ml_load_done"},
        {settings_keys::ALIAS_STYLE, "anon/alias_style"},
        {settings_keys::PDF_SAVE_STRATEGY, "pdf/save_strategy"},
        {settings_keys::PERMANENT_EXCLUSIONS, "permanent_exclusions"},
        {settings_keys::PERMANENT_FORCED_ANONYMIZATIONS, "permanent_forced_anonymizations"},
        {settings_keys::WORKING_LANGUAGES, "languages/working"},
        {settings_keys::TESSERACT_CMD, "ocr/tesseract_cmd"},
        {settings_keys::TESSDATA_DIR, "ocr/tessdata_dir"},
        {settings_keys::OCR_SKIPPED, "ocr/skipped"},
        {settings_keys::APPEARANCE_THEME, "appearance/theme"},
        {settings_keys::TELEMETRY_ENABLED, "telemetry/enabled"},
        {settings_keys::INSTANCE_ID, "license/instance_id"},
        {settings_keys::entity_enabled("IT_CODICE_FISCALE"), "entities/IT_CODICE_FISCALE_enabled"},
        {settings_keys::model_variant("de"), "models/de/variant"},
    };
    for (const auto& [constant, text] : keys)
        EXPECT_EQ(constant, QString(text));
}
