#pragma once
// The vocabulary: the lexical attributes of a word type (a "lexeme"), computed the way the reference's
// language defaults compute them (lower case, norm with the lookups table and the base norm exceptions,
// shape, one-code-point prefix, three-code-point suffix, punctuation, stop words, number-likeness), and the
// string-store keys of the attributes the embedding layers read. A Vocab is immutable after loading and may
// be shared between threads.

#include "string_store.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

namespace nlp {

// Attribute ids of the reference (spacy/attrs.pxd): the values config.cfg names by string ("NORM", …) and
// that the feature extractor reads. Flags (ids below 64) give 0 or 1; the others give string-store keys.
enum class Attr : int {
    IS_ALPHA = 1,
    IS_DIGIT = 3,
    IS_PUNCT = 5,
    IS_SPACE = 6,
    LIKE_NUM = 10,
    IS_STOP = 12,
    ORTH = 65,
    LOWER = 66,
    NORM = 67,
    SHAPE = 68,
    PREFIX = 69,
    SUFFIX = 70,
    LEMMA = 73,
    SPACY = 81,
};

// The attribute named as in config.cfg ("ORTH", "NORM", "PREFIX", "SUFFIX", "SHAPE", "SPACY", "IS_SPACE",
// "LOWER", …), or nothing for a name the runtime does not provide.
std::optional<Attr> attr_from_name(QStringView name);

// One word type's attributes. Strings share their data with the vocabulary's cache where possible.
struct LexemeAttrs {
    QString orth;
    QString lower;
    QString norm; // the lexeme's norm; a token made by a special case may carry its own (Token::norm)
    QString shape;
    QString prefix;
    QString suffix;
    std::uint64_t orth_key = 0; // string-store keys (string_key) of the strings above
    std::uint64_t lower_key = 0;
    std::uint64_t norm_key = 0;
    std::uint64_t shape_key = 0;
    std::uint64_t prefix_key = 0;
    std::uint64_t suffix_key = 0;
    bool is_alpha = false;
    bool is_digit = false;
    bool is_punct = false;
    bool is_space = false;
    bool is_stop = false;
    bool like_num = false;
};

class Vocab {
public:
    // The vocabulary of language `lang` ("it", "en", "de", "fr", "es"; any other code gets the base
    // attributes without stop words) with the tables of vocab/lookups.bin (`lookups_bin` may be empty:
    // no tables). Throws LoadError when lookups_bin is not a valid lookups file.
    static std::shared_ptr<const Vocab> create(const QString& lang, const QByteArray& lookups_bin = {});

    const QString& lang() const { return lang_; }

    // Computes the attributes of the word type `orth` (not cached; see LexemeCache).
    LexemeAttrs lexeme(const QString& orth) const;

    // The lemma: the "lemma_lookup" table's entry when the vocabulary has that table and the word, else
    // the lower-case form.
    QString lemma(const QString& orth, const QString& lower) const;
    bool has_lemma_lookup() const { return !lemma_lookup_.isEmpty(); }

    bool is_stop_word(const QString& lower) const { return stop_words_.contains(lower); }
    const QSet<QString>& stop_words() const { return stop_words_; }

private:
    Vocab() = default;

    QString lang_;
    QSet<QString> stop_words_;
    QSet<QString> num_words_;     // language number words (like_num), lower case
    QSet<QString> ordinal_words_; // language ordinal words (like_num), lower case
    bool english_ordinal_suffixes_ = false;
    QHash<std::uint64_t, QString> lexeme_norm_;  // lookups table "lexeme_norm", keyed by string_key
    QHash<std::uint64_t, QString> lemma_lookup_; // lookups table "lemma_lookup"
};

// Lexemes already computed for one document (or one thread's run of documents). Not thread-safe: use one
// cache per thread.
class LexemeCache {
public:
    explicit LexemeCache(const Vocab& vocab) : vocab_(vocab) {}
    // The attributes of `orth`; the reference stays valid for the cache's lifetime.
    const LexemeAttrs& get(QStringView orth);
    void clear() { cache_.clear(); }

private:
    struct Hash {
        std::size_t operator()(const QString& s) const noexcept { return qHash(s, QHashSeed::globalSeed()); }
    };
    const Vocab& vocab_;
    std::unordered_map<QString, LexemeAttrs, Hash> cache_;
};

} // namespace nlp
