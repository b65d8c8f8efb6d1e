/*
 * Assembles what an anonymization run needs from stored settings and the viewer's choices, picks
 * its language, and afterwards works out which session rows the run replaced. Settings pass
 * through read_run_settings() and make_run_options() into one AnonymizeOptions. The same options
 * must later go to rows_replaced_by(), or its rows will not match the outputs of the run.
 */
#include "core/run_options.h"

#include "core/detectors/entity_catalog.h"

namespace velarion {

StoredRunSettings read_run_settings(const QSettings& settings, const QSet<QString>& permanent_exclusions,
                                    const QSet<QString>& permanent_forced_words) {
    StoredRunSettings stored;
    for (const QString& name : get_entity_types_for_selected_languages(&settings))
        if (settings.value(QStringLiteral("entities/%1_enabled").arg(name), true).toBool())
            stored.enabled_entity_types << name;
    stored.permanent_exclusions = permanent_word_forms(permanent_exclusions);
    stored.permanent_forced_words = permanent_word_forms(permanent_forced_words);
    return stored;
}

AnonymizeOptions make_run_options(const StoredRunSettings& stored, const ViewerChoices& viewer,
                                  bool with_viewer_exclusions) {
    AnonymizeOptions options;
    // An empty list stays a list: then only forced words are replaced.
    options.enabled_entity_types = stored.enabled_entity_types;
    // Without the flag both sets keep their defaults in the options; the permanent exclusions
    // below apply either way.
    if (with_viewer_exclusions) {
        options.excluded_mappings = viewer.excluded_mappings;
        options.excluded_categories = viewer.excluded_categories;
    }
    options.forced_words = viewer.forced_words;
    options.permanent_exclusions = stored.permanent_exclusions;
    options.permanent_forced_words = stored.permanent_forced_words;
    return options;
}

QString primary_language(const QStringList& working_languages) {
    return working_languages.isEmpty() ? QStringLiteral("it") : working_languages.first();
}

RunLanguage resolve_run_language(std::optional<PresidioDetector>& detector, const QString& text,
                                 const QString& primary) {
    RunLanguage language{primary, QString()};
    if (!detector)
        return language;
    const std::optional<QString> forced = detector->get_override_language();
    // An override that is present but empty counts as none, so detection still runs.
    if (forced && !forced->isEmpty()) {
        language.code = *forced;
        return language;
    }
    try {
        language.code = detector->detect_language(text, primary);
    } catch (const std::exception& e) {
        language.code = primary;
        language.detection_error = QString::fromUtf8(e.what());
    }
    return language;
}

MappingRows rows_replaced_by(const Session& session, const AnonymizeOptions& options) {
    // Normalised here again, so options that were not built by make_run_options() are compared in
    // the same form.
    const QSet<QString> permanent = permanent_word_forms(options.permanent_exclusions);
    MappingRows rows;
    for (const MappingTriple& row : session.iter_mappings())
        if (!options.excluded_mappings.contains(row.original) &&
            !is_permanent_word(permanent, row.original) &&
            !options.excluded_categories.contains(row.entity_type))
            rows.push_back(row);
    return rows;
}

} // namespace velarion
