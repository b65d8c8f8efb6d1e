#include "core/anonymizer.h"

#include "core/detectors/alias_provider.h"
#include "core/session.h"
#include "core/utils/workers.h"
#include "nlp/pipeline.h"
#include "pytext/text.h"

#include <QSet>

#include <algorithm>
#include <limits>
#include <set>

namespace velarion {

QSet<QString> permanent_word_forms(const QSet<QString>& words) {
    QSet<QString> forms;
    for (const QString& word : words)
        if (const QString form = pytext::strip(word); !form.isEmpty())
            forms.insert(form);
    return forms;
}

bool is_permanent_word(const QSet<QString>& forms, const QString& text) {
    return !forms.isEmpty() && forms.contains(pytext::strip(text));
}

namespace {

const QString kForced = QStringLiteral("FORCED");

// The forced words in the order they are searched. Longer words come first, so that of two forced words
// starting at the same place ('Mario Rossi' and 'Mario') the one covering more text wins the tie.
QStringList forced_word_order(const AnonymizeOptions& options) {
    QSet<QString> words = options.forced_words;
    words.unite(permanent_word_forms(options.permanent_forced_words));
    QStringList ordered(words.begin(), words.end());
    std::sort(ordered.begin(), ordered.end(), [](const QString& a, const QString& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    return ordered;
}

void add_forced_findings(const QString& text, const AnonymizeOptions& options,
                         const QSet<QString>& permanent_exclusions, std::vector<DetectedEntity>& findings) {
    for (const QString& word : forced_word_order(options)) {
        if (word.isEmpty() || options.excluded_mappings.contains(word) ||
            is_permanent_word(permanent_exclusions, word))
            continue;
        // Literal, letter case folded character by character, no word boundaries, no overlaps.
        qsizetype at = text.indexOf(word, 0, Qt::CaseInsensitive);
        while (at >= 0) {
            const qsizetype end = at + word.size();
            findings.push_back(DetectedEntity{kForced, at, end, text.mid(at, end - at), 1.0});
            at = text.indexOf(word, end, Qt::CaseInsensitive);
        }
    }
}

std::vector<DetectedEntity> apply_filters(std::vector<DetectedEntity> findings,
                                          const AnonymizeOptions& options,
                                          const QSet<QString>& permanent_exclusions) {
    const auto keep_if = [&findings](auto keep) {
        std::vector<DetectedEntity> kept;
        kept.reserve(findings.size());
        for (DetectedEntity& f : findings)
            if (keep(f))
                kept.push_back(std::move(f));
        findings = std::move(kept);
    };
    if (options.enabled_entity_types) {
        const QSet<QString> enabled(options.enabled_entity_types->begin(),
                                    options.enabled_entity_types->end());
        keep_if([&](const DetectedEntity& f) {
            return f.entity_type == kForced || enabled.contains(f.entity_type);
        });
    }
    if (!options.excluded_categories.isEmpty())
        keep_if(
            [&](const DetectedEntity& f) { return !options.excluded_categories.contains(f.entity_type); });
    if (!options.excluded_mappings.isEmpty())
        keep_if([&](const DetectedEntity& f) { return !options.excluded_mappings.contains(f.text); });
    if (!permanent_exclusions.isEmpty())
        keep_if([&](const DetectedEntity& f) { return !is_permanent_word(permanent_exclusions, f.text); });
    return findings;
}

} // namespace

Anonymizer::Anonymizer(Session& session, AliasProvider& alias_provider)
    : Anonymizer(session, alias_provider, PresidioDetector::instance()) {}

Anonymizer::Anonymizer(Session& session, AliasProvider& alias_provider, PresidioDetector detector)
    : session_(session), alias_provider_(alias_provider), detector_(std::move(detector)) {}

Anonymizer::Anonymizer(Session& session, AliasProvider& alias_provider, DetectFunction detect)
    : session_(session), alias_provider_(alias_provider), detect_(std::move(detect)) {}

void Anonymizer::set_detector(PresidioDetector detector) {
    detector_ = std::move(detector);
    detect_ = nullptr;
}

std::vector<DetectedEntity> Anonymizer::detect(const QString& text, const QString& language) const {
    if (detect_)
        return detect_(text, language);
    if (!detector_)
        return {};
    return detector_->detect(text, language);
}

std::vector<DetectedEntity> Anonymizer::resolve_overlaps(const std::vector<DetectedEntity>& entities) {
    std::vector<size_t> order(entities.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const DetectedEntity& x = entities[a];
        const DetectedEntity& y = entities[b];
        return x.score != y.score ? x.score > y.score : x.start < y.start;
    });
    // The kept spans, ordered by (start, end). Kept spans share no position, so of all kept spans that start
    // before a finding ends, only the last one in that order can reach past the finding's start: one look-up
    // per finding instead of a comparison with every kept span.
    std::set<std::pair<qsizetype, qsizetype>> occupied;
    std::vector<DetectedEntity> kept;
    kept.reserve(entities.size());
    for (size_t i : order) {
        const DetectedEntity& finding = entities[i];
        const auto after = occupied.lower_bound({finding.end, std::numeric_limits<qsizetype>::min()});
        if (after != occupied.begin() && std::prev(after)->second > finding.start)
            continue;
        occupied.emplace(finding.start, finding.end);
        kept.push_back(finding);
    }
    return kept;
}

QString Anonymizer::anonymize(const QString& text, const AnonymizeOptions& options) {
    if (text.isEmpty())
        return text;
    std::vector<DetectedEntity> findings = detect(text, options.language);
    const QSet<QString> permanent_exclusions = permanent_word_forms(options.permanent_exclusions);
    if (!options.forced_words.isEmpty() || !options.permanent_forced_words.isEmpty())
        add_forced_findings(text, options, permanent_exclusions, findings);
    findings = resolve_overlaps(apply_filters(std::move(findings), options, permanent_exclusions));

    // Aliases are taken or made from the end of the text towards its start (so new aliases and placeholder
    // numbers are made from the end too), as replacing from the end would meet them.
    std::stable_sort(findings.begin(), findings.end(),
                     [](const DetectedEntity& a, const DetectedEntity& b) { return a.start > b.start; });
    std::vector<QString> aliases;
    aliases.reserve(findings.size());
    // A made alias is never one of the values being hidden, of this text or of the session: a reader would
    // take it for that person, and the writers' last check would find an original in the output. The
    // provider draws again a few times; the set is built once, when the first new alias is needed.
    constexpr int kDraws = 16;
    std::optional<QSet<QString>> originals;
    for (const DetectedEntity& finding : findings) {
        std::optional<QString> alias = session_.get_alias(finding.entity_type, finding.text);
        if (!alias) {
            if (!originals) {
                originals.emplace();
                for (const DetectedEntity& f : findings)
                    originals->insert(f.text);
                for (const MappingTriple& row : session_.iter_mappings())
                    originals->insert(row.original);
            }
            QString candidate = alias_provider_.generate(finding.entity_type, finding.text, options.language);
            for (int draw = 1; draw < kDraws && originals->contains(candidate); ++draw)
                candidate = alias_provider_.generate(finding.entity_type, finding.text, options.language);
            session_.register_alias(finding.entity_type, finding.text, candidate);
            alias = session_.get_alias(finding.entity_type, finding.text);
        }
        aliases.push_back(std::move(*alias));
    }

    // Kept spans share no position: each ends before the next one (by start) begins, so the output is the
    // text between them and their aliases, written in one pass from the start. Should a span not fit that
    // order (an empty span inside another, or one outside the text), each replacement is made in turn on
    // the text the previous one left, as the visit from the end does it.
    bool in_order = true;
    for (size_t i = 0; i < findings.size() && in_order; ++i) {
        const qsizetype next_start = i == 0 ? text.size() : findings[i - 1].start;
        in_order =
            findings[i].start >= 0 && findings[i].start <= findings[i].end && findings[i].end <= next_start;
    }
    if (!in_order) {
        QString result = text;
        for (size_t i = 0; i < findings.size(); ++i)
            result.replace(findings[i].start, findings[i].end - findings[i].start, aliases[i]);
        return result;
    }
    // Every span's place in the output follows from the sizes alone, so runs of spans with the text before
    // them are copied to their places as separate tasks on the workers; the last task adds the text's end.
    const std::size_t n = findings.size();
    std::vector<qsizetype> out_at(n); // where the text before span i (from the end) starts in the output
    qsizetype size = 0, at = 0;
    for (std::size_t i = n; i-- > 0;) {
        out_at[i] = size;
        size += findings[i].start - at + aliases[i].size();
        at = findings[i].end;
    }
    const qsizetype tail_from = at, tail_at = size;
    size += text.size() - tail_from;
    QString result(size, Qt::Uninitialized);
    QChar* const out = result.data();
    constexpr std::size_t kSpansPerTask = 4096;
    const int tasks = static_cast<int>(n / kSpansPerTask + 1);
    nlp::run_tasks(tasks, workers(), [&](int task) {
        // Spans in text order: the k-th is findings[n - 1 - k].
        const std::size_t first = static_cast<std::size_t>(task) * kSpansPerTask;
        const std::size_t last = std::min(n, first + kSpansPerTask);
        for (std::size_t k = first; k < last; ++k) {
            const std::size_t i = n - 1 - k;
            const qsizetype from = i + 1 < n ? findings[i + 1].end : 0;
            QChar* to = out + out_at[i];
            to = std::copy(text.constData() + from, text.constData() + findings[i].start, to);
            std::copy(aliases[i].constData(), aliases[i].constData() + aliases[i].size(), to);
        }
        if (task == tasks - 1)
            std::copy(text.constData() + tail_from, text.constData() + text.size(), out + tail_at);
    });
    return result;
}

} // namespace velarion
