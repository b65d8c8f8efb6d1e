#pragma once
// What the analyzer needs of a language pipeline's analysis of a text: tokens with lemmas and the
// pipeline's named entities. Kept independent of any particular runtime.

#include <QHash>
#include <QString>

#include <cstdint>
#include <vector>

namespace analysis {

// A token as offsets into the analysed text (which holds its text) and its lemma.
struct ArtifactToken {
    qsizetype start = 0; // QString offsets into the analysed text
    qsizetype end = 0;
    QString lemma;
    bool is_stop = false;
    bool is_punct = false;

    bool operator==(const ArtifactToken&) const = default;
};

// The tokens of a text, in text order. A large text has millions of them, so each is kept as its two offsets,
// the index of its lemma in a table holding each distinct lemma once, and its flags (16 bytes); reading one
// gives the ArtifactToken that was added. Offsets must lie in 0 .. kMaxOffset (std::length_error).
class ArtifactTokens {
public:
    static constexpr qsizetype kMaxOffset = 0x7FFFFFFF;

    ArtifactTokens() = default;
    ArtifactTokens(const std::vector<ArtifactToken>& tokens); // NOLINT: a list of tokens is their table

    void reserve(std::size_t n) { tokens_.reserve(n); }
    void push_back(const ArtifactToken& t);
    // The same for a token whose lemma is the one lemma_id() gave this id for: a caller whose tokens share
    // their strings looks each distinct lemma up once.
    void push_back(qsizetype start, qsizetype end, std::uint32_t lemma, bool is_stop, bool is_punct);
    // The id of `lemma` in the table of lemmas, added when new.
    std::uint32_t lemma_id(const QString& lemma);
    std::size_t size() const { return tokens_.size(); }
    bool empty() const { return tokens_.empty(); }
    ArtifactToken operator[](std::size_t i) const;
    // The offsets alone, without touching the lemma.
    qsizetype start(std::size_t i) const { return tokens_[i].start; }
    qsizetype end(std::size_t i) const { return tokens_[i].end; }
    // The number of distinct lemmas held.
    std::size_t lemma_count() const { return lemmas_.size(); }

private:
    struct Packed {
        std::int32_t start = 0;
        std::int32_t end = 0;
        std::uint32_t lemma = 0;
        std::uint8_t flags = 0;
    };
    static_assert(sizeof(Packed) == 16);
    enum : std::uint8_t { kStop = 1, kPunct = 2 };

    std::vector<Packed> tokens_;
    std::vector<QString> lemmas_;
    QHash<QString, std::uint32_t> lemma_ids_;
};

struct ArtifactEntity {
    QString label; // the pipeline's own label (PER, PERSON, LOC, GPE, ORG …)
    qsizetype start = 0;
    qsizetype end = 0;
};

struct NlpArtifacts {
    ArtifactTokens tokens;
    std::vector<ArtifactEntity> entities;
};

// Produces the artifacts of a text in a language. Implemented by the application over its pipelines.
class NlpEngine {
public:
    virtual ~NlpEngine() = default;
    virtual NlpArtifacts process(const QString& text, const QString& language) const = 0;
    virtual bool supports(const QString& language) const = 0;
};

} // namespace analysis
