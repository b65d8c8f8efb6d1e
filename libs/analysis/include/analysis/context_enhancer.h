#pragma once
// Raises the score of pattern findings that have a supporting context word among the lemmas of the
// content tokens around them.

#include "analysis/nlp_artifacts.h"
#include "analysis/recognizer_result.h"

#include <span>
#include <vector>

namespace analysis {

class LemmaContextAwareEnhancer {
public:
    explicit LemmaContextAwareEnhancer(double context_similarity_factor = 0.35,
                                       double min_score_with_context_similarity = 0.4,
                                       int context_prefix_count = 5, int context_suffix_count = 0)
        : factor_(context_similarity_factor), min_score_(min_score_with_context_similarity),
          prefix_count_(context_prefix_count), suffix_count_(context_suffix_count) {}

    // Results with a non-empty context list that are not yet enhanced get +factor (then clamped to
    // [min_score, 1.0]) when one of their context entries is a substring of a surrounding content lemma.
    void enhance(std::span<RecognizerResult> results, const NlpArtifacts& artifacts) const;

    // The lower-cased lemmas examined for a finding starting at `start` (empty when no token covers it).
    std::vector<QString> surrounding_words(const NlpArtifacts& artifacts, qsizetype start) const;

private:
    double factor_;
    double min_score_;
    int prefix_count_;
    int suffix_count_;
};

} // namespace analysis
