#pragma once
// The named-entity recognizer of spacy.TransitionBasedParser.v2 with state_type "ner": the tok2vec rows are
// projected to the hidden width, the lower layer is precomputed for every token and feature slot (nF = 3:
// the first buffer token, the open entity's first token, the token before the buffer inside an entity; a
// learned padding row stands for a missing token), a state's hidden vector is the maxout of the summed
// slots, and the upper linear layer scores the moves. The greedy decoder applies the best valid move of the
// BILUO transition system until the buffer is empty.

#include "config.h"
#include "model_io.h"
#include "tok2vec.h"
#include "tokenizer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace nlp {

enum class MoveKind { Begin = 1, In = 2, Last = 3, Unit = 4, Out = 5 };

struct Move {
    MoveKind kind = MoveKind::Out;
    int label = 0; // index into NerMoves::labels; 0 is the empty label
};

// The moves file of a ner component: the labels per action, turned into the ordered list of moves the
// upper layer scores.
struct NerMoves {
    std::vector<Move> moves;
    QStringList labels; // labels[0] is ""

    // Throws LoadError for a file that is not a moves file.
    static NerMoves from_bytes(const QByteArray& bytes, const QString& component);
    QStringList entity_labels() const; // the non-empty labels, sorted
};

// The (action, label) pairs of a moves file in the order the reference adds them to its transition system.
// Throws LoadError for a file that is not a moves file.
std::vector<std::pair<int, QString>> transition_actions(const QByteArray& bytes, const QString& component);

struct ParserSpec {
    LayerPtr root;
    LayerPtr projection; // linear tok2vec width → hidden width
    LayerPtr lower;      // precomputable_affine
    LayerPtr upper;      // linear hidden → moves, or noop
    bool use_upper = true;
    int hidden = 0;
    int pieces = 0;
    int features = 3;
    Tok2VecSource tok2vec;
};

// Reads the TransitionBasedParser.v2 configuration of `section` ("components.ner.model"); `state_type` is
// the one the component's factory needs ("ner" or "parser"). Throws LoadError naming an unsupported
// architecture, version or state type.
ParserSpec parser_spec(const Config& config, const QString& section, const QString& component,
                       const QString& state_type = QStringLiteral("ner"));

// The weights of a TransitionBasedParser.v2 model and the arithmetic shared by the ner and the dependency
// parser: the projection, the precomputed lower layer and the scores of one state.
class TransitionModel {
public:
    void load(const ParserSpec& spec, const ModelFile& file,
              const std::map<const LayerSpec*, std::size_t>& nodes, int tok2vec_width, int n_moves);

    int hidden() const { return hidden_; }
    int features() const { return features_; }
    int n_moves() const { return n_moves_; }

    // The projected rows (n × hidden) of the tok2vec rows (n × tok2vec width).
    std::vector<float> project(const std::vector<float>& tokvecs, int n, int threads) const;
    // Every token's precomputed lower-layer row (n × features × lower width × pieces), in blocks of
    // kTokenBlock rows from the first, written to `out` (n × row_width() floats); `tokvecs` holds n rows.
    void precompute(const float* tokvecs, int n, int threads, float* out) const;
    int row_width() const; // floats in one token's precomputed row

    // Scratch space for score().
    struct Scratch {
        std::vector<float> unmaxed, hidden;
        std::vector<double> acc;
    };
    // The scores of the moves (n_moves) for a state whose feature tokens' precomputed rows are `rows`
    // (features() pointers; nullptr for a missing token, which reads the padding).
    void score(const float* const* rows, float* scores, Scratch& scratch) const;

private:
    int tok2vec_width_ = 0;
    int hidden_ = 0;
    int pieces_ = 0;
    int features_ = 3;
    int n_moves_ = 0;
    bool use_upper_ = true;
    std::vector<float> proj_W_, proj_b_;    // hidden × tok2vec width, hidden
    std::vector<float> lower_W_;            // features × hidden × pieces × hidden (input)
    std::vector<float> lower_b_;            // hidden × pieces
    std::vector<float> lower_pad_;          // features × hidden × pieces
    std::vector<float> upper_Wt_, upper_b_; // hidden × moves (transposed), moves
};

// Gives the tok2vec rows of tokens [first, last): a pointer to (last − first) rows, kept valid until the
// next call; `scratch` may hold them.
using RowsFor = std::function<const float*(int first, int last, std::vector<float>& scratch)>;

// Tokens whose precomputed rows are computed together on one thread: the decoders hold this many at a time
// (plus the few rows a state still refers to), so memory does not grow with the text; runs on more threads
// hold larger windows (row_window_for). A multiple of kTokenBlock.
inline constexpr int kRowWindow = 16 * kTokenBlock;

// The windows a decoder on `threads` threads splits `n` tokens into, as their bounds (0, …, n): with one
// thread, windows of `window` tokens; with more, a first window of a block per thread, so that the moves
// start soon, and a last one of about as many tokens, whose moves are chosen with no rows left to make
// beside them, and between them windows of whole blocks, at most `window` tokens and as even as blocks
// allow, so that no window is a short remainder. A `window` that is not a multiple of kTokenBlock gives
// windows of `window` tokens on any number of threads.
std::vector<int> decoder_windows(int n, int window, int threads);

struct EntitySpan {
    int start = 0; // token indices, end exclusive
    int end = 0;
    int label = 0; // index into NerMoves::labels
};

class NerModel {
public:
    // `tok2vec_width` is the width of the rows the projection reads (the own tok2vec's or the listened
    // one's).
    static std::shared_ptr<const NerModel> load(const ParserSpec& spec, const ModelFile& file,
                                                const std::map<const LayerSpec*, std::size_t>& nodes,
                                                int tok2vec_width, NerMoves moves);

    const NerMoves& moves() const { return moves_; }
    int hidden() const { return model_.hidden(); }

    // The projected rows (n × hidden) of the tok2vec rows (n × tok2vec width).
    std::vector<float> project(const std::vector<float>& tokvecs, int n, int threads) const {
        return model_.project(tokvecs, n, threads);
    }
    // The entities found in a document of `features.size()` tokens whose tok2vec rows are `tokvecs`.
    // `sent_starts`, when given, holds one value per token (1: the token starts a sentence); no entity
    // crosses a sentence start.
    std::vector<EntitySpan> predict(const std::vector<float>& tokvecs,
                                    const std::vector<TokenFeatures>& features, int threads,
                                    const std::vector<signed char>* sent_starts = nullptr) const;
    // The same, reading the tok2vec rows window by window from `rows_for`; `window` (a multiple of
    // kTokenBlock) is the number of tokens whose rows are held at a time. `trace`, when given, receives
    // the score of every move taken.
    std::vector<EntitySpan> predict(const RowsFor& rows_for, const std::vector<TokenFeatures>& features,
                                    int threads, const std::vector<signed char>* sent_starts = nullptr,
                                    int window = kRowWindow, std::vector<float>* trace = nullptr) const;
    // The same for a document of `n` tokens; `is_space(i)` tells whether token i is whitespace.
    std::vector<EntitySpan> predict(const RowsFor& rows_for, int n, const std::function<bool(int)>& is_space,
                                    int threads, const std::vector<signed char>* sent_starts,
                                    int window = kRowWindow, std::vector<float>* trace = nullptr) const;

private:
    NerModel() = default;

    NerMoves moves_;
    TransitionModel model_;
    int tok2vec_width_ = 0;
};

} // namespace nlp
