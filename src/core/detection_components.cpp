/*
 * Looks up which language model packages are installed and offers that lookup to the detector.
 * Functions are registered rather than their results, so a variant selected or a package installed
 * later shows up the next time the source is called. Each selected variant is turned into the
 * model store's description, which then resolves to a folder or to nothing.
 */
#include "core/detection_components.h"

#include "core/detectors/entity_catalog.h"
#include "core/detectors/hf_recognizer.h"
#include "core/language_manager.h"
#include "core/models_manager.h"
#include "core/models_manager_download.h"
#include "core/transformer_deps.h"

namespace velarion {

namespace {

ModelInfo model_of(const ModelVariant& v) {
    return ModelInfo{v.spacy_model_name, v.model_version, v.url, v.size_mb, {}};
}

} // namespace

DetectorPipelines installed_detector_pipelines() {
    DetectorPipelines pipelines;
    for (const QString& code : get_working_languages()) {
        const auto variant = get_selected_variant(code);
        if (!variant)
            continue;
        if (const auto folder = installed_model_path(model_of(*variant)))
            pipelines.working.push_back({code, *folder, variant->spacy_model_name, variant->variant_key});
    }
    // The fallback is resolved apart from the loop, so it can exist even when Italian is not a
    // working language. The key stays empty when no Italian variant is selected.
    const auto italian = get_selected_variant(QStringLiteral("it"));
    const QString italian_key = italian ? italian->variant_key : QString();
    if (italian) {
        if (const auto folder = installed_model_path(model_of(*italian)))
            pipelines.fallback =
                PipelineLocation{QStringLiteral("it"), *folder, italian->spacy_model_name, italian_key};
    }
    if (!pipelines.fallback) {
        if (const auto folder = installed_model_path(italian_model()))
            pipelines.fallback =
                PipelineLocation{QStringLiteral("it"), *folder, italian_model().name, italian_key};
    }
    return pipelines;
}

void connect_detection_to_components() {
    set_working_languages_source(&get_working_languages);
    PresidioDetector::set_pipeline_source(&installed_detector_pipelines);
    set_hf_model_store(HfModelStore{
        &bundled_hf_model_dir,
        &user_hf_model_dir,
        [](const QString& url, const QString& destination) { download_with_progress(url, destination); },
    });
}

} // namespace velarion
