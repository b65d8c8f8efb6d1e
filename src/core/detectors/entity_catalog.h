#pragma once
// The one list of entity-type names: the base types requested in every language, the country-specific
// types of each language, and the Italian fallback label of each. The names are part of stored sessions,
// exports and settings keys.

#include <QHash>
#include <QList>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <functional>

namespace velarion {

const QStringList& base_entity_types();
// Language code ("it", "en", "de", "fr", "es") to its own types, in catalogue order.
const QList<std::pair<QString, QStringList>>& country_specific_entity_types();
const QHash<QString, QString>& entity_labels();

// The translated text of "entity.<TYPE>" when a catalog has one, else the Italian label, else the type.
QString get_entity_label(const QString& entity_type);
// The working languages, as the working-languages source answers (none without a source); `settings` is
// accepted for the callers' convenience and not read.
QStringList get_selected_language_codes(const QSettings* settings = nullptr);
// Where get_selected_language_codes gets the working languages; the program installs the language
// manager's answer at start (connect_detection_to_components).
void set_working_languages_source(std::function<QStringList()> source);
// The language's own list (exact code), or an empty list.
const QStringList& country_specific_entity_types_for_language(const QString& language_code);
// Base types, then the own types of each code in the given order, without repeats.
QStringList get_entity_types_for_languages(const QStringList& language_codes);
QStringList get_entity_types_for_selected_languages(const QSettings* settings = nullptr);

} // namespace velarion
