#include "analysis/pattern_recognizer.h"

#include "analysis/analyzer_engine.h"
#include "analysis/python_regex.h"
#include "analysis/regex_match.h"

#include "pytext/re.h"

#include <algorithm>
#include <mutex>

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

namespace {

// The end of a prefix of `text` reaching to `at` or a little further: just after a line feed, else a blank,
// near `at`; never inside a surrogate pair.
qsizetype prefix_end(const QString& text, qsizetype at) {
    constexpr qsizetype kNear = 1024;
    const qsizetype n = text.size();
    if (at >= n)
        return n;
    const QStringView near = QStringView(text).sliced(at, std::min(kNear, n - at));
    qsizetype found = near.indexOf(u'\n');
    if (found < 0)
        found = near.indexOf(u' ');
    qsizetype end = found >= 0 ? at + found + 1 : at;
    if (end < n && text.at(end).isLowSurrogate() && text.at(end - 1).isHighSurrogate())
        ++end;
    return end;
}

} // namespace

// The walk of one pattern over the text, from a start up to where it may stop: every non-empty match it
// visited, in text order (their starts only grow), and where it stopped.
//
// The walk's state between two searches is where the next search starts and the end of the last rejected
// match. Call a position clean when the walk passed it with the rejected end at or before it and no match
// starting between the search's start and it: a walk started afresh there goes on exactly as this one,
// since a search finds the same match at a position wherever it started, and no later match ends within the
// old rejected one. So a walk started afresh at a piece's start is the true walk from any clean position of
// the true walk in that piece on. A piece's walk stops at a clean position at or past the next piece's
// start, where that piece's walk must be clean too, or that piece is walked again from there.
struct PatternRecognizer::Walk {
    struct Step {
        qsizetype start;
        qsizetype end;
        double score;         // kMinScore: rejected
        qsizetype clean_from; // the positions from here up to `start` are clean (none when past `start`)
    };
    std::vector<Step> steps;
    qsizetype stop = -1;      // the clean position it stopped at; -1 at the end of the text
    qsizetype tail_from = -1; // the positions from here up to `stop` (or the text's end) are clean
};

PatternRecognizer::Walk PatternRecognizer::walk(std::size_t pattern, const QString& text, qsizetype from,
                                                qsizetype until,
                                                QRegularExpression::MatchOptions options) const {
    Walk w;
    const qsizetype n = text.size();
    const QRegularExpression& re = compiled_[pattern];
    // A search that finds nothing runs on to the end of the text, so a piece's walk searches a prefix of the
    // text reaching a little past `until`, and the engine reports a partial match where an attempt reached
    // the prefix's end: up to there the prefix's matches are the whole text's. After a partial match the
    // prefix grows. Prefixes end after a line feed or a blank where they can, where few values go on.
    qsizetype reach = 4096;
    // A match that the validator rejects does not use up its characters for a value that starts inside it
    // and runs on past it: the search goes on just after its start, so that a valid value beside it (a card
    // number after a phone number in a flattened table row) is found on its own. A match that ends inside
    // the rejected one is passed over, and the search goes on just after its start too.
    qsizetype rejected_end = 0;
    while (from <= n) {
        const qsizetype length = prefix_end(text, std::max(from, until) + reach);
        const bool prefix = length < n;
        const QString subject = prefix ? QString::fromRawData(text.constData(), length) : text;
        QRegularExpressionMatchIterator it = re.globalMatch(
            subject, from,
            prefix ? QRegularExpression::PartialPreferFirstMatch : QRegularExpression::NormalMatch, options);
        qsizetype resume_after = -1;
        bool partial = false, empty_at_end = false;
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            if (m.hasPartialMatch()) {
                // No match starts before the first character the partial attempt looked at: when that is
                // past `until`, the walk may stop there.
                const qsizetype clean_from = std::max({from, rejected_end, until});
                if (clean_from <= m.capturedStart(0)) {
                    w.stop = clean_from;
                    w.tail_from = std::max(from, rejected_end);
                    return w;
                }
                partial = true;
                break;
            }
            const qsizetype start = m.capturedStart(0);
            const qsizetype end = m.capturedEnd(0);
            empty_at_end = end == start && end == subject.size();
            if (end <= start)
                continue;
            const qsizetype clean_from = std::max(from, rejected_end);
            if (clean_from <= start && start >= until) {
                w.stop = start;
                w.tail_from = clean_from;
                return w;
            }
            if (end <= rejected_end) {
                resume_after = start;
                break;
            }
            double score = patterns_[pattern].score;
            if (validate_result) {
                std::optional<bool> verdict;
                try {
                    verdict = validate_result(text.mid(start, end - start));
                } catch (...) {
                    // A failing check must not abort the analysis of the whole text.
                    verdict = false;
                }
                if (verdict.has_value())
                    score = *verdict ? kMaxScore : kMinScore;
            }
            w.steps.push_back(Walk::Step{start, end, score, clean_from});
            if (score <= kMinScore) {
                resume_after = start;
                rejected_end = end;
                break;
            }
            from = end;
        }
        if (partial) {
            reach *= 2;
            continue;
        }
        if (resume_after >= 0) {
            from = resume_after + (resume_after + 1 < n && text.at(resume_after).isHighSurrogate() &&
                                           text.at(resume_after + 1).isLowSurrogate()
                                       ? 2
                                       : 1);
            continue;
        }
        // The iterator holds the attempt after the last match: invalid when the engine failed there, and
        // also, without any failure, after an empty match at the very end.
        if (!it.isValid() && !empty_at_end)
            throw RegexEngineError(re.pattern());
        // No match starts from `from` to the end of the searched text: every position there is clean.
        w.tail_from = std::max(from, rejected_end);
        if (prefix)
            w.stop = std::max(w.tail_from, until);
        return w;
    }
    w.tail_from = std::max(from, rejected_end);
    return w;
}

