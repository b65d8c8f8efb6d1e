#pragma once
// The tokenizer of a pipeline (its "tokenizer" file): whitespace splitting, special cases, prefix, suffix
// and infix patterns, token_match and url_match, exactly as the reference applies them. A Tokenizer is
// immutable after loading and may be shared between threads; each call keeps its own cache of the
// whitespace-separated pieces it has already split.

#include "nlp/pipeline.h"
#include "vocab.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <vector>

namespace nlp {

// One token of a text before lexical attributes are attached.
struct RawToken {
    qsizetype idx = 0;  // QString index of the first character
    qsizetype len = 0;  // QString length
    bool spacy = false; // followed by one ' ' that belongs to it
    QString norm;       // the special case's NORM when it set one, else empty

    bool operator==(const RawToken&) const = default;
};

// The attribute values the embedding layers read for one token (doc.to_array of the reference).
struct TokenFeatures {
    std::uint64_t orth = 0; // string-store keys
    std::uint64_t lower = 0;
    std::uint64_t norm = 0; // the special case's norm when it set one, else the lexeme's
    std::uint64_t shape = 0;
    std::uint64_t prefix = 0;
    std::uint64_t suffix = 0;
    bool spacy = false;
    bool is_space = false;

    // The value of `attr` as the reference's Doc.to_array gives it (flags as 0/1). Throws std::out_of_range
    // for an attribute not held here.
    std::uint64_t get(Attr attr) const;
};

class TokenizerImpl;

class Tokenizer {
public:
    // Reads a serialized tokenizer (the msgpack "tokenizer" file of a pipeline folder). Throws LoadError for
    // data that is not one, a pattern that cannot be compiled, or an invalid special case.
    static std::shared_ptr<const Tokenizer> from_bytes(const QByteArray& data);

    // Splits `text`. Offsets are QString indices; the tokens cover the text except the single spaces
    // recorded as `spacy`.
    std::vector<RawToken> tokenize(QStringView text) const;

    ~Tokenizer();
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;

private:
    explicit Tokenizer(std::unique_ptr<TokenizerImpl> impl);
    std::unique_ptr<TokenizerImpl> impl_;
};

// The first index at or after `from` (and after 0) right after a line break that is followed by a character
// the tokenizer does not count as whitespace, else text.size(). The tokenizer starts afresh there whatever
// came before, so the tokens of the two sides, tokenized apart, are exactly those of the whole text.
qsizetype next_cut(QStringView text, qsizetype from);

// The characters make_doc tokenizes at a time: only one block's raw tokens exist beside the document.
inline constexpr qsizetype kTokenizeBlock = qsizetype{1} << 20;

// Throws std::length_error for a text longer than kMaxTextSize (a token's offsets are 32-bit).
void check_text_size(const QString& text);

// The tokens to reserve for a text of `total` characters whose first `covered` characters gave `made`
// tokens: exactly `made` when they are the whole text, else as many at the same rate and a little over, so
// that the document seldom grows (a growth holds its tokens twice over).
std::size_t expected_tokens(std::size_t made, qsizetype covered, qsizetype total);

// Tokenizes `text` and attaches the lexical attributes: doc.text = text, doc.tokens filled (no entities).
// When `features` is given it receives one entry per token. A long text is tokenized in blocks of about
// `block` characters cut with next_cut; the tokens do not depend on it.
Doc make_doc(const Tokenizer& tokenizer, const Vocab& vocab, const QString& text,
             std::vector<TokenFeatures>* features = nullptr, qsizetype block = kTokenizeBlock);

} // namespace nlp
