#pragma once
// The records of the typed configuration. Plain mutable values; sizes are megabytes.

#include <QList>
#include <QString>

#include <optional>

namespace velarion {

// The OCR engine download.
struct TesseractConfig {
    QString version;
    QString url;
    int size_mb = 0;
    int timeout_seconds = 30;
    int max_retries = 3;

    bool operator==(const TesseractConfig&) const = default;
};

// One language-model package.
struct SpacyModelConfig {
    QString name; // package name, for example "it_core_news_lg"
    QString version;
    QString url;
    int size_mb = 0;
    std::optional<QString> sha256; // expected digest of the archive; the configuration never sets it

    bool operator==(const SpacyModelConfig&) const = default;
};

// One OCR language data file.
struct OCRLanguageConfig {
    QString code; // for example "ita"
    QString display_name;
    QString url;
    double size_mb = 0.0;

    bool operator==(const OCRLanguageConfig&) const = default;
};

// General download settings.
struct DownloadConfig {
    int timeout_seconds = 30;
    int max_retries = 3;
    bool verify_ssl = true;
    bool use_proxy = false;
    std::optional<QString> proxy_url;

    bool operator==(const DownloadConfig&) const = default;
};

// The update service and the key its packages are checked with.
struct UpdateConfig {
    QString api_url; // UPDATE_API_URL; empty: no update check
    // UPDATE_PUBLIC_KEY: the publisher's Ed25519 public key, base64 of its DER SubjectPublicKeyInfo (the one
    // line between the PEM markers that `openssl pkey -pubout` writes); empty: no package is ever installed.
    QString public_key;

    bool operator==(const UpdateConfig&) const = default;
};

// The whole configuration.
struct AppConfig {
    QString environment; // one of the EnvironmentType names
    bool debug = false;
    QString log_level;
    TesseractConfig tesseract;
    QList<OCRLanguageConfig> ocr_languages; // in table order
    QList<SpacyModelConfig> spacy_models;   // in table order
    DownloadConfig download;
    bool enable_cache = true;
    QString cache_dir_name = QStringLiteral("Velarion");
    UpdateConfig update;

    bool operator==(const AppConfig&) const = default;
};

// "AppConfig(environment='development', debug=False)": only the environment and the debug flag are shown.
QString to_string(const AppConfig& config);

} // namespace velarion
