/*
 * Checks how the chosen working languages and model variants turn into lists of spaCy models and
 * Tesseract languages, and how files on disk decide what counts as installed or missing. The
 * fixture wipes the settings and the user folders around each test; a test then writes settings,
 * creates empty marker files and asks the component functions for their answer. Settings and
 * folders are shared by the whole process, so the tests rely on that wipe and cannot run side by
 * side on the same user profile. Downloads go to a local file server.
 */
#include "component_fixtures.h"

#include "config/settings.h"
#include "core/language_manager_components.h"
#include "core/models_manager.h"
#include "core/ocr_components_manager_install.h"
#include "test_support.h"

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace velarion;

using velarion::testing::failure_of;

namespace {

// Order and duplicates are kept, so comparing the result also checks the order of the languages.
QStringList codes_of(const QList<TesseractLanguage>& list) {
    QStringList out;
    for (const TesseractLanguage& l : list)
        out << l.code;
    return out;
}

// The parent folders come first because QFile does not create them. A failed ASSERT leaves only
// this helper, and the calling test goes on with the failure recorded.
void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

class RequiredComponents : public ::testing::Test {
protected:
    // Clearing all settings also drops "ocr/tessdata_dir", which several tests point at a
    // temporary folder that is deleted when they end. Running the same steps in TearDown leaves
    // nothing for later tests in the process.
    void SetUp() override {
        QSettings().clear();
        QDir(user_models_dir()).removeRecursively();
        QDir(user_tessdata_dir()).removeRecursively();
    }
    void TearDown() override { SetUp(); }
    static void working(const QStringList& codes) { QSettings().setValue("languages/working", codes); }
};

} // namespace

// The model list has one entry per working language in their order: "it" twice gives two entries,
// and the unknown "xx" gives none. For "en=trf" the list still names en_core_web_lg 3.7.1 with 580
// MB.
TEST_F(RequiredComponents, ModelsTakeTheConfigurationRowsFirst) {
    const struct {
        QStringList languages;
        QStringList variants; // "<code>=<key>"
        QStringList expected; // "<name> <version> <size>"
    } cases[] = {
        {{"de"}, {"de=md"}, {"de_core_news_md 3.7.0 42"}},
        {{"en"}, {"en=trf"}, {"en_core_web_lg 3.7.1 580"}},
        {{"it", "it"}, {}, {"it_core_news_lg 3.7.0 540", "it_core_news_lg 3.7.0 540"}},
        {{"xx", "fr"}, {"fr=sm"}, {"fr_core_news_sm 3.7.0 15"}},
    };
    for (const auto& c : cases) {
        // Variant choices are stored in the settings, so one row's choice would otherwise still
        // hold in the next.
        QSettings().clear();
        working(c.languages);
        // The part before "=" is the language and the rest the variant key: "de=md" selects "md"
        // for "de".
        for (const QString& v : c.variants)
            set_selected_variant(v.section('=', 0, 0), v.section('=', 1));
        QStringList got;
        for (const ModelInfo& m : required_spacy_models()) {
            got << QStringLiteral("%1 %2 %3").arg(m.name, m.version).arg(m.size_mb);
            EXPECT_FALSE(m.sha256);
        }
        EXPECT_EQ(got, c.expected) << c.languages.join(',').toStdString();
    }
    working({"en"});
    set_selected_variant("en", "trf");
    // For the same choice the two functions differ: the effective model reports version 3.7.0 and
    // 700 MB, while the list of required models gave 3.7.1 and 580 MB.
    const auto effective = effective_language_model("en");
    ASSERT_TRUE(effective);
    EXPECT_EQ(effective->model_version, "3.7.0");
    EXPECT_EQ(effective->size_mb, 700);
    const ModelInfo en = required_spacy_models().front();
    // This depends on the order of the configuration: the row at index 1 must carry the address
    // that the English model uses.
    EXPECT_EQ(en.url, current_config()->spacy_models[1].url);
}

// A language counts once the folder of its currently selected variant holds config.cfg; an empty
// file is enough.
TEST_F(RequiredComponents, InstalledLanguagesAreThoseWithTheirModel) {
    working({"it"});
    EXPECT_TRUE(installed_language_codes().isEmpty());
    touch(user_models_dir() + "/it_core_news_lg/it_core_news_lg-3.7.0/config.cfg");
    touch(user_models_dir() + "/de_core_news_sm/de_core_news_sm-3.7.0/config.cfg");
    EXPECT_EQ(installed_language_codes(), QSet<QString>{"it"}); // German's chosen model is the large one
    // No file changes here. The small German model was already present, and selecting it is what
    // makes German count as installed.
    set_selected_variant("de", "sm");
    EXPECT_EQ(installed_language_codes(), (QSet<QString>{"it", "de"})); // working or not
}

