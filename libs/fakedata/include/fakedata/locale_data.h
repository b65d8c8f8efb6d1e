#pragma once
// The word lists of one locale, as stored in <data folder>/<locale>.json.

#include <QString>
#include <QStringList>

#include <memory>

namespace fakedata {

struct LocaleData {
    QString locale; // "it_IT", "en_US", "de_DE", "fr_FR" or "es_ES"
    QStringList first_name_female;
    QStringList first_name_male;
    QStringList last_name;
    QStringList city_name;
    QStringList street_name;   // whole street names, where the locale has them
    QStringList street_prefix; // street kinds written before a name
    QStringList street_suffix; // street kinds or name parts, by locale
    QStringList company_legal_entity_type;
    QStringList free_email;
    QStringList domain_suffix;
};

// The locales that have word lists and formats.
const QStringList& supported_locales();

// Reads <data_dir>/<locale>.json once per process and returns the shared, immutable lists. Throws
// std::invalid_argument for a locale outside supported_locales(), std::runtime_error (with the path) for a
// file that is missing, is not JSON of the expected shape, or lacks a list that the locale's formats need.
// Thread-safe.
std::shared_ptr<const LocaleData> load_locale(const QString& data_dir, const QString& locale);

} // namespace fakedata
