#pragma once
// Turns one text into its anonymized form: the detector's findings plus the user's forced words, less what
// the user's options exclude, overlaps settled by score, every finding replaced by the alias that the
// mapping session holds for its (entity type, text) or by a new one that the alias provider makes and the
// session records.

#include "core/detectors/presidio_detector.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace velarion {

class AliasProvider;
class Session;

// The options of one anonymize call; absent and empty are the same for every set, while an empty
// `enabled_entity_types` list (unlike an absent one) keeps only forced findings.
struct AnonymizeOptions {
    QString language = QStringLiteral("it");
    std::optional<QStringList> enabled_entity_types{};
    QSet<QString> excluded_mappings{};    // originals never replaced
    QSet<QString> excluded_categories{};  // entity types never replaced ("FORCED" included)
    QSet<QString> permanent_exclusions{}; // words never replaced
    QSet<QString> forced_words{};         // words always replaced, wherever they occur, in any letter case
    QSet<QString> permanent_forced_words{};
};

class Anonymizer {
public:
    // The detector's findings for a text and a language, as PresidioDetector::detect gives them.
    using DetectFunction =
        std::function<std::vector<DetectedEntity>(const QString& text, const QString& language)>;

    // Uses the shared detector; building it may throw its std::runtime_error, and then no anonymizer exists.
    Anonymizer(Session& session, AliasProvider& alias_provider);
    // Uses `detect` instead of the shared detector (a stand-in, or a detector chosen by the caller).
    Anonymizer(Session& session, AliasProvider& alias_provider, DetectFunction detect);

    Session& session;
    AliasProvider& alias_provider;
    // The shared detector this anonymizer uses; absent when built with a detect function. The main window
    // assigns the new shared instance after the detector was rebuilt.
    std::optional<PresidioDetector> detector;

    // The anonymized text. An empty text is returned at once (nothing is detected, the session is
    // unchanged). Errors of the detector reach the caller before the session changes; errors of the alias
    // provider reach it after the rows registered so far.
    QString anonymize(const QString& text, const AnonymizeOptions& options = {});

    // Greedy choice by score: highest score first, then leftmost start, then input order; a finding that
    // shares a position with one already kept is dropped. Returns the kept findings in the order kept.
    static std::vector<DetectedEntity> resolve_overlaps(const std::vector<DetectedEntity>& entities);

private:
    std::vector<DetectedEntity> detect(const QString& text, const QString& language) const;

    DetectFunction detect_;
};

} // namespace velarion
