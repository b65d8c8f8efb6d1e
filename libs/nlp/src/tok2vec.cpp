/*
 * Builds, loads and runs a network that turns token features into one vector per token. The
 * configuration is first checked and turned into a tree of layer nodes without weights; loading
 * then uses the node pointers to find each layer's parameters in the model file. At run time the
 * features are embedded by hashing, optionally joined with projected static vectors, mixed down to
 * the model width and passed through residual window layers. The forward overloads end in one
 * range routine, which splits the document into fixed token blocks and runs embedding and encoding
 * as tasks over a shared padded buffer. Encoding tasks wait on flags set by the embedding tasks,
 * while temporary arrays belong to the thread.
 */
#include "tok2vec.h"

#include "cpu/gemm.h"
#include "cpu/pool.h"
#include "kernels.h"
#include "nlp/pipeline.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace nlp {

namespace {

// Callers rely on this not returning: they use the checked value right after the test, without an
// else branch.
[[noreturn]] void config_error(const QString& component, const QString& what) {
    throw LoadError(QStringLiteral("component '%1': %2").arg(component, what).toStdString());
}

void require_architecture(const Config& config, const QString& section, const QString& expected,
                          const QString& component) {
    const QString name = config.registered_name(section);
    if (name.isEmpty())
        config_error(component, QStringLiteral("[%1] names no architecture").arg(section));
    // The whole registered name is compared, version suffix included, so another version of the
    // same architecture is refused.
    if (name != expected)
        config_error(component,
                     QStringLiteral("architecture \"%1\" in [%2] is not supported (supported: \"%3\")")
                         .arg(name, section, expected));
}

int positive(const Config& config, const QString& section, const QString& key, const QString& component,
             std::int64_t max = 1 << 20) {
    const std::int64_t v = config.get_int(section, key);
    // The range is tested on the 64-bit value, before the cast, so a huge number cannot wrap into
    // a valid int.
    if (v < 1 || v > max)
        config_error(component, QStringLiteral("[%1] %2 = %3 is out of range").arg(section, key).arg(v));
    return static_cast<int>(v);
}

// Maxout(…, normalize=True, dropout=0.0): chain(chain(maxout, layernorm), dropout).
LayerPtr maxout_block(LayerPtr& maxout, LayerPtr& norm) {
    // Both leaves are handed back through the reference arguments because the returned tree hides
    // them, and load_maxout later needs their addresses to find the weights.
    maxout = leaf("maxout");
    norm = leaf("layernorm");
    return chain({chain({maxout, norm}), leaf("dropout")});
}

std::vector<float> take(const ModelFile& file, std::size_t node, const std::string& name,
                        const std::vector<std::int64_t>& shape) {
    return file.param(node, name, shape).data;
}

// maxout and norm must be nodes of the tree that `nodes` was made from; at() throws for a pointer
// it does not hold. Both nodes have a parameter called "b", the maxout bias of n_out × pieces and
// the norm's n_out values, so each must be read from its own node.
MaxoutNormLayer load_maxout(const ModelFile& file, const std::map<const LayerSpec*, std::size_t>& nodes,
                            const LayerPtr& maxout, const LayerPtr& norm, int n_out, int pieces, int n_in) {
    MaxoutNormLayer l;
    l.n_out = n_out;
    l.pieces = pieces;
    l.n_in = n_in;
    const std::size_t m = nodes.at(maxout.get());
    const std::size_t ln = nodes.at(norm.get());
    l.W = take(file, m, "W", {n_out, pieces, n_in});
    l.b = take(file, m, "b", {n_out, pieces});
    l.G = take(file, ln, "G", {n_out});
    l.beta = take(file, ln, "b", {n_out});
    return l;
}

} // namespace

