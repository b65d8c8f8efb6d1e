/*
 * Checks how the configuration is built from environment variables: defaults, overrides,
 * selections, conversions, error texts and the cached object. The fixture removes each listed
 * variable before a test and puts the old values back afterwards, so a test sees only what it
 * sets. Tests then call load_from_env() for a fresh configuration, or current_config() and
 * reload_config() for the shared one. Expected exceptions go through message_of, which turns them
 * into text to compare.
 */
#include "config/settings.h"

#include <QtGlobal>
#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace velarion;

namespace {

// Every variable the configuration reads; each test starts with none of them set.
const char* const VARIABLES[] = {
    "VELARION_ENV",
    "TESSERACT_URL_WIN",
    "TESSERACT_URL",
    "TESSERACT_VERSION",
    "TESSERACT_SIZE_MB",
    "DOWNLOAD_TIMEOUT_SECONDS",
    "DOWNLOAD_MAX_RETRIES",
    "SPACY_AVAILABLE_MODELS",
    "OCR_AVAILABLE_LANG_CODES",
    "DOWNLOAD_VERIFY_SSL",
    "DEBUG_MODE",
    "LOG_LEVEL",
    "CACHE_DIR_NAME",
    "ENABLE_CACHE",
    "SPACY_IT_MODEL_VERSION",
    "SPACY_IT_MODEL_URL",
    "SPACY_IT_MODEL_SIZE_MB",
    "SPACY_EN_MODEL_VERSION",
    "SPACY_EN_MODEL_URL",
    "SPACY_EN_MODEL_SIZE_MB",
    "SPACY_DE_MODEL_VERSION",
    "SPACY_DE_MODEL_URL",
    "SPACY_DE_MODEL_SIZE_MB",
    "SPACY_FR_MODEL_VERSION",
    "SPACY_FR_MODEL_URL",
    "SPACY_FR_MODEL_SIZE_MB",
    "SPACY_ES_MODEL_VERSION",
    "SPACY_ES_MODEL_URL",
    "SPACY_ES_MODEL_SIZE_MB",
    "OCR_OSD_URL",
    "OCR_OSD_SIZE_MB",
    "OCR_ITALIAN_URL",
    "OCR_ITALIAN_SIZE_MB",
    "OCR_ENGLISH_URL",
    "OCR_ENGLISH_SIZE_MB",
    "OCR_GERMAN_URL",
    "OCR_GERMAN_SIZE_MB",
    "OCR_FRENCH_URL",
    "OCR_FRENCH_SIZE_MB",
    "OCR_SPANISH_URL",
    "OCR_SPANISH_SIZE_MB",
    "UPDATE_API_URL",
    "UPDATE_PUBLIC_KEY",
};

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : VARIABLES) {
            // An empty variable counts as set, so it is saved and later restored as empty, not
            // left out.
            if (qEnvironmentVariableIsSet(name))
                saved_[name] = qgetenv(name);
            qunsetenv(name);
        }
    }
    // Unsets first, so values written by the test or by reload_config() go too; only variables
    // that existed before come back.
    void TearDown() override {
        for (const char* name : VARIABLES) {
            qunsetenv(name);
            if (auto it = saved_.find(name); it != saved_.end())
                qputenv(name, it->second);
        }
    }
    static void set(const char* name, const char* value) { qputenv(name, value); }

    // Returns the text of an exception of type E, or "<no error>" when f returns normally. An
    // exception of another type is not caught here, and the framework reports it as a failure.
    template <typename E> static std::string message_of(const std::function<void()>& f) {
        try {
            f();
        } catch (const E& e) {
            return e.what();
        }
        return "<no error>";
    }

private:
    std::map<std::string, QByteArray> saved_;
};

QStringList names_of(const QList<SpacyModelConfig>& models) {
    QStringList names;
    for (const auto& m : models)
        names << m.name;
    return names;
}

QStringList codes_of(const QList<OCRLanguageConfig>& languages) {
    QStringList codes;
    for (const auto& l : languages)
        codes << l.code;
    return codes;
}

} // namespace

