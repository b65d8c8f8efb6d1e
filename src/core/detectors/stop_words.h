#pragma once
// Headings, form labels and field names of documents per language ("Codice Fiscale", "Invoice",
// "Rechnung" …) that are never personal data, and the filter that drops findings made only of one.

#include <QHash>
#include <QSet>
#include <QString>

#include <vector>

namespace velarion {

// The words as written in documents, per language code ("it", "en", "de", "fr", "es").
const QHash<QString, QSet<QString>>& base_stop_words();

// The comparable forms of a language's words; the empty set for any other code.
const QSet<QString>& normalized_base_stop_words(const QString& language);

// `s` without ".", ",", ";", ":", blank, tab and line feed at both ends, in full Unicode lower case.
QString normalize_for_match(const QString& s);

// The findings whose text, made comparable, is neither a stop word of `language` nor one of
// `user_exclusions` (compared in the same form), in their order. T needs a QString member `text`.
template <typename T>
std::vector<T> filter_stop_words(const std::vector<T>& entities, const QString& language,
                                 const QSet<QString>& user_exclusions = {}) {
    QSet<QString> blocked = normalized_base_stop_words(language);
    for (const QString& u : user_exclusions)
        blocked.insert(normalize_for_match(u));
    std::vector<T> out;
    out.reserve(entities.size());
    for (const T& e : entities)
        if (!blocked.contains(normalize_for_match(e.text)))
            out.push_back(e);
    return out;
}

} // namespace velarion
