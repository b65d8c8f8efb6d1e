/*
 * Finds people, places and organizations in a text by running a shared BERT pipeline and turning
 * its entity groups into analyzer results. Building a recognizer calls load(), which reuses the
 * pipeline held for the process or picks a device, resolves a model location and hands both to the
 * factory. The default factory loads an absolute folder and treats anything else as a hub
 * identifier to fetch first. The model store and the factory override must be set before the first
 * load to affect it.
 */
#include "core/detectors/hf_recognizer.h"

#include "core/utils/logging.h"
#include "core/utils/workers.h"
#include "nlp/bert.h"
#include "pytext/text.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace velarion {

namespace {

logging::Logger& logger() {
    return logging::get_logger(QStringLiteral("core.detectors.hf_recognizer"));
}

// Null until the first successful load() and again after _reset_shared_pipeline(). It has no lock
// of its own; PresidioDetector builds its recognizers under construct_mutex, so loads from there
// run one at a time.
std::shared_ptr<const HfPipeline>& shared_pipeline() {
    static std::shared_ptr<const HfPipeline> pipeline;
    return pipeline;
}

HfPipelineFactory& factory_override() {
    static HfPipelineFactory factory;
    return factory;
}

// The program's workers (VELARION_WORKERS, else the cores), at most eight as the recognizer always ran.
int inference_threads() {
    return std::clamp(workers(), 1, 8);
}

// The BERT runtime behind the pipeline: tokenizer, encoder over overlapping windows, simple aggregation.
class BertNerPipeline : public HfPipeline {
public:
    explicit BertNerPipeline(std::shared_ptr<const nlp::bert::Model> model) : model_(std::move(model)) {}

    // Packs each entity group into a map under the keys that HuggingFaceRecognizer::analyze looks
    // up. Score and offsets are converted to double and qlonglong, the types it reads them back
    // as; "word" is extra, since analyze works from positions only.
    QList<QVariantMap> operator()(const QString& text) const override {
        nlp::bert::RunOptions options;
        options.threads = inference_threads();
        QList<QVariantMap> out;
        for (const nlp::bert::EntityGroup& g : model_->run(text, options).entities)
            out.push_back({{QStringLiteral("entity_group"), g.entity_group},
                           {QStringLiteral("score"), static_cast<double>(g.score)},
                           {QStringLiteral("word"), g.word},
                           {QStringLiteral("start"), static_cast<qlonglong>(g.start)},
                           {QStringLiteral("end"), static_cast<qlonglong>(g.end)}});
        return out;
    }

private:
    std::shared_ptr<const nlp::bert::Model> model_;
};

// The public model hub, or the one named by HF_ENDPOINT (the reference library's own setting).
QString hub_endpoint() {
    QString endpoint = qEnvironmentVariable("HF_ENDPOINT");
    if (endpoint.isEmpty())
        endpoint = QStringLiteral("https://huggingface.co");
    // fetch_model puts its own slash after the endpoint, so trailing ones are cut: "host//"
    // becomes "host".
    while (endpoint.endsWith(u'/'))
        endpoint.chop(1);
    return endpoint;
}

// Fetches the files of the model `identifier` ("owner/name") into the per-user folder: downloaded into a
// temporary folder beside it, checked by loading, and only then put in place of the previous copy.
HfModelStore& model_store_slot() {
    static HfModelStore store;
    return store;
}

std::mutex& model_store_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Returns a copy, so the lock is held only while copying: a long download does not block
// set_hf_model_store, and a store installed meanwhile does not change the one in use.
HfModelStore model_store() {
    std::lock_guard lock(model_store_mutex());
    return model_store_slot();
}

QString store_dir(const std::function<QString()>& dir) {
    return dir ? dir() : QString();
}

QString fetch_model(const QString& identifier) {
    static const QRegularExpression valid(
        QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_.-]*/[A-Za-z0-9][A-Za-z0-9_.-]*$"));
    // The identifier becomes part of the URL, so it must be two names around one slash, each
    // starting with a letter or digit. The pattern lets dots through, hence the second test:
    // "owner/a..b" fits the pattern and is still refused.
    if (!valid.match(identifier).hasMatch() || identifier.contains(QStringLiteral("..")))
        throw std::runtime_error(
            QStringLiteral("Identificativo di modello non valido: '%1'").arg(identifier).toStdString());
    const HfModelStore store = model_store();
    const QString target = store_dir(store.user_dir);
    if (target.isEmpty() || !store.download)
        throw std::runtime_error("Nessuna cartella utente per il modello HF");
    const QString parent = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(parent))
        throw std::runtime_error(QStringLiteral("Impossibile creare %1").arg(parent).toStdString());
    // Staging sits in the target's own parent folder so that the final rename stays on one file
    // system; a folder cannot simply be renamed across two. Its destructor removes the partial
    // files when a later step throws.
    QTemporaryDir staging(QDir(parent).filePath(QStringLiteral("models_hf_ner.partial-XXXXXX")));
    if (!staging.isValid())
        throw std::runtime_error(
            QStringLiteral("Impossibile creare una cartella in %1").arg(parent).toStdString());

