/*
 * Turns environment variables into one AppConfig, filling the gaps from built-in tables and
 * defaults. load_from_env() fetches values through the read_* helpers, which take the variable's
 * text or a default and convert it. For language models and OCR files it first builds a record for
 * each table row and then keeps the rows named by a selection variable. current_config() and
 * reload_config() share the result through a pointer guarded by cache_mutex, while
 * get_environment() goes past that cache and reads the variable directly.
 */
#include "config/settings.h"

#include "pytext/text.h"

#include <QSet>
#include <QtGlobal>

#include <cmath>
#include <mutex>

namespace velarion {

namespace {

// Our own release files carry the portable OCR engine for the platforms we ship.
const char* const DEFAULT_TESSERACT_URL = "https://github.com/velarion-app/velarion/releases/download/"
                                          "ocr-engine-5.5.0/tesseract-5.5.0-win64-portable.zip";

// One language model: its package name, the variables that can override its details, and the
// defaults used when they are not set.
struct SpacySpec {
    const char* package;
    const char* version_var;
    const char* default_version;
    const char* url_var;
    const char* size_var;
    int default_size;
};

// The address follows the default version only: setting a version variable alone keeps this archive.
QString spacy_release_url(const QString& package, const QString& version) {
    // The two-argument arg() fills both places of each marker in one pass: "it_core_news_lg" and
    // "3.7.0" give a path ending in it_core_news_lg-3.7.0/it_core_news_lg-3.7.0-py3-none-any.whl.
    return QStringLiteral(
               "https://github.com/explosion/spacy-models/releases/download/%1-%2/%1-%2-py3-none-any.whl")
        .arg(package, version);
}

// The row order here is the order of AppConfig::spacy_models, whatever order the selection
// variable uses.
const SpacySpec SPACY_SPECS[] = {
    {"it_core_news_lg", "SPACY_IT_MODEL_VERSION", "3.7.0", "SPACY_IT_MODEL_URL", "SPACY_IT_MODEL_SIZE_MB",
     540},
    {"en_core_web_lg", "SPACY_EN_MODEL_VERSION", "3.7.1", "SPACY_EN_MODEL_URL", "SPACY_EN_MODEL_SIZE_MB",
     580},
    {"de_core_news_lg", "SPACY_DE_MODEL_VERSION", "3.7.0", "SPACY_DE_MODEL_URL", "SPACY_DE_MODEL_SIZE_MB",
     255},
    {"fr_core_news_lg", "SPACY_FR_MODEL_VERSION", "3.7.0", "SPACY_FR_MODEL_URL", "SPACY_FR_MODEL_SIZE_MB",
     280},
    {"es_core_news_lg", "SPACY_ES_MODEL_VERSION", "3.7.0", "SPACY_ES_MODEL_URL", "SPACY_ES_MODEL_SIZE_MB",
     260},
};

// The default size is text because it goes through read_decimal, the same path as a value from the
// environment.
struct OcrSpec {
    const char* code;
    const char* display_name;
    const char* url_var;
    const char* size_var;
    const char* default_size;
};

QString tessdata_fast_url(const QString& code) {
    return QStringLiteral("https://github.com/tesseract-ocr/tessdata_fast/raw/main/%1.traineddata").arg(code);
}

// Row order again fixes the order in the configuration. The codes also become file names in
// tessdata_fast_url.
const OcrSpec OCR_SPECS[] = {
    {"osd", "Orientation Script Detect", "OCR_OSD_URL", "OCR_OSD_SIZE_MB", "0.01"},
    {"ita", "Italiano", "OCR_ITALIAN_URL", "OCR_ITALIAN_SIZE_MB", "2.6"},
    {"eng", "English", "OCR_ENGLISH_URL", "OCR_ENGLISH_SIZE_MB", "3.9"},
    {"deu", "Deutsch", "OCR_GERMAN_URL", "OCR_GERMAN_SIZE_MB", "1.5"},
    {"fra", "Francais", "OCR_FRENCH_URL", "OCR_FRENCH_SIZE_MB", "1.1"},
    {"spa", "Espanol", "OCR_SPANISH_URL", "OCR_SPANISH_SIZE_MB", "1.8"},
};

// Selection used when SPACY_AVAILABLE_MODELS is not set. A row added to SPACY_SPECS stays out by
// default until its name is listed here; the OCR codes below work the same way.
const char* const DEFAULT_SPACY_MODELS =
    "it_core_news_lg,en_core_web_lg,de_core_news_lg,fr_core_news_lg,es_core_news_lg";
const char* const DEFAULT_OCR_CODES = "osd,ita,eng,deu,fra,spa";

std::mutex cache_mutex;
// Empty until the first successful build. The object is const and gets replaced, not changed, so a
// caller holding an older pointer keeps a consistent configuration.
std::shared_ptr<const AppConfig> config_cache;

// A present variable counts even when empty.
QString read_text(const char* name, const QString& default_value) {
    // An empty value therefore replaces the default: an empty size fails as a number, and an empty
    // flag reads as false.
    if (!qEnvironmentVariableIsSet(name))
        return default_value;
    return qEnvironmentVariable(name);
}

[[noreturn]] void conversion_failure(const char* name, const QString& text, const char* kind) {
    // The arg() call with several arguments fills the markers in one pass, so a "%3" inside the
    // user's text is shown as typed. The text is quoted with its blanks, before stripping.
    throw NumberConversionError(QStringLiteral("%1: \"%2\" non è un numero %3 valido")
                                    .arg(QString::fromLatin1(name), text, QString::fromLatin1(kind))
                                    .toStdString());
}

// Decimal whole number with optional sign and surrounding blanks; no range check beyond what an int holds.
int read_int(const char* name, const char* default_text) {
    const QString text = read_text(name, QString::fromLatin1(default_text));
    const QString core = pytext::strip(text);
    qsizetype i = 0;
    if (i < core.size() && (core[i] == u'+' || core[i] == u'-'))
        ++i;
    // False for empty text and for a sign with nothing after it, so both end in the failure below.
    bool digits = i < core.size();
    for (qsizetype j = i; j < core.size(); ++j) {
        // isDigit() also accepts digits of other scripts, hence the extra ASCII limit.
        if (!core[j].isDigit() || core[j].unicode() > 0x7f) {
            // Python also takes '_' between digits; configuration values never use it, so reject it plainly.
            digits = false;
            break;
        }
    }
    bool ok = false;
    // toInt clears ok when the value does not fit an int, so 3000000000 is refused like any other
    // bad text. " +30 " is stripped to "+30" and gives 30; negative numbers pass.
    const int value = digits ? core.toInt(&ok, 10) : 0;
    if (!ok)
        conversion_failure(name, text, "intero");
    return value;
}

// Decimal number with optional fraction and exponent, surrounding blanks accepted.
double read_decimal(const char* name, const char* default_text) {
    const QString text = read_text(name, QString::fromLatin1(default_text));
    const QString core = pytext::strip(text);
    bool ok = false;
    // Empty text leaves ok false and so fails. The fraction mark is a point whatever the system
    // language: "2.6" is read, "2,6" is refused.
    const double value = core.isEmpty() ? 0.0 : core.toDouble(&ok);
    // toDouble accepts "inf"/"nan" as Python's float() does; both read as numbers.
    if (!ok)
        conversion_failure(name, text, "decimale");
    return value;
}

bool read_flag(const char* name, const char* default_text) {
    // Anything but "true", in any letter case, means false without an error; this includes "1",
    // "yes" and " true " with blanks.
    return read_text(name, QString::fromLatin1(default_text)).toLower() == QStringLiteral("true");
}

QSet<QString> read_name_set(const char* name, const char* default_text) {
    QSet<QString> names;
    // Blanks around names, empty items and repeats disappear: "ita, eng,,ita" gives two names. The
    // set has no order, so callers walk their table instead.
    for (const QString& item : read_text(name, QString::fromLatin1(default_text)).split(u',')) {
        const QString trimmed = pytext::strip(item);
        if (!trimmed.isEmpty())
            names.insert(trimmed);
    }
    return names;
}

const QStringList& environment_names() {
    // These names must match environment_type_name() and get_environment(), which spell them out
    // separately.
    static const QStringList names{QStringLiteral("development"), QStringLiteral("test"),
                                   QStringLiteral("production")};
    return names;
}

} // namespace

QString environment_type_name(EnvironmentType type) {
    switch (type) {
    case EnvironmentType::Development:
        return QStringLiteral("development");
    case EnvironmentType::Test:
        return QStringLiteral("test");
    case EnvironmentType::Production:
        return QStringLiteral("production");
    }
    // Reached only by a value outside the enumerators.
    return QStringLiteral("development");
}

AppConfig load_from_env() {
    AppConfig config;

    // Letter case is ignored but blanks are not stripped, so " test" is refused.
    const QString environment = read_text("VELARION_ENV", QStringLiteral("development")).toLower();
    if (!environment_names().contains(environment))
        throw ConfigError(("VELARION_ENV non riconosciuto: " + environment).toStdString());
    config.environment = environment;

    QString engine_url = read_text("TESSERACT_URL_WIN", QString());
    // For the Windows variable an empty value counts as not set, unlike elsewhere. An empty
    // TESSERACT_URL, by contrast, is taken as it is and leaves the address empty.
    if (engine_url.isEmpty())
        engine_url = read_text("TESSERACT_URL", QString::fromLatin1(DEFAULT_TESSERACT_URL));

    config.tesseract.version = read_text("TESSERACT_VERSION", QStringLiteral("5.5.0"));
    config.tesseract.url = engine_url;
    config.tesseract.size_mb = read_int("TESSERACT_SIZE_MB", "60");
    // The same two download variables are read again for config.download further down; their
    // defaults must be kept equal in both places.
    config.tesseract.timeout_seconds = read_int("DOWNLOAD_TIMEOUT_SECONDS", "30");
    config.tesseract.max_retries = read_int("DOWNLOAD_MAX_RETRIES", "3");

    QList<SpacyModelConfig> models;
    // Rows are read before the selection is applied, so a malformed size stops the load even for a
    // model that is not wanted.
    for (const SpacySpec& spec : SPACY_SPECS) {
        SpacyModelConfig model;
        model.name = QString::fromLatin1(spec.package);
        model.version = read_text(spec.version_var, QString::fromLatin1(spec.default_version));
        model.url =
            read_text(spec.url_var, spacy_release_url(model.name, QString::fromLatin1(spec.default_version)));
        // The temporary byte array lives until the call returns, which is as long as read_int
        // needs its text.
        model.size_mb = read_int(spec.size_var, QByteArray::number(spec.default_size).constData());
        models.append(model);
    }
    // Names are compared exactly. One that matches no table row is ignored without a message.
    const QSet<QString> wanted_models = read_name_set("SPACY_AVAILABLE_MODELS", DEFAULT_SPACY_MODELS);
    for (const SpacyModelConfig& model : models)
        if (wanted_models.contains(model.name))
            config.spacy_models.append(model);
    // Reached when the variable is empty or names only unknown packages.
    if (config.spacy_models.isEmpty())
        throw ConfigError("SPACY_AVAILABLE_MODELS non può risultare vuoto");

    QList<OCRLanguageConfig> languages;
    for (const OcrSpec& spec : OCR_SPECS) {
        OCRLanguageConfig language;
        language.code = QString::fromLatin1(spec.code);
        language.display_name = QString::fromLatin1(spec.display_name);
        language.url = read_text(spec.url_var, tessdata_fast_url(language.code));
        // Sizes here can be below one megabyte, such as 0.01, so they are read as decimals.
        language.size_mb = read_decimal(spec.size_var, spec.default_size);
        languages.append(language);
    }
    const QSet<QString> wanted_codes = read_name_set("OCR_AVAILABLE_LANG_CODES", DEFAULT_OCR_CODES);
    for (const OCRLanguageConfig& language : languages)
        if (wanted_codes.contains(language.code))
            config.ocr_languages.append(language);
    if (config.ocr_languages.isEmpty())
        throw ConfigError("OCR_AVAILABLE_LANG_CODES non può risultare vuoto");

    config.download.timeout_seconds = read_int("DOWNLOAD_TIMEOUT_SECONDS", "30");
    config.download.max_retries = read_int("DOWNLOAD_MAX_RETRIES", "3");
    config.download.verify_ssl = read_flag("DOWNLOAD_VERIFY_SSL", "true");
    // No variable turns the proxy on, and proxy_url stays unset.
    config.download.use_proxy = false;

    config.debug = read_flag("DEBUG_MODE", "false");
    config.log_level = read_text("LOG_LEVEL", QStringLiteral("INFO"));
    config.cache_dir_name = read_text("CACHE_DIR_NAME", QStringLiteral("Velarion"));
    config.enable_cache = read_flag("ENABLE_CACHE", "true");
    config.update.api_url = read_text("UPDATE_API_URL", QString());
    config.update.public_key = read_text("UPDATE_PUBLIC_KEY", QString());
    return config;
}

std::shared_ptr<const AppConfig> current_config() {
    // The lock is held during the build too, so threads that ask at the same time wait and get the
    // one object instead of each building their own.
    std::lock_guard lock(cache_mutex);
    if (!config_cache)
        config_cache = std::make_shared<const AppConfig>(load_from_env());
    return config_cache;
}

std::shared_ptr<const AppConfig> reload_config(const std::optional<QString>& environment) {
    // Must come before the build, which reads the variable back from the environment.
    if (environment)
        qputenv("VELARION_ENV", environment->toUtf8());
    // Built before the lock is taken, so readers can still get the previous configuration
    // meanwhile, and an exception leaves the cache as it was.
    auto fresh = std::make_shared<const AppConfig>(load_from_env());
    std::lock_guard lock(cache_mutex);
    config_cache = fresh;
    return fresh;
}

EnvironmentType get_environment() {
    // Reads the environment as it is now, so the answer can differ from the cached configuration
    // if the variable has changed since that was built.
    const QString value = read_text("VELARION_ENV", QStringLiteral("development")).toLower();
    if (value == QStringLiteral("development"))
        return EnvironmentType::Development;
    if (value == QStringLiteral("test"))
        return EnvironmentType::Test;
    if (value == QStringLiteral("production"))
        return EnvironmentType::Production;
    throw ConfigError(
        ("VELARION_ENV '" + value + "' non riconosciuto. Disponibili: development, test, production")
            .toStdString());
}

QStringList list_environments() {
    // Returns a copy, so a caller that changes its list does not affect the shared one.
    return environment_names();
}

} // namespace velarion
