#pragma once
// The transformer recognizer: a multilingual BERT token-classification model (run by libs/nlp's BERT
// runtime on the processor) reports PERSON, LOCATION and ORGANIZATION findings beside the language
// pipelines' own. One loaded model is shared by the recognizers of every language for the rest of the
// process.

#include "analysis/entity_recognizer.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velarion {

inline const QString DEFAULT_HF_MODEL = QStringLiteral("Babelscape/wikineural-multilingual-ner");
inline const QString _BUNDLED_MODEL_DIR = QStringLiteral("models_hf_ner");

// A loaded token-classification pipeline: called with one text, it gives its entity groups as maps with
// "entity_group", "score", "word", "start" and "end" (QString offsets into that text). Throws on failure.
class HfPipeline {
public:
    virtual ~HfPipeline() = default;
    virtual QList<QVariantMap> operator()(const QString& text) const = 0;
};

// The accelerators the runtime could use. This build has no GPU code: every query answers none.
struct AcceleratorInfo {
    struct CudaDevice {
        QString name;
        qint64 total_memory = 0;
    };
    bool cuda_available = false;
    std::vector<CudaDevice> cuda_devices;
    bool has_mps = false;
    bool mps_available = false;
};
AcceleratorInfo accelerator_info();

// The device for the pipeline: a CUDA device index (the one with the most memory, the lowest index among
// equals), else "mps", else "-1" (the processor); logs the choice of a GPU.
QString _choose_device(const AcceleratorInfo& info);

// The model location: the folder "models_hf_ner" beside the executable, else the per-user one, when it
// holds "config.json"; else `model_name` itself (an identifier to fetch). Logs which one it took.
QString _resolve_model_path(const QString& model_name);

// The pipeline factory: `model` is an absolute model folder or an identifier ("owner/name") of the public
// model hub (https://huggingface.co, or $HF_ENDPOINT as in the reference library), whose files are then
// fetched into the per-user folder first: downloaded into a temporary folder beside it with the component
// downloader, checked by loading, and only then put in place. `device` as _choose_device gives it; only
// "-1" (the processor) is supported. Throws on failure.
using HfPipelineFactory =
    std::function<std::shared_ptr<const HfPipeline>(const QString& model, const QString& device)>;
std::shared_ptr<const HfPipeline> create_ner_pipeline(const QString& model, const QString& device);

// Where the model is kept and how its files are fetched: the component side's model store and downloader,
// installed by the program's entry (connect_detection_to_components). Without them no folder is known and
// nothing is fetched.
struct HfModelStore {
    std::function<QString()> bundled_dir; // the copy delivered beside the program
    std::function<QString()> user_dir;    // the per-user copy
    std::function<void(const QString& url, const QString& destination)> download;
};
void set_hf_model_store(HfModelStore store);

struct HfRecognizerOptions {
    QString model_name = DEFAULT_HF_MODEL;
    QString supported_language = QStringLiteral("it");
    std::optional<QStringList> supported_entities;
    std::optional<QHash<QString, QString>> label_mapping;
};

class HuggingFaceRecognizer : public analysis::EntityRecognizer {
public:
    // "PER" → PERSON, "LOC" → LOCATION, "ORG" → ORGANIZATION.
    static const QHash<QString, QString>& DEFAULT_LABEL_MAPPING();

    // Loads (or reuses) the shared pipeline; throws what loading throws.
    explicit HuggingFaceRecognizer(const HfRecognizerOptions& options = {});

    // Findings of the mapped groups; nothing for an empty or blank text (the model is not run) and nothing
    // after an inference error (logged). Entries without a usable span inside the text are skipped.
    std::vector<analysis::RecognizerResult> analyze(const QString& text, const QStringList& entities,
                                                    const analysis::NlpArtifacts& artifacts) const override;

    const QString& model_name() const { return model_name_; }
    const QHash<QString, QString>& label_mapping() const { return label_mapping_; }
    bool has_pipeline() const { return pipeline_ != nullptr; }

    // Tests only: replace the pipeline factory (an empty function restores the real one), and forget the
    // shared pipeline so that the next recognizer loads again.
    static void _set_pipeline_factory(HfPipelineFactory factory);
    static void _reset_shared_pipeline();

private:
    void load();

    QString model_name_;
    QHash<QString, QString> label_mapping_;
    std::shared_ptr<const HfPipeline> pipeline_;
};

} // namespace velarion
