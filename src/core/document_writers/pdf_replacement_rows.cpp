// The replacement rows of the preserved PDF writer: effective mappings and the shape scrambler.

#include "core/document_writers/pdf_writer.h"
#include "pytext/text.h"

#include <QRandomGenerator>
#include <QSet>

namespace velarion::pdf_writer_internal {

// Gives at most one row per normalized original, in input order. With `prefer_aliases_in_output`,
// rows whose alias does not occur in the anonymized text are left out first.
MappingRows prepare_effective_mappings(const MappingRows& mappings, const AnonymizedDocument& anonymized,
                                       bool prefer_aliases_in_output) {
    if (mappings.empty())
        return {};
    MappingRows candidates;
    if (prefer_aliases_in_output) {
        // The line break keeps an alias from matching across the seam between the two texts.
        const QString current_text = anonymized.plain_text + QLatin1Char('\n') + anonymized.markdown_text;
        for (const MappingRow& row : mappings)
            if (!row.alias.isEmpty() && current_text.contains(row.alias))
                candidates.push_back(row);
    } else {
        candidates = mappings;
    }
    // When no alias was found in the text, all rows are used rather than none.
    if (candidates.empty())
        candidates = mappings;

    MappingRows result;
    QSet<QString> seen_originals;
    for (const MappingRow& row : candidates) {
        // Originals that normalize to the same key count as duplicates and the first row wins, so
        // the order of `mappings` matters.
        const QString key = normalized_key(row.original);
        if (key.isEmpty() || seen_originals.contains(key))
            continue;
        seen_originals.insert(key);
        result.push_back(row);
    }
    return result;
}

// Swaps digits for random digits and letters for random Latin ones of the same case, keeping the
// rest: "Ab-12" may become "Qx-70". Caseless letters become lowercase.
QString scramble_preserving_shape(const QString& text) {
    static const QString upper = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    static const QString lower = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    QRandomGenerator* random = QRandomGenerator::system();
    QString out;
    out.reserve(text.size());
    // Walks code points, so a surrogate pair is judged as one character.
    for (char32_t c : text.toUcs4()) {
        const QString one = QString::fromUcs4(&c, 1);
        if (pytext::is_digit(one))
            out += QChar(u'0' + static_cast<char16_t>(random->bounded(10)));
        else if (pytext::is_alpha(one))
            out += (pytext::is_upper(one) ? upper : lower).at(random->bounded(26));
        else
            out += one;
    }
    return out;
}

// Duplicates are dropped before scrambling, so one original cannot receive two different random
// replacements.
MappingRows build_scrambler_mappings(const MappingRows& mappings, const AnonymizedDocument& anonymized) {
    MappingRows result;
    for (const MappingRow& row : prepare_effective_mappings(mappings, anonymized, false))
        result.push_back({row.entity_type, row.original, scramble_preserving_shape(row.original)});
    return result;
}

} // namespace velarion::pdf_writer_internal
