#pragma once
// The token-to-vector network of spacy.Tok2Vec.v2: spacy.MultiHashEmbed.v2 (hash embeddings of lexical
// attributes, optionally the static vectors, mixed by a layer-normalised maxout) followed by
// spacy.MaxoutWindowEncoder.v2 (depth × residual(window → maxout → layer norm), over the document padded
// with zero rows as the reference pads it).

#include "config.h"
#include "model_io.h"
#include "tokenizer.h"
#include "vectors.h"
#include "vocab.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nlp {

// A maxout layer followed by layer normalisation.
struct MaxoutNormLayer {
    int n_out = 0;
    int pieces = 0;
    int n_in = 0;
    std::vector<float> W;    // n_out × pieces × n_in
    std::vector<float> b;    // n_out × pieces
    std::vector<float> G;    // n_out
    std::vector<float> beta; // n_out

    void forward(const float* X, int n, float* Y, std::vector<float>& scratch) const;
};

struct HashEmbedLayer {
    Attr attr = Attr::NORM;
    std::uint32_t seed = 0;
    std::int64_t rows = 0;
    std::vector<float> E; // rows × width
};

// The layer tree of a Tok2Vec.v2 section, as thinc names and orders it, with the layers that hold weights.
struct Tok2VecSpec {
    LayerPtr root;
    int width = 0;
    std::vector<Attr> attrs;
    std::vector<std::int64_t> rows;
    bool static_vectors = false;
    int depth = 0;
    int window = 0;
    int pieces = 0;
    LayerPtr extract_features;
    std::vector<LayerPtr> hash_embeds;
    LayerPtr static_vectors_layer;
    LayerPtr mix_maxout, mix_norm;
    LayerPtr encoder; // with_array(…), holds the padding attribute
    std::vector<LayerPtr> encoder_maxout, encoder_norm;
};

// Reads the Tok2Vec.v2 configuration of `section` ("components.ner.model.tok2vec"). Throws LoadError naming
// an unsupported architecture or a bad setting.
Tok2VecSpec tok2vec_spec(const Config& config, const QString& section, const QString& component);

// The tok2vec of a model's section: a listener reading the rows of a tok2vec component of the pipeline, or
// a network of its own. `layer` stands for it in the model's layer tree.
struct Tok2VecSource {
    bool listener = false;
    int listener_width = 0;         // the width a listener expects
    QString upstream;               // the listened component's name ("*": any tok2vec component)
    std::optional<Tok2VecSpec> own; // the network of its own when it is not a listener
    LayerPtr layer;
};

// Reads the tok2vec section `section` ("components.tagger.model.tok2vec"): spacy.Tok2VecListener.v1 or a
// Tok2Vec.v2 of its own. Throws LoadError as tok2vec_spec does.
Tok2VecSource tok2vec_source(const Config& config, const QString& section, const QString& component);

// The embedding inputs of a document of `n` tokens, read block by block as the rows are computed, so that
// they need not be held for the whole document: `fill(begin, end, out)` writes those of tokens
// [begin, end) to out[0 … end − begin). It may be called from several threads at once.
struct FeatureSource {
    int n = 0;
    std::function<void(int begin, int end, TokenFeatures* out)> fill;

    // The features held in `features` (which must outlive the source).
    static FeatureSource of(const std::vector<TokenFeatures>& features);
};

class Tok2Vec {
public:
    // The weights of `spec` from `file` (already matched: `nodes`), checked against the configuration.
    // `vectors` is the vocabulary's table, used when the embedding includes static vectors.
    static std::shared_ptr<const Tok2Vec> load(const Tok2VecSpec& spec, const ModelFile& file,
                                               const std::map<const LayerSpec*, std::size_t>& nodes,
                                               std::shared_ptr<const Vectors> vectors);

    int width() const { return width_; }

    // The output rows (n × width) of the tokens described by `features`, computed in fixed blocks of tokens
    // spread over up to `threads` threads.
    std::vector<float> forward(const std::vector<TokenFeatures>& features, int threads) const;
    // The rows of tokens [first, last) only, identical to those forward() gives for the whole document;
    // the memory used is that of the range and a few blocks around it.
    std::vector<float> forward_range(const std::vector<TokenFeatures>& features, int first, int last,
                                     int threads) const;
    // The same, reading the features from `source`.
    std::vector<float> forward(const FeatureSource& source, int threads) const;
    std::vector<float> forward_range(const FeatureSource& source, int first, int last, int threads) const;
    // The same rows written to the front of `scratch`, which also holds the range's working rows; returns
    // scratch.data(). A scratch kept from call to call is reused, not allocated (and faulted in) anew.
    const float* forward_range(const FeatureSource& source, int first, int last, int threads,
                               std::vector<float>& scratch) const;

private:
    Tok2Vec() = default;
    void embed(const FeatureSource& source, int begin, int end, float* out) const;

    int width_ = 0;
    std::vector<HashEmbedLayer> embeds_;
    std::shared_ptr<const Vectors> vectors_;
    std::vector<float> vectors_W_; // width × vectors width, when static vectors are used
    int vectors_width_ = 0;
    MaxoutNormLayer mix_;
    std::vector<MaxoutNormLayer> encoder_;
    int window_ = 1;
    int pad_ = 0;
};

// Rows of tokens computed together; the block size is fixed so that results never depend on threads.
inline constexpr int kTokenBlock = 256;

} // namespace nlp
