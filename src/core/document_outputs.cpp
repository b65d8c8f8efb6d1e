/*
 * Anonymizing runs in two stages joined by the anonymizer's session: the plain text is anonymized
 * first, which fills the session, and the Markdown and HTML forms then get the session's mappings
 * by plain search and replace. In this way the same original has the same alias in all three
 * forms. For HTML the replacement works token by token, so that markup is not searched as text.
 * The adapter for writers applies the same exclusions to the session's rows as the replay does.
 */
#include "core/document_outputs.h"

#include "core/document_writers/html_tokenizer.h"
#include "pytext/text.h"

#include <algorithm>

namespace velarion {
namespace document_outputs_internal {
namespace {

struct Piece {
    QString text;
    bool inserted = false; // written by a replacement: never searched again
};

// Works on a list of pieces instead of one string, so that an alias can be marked as finished.
// With "ab" to "a1" and "a" to "b2", the text "ab, a" first splits into the inserted "a1" and the
// open ", a"; the second mapping searches only the open piece, and the result is "a1, b2". On a
// single string, the "a" of "a1" would be replaced again.
QString replace_protected(const QString& text, const std::vector<const MappingTriple*>& ordered) {
    std::vector<Piece> pieces{{text, false}};
    for (const MappingTriple* mapping : ordered) {
        const QString& original = mapping->original;
        std::vector<Piece> next;
        next.reserve(pieces.size());
        for (Piece& piece : pieces) {
            if (piece.inserted || !piece.text.contains(original)) {
                next.push_back(std::move(piece));
                continue;
            }
            qsizetype from = 0;
            qsizetype pos = 0;
            // Each match moves the search past its own end, so matches do not overlap. This needs
            // a non-empty original: an empty one would match at the same place forever, which is
            // why the caller filters those out.
            while ((pos = piece.text.indexOf(original, from)) >= 0) {
                if (pos > from)
                    next.push_back({piece.text.mid(from, pos - from), false});
                next.push_back({mapping->alias, true});
                from = pos + original.size();
            }
            if (from < piece.text.size())
                next.push_back({piece.text.mid(from), false});
        }
        pieces = std::move(next);
    }
    QString out;
    for (const Piece& piece : pieces)
        out += piece.text;
    return out;
}

} // namespace

QString apply_existing_mappings(const QString& text, const std::vector<MappingTriple>& mappings,
                                const QSet<QString>& excluded_originals,
                                const QSet<QString>& excluded_categories, Markup markup) {
    if (text.isEmpty() || mappings.empty())
        return text;
    // Pointers into the caller's vector, so sorting moves no strings; they are used only while
    // this call runs.
    std::vector<const MappingTriple*> ordered;
    ordered.reserve(mappings.size());
    for (const MappingTriple& m : mappings) {
        if (m.original.isEmpty() || excluded_originals.contains(m.original) ||
            excluded_categories.contains(m.entity_type))
            continue;
        ordered.push_back(&m);
    }
    // A longer original has to go first, or a shorter one contained in it would break it up before
    // it could match.
    std::stable_sort(ordered.begin(), ordered.end(), [](const MappingTriple* a, const MappingTriple* b) {
        return pytext::cp_len(a->original) > pytext::cp_len(b->original);
    });
    if (ordered.empty())
        return text;
    if (markup == Markup::None)
        return replace_protected(text, ordered);

    QString out;
    out.reserve(text.size());
    for (const html::Token& token : html::tokenize(text)) {
        if (token.kind == html::TokenKind::StartTag) {
            // Attribute values carry text too (link targets, titles, alternative texts).
            out += html::rewrite_attribute_values(
                token.raw, [&](const QString& value) { return replace_protected(value, ordered); });
            continue;
        }
        // Comments, end tags and the other kinds of token are copied as they stand in the source.
        if (token.kind != html::TokenKind::Text) {
            out += token.raw;
            continue;
        }
        const QString replaced = replace_protected(token.text, ordered);
        // Text without a replacement is written in its raw form, because decoding and escaping
        // again could change its spelling: a plain apostrophe would come back as "&#x27;".
        out += replaced == token.text ? token.raw : escape_html(replaced);
    }
    return out;
}

} // namespace document_outputs_internal

AnonymizedDocument anonymize_loaded_document(const LoadedDocument& loaded, Anonymizer& anonymizer,
                                             const std::optional<AnonymizeOptions>& anonymize_kwargs) {
    using document_outputs_internal::apply_existing_mappings;
    using document_outputs_internal::Markup;

    const AnonymizeOptions options = anonymize_kwargs.value_or(AnonymizeOptions{});
    // The plain text first, so the session already holds this document's new mappings for the replay.
    AnonymizedDocument result;
    result.plain_text = anonymizer.anonymize(loaded.plain_text, options);

    const std::vector<MappingTriple> mappings = anonymizer.session().iter_mappings();
    // The union of both sets: an original in either one stays out of the replay.
    const QSet<QString> excluded_originals = options.excluded_mappings + options.permanent_exclusions;
    const QSet<QString>& excluded_categories = options.excluded_categories;
    if (!loaded.markdown_text.isEmpty())
        result.markdown_text =
            apply_existing_mappings(loaded.markdown_text, mappings, excluded_originals, excluded_categories);
    if (!loaded.rich_text_html.isEmpty())
        result.rich_text_html = apply_existing_mappings(loaded.rich_text_html, mappings, excluded_originals,
                                                        excluded_categories, Markup::Html);
    // The modes are those of the loaded document; no preserved file is written here, so the
    // result's path for it stays unset.
    result.available_outputs = loaded.available_output_modes();
    result.warnings = loaded.warnings;
    return result;
}

TextAnonymizer text_anonymizer_for(Anonymizer& anonymizer, const AnonymizeOptions& options) {
    TextAnonymizer out;
    // The options are copied into the function, while the anonymizer is held by reference and its
    // session keeps growing with each call.
    out.anonymize_text = [&anonymizer, options](const QString& text) {
        return anonymizer.anonymize(text, options);
    };
    // The session is asked at each call, so the rows include mappings made since the adapter was
    // created.
    out.session_rows = [&anonymizer, options] {
        const QSet<QString> excluded = options.excluded_mappings + options.permanent_exclusions;
        MappingRows rows;
        for (const MappingTriple& row : anonymizer.session().iter_mappings())
            if (!excluded.contains(row.original) && !options.excluded_categories.contains(row.entity_type))
                rows.push_back(row);
        return rows;
    };
    return out;
}

} // namespace velarion
