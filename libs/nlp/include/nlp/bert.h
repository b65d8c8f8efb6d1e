#pragma once
// BERT token classification: loads a model folder as published on the model hub (config.json, vocab.txt,
// tokenizer_config.json, special_tokens_map.json, model.safetensors) and runs the slow BERT tokenizer, the
// encoder with its classification head, and the "simple" aggregation of the token-classification pipeline.
// Offsets are QString (UTF-16) indices into the text given. A loaded model is immutable and may be shared
// between threads; the weights stay memory-mapped for its lifetime.

#include "nlp/pipeline.h" // LoadError, RunOptions

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace nlp::bert {

struct Config {
    int vocab_size = 0;
    int hidden_size = 0;
    int num_hidden_layers = 0;
    int num_attention_heads = 0;
    int intermediate_size = 0;
    int max_position_embeddings = 0;
    int type_vocab_size = 0;
    double layer_norm_eps = 1e-12;
    QStringList labels; // id2label, in id order
};

// The pieces of one text: [CLS], the word pieces, [SEP]. Special tokens have the offsets [0, 0).
struct Encoding {
    std::vector<int> ids;
    std::vector<qsizetype> starts;
    std::vector<qsizetype> ends;
    // Number of word pieces of the whole text, before any truncation.
    qsizetype pieces_without_truncation = 0;
};

class Tokenizer {
public:
    // Reads vocab.txt and, when present, tokenizer_config.json and special_tokens_map.json of `dir`.
    // `vocab_limit` bounds the ids (the model's vocabulary size; 0 for no bound). Throws LoadError.
    static Tokenizer load(const QString& dir, int vocab_limit = 0);

    // All pieces of `text` between [CLS] and [SEP]; with `max_pieces` >= 0 only the first that many.
    Encoding encode(const QString& text, qsizetype max_pieces = -1) const;

    // The vocabulary entry of an id (pieces keep their "##").
    QString token(int id) const;
    int unk_id() const;
    int cls_id() const;
    int sep_id() const;
    int vocab_size() const;
    // tokenizer_config.json's model_max_length, or 0 when absent.
    qsizetype model_max_length() const;

    Tokenizer(Tokenizer&&) noexcept;
    Tokenizer& operator=(Tokenizer&&) noexcept;
    ~Tokenizer();

    struct Impl;

private:
    explicit Tokenizer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// One group of the "simple" aggregation.
struct EntityGroup {
    QString entity_group; // the label without its "B-"/"I-"
    float score = 0.0f;   // mean of the pieces' probabilities
    QString word;         // the pieces joined as the reference's convert_tokens_to_string does
    qsizetype start = 0;
    qsizetype end = 0;

    bool operator==(const EntityGroup&) const = default;
};

// The threads of nlp::RunOptions, and how much of a long text to run.
struct RunOptions : nlp::RunOptions {
    // Keep only the first window of pieces, as the reference pipeline does with a slow tokenizer; by
    // default a longer text is run in overlapping windows and every piece is scored.
    bool truncate = false;
};

struct Output {
    Encoding encoding;         // [CLS], every scored piece, [SEP]
    std::vector<float> logits; // one row of num_labels per entry of encoding.ids
    int num_labels = 0;
    int windows = 0;                // encoder runs
    std::vector<int> window_starts; // first piece (0 = the text's first) of each window
    std::vector<EntityGroup> entities;
};

// What the encoder computed for one window, for checking against the reference.
struct Trace {
    std::vector<float> embedding_output; // n × hidden, after the embeddings' LayerNorm
    std::vector<float> hidden_states;    // n × hidden, the last layer's output
};

class ModelImpl;

class Model {
public:
    // Loads a model folder; every tensor's name, dtype and shape is checked against config.json.
    // Throws LoadError naming the file or tensor at fault.
    static std::shared_ptr<const Model> load(const QString& dir);

    const Config& config() const;
    const Tokenizer& tokenizer() const;
    // Pieces per encoder run, [CLS] and [SEP] included.
    int window_length() const;

    // Logits (n × num_labels) of one window of ids ([CLS] … [SEP], at most window_length()), computed on
    // up to options.threads threads (the same bits for any number). Positions from `valid` on are padding:
    // masked out of the attention (default: none).
    std::vector<float> forward(const std::vector<int>& ids, const nlp::RunOptions& options = {},
                               Trace* trace = nullptr, int valid = -1) const;

    // Tokenizes, runs the encoder over every window and aggregates the merged scores.
    Output run(const QString& text, const RunOptions& options = {}) const;

    ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

private:
    explicit Model(std::unique_ptr<ModelImpl> impl);
    std::unique_ptr<ModelImpl> impl_;
};

// The "simple" aggregation over the pieces of `enc` (specials skipped), given their logits.
std::vector<EntityGroup> aggregate_simple(const QString& text, const Encoding& enc, const float* logits,
                                          const QStringList& labels, const Tokenizer& tokenizer);

} // namespace nlp::bert
