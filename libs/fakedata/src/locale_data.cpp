/*
 * Loads the word lists of a locale from a JSON file and shares them, read-only, between callers.
 * load_locale checks the locale against the supported list, then looks in a process-wide cache
 * guarded by a mutex, and only on a miss has read_file parse the file and check each list through
 * read_list. An unsupported locale throws std::invalid_argument; a file that cannot be read or
 * fails a check throws std::runtime_error naming its path.
 */
#include "fakedata/locale_data.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <map>
#include <mutex>
#include <stdexcept>

namespace fakedata {

namespace {

// The two-argument arg() fills both places in one pass, so a "%1" or "%2" inside the path or
// message stays as it is.
std::runtime_error data_error(const QString& path, const QString& what) {
    return std::runtime_error(QStringLiteral("fakedata: %1: %2").arg(path, what).toStdString());
}

QStringList read_list(const QJsonObject& object, const char* key, const QString& path, bool required) {
    const QJsonValue value = object.value(QLatin1String(key));
    // Only an absent key counts as missing: an optional key set to null goes on to the array check
    // and throws.
    if (value.isUndefined() && !required)
        return {};
    if (!value.isArray())
        throw data_error(path, QStringLiteral("\"%1\" is not a list").arg(QLatin1String(key)));
    QStringList list;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString())
            throw data_error(
                path, QStringLiteral("\"%1\" holds a value that is not a text").arg(QLatin1String(key)));
        list.append(item.toString());
    }
    // An optional list may be present but empty; read_file then decides whether the locale can do
    // without it.
    if (required && list.isEmpty())
        throw data_error(path, QStringLiteral("\"%1\" is empty").arg(QLatin1String(key)));
    return list;
}

std::shared_ptr<const LocaleData> read_file(const QString& path, const QString& locale) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw data_error(path, file.errorString());
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw data_error(path, QStringLiteral("not a JSON object"));
    const QJsonObject o = doc.object();
    auto data = std::make_shared<LocaleData>();
    data->locale = locale;
    data->first_name_female = read_list(o, "first_name_female", path, true);
    data->first_name_male = read_list(o, "first_name_male", path, true);
    data->last_name = read_list(o, "last_name", path, true);
    data->city_name = read_list(o, "city_name", path, true);
    data->street_name = read_list(o, "street_name", path, false);
    data->street_prefix = read_list(o, "street_prefix", path, false);
    data->street_suffix = read_list(o, "street_suffix", path, false);
    data->company_legal_entity_type = read_list(o, "company_legal_entity_type", path, true);
    data->free_email = read_list(o, "free_email", path, true);
    data->domain_suffix = read_list(o, "domain_suffix", path, true);
    // The street layouts of these locales draw from lists that not every locale has.
    if (locale == QLatin1String("de_DE") && data->street_name.isEmpty())
        throw data_error(path, QStringLiteral("\"street_name\" is empty"));
    if (locale == QLatin1String("fr_FR") && (data->street_prefix.isEmpty() || data->street_suffix.isEmpty()))
        throw data_error(path, QStringLiteral("\"street_prefix\" or \"street_suffix\" is empty"));
    return data;
}

} // namespace

const QStringList& supported_locales() {
    static const QStringList locales{QStringLiteral("it_IT"), QStringLiteral("en_US"),
                                     QStringLiteral("de_DE"), QStringLiteral("fr_FR"),
                                     QStringLiteral("es_ES")};
    return locales;
}

std::shared_ptr<const LocaleData> load_locale(const QString& data_dir, const QString& locale) {
    if (!supported_locales().contains(locale))
        throw std::invalid_argument(
            QStringLiteral("fakedata: unsupported locale %1").arg(locale).toStdString());
    static std::mutex mutex;
    static std::map<QString, std::shared_ptr<const LocaleData>> cache;
    // The path is also the cache key, so "data" and "data/" give separate entries for the same
    // file.
    const QString path = data_dir + QLatin1Char('/') + locale + QStringLiteral(".json");
    // Held through the file read, so threads asking for the same locale at once parse it once;
    // loads of other locales wait meanwhile.
    std::lock_guard lock(mutex);
    auto it = cache.find(path);
    if (it != cache.end())
        return it->second;
    // If this throws, nothing is cached and the next call reads the file again.
    auto data = read_file(path, locale);
    cache.emplace(path, data);
    return data;
}

} // namespace fakedata
