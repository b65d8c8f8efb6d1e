#include "core/detectors/presidio_detector.h"

#include "analysis/analyzer_engine.h"
#include "analysis/predefined_recognizers.h"
#include "core/detectors/country_specific_recognizers.h"
#include "core/detectors/entity_catalog.h"
#include "core/detectors/hf_recognizer.h"
#include "core/detectors/stop_words.h"
#include "core/detectors/text_normalizer.h"
#include "core/filters_logger.h"
#include "core/utils/logging.h"
#include "core/utils/workers.h"
#include "nlp/pipeline.h"
#include "pytext/text.h"

#include <QHashFunctions>

#include <algorithm>
#include <mutex>
#include <stdexcept>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace velarion {

size_t qHash(const DetectedEntity& e, size_t seed) noexcept {
    return qHashMulti(seed, e.entity_type, e.start, e.end, e.text, e.score);
}

namespace {

logging::Logger& logger() {
    return logging::get_logger(QStringLiteral("core.detectors.presidio_detector"));
}

const QString kTooShort = QStringLiteral("Entità troppo corta");
const QString kLetterBefore = QStringLiteral("Entità è sub-stringa (carattere precedente alfabetico)");
const QString kLetterAfter = QStringLiteral("Entità è sub-stringa (carattere successivo alfabetico)");

// glibc gives each thread that allocates while the others hold the lock an arena of its own, up to eight per
// core, and memory freed in an arena stays there: the pipeline's threads build a large text's tokens and rows
// in turn, so the freed pieces pile up in many arenas and the process's peak is about 1.5 times what is in
// use. Eight arenas keep that pile small while the recognizers' tasks, which all allocate at once (matches,
// the slices they check, the phone matcher's windows), do not queue on a few locks: with two, the
// recognizers of a large text took four times as long on eight workers, for a peak 4% lower. Set once,
// before the pipelines load.
void limit_malloc_arenas() {
#ifdef __GLIBC__
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_ARENA_MAX, 8); });
#endif
}

// Hands the memory freed by the analysis of a large text back to the system, so the steps that follow (the
// replacements, the output forms) do not start from the analysis's peak.
void release_freed_memory(qsizetype text_size) {
#ifdef __GLIBC__
    constexpr qsizetype kLargeText = 1 << 20;
    if (text_size >= kLargeText)
        malloc_trim(0);
#else
    (void)text_size;
#endif
}

using PipelineMap = std::vector<std::pair<QString, std::shared_ptr<const nlp::Pipeline>>>;

// The analyzer's view of the loaded pipelines: tokens with lemmas and the named entities of a text.
class PipelineNlpEngine : public analysis::NlpEngine {
public:
    explicit PipelineNlpEngine(PipelineMap pipelines) : pipelines_(std::move(pipelines)) {}

    analysis::NlpArtifacts process(const QString& text, const QString& language) const override {
        const nlp::Pipeline* p = find(language);
        if (!p)
            return {};
        return _nlp_artifacts(p->process(text, {.threads = workers()}));
    }

    bool supports(const QString& language) const override { return find(language) != nullptr; }

private:
    const nlp::Pipeline* find(const QString& language) const {
        for (const auto& [code, p] : pipelines_)
            if (code == language)
                return p.get();
        return nullptr;
    }
    PipelineMap pipelines_;
};

// Pipelines are never importable packages here: a location is always a folder to load.
std::shared_ptr<const nlp::Pipeline> load_pipeline(const QString& location) {
    return nlp::Pipeline::load(location);
}

// The shared detector and the lock that guards the pointer (not the detector: a built detector is
// immutable but for its language choice, which has a lock of its own). Construction happens under
// `construct_mutex` so that two first callers never build two detectors; readers only take `pointer_mutex`.
struct SharedDetector {
    std::mutex construct_mutex;
    std::mutex pointer_mutex;
    std::shared_ptr<PresidioDetector::State> state;
    std::mutex source_mutex;
    PipelineSource source;
};

SharedDetector& shared_detector() {
    static SharedDetector shared;
    return shared;
}

