#pragma once
// One finding of the analyzer: an entity type over [start, end) of the analysed text with a score.

#include <QString>
#include <QStringList>

#include <vector>

namespace analysis {

struct RecognizerResult {
    QString entity_type;
    qsizetype start = 0; // QString offsets into the analysed text, end exclusive
    qsizetype end = 0;
    double score = 0.0;
    // Set by recognizers whose findings may be raised by context words (pattern recognizers with a
    // non-empty context list); read by the context enhancer.
    QStringList context;
    bool enhanced = false;

    bool operator==(const RecognizerResult& o) const {
        return entity_type == o.entity_type && start == o.start && end == o.end && score == o.score;
    }
};

inline constexpr double kMaxScore = 1.0;
inline constexpr double kMinScore = 0.0;

// Drops zero scores and duplicates: ordered by score (highest first), start, then length (longest first),
// a result equal to a kept one, or lying within a kept result of the same entity type, is dropped. Results
// equal in all three keys keep their given order.
std::vector<RecognizerResult> remove_duplicates(std::vector<RecognizerResult> results);

} // namespace analysis
