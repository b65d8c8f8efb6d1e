/*
 * Builds a language's vocabulary and derives the lexical attributes of single words from it.
 * Creation takes word lists from the language data and, when given, two tables from a msgpack
 * blob; after that the vocabulary is only read. Computing a lexeme combines those tables with the
 * text functions and hashes each resulting string to its key. The cache sits in front of that work
 * and does it once per distinct word until it is cleared.
 */
#include "vocab.h"

#include "lang_data.h"
#include "msgpack_util.h"
#include "unicode_text.h"

namespace nlp {

namespace {

struct AttrName {
    const char* name;
    Attr attr;
};

// Names are matched exactly, including case. A new Attr value needs an entry here before
// attr_from_name can return it.
const AttrName kAttrNames[] = {
    {"IS_ALPHA", Attr::IS_ALPHA}, {"IS_DIGIT", Attr::IS_DIGIT}, {"IS_PUNCT", Attr::IS_PUNCT},
    {"IS_SPACE", Attr::IS_SPACE}, {"LIKE_NUM", Attr::LIKE_NUM}, {"IS_STOP", Attr::IS_STOP},
    {"ORTH", Attr::ORTH},         {"LOWER", Attr::LOWER},       {"NORM", Attr::NORM},
    {"SHAPE", Attr::SHAPE},       {"PREFIX", Attr::PREFIX},     {"SUFFIX", Attr::SUFFIX},
    {"LEMMA", Attr::LEMMA},       {"SPACY", Attr::SPACY},
};

// One table of vocab/lookups.bin: keys are string-store keys (or, in old files, the strings themselves).
QHash<std::uint64_t, QString> read_table(const msgpack::object& table, const QString& name) {
    if (table.type != msgpack::type::MAP)
        throw LoadError(
            QStringLiteral("vocab/lookups.bin: table \"%1\" is not a mapping").arg(name).toStdString());
    QHash<std::uint64_t, QString> out;
    out.reserve(qsizetype(table.via.map.size));
    for (std::uint32_t i = 0; i < table.via.map.size; ++i) {
        const msgpack::object_kv& kv = table.via.map.ptr[i];
        std::uint64_t key = 0;
        // Integer keys are taken as they are and string keys are hashed with string_key, so both
        // forms are found by the same lookup.
        if (kv.key.type == msgpack::type::POSITIVE_INTEGER)
            key = kv.key.via.u64;
        else if (mp::is_str(kv.key))
            key = string_key(mp::to_qstring(kv.key));
        else
            throw LoadError(
                QStringLiteral("vocab/lookups.bin: table \"%1\" has a key that is not a string key")
                    .arg(name)
                    .toStdString());
        // The key has been checked by now, so a bad key throws even where the value would be
        // skipped.
        if (!mp::is_str(kv.val))
            continue; // tables of other value types are not used here
        out.insert(key, mp::to_qstring(kv.val));
    }
    return out;
}

bool like_num(const QString& orth, const QSet<QString>& num_words, const QSet<QString>& ordinal_words,
              bool ordinal_suffixes) {
    QStringView text(orth);
    // Only one leading sign is dropped: "-5" becomes "5", while "+-5" keeps its minus and fails
    // the digit test.
    if (text.startsWith(u'+') || text.startsWith(u'-') || text.startsWith(u'\u00B1') || text.startsWith(u'~'))
        text = text.sliced(1);
    QString t = text.toString();
    // Separators are removed wherever they stand, so "1,234.5" is tested as "12345".
    t.remove(u',');
    t.remove(u'.');
    if (text::is_digit(t))
        return true;
    // Exactly one slash makes a fraction: "1/2" passes with digits on both sides, "1/2/3" does
    // not.
    if (t.count(u'/') == 1) {
        const qsizetype slash = t.indexOf(u'/');
        if (text::is_digit(QStringView(t).first(slash)) && text::is_digit(QStringView(t).sliced(slash + 1)))
            return true;
    }
    // Leaves before the lower-casing when the language has nothing further to compare with.
    if (num_words.isEmpty() && ordinal_words.isEmpty() && !ordinal_suffixes)
        return false;
    const QString low = text::lower(t);
    if (num_words.contains(low) || ordinal_words.contains(low))
        return true;
    // "21st" leaves "21" and passes; "first" leaves "fir" and can pass only through the word lists
    // above.
    if (ordinal_suffixes && (low.endsWith(QLatin1String("st")) || low.endsWith(QLatin1String("nd")) ||
                             low.endsWith(QLatin1String("rd")) || low.endsWith(QLatin1String("th")))) {
        if (text::is_digit(QStringView(low).chopped(2)))
            return true;
    }
    return false;
}

} // namespace

std::optional<Attr> attr_from_name(QStringView name) {
    for (const AttrName& a : kAttrNames)
        if (name == QLatin1String(a.name))
            return a.attr;
    return std::nullopt;
}

std::shared_ptr<const Vocab> Vocab::create(const QString& lang, const QByteArray& lookups_bin) {
    std::shared_ptr<Vocab> vocab(new Vocab());
    vocab->lang_ = lang;
    LanguageData data = language_data(lang);
    vocab->stop_words_ = std::move(data.stop_words);
    vocab->num_words_ = std::move(data.num_words);
    vocab->ordinal_words_ = std::move(data.ordinal_words);
    vocab->english_ordinal_suffixes_ = data.ordinal_suffixes;
    // Without lookups both tables stay empty: norms then come from the base norms or the
    // lower-case form, and lemma() returns its fallback.
    if (!lookups_bin.isEmpty()) {
        // root refers to data owned by handle, so handle must stay alive until the loop has copied
        // the tables out.
        const msgpack::object_handle handle = mp::unpack(lookups_bin, QStringLiteral("vocab/lookups.bin"));
        const msgpack::object& root = handle.get();
        if (root.type != msgpack::type::MAP)
            throw LoadError("vocab/lookups.bin: not a mapping of tables");
        for (std::uint32_t i = 0; i < root.via.map.size; ++i) {
            const msgpack::object_kv& kv = root.via.map.ptr[i];
            if (!mp::is_str(kv.key))
                throw LoadError("vocab/lookups.bin: a table name is not a string");
            const QString name = mp::to_qstring(kv.key);
            // Tables with other names are passed over without looking at their contents.
            if (name == QLatin1String("lexeme_norm"))
                vocab->lexeme_norm_ = read_table(kv.val, name);
            else if (name == QLatin1String("lemma_lookup"))
                vocab->lemma_lookup_ = read_table(kv.val, name);
        }
    }
    return vocab;
}

// The order of steps matters: the lower-case form must exist before the norm fallback and the
// stop-word test, and each string before its key is taken.
LexemeAttrs Vocab::lexeme(const QString& orth) const {
    LexemeAttrs lex;
    lex.orth = orth;
    lex.orth_key = string_key(orth);
    lex.lower = text::lower(orth);
    // The vocabulary's own table takes precedence over the base norms, and the lower-case form is
    // the last resort. Both lookups use the word with its case unchanged.
    if (auto it = lexeme_norm_.constFind(lex.orth_key); it != lexeme_norm_.constEnd()) {
        lex.norm = *it;
    } else if (auto b = base_norms().constFind(orth); b != base_norms().constEnd()) {
        lex.norm = *b;
    } else {
        lex.norm = lex.lower;
    }
    lex.shape = text::word_shape(orth);
    // For "Running" the prefix is "R" and the suffix "ing".
    lex.prefix = text::cp_prefix(orth, 1).toString();
    lex.suffix = text::cp_suffix(orth, 3).toString();
    lex.lower_key = string_key(lex.lower);
    lex.norm_key = string_key(lex.norm);
    lex.shape_key = string_key(lex.shape);
    lex.prefix_key = string_key(lex.prefix);
    lex.suffix_key = string_key(lex.suffix);
    lex.is_alpha = text::is_alpha(orth);
    lex.is_digit = text::is_digit(orth);
    lex.is_punct = text::is_punct(orth);
    lex.is_space = text::is_space(orth);
    // Tested on the lower-case form, so a capitalised stop word at the start of a sentence still
    // counts.
    lex.is_stop = stop_words_.contains(lex.lower);
    lex.like_num = like_num(orth, num_words_, ordinal_words_, english_ordinal_suffixes_);
    return lex;
}

QString Vocab::lemma(const QString& orth, const QString& lower) const {
    // The table is keyed by the word with its case kept; the caller's lower-case form is returned
    // only when no entry exists.
    if (!lemma_lookup_.isEmpty()) {
        if (auto it = lemma_lookup_.constFind(string_key(orth)); it != lemma_lookup_.constEnd())
            return *it;
    }
    return lower;
}

// Returned references survive later insertions because an unordered_map does not move its elements
// when it rehashes; clear() invalidates them. The Vocab is held by reference and must outlive the
// cache.
const LexemeAttrs& LexemeCache::get(QStringView orth) {
    // Looked up without copying the text; only a new entry owns a copy.
    auto it = cache_.find(QString::fromRawData(orth.data(), orth.size()));
    if (it == cache_.end()) {
        // The lookup key merely borrows the caller's characters. Storing it would leave the map
        // pointing at text that may be gone, hence the deep copy for both key and lexeme.
        const QString owned = orth.toString();
        it = cache_.emplace(owned, vocab_.lexeme(owned)).first;
    }
    return it->second;
}

} // namespace nlp
