#include "core/anonymizer.h"

#include "core/detectors/alias_provider.h"
#include "core/session.h"

#include <algorithm>

namespace velarion {

namespace {

const QString kForced = QStringLiteral("FORCED");

// The forced words in the order they are searched. Longer words come first, so that of two forced words
// starting at the same place ('Mario Rossi' and 'Mario') the one covering more text wins the tie.
QStringList forced_word_order(const AnonymizeOptions& options) {
    QSet<QString> words = options.forced_words;
    words.unite(options.permanent_forced_words);
    QStringList ordered(words.begin(), words.end());
    std::sort(ordered.begin(), ordered.end(), [](const QString& a, const QString& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    return ordered;
}

void add_forced_findings(const QString& text, const AnonymizeOptions& options,
                         std::vector<DetectedEntity>& findings) {
    for (const QString& word : forced_word_order(options)) {
        if (word.isEmpty() || options.excluded_mappings.contains(word) ||
            options.permanent_exclusions.contains(word))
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
                                          const AnonymizeOptions& options) {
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
    if (!options.permanent_exclusions.isEmpty())
        keep_if([&](const DetectedEntity& f) { return !options.permanent_exclusions.contains(f.text); });
    return findings;
}

} // namespace

Anonymizer::Anonymizer(Session& session, AliasProvider& alias_provider)
    : session(session), alias_provider(alias_provider), detector(PresidioDetector::instance()) {}

Anonymizer::Anonymizer(Session& session, AliasProvider& alias_provider, DetectFunction detect)
    : session(session), alias_provider(alias_provider), detect_(std::move(detect)) {}

std::vector<DetectedEntity> Anonymizer::detect(const QString& text, const QString& language) const {
    if (detect_)
        return detect_(text, language);
    if (!detector)
        return {};
    return detector->detect(text, language);
}

std::vector<DetectedEntity> Anonymizer::resolve_overlaps(const std::vector<DetectedEntity>& entities) {
    std::vector<DetectedEntity> ordered = entities;
    std::stable_sort(ordered.begin(), ordered.end(), [](const DetectedEntity& a, const DetectedEntity& b) {
        return a.score != b.score ? a.score > b.score : a.start < b.start;
    });
    std::vector<DetectedEntity> kept;
    std::vector<std::pair<qsizetype, qsizetype>> occupied;
    for (DetectedEntity& finding : ordered) {
        const bool overlaps = std::any_of(occupied.begin(), occupied.end(), [&](const auto& span) {
            return span.first < finding.end && span.second > finding.start;
        });
        if (overlaps)
            continue;
        occupied.emplace_back(finding.start, finding.end);
        kept.push_back(std::move(finding));
    }
    return kept;
}

QString Anonymizer::anonymize(const QString& text, const AnonymizeOptions& options) {
    if (text.isEmpty())
        return text;
    std::vector<DetectedEntity> findings = detect(text, options.language);
    if (!options.forced_words.isEmpty() || !options.permanent_forced_words.isEmpty())
        add_forced_findings(text, options, findings);
    findings = resolve_overlaps(apply_filters(std::move(findings), options));

    // From the end of the text towards its start, so that no replacement moves a span still to be visited;
    // new aliases (and placeholder numbers) are therefore made from the end too.
    std::stable_sort(findings.begin(), findings.end(),
                     [](const DetectedEntity& a, const DetectedEntity& b) { return a.start > b.start; });
    QString result = text;
    for (const DetectedEntity& finding : findings) {
        std::optional<QString> alias = session.get_alias(finding.entity_type, finding.text);
        if (!alias) {
            const QString candidate =
                alias_provider.generate(finding.entity_type, finding.text, options.language);
            session.register_alias(finding.entity_type, finding.text, candidate);
            alias = session.get_alias(finding.entity_type, finding.text);
        }
        result.replace(finding.start, finding.end - finding.start, *alias);
    }
    return result;
}

} // namespace velarion
