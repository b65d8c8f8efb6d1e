/*
 * Converts output modes to and from their stored texts, escapes text for HTML and works out which
 * modes a loaded document offers.
 */
#include "core/document_readers/document_models.h"

namespace velarion {

QString output_mode_value(OutputMode mode) {
    switch (mode) {
    case OutputMode::PLAIN:
        return QStringLiteral("plain");
    case OutputMode::MARKDOWN:
        return QStringLiteral("markdown");
    case OutputMode::PRESERVED:
        return QStringLiteral("preserved");
    }
    // Reached only by a value outside the enumeration, for instance one cast from a number.
    return QString();
}

// Compares against the forward conversion, so the two directions cannot drift apart; a new mode
// must also be added to this list to be recognized.
std::optional<OutputMode> output_mode_from_value(const QString& value) {
    for (const OutputMode mode : {OutputMode::PLAIN, OutputMode::MARKDOWN, OutputMode::PRESERVED}) {
        if (output_mode_value(mode) == value)
            return mode;
    }
    return std::nullopt;
}

QString escape_html(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / 8);
    // One pass over the source characters, so the "&" of an inserted reference is not escaped
    // again: "<" gives "&lt;", not "&amp;lt;".
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += QLatin1String("&amp;");
            break;
        case u'<':
            out += QLatin1String("&lt;");
            break;
        case u'>':
            out += QLatin1String("&gt;");
            break;
        case u'"':
            out += QLatin1String("&quot;");
            break;
        case u'\'':
            out += QLatin1String("&#x27;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

OutputModes LoadedDocument::available_output_modes() const {
    OutputModes modes{OutputMode::PLAIN};
    if (!markdown_text.isEmpty())
        modes.insert(OutputMode::MARKDOWN);
    if (preserve_format_supported)
        modes.insert(OutputMode::PRESERVED);
    return modes;
}

} // namespace velarion
