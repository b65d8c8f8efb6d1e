#include "analysis/context_enhancer.h"

#include <algorithm>
#include <ranges>
#include <unordered_map>

namespace analysis {

namespace {

// A content token: its lemma is neither a stop word nor punctuation (the pronoun placeholder and the
// English copula are never context either).
bool is_keyword(const ArtifactToken& t) {
    if (t.is_stop || t.is_punct)
        return false;
    return t.lemma != QLatin1String("-PRON-") && t.lemma != QLatin1String("be");
}

// Index of the first token that starts at `start` or ends after it, or -1 when there is none. Tokens come
// in text order without overlap, so their ends only grow: a binary search finds it, then an empty token at
// `start` before it wins.
qsizetype first_token_index(const ArtifactTokens& tokens, qsizetype start) {
    const auto indices = std::views::iota(std::size_t{0}, tokens.size());
    std::size_t first = static_cast<std::size_t>(
        std::ranges::partition_point(indices, [&](std::size_t i) { return tokens.end(i) <= start; }) -
        indices.begin());
    while (first > 0 && tokens.start(first - 1) == start)
        --first;
    return first == tokens.size() ? -1 : static_cast<qsizetype>(first);
}

// The lower-cased lemmas of the content tokens around the token at `index`.
std::vector<QString> words_around(const ArtifactTokens& tokens, qsizetype index, int prefix_count,
                                  int suffix_count) {
    std::vector<QString> words;
    if (index < 0)
        return words;
    const auto collect = [&](int n_words, int step) {
        int remaining = n_words + 1;
        for (qsizetype i = index; i >= 0 && i < static_cast<qsizetype>(tokens.size()) && remaining > 0;
             i += step) {
            const ArtifactToken t = tokens[static_cast<std::size_t>(i)];
            if (is_keyword(t)) {
                words.push_back(t.lemma.toLower());
                --remaining;
            }
        }
    };
    collect(prefix_count, -1);
    collect(suffix_count, +1);
    return words;
}

bool supports(const QStringList& context, const std::vector<QString>& words) {
    for (const QString& entry : context) {
        const QString needle = entry.toLower();
        if (std::any_of(words.begin(), words.end(), [&](const QString& w) { return w.contains(needle); }))
            return true;
    }
    return false;
}

} // namespace

std::vector<QString> LemmaContextAwareEnhancer::surrounding_words(const NlpArtifacts& artifacts,
                                                                  qsizetype start) const {
    return words_around(artifacts.tokens, first_token_index(artifacts.tokens, start), prefix_count_,
                        suffix_count_);
}

void LemmaContextAwareEnhancer::enhance(std::span<RecognizerResult> results,
                                        const NlpArtifacts& artifacts) const {
    // Findings that start in the same token see the same words, and findings of one recognizer share its
    // context list: both answers are kept per token, so that a long token holding many findings (a run
    // without blanks) is lower-cased and searched once, not once per finding.
    struct Seen {
        std::vector<QString> words;
        std::vector<std::pair<QStringList, bool>> verdicts;
    };
    std::unordered_map<qsizetype, Seen> seen;
    for (RecognizerResult& r : results) {
        if (r.context.isEmpty() || r.enhanced)
            continue;
        const qsizetype index = first_token_index(artifacts.tokens, r.start);
        auto [at, added] = seen.try_emplace(index);
        Seen& s = at->second;
        if (added)
            s.words = words_around(artifacts.tokens, index, prefix_count_, suffix_count_);
        if (s.words.empty())
            continue;
        auto verdict = std::find_if(s.verdicts.begin(), s.verdicts.end(),
                                    [&](const auto& v) { return v.first == r.context; });
        if (verdict == s.verdicts.end())
            verdict = s.verdicts.insert(s.verdicts.end(), {r.context, supports(r.context, s.words)});
        if (!verdict->second)
            continue;
        r.score = std::min(std::max(r.score + factor_, min_score_), kMaxScore);
        r.enhanced = true;
    }
}

} // namespace analysis