// The source is copied out under its lock and asked outside it, so a slow file-system lookup never holds
// up a caller that installs another source.
DetectorPipelines current_pipelines() {
    SharedDetector& shared = shared_detector();
    PipelineSource source;
    {
        std::lock_guard lock(shared.source_mutex);
        source = shared.source;
    }
    return source ? source() : DetectorPipelines{};
}

} // namespace

analysis::NlpArtifacts _nlp_artifacts(const nlp::Doc& doc) {
    analysis::NlpArtifacts out;
    out.tokens.reserve(doc.tokens.size());
    // A document's tokens share one table of strings: each distinct lemma is looked up once, not once per
    // token.
    const nlp::TokenStrings* table = nullptr;
    std::vector<std::int64_t> lemma_ids; // by the id in `table`; a token without a table has id 0, ""
    for (const nlp::Token& t : doc.tokens) {
        if (lemma_ids.empty() || t.strings().get() != table) {
            table = t.strings().get();
            lemma_ids.assign(table ? table->size() : 1, -1);
        }
        std::int64_t& id = lemma_ids[table ? t.id(nlp::Token::Lemma) : 0];
        if (id < 0)
            id = out.tokens.lemma_id(t.lemma());
        out.tokens.push_back(t.idx, t.end(), static_cast<std::uint32_t>(id), t.is_stop, t.is_punct);
    }
    out.entities.reserve(doc.ents.size());
    for (const nlp::Entity& e : doc.ents)
        out.entities.push_back(analysis::ArtifactEntity{e.label, e.start, e.end});
    return out;
}

struct PresidioDetector::State {
    std::unique_ptr<analysis::AnalyzerEngine> engine;
    QStringList supported_languages;
    PipelineMap nlp_models;
    // The language choice is the one state that changes after construction; every handle of this detector
    // shares it.
    mutable std::mutex language_mutex;
    QString detected_language = QStringLiteral("it");
    std::optional<QString> override_language;
};

std::shared_ptr<PresidioDetector::State> PresidioDetector::construct(const DetectorPipelines& sources) {
    limit_malloc_arenas();
    PipelineMap pipelines;
    QStringList loaded;
    QHash<QString, QString> variant_keys; // of the loaded languages
    for (const PipelineLocation& location : sources.working) {
        try {
            auto pipeline = load_pipeline(location.folder);
            pipelines.emplace_back(location.language, std::move(pipeline));
            loaded << location.language;
            variant_keys.insert(location.language, location.variant_key);
            logger().info(QStringLiteral("Lingua '%1': spaCy=%2, variante=%3")
                              .arg(location.language, location.model_name, location.variant_key));
        } catch (const std::exception& e) {
            logger().warning(
                QStringLiteral("Modello '%1' non caricabile per lingua '%2': %3. Se è un modello "
                               "Transformer (_trf), verificare che spacy-transformers sia installato.")
                    .arg(location.model_name, location.language, QString::fromUtf8(e.what())));
        }
    }
    if (pipelines.empty()) {
        if (!sources.fallback)
            throw std::runtime_error(
                "Modelli linguistici non trovati. Installali con la configurazione guidata (menu Strumenti → "
                "Avvia configurazione guidata…) o da Preferenze → Modelli di riconoscimento, oppure "
                "reinstalla l'app.");
        pipelines.emplace_back(QStringLiteral("it"), load_pipeline(sources.fallback->folder));
        loaded << QStringLiteral("it");
        variant_keys.insert(QStringLiteral("it"), sources.fallback->variant_key);
    }

    auto state = std::make_shared<State>();
    auto engine =
        std::make_unique<analysis::AnalyzerEngine>(std::make_shared<PipelineNlpEngine>(pipelines), loaded);
    for (const QString& code : loaded)
        for (auto& r : analysis::predefined_recognizers(code))
            engine->registry().add_recognizer(std::move(r));
    state->engine = std::move(engine);
    state->supported_languages = loaded;
    state->nlp_models = std::move(pipelines);

    for (auto& r : recognizers_for_languages(state->supported_languages))
        state->engine->registry().add_recognizer(std::move(r));

    for (const QString& code : state->supported_languages) {
        if (variant_keys.value(code) != QStringLiteral("trf"))
            continue;
        try {
            HfRecognizerOptions options;
            options.supported_language = code;
            state->engine->registry().add_recognizer(std::make_shared<HuggingFaceRecognizer>(options));
        } catch (const std::exception& e) {
            logger().error(QStringLiteral("Impossibile inizializzare HuggingFaceRecognizer per '%1': %2")
                               .arg(code, QString::fromUtf8(e.what())));
        }
    }
    return state;
}