namespace {

class PatternWork : public RecognizerWork {
public:
    PatternWork(const PatternRecognizer& recognizer, const QString& text, std::vector<qsizetype> pieces)
        : recognizer_(recognizer), text_(text), pieces_(std::move(pieces)),
          walks_(recognizer.patterns().size() * pieces_.size()) {}

    int tasks() const override { return static_cast<int>(walks_.size()); }

    void run(int task) override {
        const auto t = static_cast<std::size_t>(task);
        const std::size_t pattern = t / pieces_.size(), piece = t % pieces_.size();
        walks_[t] = recognizer_.walk(pattern, text_, pieces_[piece], piece_end(piece), options());
    }

    std::vector<RecognizerResult> results() override {
        std::vector<RecognizerResult> results;
        const QString& entity = recognizer_.supported_entities().front();
        for (std::size_t pattern = 0; pattern < recognizer_.patterns().size(); ++pattern) {
            qsizetype at =
                0; // a clean match of the true walk (or a piece start reached by it), -1 at the end
            for (std::size_t piece = 0; piece < pieces_.size() && at >= 0; ++piece) {
                if (at >= piece_end(piece))
                    continue; // the walk of an earlier piece ran through this one
                PatternRecognizer::Walk& w = walks_[pattern * pieces_.size() + piece];
                std::size_t first = 0;
                if (at != pieces_[piece]) {
                    const auto shared = std::partition_point(w.steps.begin(), w.steps.end(),
                                                             [&](const auto& s) { return s.start < at; });
                    first = static_cast<std::size_t>(shared - w.steps.begin());
                    const bool clean = shared != w.steps.end()
                                           ? shared->clean_from <= at
                                           : w.tail_from <= at && (w.stop < 0 || at <= w.stop);
                    if (!clean) {
                        w = recognizer_.walk(pattern, text_, at, piece_end(piece), options());
                        first = 0;
                    }
                }
                for (std::size_t k = first; k < w.steps.size(); ++k)
                    if (w.steps[k].score > kMinScore)
                        results.push_back(RecognizerResult{entity, w.steps[k].start, w.steps[k].end,
                                                           w.steps[k].score, recognizer_.context(), false});
                at = w.stop;
            }
        }
        return remove_duplicates(std::move(results));
    }

private:
    qsizetype piece_end(std::size_t piece) const {
        return piece + 1 < pieces_.size() ? pieces_[piece + 1] : text_.size() + 1;
    }

    const PatternRecognizer& recognizer_;
    const QString& text_;
    std::vector<qsizetype> pieces_;
    std::vector<PatternRecognizer::Walk> walks_;
    // Every rejected match starts a new search over the whole text: its UTF-16 is checked once, by the first
    // task that needs it (so planning stays cheap), not by the engine at each search (which made a long text
    // with many rejected values quadratic).
    QRegularExpression::MatchOptions options() {
        std::call_once(checked_, [this] {
            options_ = text_.isValidUtf16() ? QRegularExpression::DontCheckSubjectStringMatchOption
                                            : QRegularExpression::NoMatchOption;
        });
        return options_;
    }

    std::once_flag checked_;
    QRegularExpression::MatchOptions options_;
};

} // namespace

std::unique_ptr<RecognizerWork> PatternRecognizer::plan(const QString& text,
                                                        const std::vector<qsizetype>& pieces,
                                                        const QStringList& /*entities*/,
                                                        const NlpArtifacts& /*artifacts*/) const {
    return std::make_unique<PatternWork>(*this, text, pieces.empty() ? std::vector<qsizetype>{0} : pieces);
}

std::vector<RecognizerResult> PatternRecognizer::analyze(const QString& text, const QStringList& entities,
                                                         const NlpArtifacts& artifacts) const {
    return run_here(*plan(text, {0}, entities, artifacts));
}

} // namespace analysis
