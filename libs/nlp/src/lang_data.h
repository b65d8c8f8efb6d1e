#pragma once
// Word lists of the supported languages, compiled in from spaCy 3.5.0's language data
// (tools/nlp_data/generate_nlp_data.py regenerates the tables).

#include <QHash>
#include <QSet>
#include <QString>

namespace nlp {

struct LanguageData {
    QSet<QString> stop_words;
    QSet<QString> num_words;
    QSet<QString> ordinal_words;
    // English like_num also accepts digits followed by "st", "nd", "rd", "th".
    bool ordinal_suffixes = false;
};

// The data of `lang`; an unknown code gets empty lists.
LanguageData language_data(const QString& lang);

// The base norm exceptions every language shares (curly quotes, dashes, currency signs, …).
const QHash<QString, QString>& base_norms();

} // namespace nlp
