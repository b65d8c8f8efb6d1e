#pragma once
// The registry of recognizers and the analyzer that runs them over a text: selection by language and
// entity type, per-recognizer and global de-duplication, context enhancement over lemmas, threshold.

#include "analysis/entity_recognizer.h"

#include <memory>
#include <optional>
#include <vector>

namespace analysis {

// The pieces the analyzer cuts a text into for the recognizers: the first starts at 0, each next one about
// `piece_size` after the previous one, just after a line feed where one is near; never inside a surrogate
// pair.
std::vector<qsizetype> piece_starts(const QString& text, qsizetype piece_size);
inline constexpr qsizetype kPieceSize = 1 << 15;

class RecognizerRegistry {
public:
    void add_recognizer(std::shared_ptr<const EntityRecognizer> recognizer);
    const std::vector<std::shared_ptr<const EntityRecognizer>>& recognizers() const { return recognizers_; }
    // Recognizers serving `language` and at least one of `entities` (all of them when `entities` is empty).
    std::vector<std::shared_ptr<const EntityRecognizer>> get_recognizers(const QString& language,
                                                                         const QStringList& entities) const;

private:
    std::vector<std::shared_ptr<const EntityRecognizer>> recognizers_;
};

class AnalyzerEngine {
public:
    AnalyzerEngine(std::shared_ptr<const NlpEngine> nlp_engine, QStringList supported_languages);

    RecognizerRegistry& registry() { return registry_; }
    const RecognizerRegistry& registry() const { return registry_; }
    const QStringList& supported_languages() const { return supported_languages_; }

    // Runs the recognizers of `language` serving `entities` (all of them when empty) over `text`, raises
    // findings by context, removes duplicates and drops scores below `score_threshold`. `nlp_text`, when
    // given, is what the language pipeline analyses instead of `text` (same length, so offsets agree).
    // Throws std::invalid_argument for a language outside supported_languages() or an `nlp_text` of
    // another length.
    // The recognizers' tasks and the context enhancement run through `run` (without one, on this thread);
    // given `start`, the tasks of the recognizers that read the text alone are started through it before the
    // pipeline runs, and waited for after. The findings are the same for any runner and starter.
    std::vector<RecognizerResult> analyze(const QString& text, const QString& language,
                                          const QStringList& entities = {}, double score_threshold = 0.0,
                                          const std::optional<QString>& nlp_text = std::nullopt,
                                          const TaskRunner& run = {}, const TaskStarter& start = {}) const;

private:
    std::shared_ptr<const NlpEngine> nlp_engine_;
    QStringList supported_languages_;
    RecognizerRegistry registry_;
};

} // namespace analysis