    const QString base = hub_endpoint() + u'/' + identifier + QStringLiteral("/resolve/main/");
    struct File {
        const char* name;
        bool required;
    };
    for (const File f :
         {File{"config.json", true}, File{"vocab.txt", true}, File{"tokenizer_config.json", false},
          File{"special_tokens_map.json", false}, File{"model.safetensors", true}}) {
        const QString name = QString::fromLatin1(f.name);
        logger().info(QStringLiteral("Download %1 da %2").arg(name, identifier));
        try {
            store.download(base + name, staging.filePath(name));
        } catch (const std::exception& e) {
            // Only a required file ends the fetch; an optional one that fails with a
            // std::exception is logged and the model is used without it.
            if (f.required)
                throw;
            logger().info(QStringLiteral("%1 non disponibile per %2: %3")
                              .arg(name, identifier, QString::fromUtf8(e.what())));
        }
    }
    nlp::bert::Model::load(staging.path()); // a damaged download never replaces a working copy
    // QDir::rename does not overwrite an existing destination, so the old copy has to go first,
    // and only after the load above has succeeded.
    if (QFileInfo::exists(target) && !QDir(target).removeRecursively())
        throw std::runtime_error(QStringLiteral("Impossibile sostituire %1").arg(target).toStdString());
    if (!QDir().rename(staging.path(), target))
        throw std::runtime_error(
            QStringLiteral("Impossibile spostare il modello in %1").arg(target).toStdString());
    staging.setAutoRemove(false);
    return target;
}

} // namespace

void set_hf_model_store(HfModelStore store) {
    std::lock_guard lock(model_store_mutex());
    model_store_slot() = std::move(store);
}

// The defaults mean no device at all, so _choose_device answers "-1", the one device
// create_ner_pipeline accepts.
AcceleratorInfo accelerator_info() {
    return {};
}

QString _choose_device(const AcceleratorInfo& info) {
    if (info.cuda_available && !info.cuda_devices.empty()) {
        std::size_t best = 0;
        if (info.cuda_devices.size() != 1) {
            // The comparison is strict and starts from 0: memories of 8, 24 and 24 GB give index
            // 1, and devices that all report 0 leave index 0.
            qint64 most = 0;
            for (std::size_t i = 0; i < info.cuda_devices.size(); ++i)
                if (info.cuda_devices[i].total_memory > most) {
                    most = info.cuda_devices[i].total_memory;
                    best = i;
                }
        }
        const AcceleratorInfo::CudaDevice& d = info.cuda_devices[best];
        logger().info(QStringLiteral("Selezionata GPU CUDA %1: %2 (%3 GB VRAM)")
                          .arg(best)
                          .arg(d.name)
                          .arg(static_cast<double>(d.total_memory) / 1073741824.0, 0, 'f', 1));
        return QString::number(best);
    }
    if (info.has_mps && info.mps_available) {
        logger().info(QStringLiteral("Selezionato backend Apple MPS (Metal Performance Shaders)"));
        return QStringLiteral("mps");
    }
    return QStringLiteral("-1");
}