// X holds n rows of n_in floats and Y receives n rows of n_out floats. The normalisation works in
// place on Y, so it has to follow the maxout.
void MaxoutNormLayer::forward(const float* X, int n, float* Y, std::vector<float>& scratch) const {
    kernels::maxout(X, n, n_in, W.data(), b.data(), n_out, pieces, Y, scratch);
    kernels::layer_norm(Y, n, n_out, G.data(), beta.data());
}

// Checks the configuration and builds the layer tree. The spec keeps pointers to the nodes that
// own parameters or attributes, and Tok2Vec::load looks these up by address, so the nodes must be
// the ones placed in the tree and not copies.
Tok2VecSpec tok2vec_spec(const Config& config, const QString& section, const QString& component) {
    require_architecture(config, section, QStringLiteral("spacy.Tok2Vec.v2"), component);
    const QString embed = section + QStringLiteral(".embed");
    const QString encode = section + QStringLiteral(".encode");
    require_architecture(config, embed, QStringLiteral("spacy.MultiHashEmbed.v2"), component);
    require_architecture(config, encode, QStringLiteral("spacy.MaxoutWindowEncoder.v2"), component);

    Tok2VecSpec s;
    s.width = positive(config, embed, QStringLiteral("width"), component, 8192);
    const QStringList attrs = config.get_string_list(embed, QStringLiteral("attrs"));
    s.rows = config.get_int_list(embed, QStringLiteral("rows"));
    // attrs and rows are paired by index: entry i of rows is the table size for attribute i.
    // Unequal lengths would leave an attribute without a table.
    if (attrs.isEmpty() || attrs.size() != static_cast<qsizetype>(s.rows.size()))
        config_error(component, QStringLiteral("[%1] attrs and rows differ in length").arg(embed));
    for (const QString& a : attrs) {
        const auto attr = attr_from_name(a);
        if (!attr)
            config_error(component, QStringLiteral("[%1] attribute \"%2\" is not supported").arg(embed, a));
        s.attrs.push_back(*attr);
    }
    for (std::int64_t r : s.rows) {
        if (r < 1 || r > (std::int64_t{1} << 31))
            config_error(component, QStringLiteral("[%1] rows holds an invalid table size").arg(embed));
    }
    s.static_vectors = config.get_bool(embed, QStringLiteral("include_static_vectors"));

    const int enc_width = positive(config, encode, QStringLiteral("width"), component, 8192);
    // The encoder adds each layer's output to its input, which works only if both have the same
    // width.
    if (enc_width != s.width)
        config_error(component, QStringLiteral("[%1] width %2 differs from the embedding width %3")
                                    .arg(encode)
                                    .arg(enc_width)
                                    .arg(s.width));
    s.depth = positive(config, encode, QStringLiteral("depth"), component, 64);
    s.window = positive(config, encode, QStringLiteral("window_size"), component, 16);
    s.pieces = positive(config, encode, QStringLiteral("maxout_pieces"), component, 16);

    // MultiHashEmbed: the feature columns embedded by one HashEmbed each, concatenated (with the static
    // vectors when present), mixed by a maxout.
    s.extract_features = leaf("extract_features");
    std::vector<LayerPtr> embeddings;
    for (std::size_t i = 0; i < s.attrs.size(); ++i) {
        s.hash_embeds.push_back(leaf("hashembed"));
        embeddings.push_back(chain({leaf("ints-getitem"), s.hash_embeds.back()}));
    }
    // A single attribute is used as it is, without a concatenate node around it.
    LayerPtr concat = embeddings.size() == 1 ? embeddings[0] : concatenate(embeddings);
    LayerPtr features = chain({s.extract_features, leaf("list2ragged"), wrap("with_array", concat)});
    LayerPtr mix = wrap("with_array", maxout_block(s.mix_maxout, s.mix_norm));
    LayerPtr embed_model;
    if (s.static_vectors) {
        s.static_vectors_layer = leaf("static_vectors");
        embed_model = chain({concatenate({features, s.static_vectors_layer}), mix, leaf("ragged2list")});
    } else {
        // Without static vectors the three feature layers are lifted out of their chain, giving
        // one flat chain of five layers. With static vectors the feature chain stays whole, as one
        // input of the concatenation.
        std::vector<LayerPtr> parts = features->layers;
        embed_model = chain({parts[0], parts[1], parts[2], mix, leaf("ragged2list")});
    }

    // MaxoutWindowEncoder: depth copies of residual(expand_window >> maxout), chained.
    std::vector<LayerPtr> blocks;
    for (int d = 0; d < s.depth; ++d) {
        LayerPtr m, n;
        LayerPtr cnn = chain({leaf("expand_window"), maxout_block(m, n)});
        s.encoder_maxout.push_back(m);
        s.encoder_norm.push_back(n);
        blocks.push_back(wrap("residual", cnn));
    }
    // At depth 1 the lone residual block is wrapped directly, with no chain node between.
    s.encoder = wrap("with_array", blocks.size() == 1 ? blocks[0] : chain(blocks));
    s.root = chain({embed_model, s.encoder});
    return s;
}