TEST_F(ConfigTest, DefaultsWithNothingSet) {
    const AppConfig c = load_from_env();
    EXPECT_EQ(c.environment, "development");
    EXPECT_FALSE(c.debug);
    EXPECT_EQ(c.log_level, "INFO");
    EXPECT_EQ(c.tesseract.version, "5.5.0");
    EXPECT_EQ(c.tesseract.size_mb, 60);
    EXPECT_EQ(c.tesseract.timeout_seconds, 30);
    EXPECT_EQ(c.tesseract.max_retries, 3);
    EXPECT_TRUE(c.tesseract.url.startsWith("https://"));
    EXPECT_TRUE(c.tesseract.url.endsWith(".zip"));

    // ASSERT ends the test on a wrong count, because the loop below indexes five entries.
    ASSERT_EQ(c.spacy_models.size(), 5);
    EXPECT_EQ(names_of(c.spacy_models), QStringList({"it_core_news_lg", "en_core_web_lg", "de_core_news_lg",
                                                     "fr_core_news_lg", "es_core_news_lg"}));
    const QStringList versions{"3.7.0", "3.7.1", "3.7.0", "3.7.0", "3.7.0"};
    const int sizes[] = {540, 580, 255, 280, 260};
    for (int i = 0; i < 5; ++i) {
        const SpacyModelConfig& m = c.spacy_models[i];
        EXPECT_EQ(m.version, versions[i]);
        EXPECT_EQ(m.size_mb, sizes[i]);
        EXPECT_FALSE(m.sha256.has_value());
        // The release archive of the package at its default version.
        EXPECT_EQ(
            m.url,
            QString(
                "https://github.com/explosion/spacy-models/releases/download/%1-%2/%1-%2-py3-none-any.whl")
                .arg(m.name, versions[i]));
    }

    ASSERT_EQ(c.ocr_languages.size(), 6);
    EXPECT_EQ(codes_of(c.ocr_languages), QStringList({"osd", "ita", "eng", "deu", "fra", "spa"}));
    const double ocr_sizes[] = {0.01, 2.6, 3.9, 1.5, 1.1, 1.8};
    const QStringList display{
        "Orientation Script Detect", "Italiano", "English", "Deutsch", "Francais", "Espanol"};
    // The expected arrays run parallel to the codes above: index 1 is ita, with 2.6 MB, Italiano
    // and an address ending in /ita.traineddata.
    for (int i = 0; i < 6; ++i) {
        EXPECT_DOUBLE_EQ(c.ocr_languages[i].size_mb, ocr_sizes[i]);
        EXPECT_EQ(c.ocr_languages[i].display_name, display[i]);
        EXPECT_TRUE(c.ocr_languages[i].url.endsWith("/" + c.ocr_languages[i].code + ".traineddata"));
        EXPECT_TRUE(c.ocr_languages[i].url.contains("tessdata_fast"));
    }

    EXPECT_EQ(c.download.timeout_seconds, 30);
    EXPECT_EQ(c.download.max_retries, 3);
    EXPECT_TRUE(c.download.verify_ssl);
    EXPECT_FALSE(c.download.use_proxy);
    EXPECT_FALSE(c.download.proxy_url.has_value());
    EXPECT_TRUE(c.enable_cache);
    EXPECT_EQ(c.cache_dir_name, "Velarion");
    EXPECT_EQ(c.update, UpdateConfig{});
    EXPECT_EQ(to_string(c), "AppConfig(environment='development', debug=False)");
}

TEST_F(ConfigTest, UpdateAddressAndKeyAreTakenAsWritten) {
    set("UPDATE_API_URL", "https://updates.example.org/latest");
    set("UPDATE_PUBLIC_KEY", "MCowBQYDK2VwAyEA1H0u4j3b2xG5oX8yA5m3XcV5v9nq1Rb8oZP8p8g3Gk0=");
    const AppConfig c = load_from_env();
    EXPECT_EQ(c.update.api_url, "https://updates.example.org/latest");
    EXPECT_EQ(c.update.public_key, "MCowBQYDK2VwAyEA1H0u4j3b2xG5oX8yA5m3XcV5v9nq1Rb8oZP8p8g3Gk0=");
}