// create_ner_pipeline loads a folder only from an absolute path, so the store's functions must
// return absolute ones; a relative result would be taken for a hub identifier.
QString _resolve_model_path(const QString& model_name) {
    const auto holds_config = [](const QString& dir) {
        return QFileInfo(dir).isDir() &&
               QFileInfo(QDir(dir).filePath(QStringLiteral("config.json"))).isFile();
    };
    const HfModelStore store = model_store();
    const QString bundled = store_dir(store.bundled_dir);
    if (holds_config(bundled)) {
        logger().info(
            QStringLiteral("Modello HF trovato in bundle: %1").arg(QDir::toNativeSeparators(bundled)));
        return bundled;
    }
    const QString user = store_dir(store.user_dir);
    if (!user.isEmpty() && holds_config(user)) {
        logger().info(
            QStringLiteral("Modello HF trovato in cache utente: %1").arg(QDir::toNativeSeparators(user)));
        return user;
    }
    logger().info(QStringLiteral("Modello HF non trovato localmente, verrà scaricato da HuggingFace Hub: %1")
                      .arg(model_name));
    return model_name;
}

std::shared_ptr<const HfPipeline> create_ner_pipeline(const QString& model, const QString& device) {
    if (device != QStringLiteral("-1"))
        throw std::runtime_error(
            QStringLiteral("Dispositivo '%1' non supportato: il modello gira sul processore")
                .arg(device)
                .toStdString());
    // Local locations are absolute folders; anything else is an identifier, never a path relative to
    // wherever the program happens to run.
    const QString folder =
        QDir::isAbsolutePath(model) && QFileInfo(model).isDir() ? model : fetch_model(model);
    // Reached with a fetched model too, which is thus loaded twice: once in staging as a check,
    // once here from its final folder.
    return std::make_shared<BertNerPipeline>(nlp::bert::Model::load(folder));
}

const QHash<QString, QString>& HuggingFaceRecognizer::DEFAULT_LABEL_MAPPING() {
    static const QHash<QString, QString> mapping = {{QStringLiteral("PER"), QStringLiteral("PERSON")},
                                                    {QStringLiteral("LOC"), QStringLiteral("LOCATION")},
                                                    {QStringLiteral("ORG"), QStringLiteral("ORGANIZATION")}};
    return mapping;
}

// An empty label mapping counts as none given, since it would drop every group. The model name
// must be set before load() runs, because resolving the location reads it.
HuggingFaceRecognizer::HuggingFaceRecognizer(const HfRecognizerOptions& o)
    : analysis::EntityRecognizer(
          o.supported_entities.value_or(QStringList{QStringLiteral("PERSON"), QStringLiteral("LOCATION"),
                                                    QStringLiteral("ORGANIZATION")}),
          o.supported_language, QStringLiteral("HuggingFaceRecognizer_") + o.supported_language),
      model_name_(o.model_name),
      label_mapping_(o.label_mapping && !o.label_mapping->isEmpty() ? *o.label_mapping
                                                                    : DEFAULT_LABEL_MAPPING()) {
    load();
}