// A listener has no layers of its own to load: `own` stays empty and just the width and the
// upstream name are recorded, the name being "*" when it is absent or not a string. In the other
// case the full spec is built and its root becomes the layer.
Tok2VecSource tok2vec_source(const Config& config, const QString& section, const QString& component) {
    Tok2VecSource s;
    if (config.registered_name(section) == QLatin1String("spacy.Tok2VecListener.v1")) {
        s.listener = true;
        s.listener_width = static_cast<int>(config.get_int(section, QStringLiteral("width")));
        const auto upstream = config.value(section, QStringLiteral("upstream"));
        s.upstream = upstream && upstream->isString() ? upstream->toString() : QStringLiteral("*");
        s.layer = leaf("tok2vec-listener");
    } else {
        s.own = tok2vec_spec(config, section, component);
        s.layer = s.own->root;
    }
    return s;
}

// Fills a new Tok2Vec from the file, comparing the file's attributes with the spec on the way.
// `nodes` must map the addresses of this spec's own nodes.
std::shared_ptr<const Tok2Vec> Tok2Vec::load(const Tok2VecSpec& spec, const ModelFile& file,
                                             const std::map<const LayerSpec*, std::size_t>& nodes,
                                             std::shared_ptr<const Vectors> vectors) {
    std::shared_ptr<Tok2Vec> t(new Tok2Vec());
    t->width_ = spec.width;
    t->window_ = spec.window;

    // Compares the number of columns only; their order is checked per table below. A file without
    // this attribute is accepted.
    if (const auto columns = file.attr_strings(nodes.at(spec.extract_features.get()), "columns")) {
        if (columns->size() != spec.attrs.size())
            file.fail("the model file's feature columns differ from the configuration's attrs");
    }
    for (std::size_t i = 0; i < spec.attrs.size(); ++i) {
        const std::size_t node = nodes.at(spec.hash_embeds[i].get());
        HashEmbedLayer h;
        h.attr = spec.attrs[i];
        h.rows = spec.rows[i];
        // The seed is stored as 32 bits, so a value outside 0 to 0xffffffff is refused before the
        // cast.
        const auto seed = file.attr_int(node, "seed");
        if (!seed || *seed < 0 || *seed > 0xffffffffLL)
            file.fail("hash embedding " + std::to_string(i) + " has no valid seed");
        // Table i is fed from attribute i in embed, so a recorded column with a different index
        // would mean the weights belong to another attribute.
        const auto column = file.attr_int(node, "column");
        if (column && *column != static_cast<std::int64_t>(i))
            file.fail("hash embedding " + std::to_string(i) + " reads column " + std::to_string(*column));
        h.seed = static_cast<std::uint32_t>(*seed);
        h.E = take(file, node, "E", {h.rows, spec.width});
        t->embeds_.push_back(std::move(h));
    }
    // Must equal the row width embed builds. Width 96 with 4 attributes gives 384, and static
    // vectors add another 96 for 480.
    int concat_width = spec.width * static_cast<int>(spec.attrs.size());
    if (spec.static_vectors) {
        if (!vectors || vectors->rows() == 0 || vectors->width() == 0)
            file.fail("the embedding includes static vectors but the vocabulary has no vectors table");
        const std::size_t node = nodes.at(spec.static_vectors_layer.get());
        // embed looks vectors up by the token's orth, so a table keyed by another attribute cannot
        // be served. A missing attribute is accepted.
        if (const auto key = file.attr_string(node, "key_attr"); key && *key != "ORTH")
            file.fail("static vectors keyed by " + *key + " are not supported");
        t->vectors_ = std::move(vectors);
        t->vectors_width_ = static_cast<int>(t->vectors_->width());
        t->vectors_W_ = take(file, node, "W", {spec.width, t->vectors_width_});
        concat_width += spec.width;
    }
    // The mixing layer has a fixed 3 pieces; the configured maxout_pieces applies to the encoder
    // layers alone.
    t->mix_ = load_maxout(file, nodes, spec.mix_maxout, spec.mix_norm, spec.width, 3, concat_width);

    // The number of rows to one side that can influence an output: each of the `depth` layers
    // reaches `window` rows further, so window 1 and depth 4 give 4. It serves as the padding when
    // the file records none.
    const int receptive = spec.window * spec.depth;
    const auto pad = file.attr_int(nodes.at(spec.encoder.get()), "pad");
    t->pad_ = pad ? static_cast<int>(*pad) : receptive;
    if (t->pad_ < 0 || t->pad_ > 1024)
        file.fail("the encoder's padding is out of range");
    // Each layer reads a row together with its `window` neighbours on both sides: width 96 and
    // window 1 give 96 × 3 = 288 inputs.
    for (int d = 0; d < spec.depth; ++d)
        t->encoder_.push_back(load_maxout(file, nodes, spec.encoder_maxout[d], spec.encoder_norm[d],
                                          spec.width, spec.pieces, spec.width * (2 * spec.window + 1)));
    return t;
}

