#include "lang_data.h"

namespace nlp {

namespace {

#include "lang_tables.inc"

struct NormEntry {
    const char16_t* text;
    const char16_t* norm;
};

const NormEntry kBaseNorms[] = {
#include "base_norms.inc"
};

QSet<QString> to_set(const char16_t* const* words) {
    QSet<QString> out;
    for (; *words; ++words)
        out.insert(QString::fromUtf16(*words));
    return out;
}

struct Tables {
    const char* lang;
    const char16_t* const* stop_words;
    const char16_t* const* num_words;
    const char16_t* const* ordinal_words;
    bool ordinal_suffixes;
};

const Tables kLanguages[] = {
    {"it", it_stop_words, it_num_words, it_ordinal_words, false},
    {"en", en_stop_words, en_num_words, en_ordinal_words, true},
    {"de", de_stop_words, de_num_words, de_ordinal_words, false},
    {"fr", fr_stop_words, fr_num_words, fr_ordinal_words, false},
    {"es", es_stop_words, es_num_words, es_ordinal_words, false},
};

} // namespace

LanguageData language_data(const QString& lang) {
    LanguageData data;
    for (const Tables& t : kLanguages) {
        if (lang == QLatin1String(t.lang)) {
            data.stop_words = to_set(t.stop_words);
            data.num_words = to_set(t.num_words);
            data.ordinal_words = to_set(t.ordinal_words);
            data.ordinal_suffixes = t.ordinal_suffixes;
        }
    }
    return data;
}

const QHash<QString, QString>& base_norms() {
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        for (const NormEntry& e : kBaseNorms)
            t.insert(QString::fromUtf16(e.text), QString::fromUtf16(e.norm));
        return t;
    }();
    return table;
}

} // namespace nlp
