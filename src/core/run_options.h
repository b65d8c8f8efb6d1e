#pragma once
// What one anonymization run of the windows reads besides its text: the options built from the settings
// store and the mapping viewer's choices, the language it runs in, and the session rows its outputs
// replaced (the rows the preserved PDF replaces afterwards).

#include "core/anonymizer.h"
#include "core/detectors/presidio_detector.h"
#include "core/document_writers/mapping_rows.h"
#include "core/session.h"

#include <QSet>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <optional>

namespace velarion {

// The mapping viewer's choices a run reads.
struct ViewerChoices {
    QSet<QString> excluded_mappings;
    QSet<QString> excluded_categories;
    QSet<QString> forced_words;
    bool operator==(const ViewerChoices&) const = default;
};

// What a run reads from the settings store.
struct StoredRunSettings {
    // The working languages' entity types whose "entities/<TYPE>_enabled" reads true (the default), in
    // catalogue order; possibly empty.
    QStringList enabled_entity_types;
    // The preferences' permanent lists as permanent_word_forms gives them (trimmed, blank ones dropped).
    QSet<QString> permanent_exclusions;
    QSet<QString> permanent_forced_words;
    bool operator==(const StoredRunSettings&) const = default;
};

// The enabled entity types from `settings`, with the permanent exclusions and forced words as the
// preferences' pages hand them out.
StoredRunSettings read_run_settings(const QSettings& settings, const QSet<QString>& permanent_exclusions,
                                    const QSet<QString>& permanent_forced_words);

// The options of one run. The viewer's forced words always count; its excluded mappings and categories
// only `with_viewer_exclusions`. The language is the default until the run resolves it.
AnonymizeOptions make_run_options(const StoredRunSettings& stored, const ViewerChoices& viewer,
                                  bool with_viewer_exclusions);

// The first working language, "it" when there is none.
QString primary_language(const QStringList& working_languages);

// The language a run detects in, and why detection failed when it did.
struct RunLanguage {
    QString code;
    QString detection_error; // empty unless detect_language threw; then `code` is the primary language
};

// The detector's override language when one is set; otherwise what detect_language finds in `text`, with
// `primary` as its fallback. Without a detector: `primary`. Never throws.
RunLanguage resolve_run_language(std::optional<PresidioDetector>& detector, const QString& text,
                                 const QString& primary);

// The session's rows that a run with `options` replaced in its outputs: every row but those of an
// excluded original, a permanent exclusion (compared as the anonymizer does) or an excluded category, in
// session order.
MappingRows rows_replaced_by(const Session& session, const AnonymizeOptions& options);

} // namespace velarion
