#pragma once
// A recognizer made of regular-expression patterns with base scores, context words and an optional
// validator of the matched text (true → score 1.0, false → dropped, no value → the pattern's score).

#include "analysis/entity_recognizer.h"

#include <QRegularExpression>

#include <functional>
#include <optional>
#include <stdexcept>

namespace analysis {

struct Pattern {
    QString name;
    QString regex; // Perl-style source; \d \w \s \b in their Unicode meanings
    double score = 0.0;
};

// Regex flags of a pattern recognizer. The default is dot-matches-newline, multi-line and case-insensitive.
enum RegexFlag : unsigned {
    DotAll = 1u << 0,
    MultiLine = 1u << 1,
    IgnoreCase = 1u << 2,
};
inline constexpr unsigned kDefaultRegexFlags = DotAll | MultiLine | IgnoreCase;

// Compiles a Python `re` expression with the given RegexFlag bits as a QRegularExpression with Unicode
// meanings of \d \w \s \b. Throws pytext::re::PatternError for a construct Python's re would reject;
// otherwise the result may still be invalid (check isValid()).
QRegularExpression compile_python_regex(const QString& regex, unsigned flags);

// The validator's answer: true, false, or no value.
using Validator = std::function<std::optional<bool>(const QString& matched_text)>;

class PatternRecognizer : public EntityRecognizer {
public:
    // Throws std::invalid_argument "Pattern recognizer should be initialized with entity" when
    // `supported_entity` is empty and "Pattern recognizer should be initialized with patterns or with deny
    // list" when `patterns` is empty. Every expression is compiled here, once; an expression that does not
    // compile throws std::invalid_argument naming the pattern.
    PatternRecognizer(QString supported_entity, std::vector<Pattern> patterns, QStringList context = {},
                      QString supported_language = QStringLiteral("en"),
                      unsigned global_regex_flags = kDefaultRegexFlags);

    const std::vector<Pattern>& patterns() const { return patterns_; }
    const QStringList& context() const { return context_; }
    unsigned global_regex_flags() const { return flags_; }

    // The validator attached after construction (empty: the pattern's score stands).
    Validator validate_result;

    bool reads_artifacts() const override { return false; }
    std::vector<RecognizerResult> analyze(const QString& text, const QStringList& entities,
                                          const NlpArtifacts& artifacts) const override;
    // One task per pattern and piece; a value that runs across a piece's start is found whole, as by one
    // walk over the whole text.
    std::unique_ptr<RecognizerWork> plan(const QString& text, const std::vector<qsizetype>& pieces,
                                         const QStringList& entities,
                                         const NlpArtifacts& artifacts) const override;

    struct Walk;
    // The walk of pattern `pattern` from `from`, stopping at its first clean position at or past `until`.
    Walk walk(std::size_t pattern, const QString& text, qsizetype from, qsizetype until,
              QRegularExpression::MatchOptions options) const;

private:
    std::vector<Pattern> patterns_;
    std::vector<QRegularExpression> compiled_;
    QStringList context_;
    unsigned flags_;
};

} // namespace analysis
