#include "analysis/context_enhancer.h"

#include <algorithm>

namespace analysis {

namespace {

// A content token: its lemma is neither a stop word nor punctuation (the pronoun placeholder and the
// English copula are never context either).
bool is_keyword(const ArtifactToken& t) {
    if (t.is_stop || t.is_punct)
        return false;
    return t.lemma != QLatin1String("-PRON-") && t.lemma != QLatin1String("be");
}

} // namespace

std::vector<QString> LemmaContextAwareEnhancer::surrounding_words(const NlpArtifacts& artifacts,
                                                                  qsizetype start) const {
    std::vector<QString> words;
    const auto& tokens = artifacts.tokens;
    // The first token that starts at `start` or ends after it. Tokens come in text order without overlap,
    // so their ends only grow: a binary search finds it, then an empty token at `start` before it wins.
    auto first = std::partition_point(tokens.begin(), tokens.end(),
                                      [&](const ArtifactToken& t) { return t.end <= start; });
    while (first != tokens.begin() && std::prev(first)->start == start)
        --first;
    if (first == tokens.end())
        return words;
    const qsizetype index = first - tokens.begin();
    const auto collect = [&](int n_words, int step) {
        int remaining = n_words + 1;
        for (qsizetype i = index; i >= 0 && i < static_cast<qsizetype>(tokens.size()) && remaining > 0;
             i += step) {
            if (is_keyword(tokens[i])) {
                words.push_back(tokens[i].lemma.toLower());
                --remaining;
            }
        }
    };
    collect(prefix_count_, -1);
    collect(suffix_count_, +1);
    return words;
}

void LemmaContextAwareEnhancer::enhance(std::vector<RecognizerResult>& results,
                                        const NlpArtifacts& artifacts) const {
    for (RecognizerResult& r : results) {
        if (r.context.isEmpty() || r.enhanced)
            continue;
        const std::vector<QString> words = surrounding_words(artifacts, r.start);
        if (words.empty())
            continue;
        bool supported = false;
        for (const QString& entry : r.context) {
            const QString needle = entry.toLower();
            supported =
                std::any_of(words.begin(), words.end(), [&](const QString& w) { return w.contains(needle); });
            if (supported)
                break;
        }
        if (!supported)
            continue;
        r.score = std::min(std::max(r.score + factor_, min_score_), kMaxScore);
        r.enhanced = true;
    }
}

} // namespace analysis
