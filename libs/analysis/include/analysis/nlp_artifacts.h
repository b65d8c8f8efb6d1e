#pragma once
// What the analyzer needs of a language pipeline's analysis of a text: tokens with lemmas and the
// pipeline's named entities. Kept independent of any particular runtime.

#include <QString>

#include <vector>

namespace analysis {

// A token as offsets into the analysed text (which holds its text) and its lemma; the lemma shares its
// characters with the pipeline's own copy, so a token costs a few words whatever its length.
struct ArtifactToken {
    qsizetype start = 0; // QString offsets into the analysed text
    qsizetype end = 0;
    QString lemma;
    bool is_stop = false;
    bool is_punct = false;
};

struct ArtifactEntity {
    QString label; // the pipeline's own label (PER, PERSON, LOC, GPE, ORG …)
    qsizetype start = 0;
    qsizetype end = 0;
};

struct NlpArtifacts {
    std::vector<ArtifactToken> tokens;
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
