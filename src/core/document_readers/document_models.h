#pragma once
// The document as it travels from reading to output: what was read (LoadedDocument) and its anonymized
// counterpart (AnonymizedDocument), with the modes in which either can be shown and saved.

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace velarion {

// The ways a document can be shown and saved. The values are stored and compared as texts, so each member
// converts to exactly one lower-case text.
enum class OutputMode {
    PLAIN,
    MARKDOWN,
    PRESERVED,
};

// "plain", "markdown" or "preserved".
QString output_mode_value(OutputMode mode);
// The member whose value is exactly `value` (case-sensitive), or nothing.
std::optional<OutputMode> output_mode_from_value(const QString& value);

inline bool operator==(OutputMode mode, const QString& value) {
    return output_mode_value(mode) == value;
}

inline size_t qHash(OutputMode mode, size_t seed = 0) noexcept {
    return ::qHash(static_cast<int>(mode), seed);
}

using OutputModes = QSet<OutputMode>;

// The escaping of every text in the readers' HTML form: "&", "<", ">", the double and the single quote
// become "&amp;", "&lt;", "&gt;", "&quot;" and "&#x27;"; nothing else changes.
QString escape_html(const QString& text);

// A document as read. `source_path` is absent only for documents not read from a single file (typed text,
// several files joined into one).
struct LoadedDocument {
    QString plain_text;
    QString markdown_text;
    QString rich_text_html;
    QString source_format;
    std::optional<QString> source_path;
    bool preserve_format_supported = false;
    QStringList warnings;

    // PLAIN always; MARKDOWN when there is any Markdown text (blanks count); PRESERVED when the source
    // formatting can be reproduced. A new set each call, computed from the fields as they are now.
    OutputModes available_output_modes() const;

    bool operator==(const LoadedDocument&) const = default;
};

// The anonymized counterpart of a LoadedDocument; it keeps no reference to it.
struct AnonymizedDocument {
    QString plain_text;
    QString markdown_text;
    QString rich_text_html;
    std::optional<QString> preserved_output_path;
    OutputModes available_outputs;
    QStringList warnings;

    bool operator==(const AnonymizedDocument&) const = default;
};

} // namespace velarion
