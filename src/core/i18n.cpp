/*
 * Looks up interface texts by key in the current language, then in English, and fills in their
 * placeholders. One process-wide State holds both catalogs, the language code and the catalog
 * folder, all behind a shared mutex. init_i18n() loads both catalogs and should run first, because
 * set_language() replaces only the current one and relies on the English one being there. Catalog
 * files are read with the mutex released and moved in under an exclusive lock, so lookups wait
 * only for the exchange.
 */
#include "core/i18n.h"

#include "core/settings_store.h"
#include "core/utils/json_writer.h"
#include "core/utils/paths.h"
#include "pytext/text.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>
#include <QSettings>
#include <QStringDecoder>

#include <mutex>
#include <shared_mutex>

namespace velarion {

namespace {

// Translations are read from worker threads too; the language changes on the GUI thread.
struct State {
    // Shared for reading, exclusive for changes, and not recursive: load_catalog() may take it
    // through current_locales_dir(), so it must not be called with the lock held.
    mutable std::shared_mutex mutex;
    QString current_lang = QStringLiteral("en");
    Catalog catalog;
    Catalog fallback;
    std::optional<QString> locales_dir; // fixed on first use unless init_i18n() names one
};

State& state() {
    static State s;
    return s;
}

QString resolved(const QString& path) {
    const QFileInfo info(path);
    // canonicalFilePath() is empty for a path that does not exist; the absolute path then stands
    // in, so a missing folder still has a usable name.
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

QString current_locales_dir() {
    State& s = state();
    {
        std::shared_lock lock(s.mutex);
        if (s.locales_dir)
            return *s.locales_dir;
    }
    const QString dir = resolved(resolved(application_dir()) + QStringLiteral("/locales"));
    std::unique_lock lock(s.mutex);
    // Checked again because the folder was worked out without the lock: another thread or
    // init_i18n() may have set it meanwhile, and that value wins.
    if (!s.locales_dir)
        s.locales_dir = dir;
    return *s.locales_dir;
}

QString catalog_path(const QString& dir, const QString& lang_code) {
    return dir + u'/' + lang_code + QStringLiteral(".json");
}

// Gives a placeholder value its text, with booleans and floating-point numbers spelled as Python
// does. Signed and unsigned integers take separate paths, so an unsigned value above the signed
// 64-bit maximum does not turn negative. Types not listed go through QVariant::toString(), which
// is empty for those it cannot convert.
QString value_text(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
        return QString::number(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return QString::number(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return json::float_repr(value.toDouble());
    default:
        return value.toString();
    }
}

} // namespace

const QList<std::pair<QString, QString>>& language_names() {
    static const QList<std::pair<QString, QString>> names{
        {QStringLiteral("en"), QStringLiteral("English")}, {QStringLiteral("it"), QStringLiteral("Italiano")},
        {QStringLiteral("de"), QStringLiteral("Deutsch")}, {QStringLiteral("fr"), QStringLiteral("Français")},
        {QStringLiteral("es"), QStringLiteral("Español")},
    };
    return names;
}

QString locales_dir() {
    return current_locales_dir();
}

// A missing catalog is not an error: it gives an empty one, and t() then falls back for every key.
// A file that is there but unreadable or malformed throws CatalogError.
Catalog load_catalog(const QString& lang_code, const std::optional<QString>& dir) {
    const QString path = catalog_path(dir ? *dir : current_locales_dir(), lang_code);
    if (!QFileInfo::exists(path))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw CatalogError(
            ("Impossibile leggere il catalogo " + path + ": " + file.errorString()).toStdString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw CatalogError(
            ("Impossibile leggere il catalogo " + path + ": " + file.errorString()).toStdString());
    if (bytes.startsWith("\xEF\xBB\xBF"))
        throw CatalogError(("Catalogo con byte-order mark non ammesso: " + path).toStdString());
    // Stateless makes a multi-byte sequence cut off at the end of the file an error, where a
    // stateful decoder would wait for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw CatalogError(("Catalogo non in UTF-8: " + path).toStdString());
    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parse_error);
    if (parse_error.error != QJsonParseError::NoError)
        throw CatalogError(
            ("Catalogo JSON non valido: " + path + ": " + parse_error.errorString()).toStdString());
    if (!document.isObject())
        throw CatalogError(("Il catalogo non contiene un oggetto JSON: " + path).toStdString());
    Catalog catalog;
    const QJsonObject object = document.object();
    // Entries that are not strings, such as numbers or nested objects, are skipped, so their keys
    // count as untranslated.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.value().isString())
            catalog.insert(it.key(), it.value().toString());
    return catalog;
}

// The text is copied under the shared lock and formatted after its release. An empty translation
// counts as missing, so a key goes from the current catalog to the English one and at last stands
// for itself.
QString t(const QString& key, const QHash<QString, QVariant>& values) {
    const State& s = state();
    QString text;
    {
        std::shared_lock lock(s.mutex);
        text = s.catalog.value(key);
        if (text.isEmpty())
            text = s.fallback.value(key);
    }
    if (text.isEmpty())
        text = key;
    // Without values the text is not formatted at all, so braces in it come back exactly as the
    // catalog has them.
    if (values.isEmpty())
        return text;
    QHash<QString, QString> texts;
    for (auto it = values.begin(); it != values.end(); ++it)
        texts.insert(it.key(), value_text(it.value()));
    try {
        // A placeholder for which no value was passed must not break the interface: the text is
        // then shown with its placeholders unfilled.
        return pytext::format(text, texts);
    } catch (const pytext::FormatKeyError&) {
        return text;
    } catch (const pytext::FormatIndexError&) {
        return text;
    }
}

void init_i18n(const QString& lang_code, const std::optional<QString>& dir) {
    State& s = state();
    {
        // The language is switched before its catalog is read, as callers of a failed read expect.
        std::unique_lock lock(s.mutex);
        if (dir)
            s.locales_dir = resolved(*dir);
        s.current_lang = lang_code;
    }
    // Both catalogs are read before either is stored. If one throws, the previous pair stays in
    // use, although get_language() already gives the new code.
    Catalog fallback = load_catalog(QStringLiteral("en"));
    Catalog catalog = lang_code == QStringLiteral("en") ? fallback : load_catalog(lang_code);
    std::unique_lock lock(s.mutex);
    s.fallback = std::move(fallback);
    s.catalog = std::move(catalog);
}

QString get_language() {
    const State& s = state();
    std::shared_lock lock(s.mutex);
    return s.current_lang;
}

void set_language(const QString& lang_code, bool persist) {
    State& s = state();
    {
        std::unique_lock lock(s.mutex);
        s.current_lang = lang_code;
    }
    // Left empty for English, which needs no reading. If loading another language throws, the old
    // catalog stays and the choice is not saved.
    std::optional<Catalog> catalog;
    if (lang_code != QStringLiteral("en"))
        catalog = load_catalog(lang_code);
    {
        std::unique_lock lock(s.mutex);
        // English takes a copy of the fallback, which must itself stay filled for later switches.
        // Before init_i18n() has run that copy is empty, and t() returns bare keys.
        s.catalog = catalog ? std::move(*catalog) : s.fallback;
    }
    if (!persist)
        return;
    // The default store is the application's once start-up has named the application.
    QSettings settings;
    settings.setValue(settings_keys::UI_LANGUAGE, lang_code);
    settings.sync();
}

QString detect_language_from_locale_name(const QString& locale_name, const QSet<QString>& supported) {
    // "it_IT" gives "it". A name such as "C" has no underscore and is compared whole; what is not
    // supported gives an empty string.
    const QString primary = locale_name.section(u'_', 0, 0);
    return supported.contains(primary) ? primary : QString();
}

QString detect_system_language(const QSet<QString>& supported) {
    return detect_language_from_locale_name(QLocale::system().name(), supported);
}

QList<std::pair<QString, QString>> available_languages() {
    const QString dir = current_locales_dir();
    QList<std::pair<QString, QString>> result;
    for (const auto& entry : language_names())
        if (QFileInfo::exists(catalog_path(dir, entry.first)))
            result.append(entry);
    // With no catalog on disk English is still offered, so a caller always has at least one entry
    // to show.
    if (result.isEmpty())
        result.append({QStringLiteral("en"), QStringLiteral("English")});
    return result;
}

} // namespace velarion
