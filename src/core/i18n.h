#pragma once
// Translated interface texts. One flat JSON catalog "<code>.json" per interface language in the
// "locales" folder of the application folder; every lookup falls back to English, then to the key.
//
// The module state is written by init_i18n() and set_language() on the GUI thread only; t() only reads it.

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>

#include <optional>
#include <stdexcept>
#include <utility>

namespace velarion {

using Catalog = QHash<QString, QString>;

// A catalog file that exists but cannot be used: unreadable, not UTF-8, starting with a byte-order mark,
// not JSON, or not a JSON object. what() names the file.
struct CatalogError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The offered interface languages, code and the language's own name, in menu order:
// en English, it Italiano, de Deutsch, fr Français, es Español.
const QList<std::pair<QString, QString>>& language_names();

// The text of `key` in the current language, else in English, else the key itself (empty texts count as
// missing). Without values the text is returned as it is. With values, "{name}" placeholders are filled
// (whole numbers in decimal, texts unchanged, other values by their text form) and "{{" "}}" become single
// braces; a placeholder without a value or without a name leaves the whole text unformatted. A malformed
// text (single brace, conversion or format spec) throws pytext::FormatValueError.
QString t(const QString& key, const QHash<QString, QVariant>& values = {});

// Sets the current language and loads its catalog and the English fallback. `locales_dir`, when given,
// replaces the catalogs folder for the rest of the process. Throws CatalogError (the language code is
// already changed then).
void init_i18n(const QString& lang_code = QStringLiteral("en"),
               const std::optional<QString>& locales_dir = std::nullopt);

// The catalog of "<lang_code>.json" in `locales_dir` (default: the current catalogs folder); empty when the
// file does not exist. Members whose value is not a text are skipped. Throws CatalogError.
Catalog load_catalog(const QString& lang_code, const std::optional<QString>& locales_dir = std::nullopt);

// The current interface language code ("en" until init_i18n()).
QString get_language();

// Switches the language at run time (the English fallback is kept). With `persist`, stores the code under
// "ui/language" and syncs; a failure to store is ignored. Throws CatalogError as load_catalog().
void set_language(const QString& lang_code, bool persist = true);

// The primary code of the system locale's name (cut at the first underscore) when it is in `supported`,
// else the empty text.
QString detect_system_language(const QSet<QString>& supported);
// The same rule for a given locale name ("de_AT", "C").
QString detect_language_from_locale_name(const QString& locale_name, const QSet<QString>& supported);

// The offered languages whose catalog file exists in the catalogs folder, in menu order; the single pair
// ("en", "English") when there is none.
QList<std::pair<QString, QString>> available_languages();

// The current catalogs folder (absolute, links resolved).
QString locales_dir();

} // namespace velarion