PresidioDetector PresidioDetector::instance() {
    SharedDetector& shared = shared_detector();
    {
        std::lock_guard lock(shared.pointer_mutex);
        if (shared.state)
            return PresidioDetector(shared.state);
    }
    std::lock_guard build(shared.construct_mutex);
    {
        std::lock_guard lock(shared.pointer_mutex);
        if (shared.state) // built by another caller while this one waited
            return PresidioDetector(shared.state);
    }
    auto state = construct(current_pipelines());
    std::lock_guard lock(shared.pointer_mutex);
    shared.state = state;
    return PresidioDetector(std::move(state));
}

void PresidioDetector::reload() {
    SharedDetector& shared = shared_detector();
    std::lock_guard build(shared.construct_mutex);
    auto state = construct(current_pipelines()); // throws before the old detector is replaced
    std::lock_guard lock(shared.pointer_mutex);
    shared.state = std::move(state);
}

void PresidioDetector::set_pipeline_source(PipelineSource source) {
    SharedDetector& shared = shared_detector();
    std::lock_guard lock(shared.source_mutex);
    shared.source = std::move(source);
}

QStringList _default_entities_for_language(const QString& language) {
    QStringList out = base_entity_types();
    out += country_specific_entity_types_for_language(language);
    return out;
}

namespace {

// Whether every line feed of a finding's text only wraps it: not at either end, alone (no empty line), and
// with a letter or a digit as the nearest non-blank character on both sides.
bool only_wrapped(const QString& text) {
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\r'; };
    const auto part = [](QChar c) { return c.isLetterOrNumber(); };
    for (qsizetype at = text.indexOf(u'\n'); at >= 0; at = text.indexOf(u'\n', at + 1)) {
        qsizetype before = at - 1, after = at + 1;
        while (before >= 0 && blank(text.at(before)))
            --before;
        while (after < text.size() && blank(text.at(after)))
            ++after;
        if (before < 0 || after >= text.size() || !part(text.at(before)) || !part(text.at(after)))
            return false;
    }
    return true;
}

} // namespace

std::vector<DetectedEntity> _filter_multiline(const std::vector<DetectedEntity>& entities,
                                              WrappedFindings wrapped) {
    std::vector<DetectedEntity> out;
    out.reserve(entities.size());
    for (const DetectedEntity& e : entities)
        if (!e.text.contains(u'\n') || (wrapped == WrappedFindings::Kept && only_wrapped(e.text)))
            out.push_back(e);
    return out;
}

std::vector<DetectedEntity> _filter_min_length(const std::vector<DetectedEntity>& entities, int min_len) {
    static const QStringList ner_types = {QStringLiteral("PERSON"), QStringLiteral("LOCATION"),
                                          QStringLiteral("ORGANIZATION"), QStringLiteral("NRP")};
    std::vector<DetectedEntity> out;
    out.reserve(entities.size());
    for (const DetectedEntity& e : entities) {
        if (ner_types.contains(e.entity_type) && pytext::cp_len(pytext::strip(e.text)) < min_len) {
            log_exclusion(e.text, e.entity_type, kTooShort);
            continue;
        }
        out.push_back(e);
    }
    return out;
}

