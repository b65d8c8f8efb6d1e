#pragma once
// Base of every recognizer: the entity types it finds and the language it serves.

#include "analysis/nlp_artifacts.h"
#include "analysis/recognizer_result.h"

#include <QStringList>

#include <vector>

namespace analysis {

class EntityRecognizer {
public:
    EntityRecognizer(QStringList supported_entities, QString supported_language, QString name)
        : supported_entities_(std::move(supported_entities)),
          supported_language_(std::move(supported_language)), name_(std::move(name)) {}
    virtual ~EntityRecognizer() = default;

    const QStringList& supported_entities() const { return supported_entities_; }
    const QString& supported_language() const { return supported_language_; }
    const QString& name() const { return name_; }

    // Findings of the requested `entities` (already filtered to this recognizer's types) in `text`.
    virtual std::vector<RecognizerResult> analyze(const QString& text, const QStringList& entities,
                                                  const NlpArtifacts& artifacts) const = 0;

private:
    QStringList supported_entities_;
    QString supported_language_;
    QString name_;
};

} // namespace analysis
