#pragma once
// The one detector of the process: language pipelines of the working languages, the analyzer with the
// built-in and the program's own recognizers, and the false-positive filters applied to its findings.
//
// PresidioDetector is a handle: copies share one detector. instance() hands out the shared detector;
// reload() replaces it, while holders of an earlier handle keep using the detector they hold. The detector
// knows nothing of where pipelines are installed: it loads the locations its pipeline source gives.

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace analysis {
struct NlpArtifacts;
}
namespace nlp {
struct Doc;
}

namespace velarion {

// One finding: offsets are QString indices into the text given to detect(), end exclusive; `text` is
// that slice of it.
struct DetectedEntity {
    QString entity_type;
    qsizetype start = 0;
    qsizetype end = 0;
    QString text;
    double score = 0.0;

    bool operator==(const DetectedEntity&) const = default;
};

size_t qHash(const DetectedEntity& e, size_t seed = 0) noexcept;

// One language pipeline for the detector to load: its language code and folder, and the package name and
// model variant ("sm", "md", "lg", "trf"; empty when none is selected) that the log lines name.
struct PipelineLocation {
    QString language;
    QString folder;
    QString model_name;
    QString variant_key;

    bool operator==(const PipelineLocation&) const = default;
};

// What a detector is built from.
struct DetectorPipelines {
    // The installed pipelines of the working languages, in the working languages' order.
    std::vector<PipelineLocation> working;
    // The Italian pipeline loaded when none of `working` loads; absent when there is none.
    std::optional<PipelineLocation> fallback;

    bool operator==(const DetectorPipelines&) const = default;
};

// Asked for the pipelines every time a detector is built.
using PipelineSource = std::function<DetectorPipelines()>;

class PresidioDetector {
public:
    // The shared detector, built on the first call. A failed construction throws (std::runtime_error with
    // the user-facing message) and leaves no detector, so the next call tries again.
    static PresidioDetector instance();
    // Builds a new shared detector at once. On failure the previous one stays and the error is thrown.
    static void reload();
    // Where instance() and reload() get their pipelines; the program installs the component side's answer
    // at start (connect_detection_to_components). Without a source there are no pipelines, and building
    // fails with the missing-models message. The detector already built is kept.
    static void set_pipeline_source(PipelineSource source);

    // Findings sorted by start, then by descending score. Throws std::runtime_error "Lingua '<language>'
    // non disponibile: …" for a language without a loaded pipeline. An empty or absent `entities` list
    // requests the language's default types.
    std::vector<DetectedEntity> detect(const QString& text, const QString& language = QStringLiteral("it"),
                                       const std::optional<QStringList>& entities = std::nullopt,
                                       double score_threshold = 0.5) const;

    // The loaded languages, in loading order.
    const QStringList& supported_languages() const;

    // Guess by counting the pipelines' named entities in the first 500 characters; never throws.
    QString detect_language(const QString& text, const QString& fallback = QStringLiteral("it"));
    QString get_detected_language() const;

    // Throws std::invalid_argument "Language '<code>' not supported. Available: …" for a code without a
    // loaded pipeline (the override stays); no value clears the override.
    void set_override_language(const std::optional<QString>& language_code);
    std::optional<QString> get_override_language() const;
    void clear_override_language();

    struct State;

private:
    explicit PresidioDetector(std::shared_ptr<State> state) : state_(std::move(state)) {}
    static std::shared_ptr<State> construct(const DetectorPipelines& sources);

    std::shared_ptr<State> state_;
};

// The default request list of a language: the catalogue's base types, then the language's own types.
QStringList _default_entities_for_language(const QString& language);

// The false-positive filters of detect(), each keeping the order of what it keeps.
//
// What becomes of a finding whose line feeds only wrap it (a hard-wrapped text, a line of a PDF): each
// stands alone between two letters or digits of the finding, with at most blanks beside it.
enum class WrappedFindings { Dropped, Kept };
// Drops the findings whose text holds a line feed, but for the wrapped ones when they are to be kept.
std::vector<DetectedEntity> _filter_multiline(const std::vector<DetectedEntity>& entities,
                                              WrappedFindings wrapped = WrappedFindings::Dropped);
std::vector<DetectedEntity> _filter_min_length(const std::vector<DetectedEntity>& entities, int min_len = 3);
// Drops, and writes to the exclusion audit log, the findings that read as a piece of a longer word: a
// letter of the text beside a letter at the finding's start or end. A finding that lies within another
// one, of `entities` or of `containers` (the findings below the threshold), stands beside that value's
// characters, not inside a word: it is kept, and whether it or the other is replaced is settled with the
// anonymizer's choice among overlapping findings, after the user's own filters.
std::vector<DetectedEntity> _filter_partial_words(const std::vector<DetectedEntity>& entities,
                                                  const QString& text,
                                                  const std::vector<DetectedEntity>& containers = {});

// What the analyzer reads of a pipeline's document: each token's offsets, lemma and stop-word and
// punctuation flags, and the named entities.
analysis::NlpArtifacts _nlp_artifacts(const nlp::Doc& doc);

} // namespace velarion

template <> struct std::hash<velarion::DetectedEntity> {
    size_t operator()(const velarion::DetectedEntity& e) const noexcept { return velarion::qHash(e); }
};