// "osd" is put in front only if at least one working language is known, so "xx" and an empty list
// both give nothing. Repeated languages stay repeated.
TEST_F(RequiredComponents, OcrLanguagesPutScriptDetectionFirst) {
    const struct {
        QStringList languages;
        QStringList expected;
    } cases[] = {
        {{"it", "en"}, {"osd", "ita", "eng"}},
        {{"es"}, {"osd", "spa"}},
        {{"it", "it"}, {"osd", "ita", "ita"}},
        {{"xx"}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        working(c.languages);
        EXPECT_EQ(codes_of(required_ocr_languages()), c.expected) << c.languages.join(',').toStdString();
    }
    // The last row left the working languages empty, so this fixed list does not depend on them.
    EXPECT_EQ(codes_of(default_languages()), (QStringList{"osd", "ita", "eng", "deu", "fra", "spa"}));
    ASSERT_TRUE(lang_osd());
    EXPECT_EQ(lang_italian()->display_name, "Italiano");
    EXPECT_EQ(lang_english()->code, "eng");
}

// Working languages that have a file are used in their own order after "osd", and other files are
// ignored: with "it" and "en" working, the present "deu" is left out. If no working language has a
// file, the others present are taken, as for "de" with "eng" and "ita". File names match
// regardless of case, and no files give an empty string.
TEST_F(RequiredComponents, OcrLanguageStringFromTheFilesPresent) {
    const struct {
        QStringList languages;
        QStringList files;
        const char* expected;
    } cases[] = {
        {{"de"}, {"osd", "ita", "eng"}, "osd+eng+ita"}, // "osd" alone recognises no text
        {{"de"}, {"ita", "eng"}, "eng+ita"},
        {{"it"}, {"ITA"}, "ita"},
        {{"it", "en"}, {"eng", "osd", "ita", "deu"}, "osd+ita+eng"},
        {{"de"}, {"osd"}, "osd"},
        {{"it"}, {}, ""},
    };
    for (const auto& c : cases) {
        // Each row gets a new folder, so files of an earlier row cannot leak into its result.
        QTemporaryDir data;
        for (const QString& f : c.files)
            touch(data.filePath(f + ".traineddata"));
        QDir().mkpath(data.filePath("sub.traineddata")); // folders do not count
        touch(data.filePath("notes.txt"));
        QSettings().setValue("ocr/tessdata_dir", data.path());
        working(c.languages);
        EXPECT_EQ(tesseract_lang_string(), c.expected) << c.files.join(',').toStdString();
    }
}

TEST_F(RequiredComponents, LanguagePresenceLooksAtBothFolders) {
    const TesseractLanguage zzz{"zzz", "Test", "", 0.1};
    const OCRLanguageConfig zzz_config{"zzz", "Test", "", 0.1};
    EXPECT_FALSE(is_language_installed(zzz));
    // SetUp removed this folder, so looking up a language or asking for the path must have created
    // it again.
    EXPECT_TRUE(QFileInfo(user_tessdata_dir()).isDir());
    touch(user_tessdata_dir() + "/zzz.traineddata"); // empty: only existence is tested
    EXPECT_TRUE(is_language_installed(zzz));
    EXPECT_TRUE(is_language_installed(zzz_config));
    // With the user copy gone, the next positive answer can only come from the configured folder.
    QFile::remove(user_tessdata_dir() + "/zzz.traineddata");

    QTemporaryDir data;
    touch(data.filePath("zzz.traineddata"));
    QSettings().setValue("ocr/tessdata_dir", data.path());
    EXPECT_TRUE(is_language_installed(zzz_config));
    EXPECT_FALSE(is_language_installed(QStringLiteral("yyy")));
}

// "ita" and "osd" are present, so of the needed "osd", "ita" and "fra" only "fra" is reported. The
// engine flag is compared with the runtime check because the machine running the test may or may
// not have Tesseract.
TEST_F(RequiredComponents, MissingOcrComponents) {
    QTemporaryDir data;
    touch(data.filePath("osd.traineddata"));
    touch(data.filePath("ita.traineddata"));
    QSettings().setValue("ocr/tessdata_dir", data.path());
    working({"it", "fr"});
    const auto [engine_missing, missing] = missing_ocr_components();
    EXPECT_EQ(engine_missing, !is_tesseract_runtime_installed());
    EXPECT_EQ(codes_of(missing), QStringList{"fra"});
    touch(data.filePath("fra.traineddata"));
    EXPECT_TRUE(missing_ocr_components().second.isEmpty());
}

TEST_F(RequiredComponents, EngineWithoutDigestIsNeverDownloaded) {
    // The configured address stays what the configuration says, but without a digest no bundle is offered.
    EXPECT_FALSE(current_config()->tesseract.url.isEmpty());
    EXPECT_TRUE(tesseract_bundle().url.isEmpty());
    EXPECT_FALSE(tesseract_bundle().sha256);
    EXPECT_EQ(tesseract_bundle().version, "5.5.0");
    EXPECT_EQ(tesseract_needs_manual_install(), !is_tesseract_runtime_installed());
    // An engine folder left by earlier use would make the final check fail, so it is removed
    // before the refused install.
    QDir(user_tesseract_dir()).removeRecursively();
    EXPECT_EQ(failure_of([] { install_tesseract_binary(); }),
              "Tesseract non è disponibile come download automatico su questa piattaforma.\nInstallalo "
              "manualmente con:\n    sudo apt install tesseract-ocr\nPoi riavvia Velarion.");
    EXPECT_FALSE(QFileInfo::exists(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                                   "/tesseract"));
}

// The served text is not real trained data. The test checks that the bytes arrive unchanged, that
// the returned path is in the user folder and that the presence check then finds the file.
TEST_F(RequiredComponents, LanguageFileIsDownloadedIntoTheUserFolder) {
    components_test::FileServer server;
    server.put("/ita.traineddata", "trained data");
    const TesseractLanguage ita{"ita", "Italiano", server.url("/ita.traineddata"), 2.6};
    const QString path = install_language(ita);
    EXPECT_EQ(path, user_tessdata_dir() + "/ita.traineddata");
    EXPECT_EQ(components_test::read_all(path), "trained data");
    EXPECT_TRUE(is_language_installed(ita));
}
