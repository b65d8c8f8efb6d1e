#include "core/batch_components.h"

#include "core/detectors/entity_catalog.h"
#include "core/language_manager.h"
#include "core/models_manager.h"

#include <QSettings>

namespace velarion {

namespace {

const QString kItalian = QStringLiteral("it");

} // namespace

DetectorPipelines batch_detector_pipelines() {
    DetectorPipelines pipelines;
    for (const QString& key : {QStringLiteral("lg"), QStringLiteral("md"), QStringLiteral("sm")}) {
        for (const ModelVariant& v : get_model_variants_for_language(kItalian)) {
            if (v.variant_key != key)
                continue;
            const auto folder =
                installed_model_path(ModelInfo{v.spacy_model_name, v.model_version, v.url, v.size_mb, {}});
            if (!folder)
                continue;
            const PipelineLocation location{kItalian, *folder, v.spacy_model_name, v.variant_key};
            pipelines.working.push_back(location);
            pipelines.fallback = location;
            return pipelines;
        }
    }
    return pipelines;
}

void prepare_batch_components() {
    // A folder below /dev/null can never exist: the store has no location, as for a program that has not
    // named itself, while the application's names still choose the per-user folders of the components.
    const QString nowhere = QStringLiteral("/dev/null/velarion-batch-has-no-settings");
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, nowhere);
    set_working_languages_source([] { return QStringList{kItalian}; });
    PresidioDetector::set_pipeline_source(&batch_detector_pipelines);
}

} // namespace velarion