namespace {

bool letter_before(const QString& text, qsizetype i) {
    const QChar c = text.at(i - 1);
    if (c.isLowSurrogate() && i >= 2 && text.at(i - 2).isHighSurrogate())
        return QChar::isLetter(QChar::surrogateToUcs4(text.at(i - 2), c));
    return c.isLetter();
}

bool letter_at(const QString& text, qsizetype i) {
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
        return QChar::isLetter(QChar::surrogateToUcs4(c, text.at(i + 1)));
    return c.isLetter();
}

// The spans of some findings, to ask whether one of them covers a given span and more.
class Spans {
public:
    explicit Spans(const std::vector<const std::vector<DetectedEntity>*>& lists) {
        for (const auto* list : lists)
            for (const DetectedEntity& e : *list)
                spans_.emplace_back(e.start, e.end);
        std::sort(spans_.begin(), spans_.end());
        furthest_.reserve(spans_.size());
        for (const auto& [start, end] : spans_)
            furthest_.push_back(furthest_.empty() ? end : std::max(furthest_.back(), end));
    }

    // Whether a span other than [start, end) itself starts at or before `start` and ends at or after `end`.
    bool cover(qsizetype start, qsizetype end) const {
        // Spans starting before `start`: the furthest end among them.
        const auto first_at =
            std::lower_bound(spans_.begin(), spans_.end(), std::make_pair(start, qsizetype(0)),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
        if (first_at != spans_.begin() &&
            furthest_[static_cast<size_t>(first_at - spans_.begin()) - 1] >= end)
            return true;
        // Spans starting at `start`: the last one has the furthest end.
        const auto past = std::upper_bound(first_at, spans_.end(), start,
                                           [](qsizetype s, const auto& span) { return s < span.first; });
        return past != first_at && std::prev(past)->second > end;
    }

private:
    std::vector<std::pair<qsizetype, qsizetype>> spans_;
    std::vector<qsizetype> furthest_;
};

} // namespace

std::vector<DetectedEntity> _filter_partial_words(const std::vector<DetectedEntity>& entities,
                                                  const QString& text,
                                                  const std::vector<DetectedEntity>& containers) {
    std::optional<Spans> spans; // made when a finding first needs it
    const auto within_another = [&](const DetectedEntity& e) {
        if (!spans)
            spans.emplace(std::vector<const std::vector<DetectedEntity>*>{&entities, &containers});
        return spans->cover(e.start, e.end);
    };
    std::vector<DetectedEntity> out;
    out.reserve(entities.size());
    for (const DetectedEntity& e : entities) {
        const bool inside = e.start >= 0 && e.start < e.end && e.end <= text.size();
        const QString* reason = nullptr;
        if (inside && e.start > 0 && letter_before(text, e.start) && letter_at(text, e.start))
            reason = &kLetterBefore;
        else if (inside && e.end < text.size() && letter_at(text, e.end) && letter_before(text, e.end))
            reason = &kLetterAfter;
        if (reason && !within_another(e)) {
            log_exclusion(e.text, e.entity_type, *reason);
            continue;
        }
        out.push_back(e);
    }
    return out;
}

namespace {

// The regular-expression engine refuses a subject that is not valid UTF-16 and then finds nothing in the
// whole text, so a lone surrogate (a damaged document) would hide every finding. U+FFFD, like the lone
// surrogate, is neither letter, digit nor blank, and keeps every offset.
void replace_lone_surrogates(QString& text) {
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            text[i] = QChar(QChar::ReplacementCharacter);
    }
}

} // namespace

