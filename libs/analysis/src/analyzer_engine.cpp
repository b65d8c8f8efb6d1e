#include "analysis/analyzer_engine.h"

#include "analysis/context_enhancer.h"

#include <QHash>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace analysis {

std::vector<RecognizerResult> remove_duplicates(std::vector<RecognizerResult> results) {
    std::stable_sort(results.begin(), results.end(),
                     [](const RecognizerResult& a, const RecognizerResult& b) {
                         if (a.score != b.score)
                             return a.score > b.score;
                         if (a.start != b.start)
                             return a.start < b.start;
                         return (a.end - a.start) > (b.end - b.start);
                     });
    // A result is dropped when a kept one of its entity type contains its span (an equal one does too).
    // Per type, a max-tree over the kept starts gives the largest kept end among spans starting at or
    // before a position, so that many findings in a long text are not each compared with all kept ones.
    QHash<QString, int> type_of;
    std::vector<std::vector<qsizetype>> starts;
    std::vector<int> type_index(results.size());
    for (size_t i = 0; i < results.size(); ++i) {
        const auto it = type_of.constFind(results[i].entity_type);
        const int t = it != type_of.constEnd() ? *it : static_cast<int>(starts.size());
        if (t == static_cast<int>(starts.size())) {
            type_of.insert(results[i].entity_type, t);
            starts.emplace_back();
        }
        type_index[i] = t;
        starts[static_cast<size_t>(t)].push_back(results[i].start);
    }
    std::vector<std::vector<qsizetype>> max_end(starts.size());
    for (size_t t = 0; t < starts.size(); ++t) {
        std::sort(starts[t].begin(), starts[t].end());
        starts[t].erase(std::unique(starts[t].begin(), starts[t].end()), starts[t].end());
        max_end[t].assign(starts[t].size() + 1, std::numeric_limits<qsizetype>::min());
    }
    std::vector<RecognizerResult> kept;
    kept.reserve(results.size());
    for (size_t i = 0; i < results.size(); ++i) {
        RecognizerResult& r = results[i];
        if (r.score == kMinScore)
            continue;
        const std::vector<qsizetype>& st = starts[static_cast<size_t>(type_index[i])];
        std::vector<qsizetype>& tree = max_end[static_cast<size_t>(type_index[i])];
        qsizetype widest = std::numeric_limits<qsizetype>::min();
        for (size_t k = static_cast<size_t>(std::upper_bound(st.begin(), st.end(), r.start) - st.begin());
             k > 0; k &= k - 1)
            widest = std::max(widest, tree[k]);
        if (widest >= r.end)
            continue;
        for (size_t k = static_cast<size_t>(std::lower_bound(st.begin(), st.end(), r.start) - st.begin()) + 1;
             k < tree.size(); k += k & (~k + 1))
            tree[k] = std::max(tree[k], r.end);
        kept.push_back(std::move(r));
    }
    return kept;
}

void RecognizerRegistry::add_recognizer(std::shared_ptr<const EntityRecognizer> recognizer) {
    if (!recognizer)
        throw std::invalid_argument("Cannot add an empty recognizer");
    recognizers_.push_back(std::move(recognizer));
}

std::vector<std::shared_ptr<const EntityRecognizer>>
RecognizerRegistry::get_recognizers(const QString& language, const QStringList& entities) const {
    std::vector<std::shared_ptr<const EntityRecognizer>> out;
    for (const auto& r : recognizers_) {
        if (r->supported_language() != language)
            continue;
        if (!entities.isEmpty()) {
            const bool wanted = std::any_of(r->supported_entities().begin(), r->supported_entities().end(),
                                            [&](const QString& e) { return entities.contains(e); });
            if (!wanted)
                continue;
        }
        out.push_back(r);
    }
    return out;
}

AnalyzerEngine::AnalyzerEngine(std::shared_ptr<const NlpEngine> nlp_engine, QStringList supported_languages)
    : nlp_engine_(std::move(nlp_engine)), supported_languages_(std::move(supported_languages)) {}

std::vector<RecognizerResult> AnalyzerEngine::analyze(const QString& text, const QString& language,
                                                      const QStringList& entities, double score_threshold,
                                                      const std::optional<QString>& nlp_text) const {
    if (!supported_languages_.contains(language))
        throw std::invalid_argument(
            QStringLiteral("No matching recognizers were found to serve the request (language: %1)")
                .arg(language)
                .toStdString());
    if (nlp_text && nlp_text->size() != text.size())
        throw std::invalid_argument("The pipeline's text must have the length of the analysed text");
    const NlpArtifacts artifacts =
        nlp_engine_ ? nlp_engine_->process(nlp_text ? *nlp_text : text, language) : NlpArtifacts{};
    const auto recognizers = registry_.get_recognizers(language, entities);
    QStringList requested = entities;
    if (requested.isEmpty())
        for (const auto& r : recognizers)
            for (const QString& e : r->supported_entities())
                if (!requested.contains(e))
                    requested.push_back(e);

    std::vector<RecognizerResult> results;
    for (const auto& r : recognizers) {
        QStringList own;
        for (const QString& e : r->supported_entities())
            if (requested.contains(e))
                own.push_back(e);
        auto found = r->analyze(text, own, artifacts);
        for (auto& f : found)
            if (requested.contains(f.entity_type))
                results.push_back(std::move(f));
    }
    LemmaContextAwareEnhancer().enhance(results, artifacts);
    results = remove_duplicates(std::move(results));
    results.erase(std::remove_if(results.begin(), results.end(),
                                 [&](const RecognizerResult& r) { return r.score < score_threshold; }),
                  results.end());
    return results;
}

} // namespace analysis