FeatureSource FeatureSource::of(const std::vector<TokenFeatures>& features) {
    // The lambda keeps a reference to the vector, which must outlive the source and must not be
    // changed while it is in use.
    return FeatureSource{static_cast<int>(features.size()),
                         [&features](int begin, int end, TokenFeatures* out) {
                             std::copy(features.begin() + begin, features.begin() + end, out);
                         }};
}

namespace {

// The working arrays of one block's embedding or encoding, kept by each thread from block to block so that
// no block allocates them anew. Only the block tasks use them, and those never wait on other tasks' work
// while they hold them, so a thread never uses its arrays for two blocks at once.
struct BlockScratch {
    std::vector<TokenFeatures> features;
    std::vector<float> concat, gathered, projected, rows, x, cols, h, maxout;
    std::vector<char> known;
};

BlockScratch& block_scratch() {
    thread_local BlockScratch s;
    return s;
}

// Sizes `v` to `n` elements; kept values are overwritten by the caller, only growth initialises.
template <class T> void size_to(std::vector<T>& v, std::size_t n) {
    // Never shrinks, so a vector may be longer than n after a larger earlier block. Callers must
    // count with their own n, not with size().
    if (v.size() < n)
        v.resize(n);
}

} // namespace

// Writes end - begin rows of width_ floats to `out`. In forward_range `out` points into the `rows`
// array of this same thread's scratch, so this method must not use or resize `rows`.
void Tok2Vec::embed(const FeatureSource& source, int begin, int end, float* out) const {
    const int n = end - begin;
    BlockScratch& s = block_scratch();
    size_to(s.features, n);
    source.fill(begin, end, s.features.data());
    const int w = width_;
    const int parts = static_cast<int>(embeds_.size()) + (vectors_ ? 1 : 0);
    const int concat_width = w * parts;
    // Clearing the whole block matters because the array still holds the previous block's values,
    // and tokens without a static vector leave their part untouched.
    s.concat.assign(static_cast<std::size_t>(n) * concat_width, 0.0f);
    for (int r = 0; r < n; ++r) {
        const TokenFeatures& f = s.features[r];
        float* row = s.concat.data() + static_cast<std::size_t>(r) * concat_width;
        for (std::size_t e = 0; e < embeds_.size(); ++e) {
            const HashEmbedLayer& h = embeds_[e];
            // Attribute e has the floats from e × w up to (e + 1) × w of the token's row.
            kernels::hash_embed(h.E.data(), h.rows, w, f.get(h.attr), h.seed, row + e * w);
        }
    }
    // The vectors found are first gathered into one matrix, so that the whole block is projected
    // by a single multiplication. `known` remembers which rows had a vector.
    if (vectors_) {
        const int m = vectors_width_;
        s.gathered.assign(static_cast<std::size_t>(n) * m, 0.0f);
        s.known.assign(n, 0);
        for (int r = 0; r < n; ++r) {
            const std::int64_t row = vectors_->find(s.features[r].orth);
            if (row >= 0) {
                s.known[r] = 1;
                std::memcpy(s.gathered.data() + static_cast<std::size_t>(r) * m, vectors_->row(row),
                            m * sizeof(float));
            }
        }
        size_to(s.projected, static_cast<std::size_t>(n) * w);
        // n × m gathered rows against w × m weights give n × w projected rows.
        cpu::gemm_nt_block(s.gathered.data(), n, m, vectors_W_.data(), w, s.projected.data());
        // The projected vector follows the attribute parts: with 4 attributes of width 96 it
        // starts at float 384.
        const int offset = w * static_cast<int>(embeds_.size());
        for (int r = 0; r < n; ++r) {
            float* dst = s.concat.data() + static_cast<std::size_t>(r) * concat_width + offset;
            if (s.known[r])
                std::memcpy(dst, s.projected.data() + static_cast<std::size_t>(r) * w, w * sizeof(float));
            // words without a vector keep a zero block
        }
    }
    mix_.forward(s.concat.data(), n, out, s.maxout);
}