std::vector<DetectedEntity> PresidioDetector::detect(const QString& text, const QString& language,
                                                     const std::optional<QStringList>& entities,
                                                     double score_threshold) const {
    const State& s = *state_;
    if (!s.supported_languages.contains(language))
        throw std::runtime_error(
            (QStringLiteral("Lingua '") + language +
             QStringLiteral(
                 "' non disponibile: scarica il modello corrispondente. Lingue NER disponibili: ") +
             s.supported_languages.join(QStringLiteral(", ")) + QStringLiteral("."))
                .toStdString());
    NormalizedText norm = normalize(text);
    replace_lone_surrogates(norm.text);
    // Only the text of the capitals step is read: its offset map, a copy of norm's, is dropped at once.
    QString ner_text = normalize_caps_for_ner(norm).text;
    const QStringList requested =
        (entities && !entities->isEmpty()) ? *entities : _default_entities_for_language(language);
    // Pattern recognizers see the text before the capitals step, so codes written in capitals keep them;
    // the pipeline sees the title-cased words (same length, same offsets). The threshold is applied here
    // rather than by the analyzer (which applies it last, so the findings kept are the same): the findings
    // below it are the values that a finding inside them stands beside.
    const int threads = workers();
    std::vector<analysis::RecognizerResult> results = s.engine->analyze(
        norm.text, language, requested, 0.0, ner_text,
        [threads](int count, const std::function<void(int)>& task) { nlp::run_tasks(count, threads, task); },
        [threads](int count, std::function<void(int)> task) -> std::function<void()> {
            auto tasks = std::make_shared<nlp::SpareTimeTasks>(count, threads, std::move(task));
            return [tasks] { tasks->join(); };
        });
    ner_text = QString();

    std::vector<DetectedEntity> found, below; // below the threshold: only their spans are asked for
    found.reserve(results.size());
    for (const analysis::RecognizerResult& r : results) {
        const auto [start, end] = translate_span(norm, r.start, r.end);
        if (r.score < score_threshold)
            below.push_back(DetectedEntity{r.entity_type, start, end, {}, r.score});
        else
            found.push_back(DetectedEntity{r.entity_type, start, end, text.mid(start, end - start), r.score});
    }
    std::vector<analysis::RecognizerResult>().swap(results);
    norm = NormalizedText{};
    release_freed_memory(text.size());
    found = filter_stop_words(found, language);
    found = _filter_multiline(found, WrappedFindings::Kept);
    found = _filter_min_length(found);
    found = _filter_partial_words(found, text, below);
    std::stable_sort(found.begin(), found.end(), [](const DetectedEntity& a, const DetectedEntity& b) {
        if (a.start != b.start)
            return a.start < b.start;
        return a.score > b.score;
    });
    return found;
}

const QStringList& PresidioDetector::supported_languages() const {
    return state_->supported_languages;
}

QString PresidioDetector::detect_language(const QString& text, const QString& fallback) {
    State& s = *state_;
    if (text.isEmpty() || s.nlp_models.empty()) {
        std::lock_guard lock(s.language_mutex);
        s.detected_language = fallback;
        return fallback;
    }
    const QString head = text.left(pytext::cp_to_index(text, 500));
    std::optional<std::pair<QString, qsizetype>> best;
    for (const auto& [code, pipeline] : s.nlp_models) {
        try {
            const qsizetype count = static_cast<qsizetype>(pipeline->process(head).ents.size());
            if (!best || count > best->second)
                best = std::make_pair(code, count);
        } catch (const std::exception&) {
            // A pipeline that fails on this text has no vote.
        }
    }
    const QString guess = (best && best->second > 0) ? best->first : fallback;
    std::lock_guard lock(s.language_mutex);
    s.detected_language = guess;
    return guess;
}

QString PresidioDetector::get_detected_language() const {
    std::lock_guard lock(state_->language_mutex);
    return state_->detected_language;
}

void PresidioDetector::set_override_language(const std::optional<QString>& language_code) {
    if (language_code && !state_->supported_languages.contains(*language_code))
        throw std::invalid_argument((QStringLiteral("Language '") + *language_code +
                                     QStringLiteral("' not supported. Available: ") +
                                     state_->supported_languages.join(QStringLiteral(", ")))
                                        .toStdString());
    std::lock_guard lock(state_->language_mutex);
    state_->override_language = language_code;
}

std::optional<QString> PresidioDetector::get_override_language() const {
    std::lock_guard lock(state_->language_mutex);
    return state_->override_language;
}

void PresidioDetector::clear_override_language() {
    std::lock_guard lock(state_->language_mutex);
    state_->override_language.reset();
}

} // namespace velarion
