#include "core/deanonymizer.h"

#include "core/anonymizer.h"
#include "core/session.h"

#include <QHash>

#include <vector>

namespace velarion {

namespace {

// Control-character pairs used as markers around put-back originals; they are removed from the result, also
// where the text carried them itself.
const QString kSentinelOpen = QString(QChar(0)) + QChar(1);
const QString kSentinelClose = QString(QChar(1)) + QChar(0);

struct Segment {
    QString text;
    bool put_back; // an original already restored: later aliases are not looked for inside it
};

// Replaces the occurrences of `alias` in the segments not yet restored, scanning each from its start without
// overlaps. Restored segments are never searched, and no alias can span one.
std::vector<Segment> replace_outside_put_back(std::vector<Segment> segments, const QString& alias,
                                              const QString& original) {
    std::vector<Segment> out;
    out.reserve(segments.size());
    for (Segment& segment : segments) {
        if (segment.put_back) {
            out.push_back(std::move(segment));
            continue;
        }
        qsizetype from = 0;
        qsizetype at = segment.text.indexOf(alias, from);
        if (at < 0) {
            out.push_back(std::move(segment));
            continue;
        }
        while (at >= 0) {
            if (at > from)
                out.push_back(Segment{segment.text.mid(from, at - from), false});
            out.push_back(Segment{original, true});
            from = at + alias.size();
            at = segment.text.indexOf(alias, from);
        }
        if (from < segment.text.size())
            out.push_back(Segment{segment.text.mid(from), false});
    }
    return out;
}

} // namespace

std::vector<DeAnonymizer::Replacement>
DeAnonymizer::replacements(const QSet<QString>& excluded_mappings, const QSet<QString>& excluded_categories,
                           const QSet<QString>& permanent_exclusions) const {
    std::vector<Replacement> pairs;
    if (session.mapping_count() == 0)
        return pairs;
    // The entity type of an original is that of its first row in session order.
    QHash<QString, QString> type_of_original;
    if (!excluded_categories.isEmpty())
        for (const MappingTriple& row : session.iter_mappings())
            if (!type_of_original.contains(row.original))
                type_of_original.insert(row.original, row.entity_type);
    // Permanent words compare as the anonymizer compares them.
    const QSet<QString> permanent = permanent_word_forms(permanent_exclusions);
    for (const QString& alias : session.aliases_by_length_desc()) {
        if (alias.isEmpty())
            continue;
        const QString original = session.reverse_lookup(alias).value_or(QString());
        if (excluded_mappings.contains(original) || is_permanent_word(permanent, original))
            continue;
        if (!excluded_categories.isEmpty() && type_of_original.contains(original) &&
            excluded_categories.contains(type_of_original.value(original)))
            continue;
        pairs.emplace_back(alias, original);
    }
    return pairs;
}

QString DeAnonymizer::apply_replacements(const QString& text, const std::vector<Replacement>& pairs) {
    std::vector<Segment> segments{Segment{text, false}};
    for (const auto& [alias, original] : pairs)
        segments = replace_outside_put_back(std::move(segments), alias, original);
    QString result;
    for (const Segment& segment : segments)
        result += segment.text;
    result.remove(kSentinelOpen);
    result.remove(kSentinelClose);
    return result;
}

QString DeAnonymizer::deanonymize(const QString& text, const QSet<QString>& excluded_mappings,
                                  const QSet<QString>& excluded_categories,
                                  const QSet<QString>& permanent_exclusions) const {
    if (text.isEmpty() || session.mapping_count() == 0)
        return text;
    return apply_replacements(text,
                              replacements(excluded_mappings, excluded_categories, permanent_exclusions));
}

} // namespace velarion
