#include "core/deanonymizer_html.h"

#include "core/document_readers/document_models.h"
#include "core/document_writers/html_tokenizer.h"

namespace velarion {

QString deanonymize_html(const DeAnonymizer& deanonymizer, const QString& html,
                         const QSet<QString>& excluded_mappings, const QSet<QString>& excluded_categories,
                         const QSet<QString>& permanent_exclusions) {
    if (html.isEmpty())
        return html;
    const std::vector<DeAnonymizer::Replacement> pairs =
        deanonymizer.replacements(excluded_mappings, excluded_categories, permanent_exclusions);
    if (pairs.empty())
        return html;
    const auto put_back = [&pairs](const QString& text) {
        return DeAnonymizer::apply_replacements(text, pairs);
    };

    QString out;
    out.reserve(html.size());
    for (const html::Token& token : html::tokenize(html)) {
        switch (token.kind) {
        case html::TokenKind::Text: {
            const QString restored = put_back(token.text);
            out += restored == token.text ? token.raw : escape_html(restored);
            break;
        }
        case html::TokenKind::StartTag:
            // A link's target can carry an alias (an e-mail address, a web address). Other tags are left
            // alone: their attributes are presentation (the editor writes a style on almost every tag).
            out += token.name == QLatin1String("a") ? html::rewrite_attribute_values(token.raw, put_back)
                                                    : token.raw;
            break;
        case html::TokenKind::RawText:
        case html::TokenKind::EndTag:
        case html::TokenKind::Other:
            out += token.raw;
            break;
        }
    }
    return out;
}

} // namespace velarion