// Names match without regard to case but with blanks kept, so "TEST" is accepted and " test" is
// not. The error quotes the lower-cased value: "Staging" is reported as staging. A variable set to
// empty fails, whereas an unset one means development.
TEST_F(ConfigTest, EnvironmentNames) {
    struct Case {
        const char* value;
        const char* environment; // nullptr: the build fails with the message below
        const char* message;
    };
    const Case cases[] = {
        {"Production", "production", nullptr},
        {"TEST", "test", nullptr},
        {"development", "development", nullptr},
        {" test", nullptr, "VELARION_ENV non riconosciuto:  test"},
        {"test ", nullptr, "VELARION_ENV non riconosciuto: test "},
        {"", nullptr, "VELARION_ENV non riconosciuto: "},
        {"Staging", nullptr, "VELARION_ENV non riconosciuto: staging"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        set("VELARION_ENV", c.value);
        if (c.environment)
            EXPECT_EQ(load_from_env().environment, c.environment);
        else
            EXPECT_EQ(message_of<ConfigError>([] { load_from_env(); }), c.message);
    }
}

// The variable selects from the built-in list but does not order it: es written before it still
// gives it before es. Blanks around names and empty entries are dropped.
TEST_F(ConfigTest, ModelSelection) {
    set("SPACY_AVAILABLE_MODELS", " es_core_news_lg , it_core_news_lg,,");
    EXPECT_EQ(names_of(load_from_env().spacy_models), QStringList({"it_core_news_lg", "es_core_news_lg"}));

    // Names are case-sensitive and unknown ones are skipped. Each of these values leaves no model,
    // which is an error; empty text does not mean the default selection.
    for (const char* value : {"IT_CORE_NEWS_LG", "", " , ,", "xx_model"}) {
        SCOPED_TRACE(value);
        set("SPACY_AVAILABLE_MODELS", value);
        EXPECT_EQ(message_of<ConfigError>([] { load_from_env(); }),
                  "SPACY_AVAILABLE_MODELS non può risultare vuoto");
    }
}

TEST_F(ConfigTest, OcrSelection) {
    set("OCR_AVAILABLE_LANG_CODES", "ita,klingon");
    // An unknown code is skipped as long as another one matches; ITA alone matches nothing and
    // fails.
    EXPECT_EQ(codes_of(load_from_env().ocr_languages), QStringList({"ita"}));
    set("OCR_AVAILABLE_LANG_CODES", "ITA");
    EXPECT_EQ(message_of<ConfigError>([] { load_from_env(); }),
              "OCR_AVAILABLE_LANG_CODES non può risultare vuoto");
}

TEST_F(ConfigTest, VersionVariableKeepsDefaultAddress) {
    set("SPACY_EN_MODEL_VERSION", "3.8.0");
    const SpacyModelConfig en = load_from_env().spacy_models[1];
    EXPECT_EQ(en.version, "3.8.0");
    // The version variable changes only the version field: the default address still names 3.7.1,
    // so another version needs its address variable set as well.
    EXPECT_TRUE(en.url.contains("en_core_web_lg-3.7.1"));
    set("SPACY_EN_MODEL_URL", "https://mirror.example/en.whl");
    set("SPACY_EN_MODEL_SIZE_MB", "600");
    const SpacyModelConfig custom = load_from_env().spacy_models[1];
    EXPECT_EQ(custom.url, "https://mirror.example/en.whl");
    EXPECT_EQ(custom.size_mb, 600);
}

// TESSERACT_URL_WIN wins when it has text; empty, it yields to TESSERACT_URL. With the first one
// unset, an empty TESSERACT_URL is taken as written and gives an empty address, not the default.
TEST_F(ConfigTest, EngineAddress) {
    set("TESSERACT_URL", "https://a.example/t.zip");
    set("TESSERACT_URL_WIN", "");
    EXPECT_EQ(load_from_env().tesseract.url, "https://a.example/t.zip");
    set("TESSERACT_URL_WIN", "https://b.example/w.zip");
    EXPECT_EQ(load_from_env().tesseract.url, "https://b.example/w.zip");
    qunsetenv("TESSERACT_URL_WIN");
    set("TESSERACT_URL", "");
    EXPECT_EQ(load_from_env().tesseract.url, "");
}

// Numbers may have blanks around them and a sign, and the OCR sizes accept exponents: " 1e1 " is
// 10.0. Negative counts are not clamped, so -2 stays -2.
TEST_F(ConfigTest, NumbersAndFlags) {
    set("TESSERACT_SIZE_MB", " 60 ");
    set("DOWNLOAD_MAX_RETRIES", "-2");
    set("DOWNLOAD_TIMEOUT_SECONDS", "+0");
    set("OCR_ITALIAN_SIZE_MB", "3");
    set("OCR_ENGLISH_SIZE_MB", " 1e1 ");
    AppConfig c = load_from_env();
    EXPECT_EQ(c.tesseract.size_mb, 60);
    // One variable feeds two fields, the engine's retries and the general download's, so both are
    // checked.
    EXPECT_EQ(c.tesseract.max_retries, -2);
    EXPECT_EQ(c.download.max_retries, -2);
    EXPECT_EQ(c.download.timeout_seconds, 0);
    EXPECT_DOUBLE_EQ(c.ocr_languages[1].size_mb, 3.0);
    EXPECT_DOUBLE_EQ(c.ocr_languages[2].size_mb, 10.0);

    struct Flag {
        const char* value;
        bool expected;
    };
    // Only the word true, whatever its case, switches a flag on. Both flags default to true when
    // unset, yet an empty value gives false, and unlike with numbers a leading blank is not
    // trimmed.
    for (const Flag& f : {Flag{"TRUE", true}, Flag{"true", true}, Flag{"yes", false}, Flag{"", false},
                          Flag{"1", false}, Flag{" true", false}}) {
        SCOPED_TRACE(f.value);
        set("DOWNLOAD_VERIFY_SSL", f.value);
        set("ENABLE_CACHE", f.value);
        c = load_from_env();
        EXPECT_EQ(c.download.verify_ssl, f.expected);
        EXPECT_EQ(c.enable_cache, f.expected);
    }
    set("DEBUG_MODE", "True");
    EXPECT_EQ(to_string(load_from_env()), "AppConfig(environment='development', debug=True)");
}

// A value that is set must convert as a whole: 60.5 is no integer, 0x3 is not read as hexadecimal,
// 1,5 has a comma, and 99999999999 exceeds the 2147483647 of a 32-bit int. Empty text is an error
// too, not a request for the default.
TEST_F(ConfigTest, NumberConversionFailures) {
    struct Case {
        const char* variable;
        const char* value;
    };
    for (const Case& c : {Case{"TESSERACT_SIZE_MB", "60.5"}, Case{"TESSERACT_SIZE_MB", ""},
                          Case{"DOWNLOAD_TIMEOUT_SECONDS", "30s"}, Case{"DOWNLOAD_MAX_RETRIES", "0x3"},
                          Case{"SPACY_IT_MODEL_SIZE_MB", "big"}, Case{"OCR_OSD_SIZE_MB", "1,5"},
                          Case{"OCR_OSD_SIZE_MB", ""}, Case{"TESSERACT_SIZE_MB", "99999999999"}}) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        // SetUp runs once per test, not per case; without this the previous case's bad value would
        // still be set and could be the one reported.
        for (const char* name : VARIABLES)
            qunsetenv(name);
        set(c.variable, c.value);
        const std::string message = message_of<NumberConversionError>([] { load_from_env(); });
        EXPECT_NE(message, "<no error>");
        EXPECT_NE(message.find(c.variable), std::string::npos) << message;
    }
}