// The first load decides the model for the process: when a pipeline is already shared, this
// recognizer takes it whatever its own model_name_ says.
void HuggingFaceRecognizer::load() {
    if (shared_pipeline()) {
        pipeline_ = shared_pipeline();
        const QString lang = supported_language().isEmpty() ? QStringLiteral("?") : supported_language();
        logger().info(QStringLiteral("Riuso pipeline HF condivisa per lingua '%1'").arg(lang));
        return;
    }
    // The inference runtime is part of the program, so there is nothing to import that could be missing.
    const QString device = _choose_device(accelerator_info());
    const QString location = _resolve_model_path(model_name_);
    logger().info(QStringLiteral("Caricamento modello HF '%1' (device=%2)...").arg(location, device));
    const HfPipelineFactory& factory = factory_override();
    pipeline_ = factory ? factory(location, device) : create_ner_pipeline(location, device);
    logger().info(QStringLiteral("Modello HF caricato con successo."));
    // Stored last, so a load that throws leaves the slot empty and the next recognizer tries
    // again.
    shared_pipeline() = pipeline_;
}

std::vector<analysis::RecognizerResult> HuggingFaceRecognizer::analyze(const QString& text,
                                                                       const QStringList& entities,
                                                                       const analysis::NlpArtifacts&) const {
    std::vector<analysis::RecognizerResult> results;
    if (!pipeline_ || pytext::strip(text).isEmpty())
        return results;
    QList<QVariantMap> entries;
    try {
        entries = (*pipeline_)(text);
    } catch (const std::exception& e) {
        logger().error(QStringLiteral("Errore durante l'inferenza di ") + model_name_ + QStringLiteral(": ") +
                       QString::fromUtf8(e.what()));
        return results;
    }
    for (const QVariantMap& entry : entries) {
        const QVariant group = entry.value(QStringLiteral("entity_group"));
        if (!group.isValid() || group.isNull() || !label_mapping_.contains(group.toString()))
            continue;
        const QString type = label_mapping_.value(group.toString());
        // An entry goes only when its type is neither requested nor supported, so a supported type
        // is reported even if `entities` leaves it out.
        if (!entities.contains(type) && !supported_entities().contains(type))
            continue;
        // A missing score counts as 0.5, but one that is no number throws. That throw is outside
        // the try above, so it reaches the caller instead of ending in an empty result.
        double score = 0.5;
        if (entry.contains(QStringLiteral("score"))) {
            bool ok = false;
            score = entry.value(QStringLiteral("score")).toDouble(&ok);
            if (!ok)
                throw std::invalid_argument(QStringLiteral("could not convert to float: '%1'")
                                                .arg(entry.value(QStringLiteral("score")).toString())
                                                .toStdString());
        }
        // A finding needs a span inside the text; an entry without one is dropped, not the analysis.
        bool ok_start = false;
        bool ok_end = false;
        const QVariant sv = entry.value(QStringLiteral("start"));
        const QVariant ev = entry.value(QStringLiteral("end"));
        // A missing or null offset becomes -1 with its flag still false, so the test below drops
        // it. `end` is exclusive and may equal the text's length: in a text of 10, the span 4 to
        // 10 is kept and 4 to 11 is dropped.
        const qlonglong start = sv.isNull() ? -1 : sv.toLongLong(&ok_start);
        const qlonglong end = ev.isNull() ? -1 : ev.toLongLong(&ok_end);
        if (!ok_start || !ok_end || start < 0 || end < start || end > text.size()) {
            logger().debug(
                QStringLiteral("Entità HF senza posizione valida ignorata: %1").arg(group.toString()));
            continue;
        }
        analysis::RecognizerResult r;
        r.entity_type = type;
        r.start = start;
        r.end = end;
        r.score = score;
        results.push_back(std::move(r));
    }
    return results;
}

// Takes effect at the next real load only; while a pipeline is shared, load() does not ask the
// factory.
void HuggingFaceRecognizer::_set_pipeline_factory(HfPipelineFactory factory) {
    factory_override() = std::move(factory);
}

// Recognizers already built keep their pipeline alive through their own pointer.
void HuggingFaceRecognizer::_reset_shared_pipeline() {
    shared_pipeline().reset();
}

} // namespace velarion
