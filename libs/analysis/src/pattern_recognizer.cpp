#include "analysis/pattern_recognizer.h"

#include "analysis/analyzer_engine.h"
#include "analysis/python_regex.h"
#include "analysis/regex_match.h"

#include "pytext/re.h"

namespace analysis {

QRegularExpression compile_python_regex(const QString& regex, unsigned flags) {
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (flags & DotAll)
        options |= QRegularExpression::DotMatchesEverythingOption;
    if (flags & MultiLine)
        options |= QRegularExpression::MultilineOption;
    if (flags & IgnoreCase)
        options |= QRegularExpression::CaseInsensitiveOption;
    QRegularExpression re(python_regex::to_pcre(regex, (flags & IgnoreCase) != 0), options);
    re.optimize();
    return re;
}

PatternRecognizer::PatternRecognizer(QString supported_entity, std::vector<Pattern> patterns,
                                     QStringList context, QString supported_language,
                                     unsigned global_regex_flags)
    : EntityRecognizer(QStringList{supported_entity}, std::move(supported_language),
                       QStringLiteral("PatternRecognizer")),
      patterns_(std::move(patterns)), context_(std::move(context)), flags_(global_regex_flags) {
    if (supported_entity.isEmpty())
        throw std::invalid_argument("Pattern recognizer should be initialized with entity");
    if (patterns_.empty())
        throw std::invalid_argument(
            "Pattern recognizer should be initialized with patterns or with deny list");
    compiled_.reserve(patterns_.size());
    for (const Pattern& p : patterns_) {
        QRegularExpression re;
        QString error;
        try {
            re = compile_python_regex(p.regex, flags_);
            if (!re.isValid())
                error = re.errorString();
        } catch (const pytext::re::PatternError& e) {
            error = QString::fromUtf8(e.what());
        }
        if (!error.isEmpty())
            throw std::invalid_argument(QStringLiteral("Invalid regular expression of pattern '%1': %2")
                                            .arg(p.name, error)
                                            .toStdString());
        compiled_.push_back(std::move(re));
    }
}

std::vector<RecognizerResult> PatternRecognizer::analyze(const QString& text, const QStringList& /*entities*/,
                                                         const NlpArtifacts& /*artifacts*/) const {
    std::vector<RecognizerResult> results;
    const QString& entity = supported_entities().front();
    for (size_t i = 0; i < patterns_.size(); ++i) {
        // Successive matches from left to right. A match that the validator rejects does not use up its
        // characters for a value that starts inside it and runs on past it: the search goes on just after
        // its start, so that a valid value beside it (a card number after a phone number in a flattened
        // table row) is found on its own. A match that ends inside the rejected one is passed over, and the
        // search goes on just after its start too.
        qsizetype from = 0, rejected_end = 0;
        while (from <= text.size()) {
            qsizetype resume_after = -1;
            for_each_match(compiled_[i], text, from, [&](const QRegularExpressionMatch& m) {
                const qsizetype start = m.capturedStart(0);
                const qsizetype end = m.capturedEnd(0);
                if (end <= start)
                    return true;
                if (end <= rejected_end) {
                    resume_after = start;
                    return false;
                }
                RecognizerResult r{entity, start, end, patterns_[i].score, context_, false};
                if (validate_result) {
                    std::optional<bool> verdict;
                    try {
                        verdict = validate_result(text.mid(start, end - start));
                    } catch (...) {
                        // A failing check must not abort the analysis of the whole text.
                        verdict = false;
                    }
                    if (verdict.has_value())
                        r.score = *verdict ? kMaxScore : kMinScore;
                }
                if (r.score > kMinScore) {
                    results.push_back(std::move(r));
                    return true;
                }
                resume_after = start;
                rejected_end = end;
                return false;
            });
            if (resume_after < 0)
                break;
            from =
                resume_after + (resume_after + 1 < text.size() && text.at(resume_after).isHighSurrogate() &&
                                        text.at(resume_after + 1).isLowSurrogate()
                                    ? 2
                                    : 1);
        }
    }
    return remove_duplicates(std::move(results));
}

} // namespace analysis