TEST_F(ConfigTest, CacheAndReload) {
    // The cached object belongs to the process and the fixture does not reset it, so this test
    // needs no earlier one to have cached other values.
    const auto first = current_config();
    set("DEBUG_MODE", "true");
    EXPECT_EQ(current_config().get(), first.get()); // the environment is read once
    EXPECT_FALSE(current_config()->debug);

    // The argument goes into VELARION_ENV as given, in capitals, while the configuration holds the
    // lower-cased name. The reload also picks up DEBUG_MODE, which the cached object had not seen.
    const auto reloaded = reload_config(QString("TEST"));
    EXPECT_EQ(qgetenv("VELARION_ENV"), "TEST");
    EXPECT_EQ(reloaded->environment, "test");
    EXPECT_TRUE(reloaded->debug);
    EXPECT_EQ(current_config().get(), reloaded.get());
    EXPECT_EQ(first->environment, "development"); // earlier objects are left as they were

    // The variable is written before the build fails, so VELARION_ENV keeps staging while the
    // cached object stays the last one built successfully.
    EXPECT_EQ(message_of<ConfigError>([] { reload_config(QString("staging")); }),
              "VELARION_ENV non riconosciuto: staging");
    EXPECT_EQ(qgetenv("VELARION_ENV"), "staging");
    EXPECT_EQ(current_config().get(), reloaded.get());

    // Otherwise the reload without an argument would find staging again and throw.
    qunsetenv("VELARION_ENV");
    EXPECT_EQ(reload_config()->environment, "development");
}

// The variable is read at each call, with no reload in between. The error text differs from that
// of load_from_env() by listing the allowed names, and dev is not accepted as short for
// development.
TEST_F(ConfigTest, GetEnvironment) {
    EXPECT_EQ(get_environment(), EnvironmentType::Development);
    set("VELARION_ENV", "PRODUCTION");
    EXPECT_EQ(get_environment(), EnvironmentType::Production);
    set("VELARION_ENV", "Dev");
    EXPECT_EQ(message_of<ConfigError>([] { get_environment(); }),
              "VELARION_ENV 'dev' non riconosciuto. Disponibili: development, test, production");
    EXPECT_EQ(environment_type_name(EnvironmentType::Test), "test");
}

TEST_F(ConfigTest, ListEnvironmentsIsFresh) {
    QStringList list = list_environments();
    EXPECT_EQ(list, QStringList({"development", "test", "production"}));
    // Changes only the caller's copy; the next call must still return three names.
    list.append("staging");
    EXPECT_EQ(list_environments().size(), 3);
}