std::vector<float> Tok2Vec::forward(const std::vector<TokenFeatures>& features, int threads) const {
    return forward(FeatureSource::of(features), threads);
}

std::vector<float> Tok2Vec::forward_range(const std::vector<TokenFeatures>& features, int first, int last,
                                          int threads) const {
    return forward_range(FeatureSource::of(features), first, last, threads);
}

std::vector<float> Tok2Vec::forward(const FeatureSource& source, int threads) const {
    return forward_range(source, 0, source.n, threads);
}

std::vector<float> Tok2Vec::forward_range(const FeatureSource& features, int first, int last,
                                          int threads) const {
    std::vector<float> scratch;
    forward_range(features, first, last, threads, scratch);
    // The call above clamps its own copies of the bounds, so they are clamped again here to get
    // the right row count. The resize then cuts off the padded working rows that follow the
    // output.
    first = std::clamp(first, 0, features.n);
    last = std::clamp(last, first, features.n);
    scratch.resize(static_cast<std::size_t>(last - first) * width_);
    return scratch;
}

// The result points to the start of `scratch`, so it lasts only until that vector is resized or
// destroyed. The vector may be longer than the output; the valid part is the clamped last - first
// rows. An empty range has no rows to read, and the pointer may then be null.
const float* Tok2Vec::forward_range(const FeatureSource& features, int first, int last, int threads,
                                    std::vector<float>& scratch) const {
    const int n = features.n;
    const int w = width_;
    first = std::clamp(first, 0, n);
    last = std::clamp(last, first, n);
    if (first == last)
        return scratch.data();
    // Rows are computed in blocks of kTokenBlock tokens counted from the document's start, whatever the
    // range, so that every row is the one the whole document's run gives.
    const int block_first = first / kTokenBlock;
    // Exclusive bound, rounded up. If kTokenBlock were 64, the range 70 to 130 would give
    // block_first 1 and block_last 3, so blocks 1 and 2 are encoded.
    const int block_last = (last + kTokenBlock - 1) / kTokenBlock;

    // The embedded rows the encoder reads, inside the zero padding it gets (pad rows on each side of the
    // document): every layer sees `window` rows more on each side, so a margin of depth × window rows
    // makes each block exact. The buffer covers padded rows [lo_all, hi_all) only and follows the output
    // rows in `scratch`.
    const int margin = window_ * static_cast<int>(encoder_.size());
    const int total = n + 2 * pad_;
    // Padded row r stands for token r - pad_. Continuing the example with n = 150 and pad_ and
    // margin both 4, lo_all is 4 + 64 - 4 = 64 and hi_all is min(158, 4 + 150 + 4) = 158.
    const int lo_all = std::max(0, pad_ + block_first * kTokenBlock - margin);
    const int hi_all = std::min(total, pad_ + std::min(n, block_last * kTokenBlock) + margin);
    const std::size_t out_size = static_cast<std::size_t>(last - first) * w;
    size_to(scratch, out_size + static_cast<std::size_t>(hi_all - lo_all) * w);
    // Taken after the vector has its final size; the tasks write through these pointers, so
    // `scratch` must not grow again before they finish.
    float* const out = scratch.data();
    float* const padded = out + out_size;
    auto at = [&](int row) { return padded + static_cast<std::ptrdiff_t>(row - lo_all) * w; };
    // Zero rows before and after the document.
    for (int r = lo_all; r < std::min(hi_all, pad_); ++r)
        std::fill(at(r), at(r) + w, 0.0f);
    // The zero rows must be in place before the tasks start, since the encoding blocks wait only
    // for document rows.
    for (int r = std::max(lo_all, pad_ + n); r < hi_all; ++r)
        std::fill(at(r), at(r) + w, 0.0f);

    // The embedding blocks that reach into the buffer, each embedded whole as the whole run does, then
    // the encoder's blocks, in one set of tasks: a block is encoded as soon as the embedding blocks it
    // reads are done, so the threads do not all wait for the last embedding block.
    const int embed_first = std::max(0, lo_all - pad_) / kTokenBlock;
    // In the example the buffer begins at token 60, so embed_first is 60 / 64 = 0 and embed_last
    // is (150 + 63) / 64 = 3: three blocks are embedded although two are encoded.
    const int embed_last = (std::min(n, hi_all - pad_) + kTokenBlock - 1) / kTokenBlock;
    const int embeds = embed_last - embed_first;
    const int blocks = block_last - block_first;
    std::unique_ptr<std::atomic<bool>[]> embedded(new std::atomic<bool>[embeds]);
    // Relaxed order is enough here because no task has started yet.
    for (int k = 0; k < embeds; ++k)
        embedded[k].store(false, std::memory_order_relaxed);
    // Tasks are taken in index order, so every embedding block has been taken by a running thread before
    // any encoding block is, and waiting for one always ends (a failed block counts as done; its error is
    // rethrown by run_tasks).
    auto embed_block = [&](int k) {
        // The destructor sets the flag on every way out, including an exception, so waiting
        // encoders are released. It must be declared before the work, so that the flag is raised
        // after the rows are copied.
        struct Done {
            std::atomic<bool>& flag;
            ~Done() { flag.store(true, std::memory_order_release); }
        } done{embedded[k]};
        const int b = embed_first + k;
        const int begin = b * kTokenBlock;
        const int end = std::min(n, begin + kTokenBlock);
        BlockScratch& s = block_scratch();
        size_to(s.rows, static_cast<std::size_t>(end - begin) * w);
        embed(features, begin, end, s.rows.data());
        for (int t = begin; t < end; ++t) {
            const int r = pad_ + t;
            // An outer block may lie partly outside the buffer; in the example block 0 contributes
            // just tokens 60 to 63. Different blocks write different rows, so no lock is needed.
            if (r >= lo_all && r < hi_all)
                std::memcpy(at(r), s.rows.data() + static_cast<std::size_t>(t - begin) * w,
                            w * sizeof(float));
        }
    };
    auto encode_block = [&](int k) {
        const int b = block_first + k;
        const int begin = pad_ + b * kTokenBlock;
        const int end = pad_ + std::min(n, (b + 1) * kTokenBlock);
        // For block 1 of the example begin is 68 and end is 132, so rows 64 to 135 are read. They
        // hold tokens 60 to 131, for which embedding blocks 0, 1 and 2 must be done.
        const int lo = std::max(0, begin - margin);
        const int hi = std::min(total, end + margin);
        const int len = hi - lo;
        // The embedding blocks holding the document rows of [lo, hi).
        const int t_lo = std::max(0, lo - pad_);
        const int t_hi = std::min(n, hi - pad_);
        if (t_hi > t_lo) {
            for (int e = t_lo / kTokenBlock; e <= (t_hi - 1) / kTokenBlock; ++e) {
                // The acquire load pairs with the release store in Done, which makes the copied
                // rows visible to this thread once the flag reads true.
                while (!embedded[e - embed_first].load(std::memory_order_acquire))
                    std::this_thread::yield();
            }
        }
        BlockScratch& s = block_scratch();
        const std::size_t size = static_cast<std::size_t>(len) * w;
        const int span = 2 * window_ + 1;
        // Works on a private copy, because neighbouring blocks read overlapping margin rows of the
        // shared buffer and the layers below change x in place.
        s.x.assign(at(lo), at(hi));
        size_to(s.cols, size * span);
        size_to(s.h, size);
        // Rows at a cut edge lack some neighbours, and the resulting error moves `window` rows
        // inward with each layer. With window 1 and 4 layers it covers the 4 margin rows and stops
        // just short of the block's own rows.
        for (const MaxoutNormLayer& layer : encoder_) {
            kernels::seq2col(s.x.data(), len, w, window_, s.cols.data());
            layer.forward(s.cols.data(), len, s.h.data(), s.maxout);
            // The residual step: the sum becomes the next layer's input. The loop runs to `size`
            // because h may be longer.
            for (std::size_t i = 0; i < size; ++i)
                s.x[i] += s.h[i];
        }
        // The block's rows that fall inside [first, last).
        const int t_begin = std::max(first, b * kTokenBlock);
        // For the range 70 to 130, block 1 delivers tokens 70 to 127 from output row 0 and block 2
        // delivers 128 and 129 from output row 58. Token 70 is row 4 + 70 - 64 = 10 of block 1's
        // x.
        const int t_end = std::min(last, std::min(n, (b + 1) * kTokenBlock));
        if (t_end > t_begin)
            std::memcpy(out + static_cast<std::size_t>(t_begin - first) * w,
                        s.x.data() + static_cast<std::size_t>(pad_ + t_begin - lo) * w,
                        static_cast<std::size_t>(t_end - t_begin) * w * sizeof(float));
    };
    // The embedding tasks must keep the lower indices: if encoders came first, all threads could
    // end up waiting for blocks that no thread has taken. The example has 3 + 2 tasks, and k = 3
    // is the first encoding block. The tasks use local variables by reference, so they must all be
    // finished before this function returns.
    cpu::run_tasks(embeds + blocks, threads, [&](int k) {
        if (k < embeds)
            embed_block(k);
        else
            encode_block(k - embeds);
    });
    return out;
}

} // namespace nlp
