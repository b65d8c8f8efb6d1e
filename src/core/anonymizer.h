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

// The permanent words of the preferences (exclusions, forced words) as every part compares them: each
// without its surrounding blanks, blank ones dropped. Letter case counts.
QSet<QString> permanent_word_forms(const QSet<QString>& words);
// Whether `text`, without its surrounding blanks, is one of `forms` (as permanent_word_forms gives them).
bool is_permanent_word(const QSet<QString>& forms, const QString& text);

// The options of one anonymize call; absent and empty are the same for every set, while an empty
// `enabled_entity_types` list (unlike an absent one) keeps only forced findings.
struct AnonymizeOptions {
    QString language = QStringLiteral("it");
    std::optional<QStringList> enabled_entity_types{};
    QSet<QString> excluded_mappings{};    // originals never replaced
    QSet<QString> excluded_categories{};  // entity types never replaced ("FORCED" included)
    QSet<QString> permanent_exclusions{}; // words never replaced (compared as is_permanent_word does)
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
    // Uses the given detector handle (the caller's, for example one built after the preferences changed).
    Anonymizer(Session& session, AliasProvider& alias_provider, PresidioDetector detector);
    // Uses `detect` instead of a detector (a stand-in, or a detector chosen by the caller).
    Anonymizer(Session& session, AliasProvider& alias_provider, DetectFunction detect);

    // The session and alias provider are the caller's and must outlive the anonymizer.
    Session& session() const { return session_; }
    AliasProvider& alias_provider() const { return alias_provider_; }
    // The detector this anonymizer uses; absent when built with a detect function.
    const std::optional<PresidioDetector>& detector() const { return detector_; }
    // Uses `detector` from now on (after the shared detector was rebuilt); a detect function is dropped.
    void set_detector(PresidioDetector detector);

    // The anonymized text. An empty text is returned at once (nothing is detected, the session is
    // unchanged). Errors of the detector reach the caller before the session changes; errors of the alias
    // provider reach it after the rows registered so far.
    QString anonymize(const QString& text, const AnonymizeOptions& options = {});

    // Greedy choice by score: highest score first, then leftmost start, then input order; a finding that
    // shares a position with one already kept is dropped. Returns the kept findings in the order kept.
    static std::vector<DetectedEntity> resolve_overlaps(const std::vector<DetectedEntity>& entities);

private:
    std::vector<DetectedEntity> detect(const QString& text, const QString& language) const;

    Session& session_;
    AliasProvider& alias_provider_;
    std::optional<PresidioDetector> detector_;
    DetectFunction detect_;
};

} // namespace velarion
