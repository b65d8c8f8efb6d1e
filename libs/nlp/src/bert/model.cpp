// Loading a BERT token-classification folder and running its encoder: embeddings with LayerNorm, the
// layers' self-attention and feed-forward blocks (exact erf GELU), and the classifier over every position.
// Texts longer than one window run in overlapping windows; each piece takes its scores from the window in
// which it sits farthest from a cut edge, and the aggregation runs once over the merged scores.

#include "nlp/bert.h"

#include "../cpu/gemm.h"
#include "../cpu/pool.h"
#include "../files.h"
#include "safetensors.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <stdexcept>

namespace nlp::bert {

namespace {

// Output columns and rows per task of a linear layer: fixed, so that results do not depend on the thread
// count (the matrix-product kernel's own blocking follows the shape it is given).
// 96 columns split the 768- and 3072-wide layers of the common BERT sizes into 8 and 32 tasks.
constexpr int kColumnBlock = 96;
constexpr int kDenseRows = 128;
// Query rows per attention task (each task is one head's block of rows).
constexpr int kAttentionRows = 64;
// Rows per task of the row-wise steps (LayerNorm).
constexpr int kRowBlock = 16;

[[noreturn]] void fail(const QString& file, const std::string& what) {
    throw LoadError(QDir::toNativeSeparators(file).toStdString() + ": " + what);
}

// A view of one linear layer; it owns nothing. The pointers lead into the mapped safetensors file
// or into ModelImpl::converted, so they are good only while the ModelImpl that filled them lives.
// Weights are stored one output after another, so the weights of output c start at w + c * in,
// which lets dense_block take a range of outputs by moving a pointer.
struct Linear {
    const float* w = nullptr; // out × in
    const float* b = nullptr; // out
    int in = 0;
    int out = 0;
};

// Gain and bias of one LayerNorm, each hidden_size long, with the same borrowed lifetime as
// Linear.
struct Norm {
    const float* g = nullptr;
    const float* b = nullptr;
};

struct Layer {
    Linear query, key, value, attn_out, inter, out;
    Norm attn_norm, out_norm;
};

std::string shape_text(const std::vector<std::int64_t>& s) {
    std::string t = "[";
    for (std::size_t i = 0; i < s.size(); ++i)
        t += (i ? ", " : "") + std::to_string(s[i]);
    return t + "]";
}

// A missing key or a non-number gives NaN, and the comparisons are written as negations so that
// NaN fails them too. The floor test rejects fractions: 12 and 12.0 pass, 12.5 does not. The
// bounds are checked before the cast, so the conversion to int cannot overflow.
int config_int(const QJsonObject& cfg, const char* key, const QString& file, int lo, int hi) {
    const QJsonValue v = cfg.value(QString::fromLatin1(key));
    const double d = v.toDouble(std::numeric_limits<double>::quiet_NaN());
    if (!v.isDouble() || !(d >= lo) || !(d <= hi) || std::floor(d) != d)
        fail(file, std::string(key) + " is missing or not an integer in [" + std::to_string(lo) + ", " +
                       std::to_string(hi) + "]");
    return static_cast<int>(d);
}

// Reads the settings the encoder depends on and refuses variants that forward() does not compute,
// such as another activation or relative positions. An absent model_type, hidden_act or
// position_embedding_type counts as the supported value. Everything later, from tensor shapes to
// buffer sizes, is derived from the Config returned here.
Config parse_config(const QString& file) {
    const QJsonObject cfg = read_json_object(file);
    const QString type = cfg.value(QStringLiteral("model_type")).toString(QStringLiteral("bert"));
    if (type != QStringLiteral("bert"))
        fail(file, "model_type '" + type.toStdString() + "' is not a BERT model");
    const QString act = cfg.value(QStringLiteral("hidden_act")).toString(QStringLiteral("gelu"));
    if (act != QStringLiteral("gelu"))
        fail(file, "hidden_act '" + act.toStdString() + "' is not supported (only the exact \"gelu\")");
    const QString pos =
        cfg.value(QStringLiteral("position_embedding_type")).toString(QStringLiteral("absolute"));
    if (pos != QStringLiteral("absolute"))
        fail(file, "position_embedding_type '" + pos.toStdString() + "' is not supported");
    Config c;
    c.vocab_size = config_int(cfg, "vocab_size", file, 1, 10'000'000);
    c.hidden_size = config_int(cfg, "hidden_size", file, 1, 16384);
    c.num_hidden_layers = config_int(cfg, "num_hidden_layers", file, 1, 256);
    c.num_attention_heads = config_int(cfg, "num_attention_heads", file, 1, 1024);
    c.intermediate_size = config_int(cfg, "intermediate_size", file, 1, 65536);
    // The minimum of 3 leaves room for the opening token, one piece and the closing token, so the
    // span that run() computes is at least 1.
    c.max_position_embeddings = config_int(cfg, "max_position_embeddings", file, 3, 16384);
    c.type_vocab_size = cfg.contains(QStringLiteral("type_vocab_size"))
                            ? config_int(cfg, "type_vocab_size", file, 1, 1024)
                            : 2;
    // forward() gives each head hidden_size / heads columns. With 768 and 12 that is 64; a
    // remainder would leave columns that belong to no head.
    if (c.hidden_size % c.num_attention_heads != 0)
        fail(file, "hidden_size is not a multiple of num_attention_heads");
    // Without a numeric value the default already in Config stays. Zero is refused because the
    // epsilon is what keeps the division in layer_norm_rows finite for a row of equal values.
    const QJsonValue eps = cfg.value(QStringLiteral("layer_norm_eps"));
    if (eps.isDouble()) {
        if (!(eps.toDouble() > 0.0) || eps.toDouble() > 1.0)
            fail(file, "layer_norm_eps is out of range");
        c.layer_norm_eps = eps.toDouble();
    }
    const QJsonObject labels = cfg.value(QStringLiteral("id2label")).toObject();
    if (labels.isEmpty() || labels.size() > 4096)
        fail(file, "id2label is missing");
    // Finding a label for each id from 0 to size - 1 proves that the keys are exactly those ids,
    // without gaps. The position in c.labels is therefore the classifier's output column, whatever
    // order the JSON object lists its keys in.
    for (int i = 0; i < labels.size(); ++i) {
        const QJsonValue v = labels.value(QString::number(i));
        if (!v.isString())
            fail(file, "id2label has no label for id " + std::to_string(i));
        c.labels << v.toString();
    }
    return c;
}

// Normalises each row in place: subtract the row's mean, divide by the root of its variance plus
// eps, then apply gain and bias. The variance divides by width, not width - 1. For the row [1, 3]
// the mean is 2 and the variance 1, so with a tiny eps it becomes about [-1, 1] before gain and
// bias. Sums are kept in double to limit rounding over wide rows.
void layer_norm_rows(float* x, int rows, int width, const Norm& n, float eps) {
    for (int r = 0; r < rows; ++r) {
        float* v = x + static_cast<std::ptrdiff_t>(r) * width;
        double sum = 0.0;
        for (int i = 0; i < width; ++i)
            sum += v[i];
        const double mean = sum / width;
        double sq = 0.0;
        for (int i = 0; i < width; ++i) {
            const double d = v[i] - mean;
            sq += d * d;
        }
        const double inv = 1.0 / std::sqrt(sq / width + static_cast<double>(eps));
        for (int i = 0; i < width; ++i)
            v[i] = static_cast<float>((v[i] - mean) * inv) * n.g[i] + n.b[i];
    }
}

} // namespace

// Holds everything a loaded model needs: settings, tokenizer, the mapped weights and the pointers
// into them. Model::load fills it once, in the order config, tokenizer, file, tensors; after that
// forward() is const and keeps its working buffers local, so a call leaves nothing behind in the
// model.
class ModelImpl {
public:
    Config config;
    std::optional<Tokenizer> tokenizer;
    std::unique_ptr<SafeTensors> file;
    // A deque leaves its existing elements in place when one is added at the end, so the pointers
    // that tensor() returned earlier stay valid while more tensors are converted.
    std::deque<std::vector<float>> converted; // tensors that are not F32 (or not aligned) in the file
    const float* word = nullptr;
    const float* position = nullptr;
    const float* token_type = nullptr;
    Norm embed_norm;
    std::vector<Layer> layers;
    Linear classifier;
    // The largest number of ids per window in run(), including the opening and closing tokens.
    int window = 0;

    // Returns the named tensor as float32 after checking its dtype and its exact shape against
    // what config.json implies; a mismatch throws instead of letting forward() read with wrong
    // strides. The result belongs to this object, either through the mapped file or through
    // `converted`.
    const float* tensor(const std::string& name, std::vector<std::int64_t> shape);
    void linear(const std::string& prefix, int in, int out, Linear& l) {
        l.w = tensor(prefix + ".weight", {out, in});
        l.b = tensor(prefix + ".bias", {out});
        l.in = in;
        l.out = out;
    }
    void norm(const std::string& prefix, Norm& n) {
        const std::int64_t h = config.hidden_size;
        n.g = tensor(prefix + ".weight", {h});
        n.b = tensor(prefix + ".bias", {h});
    }

    std::vector<float> forward(const std::vector<int>& ids, int threads, Trace* trace, int valid) const;
};

const float* ModelImpl::tensor(const std::string& name, std::vector<std::int64_t> shape) {
    const TensorInfo* t = file->find(name);
    // Older checkpoints name the LayerNorm parameters gamma and beta.
    if (!t && name.ends_with("LayerNorm.weight"))
        t = file->find(name.substr(0, name.size() - 6) + "gamma");
    // Four characters, "bias", are cut off and the prefix up to the dot is kept:
    // "x.LayerNorm.bias" is looked up again as "x.LayerNorm.beta".
    if (!t && name.ends_with("LayerNorm.bias"))
        t = file->find(name.substr(0, name.size() - 4) + "beta");
    if (!t)
        fail(file->path(), "tensor '" + name + "' is missing");
    if (t->dtype != DType::F32 && t->dtype != DType::F16 && t->dtype != DType::BF16)
        fail(file->path(), "tensor '" + name + "' has dtype " + t->dtype_name + ", expected F32 or F16");
    if (t->shape != shape)
        fail(file->path(), "tensor '" + name + "' has shape " + shape_text(t->shape) +
                               ", config.json gives " + shape_text(shape));
    converted.emplace_back();
    // as_f32 writes to the new vector only when it has to copy or convert. If the vector is still
    // empty, the pointer leads into the mapping and the unused entry is removed again.
    const float* p = file->as_f32(*t, converted.back());
    if (converted.back().empty())
        converted.pop_back();
    return p;
}

// Runs one window through the encoder and returns n × labels scores, row by row, without a
// softmax. Only the first `valid` positions serve as attention keys and values; a negative or too
// large value means all n. The remaining positions still get rows of their own in the result. Ids
// are checked first, because each one is used directly as a row index into the word embeddings.
std::vector<float> ModelImpl::forward(const std::vector<int>& ids, int threads, Trace* trace,
                                      int valid) const {
    const int n = static_cast<int>(ids.size());
    const int H = config.hidden_size;
    const int I = config.intermediate_size;
    const int heads = config.num_attention_heads;
    const int d = H / heads;
    const float eps = static_cast<float>(config.layer_norm_eps);
    if (n == 0 || n > config.max_position_embeddings)
        throw std::invalid_argument("window of " + std::to_string(n) + " pieces, the model takes 1 to " +
                                    std::to_string(config.max_position_embeddings));
    if (valid < 0 || valid > n)
        valid = n;
    for (int id : ids)
        if (id < 0 || id >= config.vocab_size)
            throw std::invalid_argument("piece id " + std::to_string(id) + " outside the vocabulary");

    // Splits the n rows into blocks of kRowBlock and calls f(first row, count) for each; the last
    // block may be shorter. For n = 40 the calls are (0, 16), (16, 16) and (32, 8). Blocks do not
    // share rows, so f may write to its own rows without locking.
    const auto rows = [&](auto&& f) {
        cpu::run_tasks((n + kRowBlock - 1) / kRowBlock, threads, [&](int t) {
            const int r0 = t * kRowBlock;
            f(r0, std::min(n, r0 + kRowBlock) - r0);
        });
    };
    // The products' task sizes. Each element of a product is computed the same way whatever block it falls
    // in, so one thread takes a product whole (its packed blocks are then reused across all rows) and
    // several threads split it into fixed blocks.
    const int dense_rows = threads == 1 ? n : kDenseRows;
    const int attention_rows = threads == 1 ? n : kAttentionRows;
    // Y (n × out) = X · Wᵀ + b, then `post` over each finished block (cols [c0, c0 + width)).
    const auto dense_block = [&](const float* X, const Linear& l, float* Y, int t, auto&& post) {
        const int column_block = threads == 1 ? l.out : kColumnBlock;
        const int col_blocks = (l.out + column_block - 1) / column_block;
        const int c0 = t % col_blocks * column_block;
        const int w = std::min(l.out, c0 + column_block) - c0;
        const int r0 = t / col_blocks * dense_rows;
        const int rows_here = std::min(n, r0 + dense_rows) - r0;
        float* y0 = Y + static_cast<std::ptrdiff_t>(r0) * l.out + c0;
        cpu::gemm_nt(X + static_cast<std::ptrdiff_t>(r0) * l.in, l.in,
                     l.w + static_cast<std::ptrdiff_t>(c0) * l.in, l.in, y0, l.out, rows_here, w, l.in, false,
                     l.b + c0);
        for (int r = 0; r < rows_here; ++r)
            post(y0 + static_cast<std::ptrdiff_t>(r) * l.out, w);
    };
    // The number of tasks must match the way dense_block splits t. For 768 outputs and 300 rows on
    // several threads it is 8 × 3 = 24.
    const auto dense_tasks = [&](const Linear& l) {
        const int column_block = threads == 1 ? l.out : kColumnBlock;
        return (l.out + column_block - 1) / column_block * ((n + dense_rows - 1) / dense_rows);
    };
    const auto dense = [&](const float* X, const Linear& l, float* Y, auto&& post) {
        cpu::run_tasks(dense_tasks(l), threads, [&](int t) { dense_block(X, l, Y, t, post); });
    };
    const auto none = [](float*, int) {};
    // Three projections of the same input (query, key, value) in one parallel step.
    const auto dense3 = [&](const float* X, std::array<const Linear*, 3> ls, std::array<float*, 3> ys) {
        // One count serves all three layers because query, key and value share the same
        // hidden_size × hidden_size shape. With 24 tasks each, t = 50 falls to the third layer as
        // its task 2.
        const int per = dense_tasks(*ls[0]);
        cpu::run_tasks(3 * per, threads, [&](int t) {
            const auto i = static_cast<std::size_t>(t / per);
            dense_block(X, *ls[i], ys[i], t % per, none);
        });
    };

    std::vector<float> x(static_cast<std::size_t>(n) * H);
    rows([&](int r0, int count) {
        for (int r = r0; r < r0 + count; ++r) {
            const float* w = word + static_cast<std::ptrdiff_t>(ids[r]) * H;
            const float* p = position + static_cast<std::ptrdiff_t>(r) * H;
            float* o = x.data() + static_cast<std::ptrdiff_t>(r) * H;
            // The same first row of the token-type table is added at every position, so the whole
            // window counts as one segment. Position numbers start at 0 in each window.
            for (int i = 0; i < H; ++i)
                o[i] = (w[i] + token_type[i]) + p[i];
        }
        layer_norm_rows(x.data() + static_cast<std::ptrdiff_t>(r0) * H, count, H, embed_norm, eps);
    });
    if (trace)
        trace->embedding_output = x;

    // These buffers are allocated once and overwritten by each layer.
    std::vector<float> q(x.size()), k(x.size()), v(x.size()), ctx(x.size()), attn(x.size());
    std::vector<float> inter(static_cast<std::size_t>(n) * I);
    const float scale = static_cast<float>(std::sqrt(static_cast<double>(d)));
    for (const Layer& L : layers) {
        dense3(x.data(), {&L.query, &L.key, &L.value}, {q.data(), k.data(), v.data()});
        const int row_blocks = (n + attention_rows - 1) / attention_rows;
        // A task is one head and one block of query rows. It writes only its head's d columns of
        // its own rows in ctx, so tasks never touch the same element. Heads are not copied out:
        // the offset h * d with stride H selects a head's columns inside the full matrices.
        cpu::run_tasks(heads * row_blocks, threads, [&](int t) {
            const int h = t % heads;
            const int r0 = t / heads * attention_rows;
            const int rows_here = std::min(n, r0 + attention_rows) - r0;
            std::vector<float> s(static_cast<std::size_t>(rows_here) * valid);
            const int off = h * d;
            // Fills s with the dot products of this block's queries and the first `valid` keys.
            // The root of the head width goes to softmax_rows as its scale, for example 8 for d =
            // 64.
            cpu::gemm_nt(q.data() + static_cast<std::ptrdiff_t>(r0) * H + off, H, k.data() + off, H, s.data(),
                         valid, rows_here, valid, d);
            cpu::softmax_rows(s.data(), rows_here, valid, scale);
            // Padded keys have probability zero, so only the valid rows of V take part.
            cpu::gemm_nn(s.data(), valid, v.data() + off, H,
                         ctx.data() + static_cast<std::ptrdiff_t>(r0) * H + off, H, rows_here, d, valid);
        });
        dense(ctx.data(), L.attn_out, attn.data(), none);
        // Adds the layer's input to the attention output and then normalises. This has to come
        // before the feed-forward step below, which overwrites x.
        rows([&](int r0, int count) {
            float* a = attn.data() + static_cast<std::ptrdiff_t>(r0) * H;
            const float* in = x.data() + static_cast<std::ptrdiff_t>(r0) * H;
            for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(count) * H; ++i)
                a[i] += in[i];
            layer_norm_rows(a, count, H, L.attn_norm, eps);
        });
        dense(attn.data(), L.inter, inter.data(), [](float* y, int w) { cpu::gelu(y, w); });
        // The result goes straight into x, since the layer's input is no longer needed; attn still
        // holds the values to add back in the next step. At the end of the loop body x is the
        // input of the next layer.
        dense(inter.data(), L.out, x.data(), none);
        rows([&](int r0, int count) {
            float* o = x.data() + static_cast<std::ptrdiff_t>(r0) * H;
            const float* a = attn.data() + static_cast<std::ptrdiff_t>(r0) * H;
            for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(count) * H; ++i)
                o[i] += a[i];
            layer_norm_rows(o, count, H, L.out_norm, eps);
        });
    }
    if (trace)
        trace->hidden_states = x;
    std::vector<float> logits(static_cast<std::size_t>(n) * classifier.out);
    dense(x.data(), classifier, logits.data(), none);
    return logits;
}

Model::Model(std::unique_ptr<ModelImpl> impl) : impl_(std::move(impl)) {}
// Defined here because deleting through the unique_ptr needs the complete ModelImpl.
Model::~Model() = default;

// Loads config.json, then the tokenizer, then the weights. The config has to come first: its
// vocab_size limits the tokenizer's vocabulary and its sizes give the shape expected of each
// tensor. A missing tensor or a wrong shape throws LoadError here, so no partly loaded model is
// returned.
std::shared_ptr<const Model> Model::load(const QString& dir) {
    const QDir d(dir);
    if (!QFileInfo(dir).isDir())
        throw LoadError(QDir::toNativeSeparators(dir).toStdString() + " is not a model folder");
    auto impl = std::make_unique<ModelImpl>();
    impl->config = parse_config(d.filePath(QStringLiteral("config.json")));
    const Config& c = impl->config;
    impl->tokenizer.emplace(Tokenizer::load(dir, c.vocab_size));
    impl->file = SafeTensors::open(d.filePath(QStringLiteral("model.safetensors")));

    const std::int64_t H = c.hidden_size;
    impl->word = impl->tensor("bert.embeddings.word_embeddings.weight", {c.vocab_size, H});
    impl->position =
        impl->tensor("bert.embeddings.position_embeddings.weight", {c.max_position_embeddings, H});
    impl->token_type = impl->tensor("bert.embeddings.token_type_embeddings.weight", {c.type_vocab_size, H});
    impl->norm("bert.embeddings.LayerNorm", impl->embed_norm);
    impl->layers.resize(static_cast<std::size_t>(c.num_hidden_layers));
    for (int i = 0; i < c.num_hidden_layers; ++i) {
        const std::string p = "bert.encoder.layer." + std::to_string(i) + ".";
        Layer& L = impl->layers[static_cast<std::size_t>(i)];
        impl->linear(p + "attention.self.query", c.hidden_size, c.hidden_size, L.query);
        impl->linear(p + "attention.self.key", c.hidden_size, c.hidden_size, L.key);
        impl->linear(p + "attention.self.value", c.hidden_size, c.hidden_size, L.value);
        impl->linear(p + "attention.output.dense", c.hidden_size, c.hidden_size, L.attn_out);
        impl->norm(p + "attention.output.LayerNorm", L.attn_norm);
        impl->linear(p + "intermediate.dense", c.hidden_size, c.intermediate_size, L.inter);
        impl->linear(p + "output.dense", c.intermediate_size, c.hidden_size, L.out);
        impl->norm(p + "output.LayerNorm", L.out_norm);
    }
    impl->linear("classifier", c.hidden_size, static_cast<int>(c.labels.size()), impl->classifier);

    impl->window = c.max_position_embeddings;
    // The tokenizer's own limit can only shorten the window: 512 positions with a limit of 256
    // give 256. A limit below 3, including the 0 that stands for none, is ignored because no text
    // piece would fit beside the two special tokens.
    if (const qsizetype m = impl->tokenizer->model_max_length(); m >= 3 && m < impl->window)
        impl->window = static_cast<int>(m);
    return std::shared_ptr<const Model>(new Model(std::move(impl)));
}

const Config& Model::config() const {
    return impl_->config;
}
const Tokenizer& Model::tokenizer() const {
    return *impl_->tokenizer;
}
int Model::window_length() const {
    return impl_->window;
}

// A thread count of zero or less is raised to 1, which also selects the undivided products in
// ModelImpl::forward.
std::vector<float> Model::forward(const std::vector<int>& ids, const nlp::RunOptions& options, Trace* trace,
                                  int valid) const {
    return impl_->forward(ids, std::max(1, options.threads), trace, valid);
}

// Tokenizes, scores each piece and groups the pieces into entities. Rows of out.logits match
// out.encoding.ids one to one, including the first and last special tokens, whether one window was
// run or several.
Output Model::run(const QString& text, const RunOptions& options) const {
    const int span = impl_->window - 2; // pieces per window besides [CLS] and [SEP]
    const int labels = static_cast<int>(impl_->config.labels.size());
    const int threads = std::max(1, options.threads);
    Output out;
    out.num_labels = labels;
    // With truncation the encoding holds at most span text pieces, so the single-window branch is
    // taken; -1 sets no limit.
    out.encoding = impl_->tokenizer->encode(text, options.truncate ? span : -1);
    const Encoding& enc = out.encoding;
    const int n = static_cast<int>(enc.ids.size()) - 2;

    if (n <= span) {
        out.logits = impl_->forward(enc.ids, threads, nullptr, -1);
        out.windows = 1;
        out.window_starts = {0};
    } else {
        // Windows overlap by a quarter; the last one ends with the text.
        const int step = std::max(1, span - span / 4);
        std::vector<int> starts;
        // Each window is full: when the next one would reach or pass the end, it is moved back to
        // end there. With a window of 512, span is 510 and step 383, so 1000 pieces give starts 0,
        // 383 and 490, the last overlap being larger than a quarter.
        for (int s = 0;; s += step) {
            if (s + span >= n) {
                starts.push_back(n - span);
                break;
            }
            starts.push_back(s);
        }
        out.logits.assign(static_cast<std::size_t>(n + 2) * labels, 0.0f);
        // The best edge distance seen so far for each piece. Real distances are at least 0, so -1
        // lets the first window that covers a piece set its scores.
        std::vector<int> best(static_cast<std::size_t>(n), -1);
        std::vector<int> window_ids(static_cast<std::size_t>(span) + 2);
        for (std::size_t w = 0; w < starts.size(); ++w) {
            const int s = starts[w];
            // Each window gets the opening and closing tokens of the full encoding, so the model
            // sees it as a complete input.
            window_ids.front() = enc.ids.front();
            window_ids.back() = enc.ids.back();
            std::copy(enc.ids.begin() + 1 + s, enc.ids.begin() + 1 + s + span, window_ids.begin() + 1);
            const std::vector<float> logits = impl_->forward(window_ids, threads, nullptr, -1);
            const auto copy_row = [&](int from, int to) {
                std::copy_n(logits.begin() + static_cast<std::ptrdiff_t>(from) * labels, labels,
                            out.logits.begin() + static_cast<std::ptrdiff_t>(to) * labels);
            };
            // The opening token's scores come from the first window and the closing token's from
            // the last, the windows that hold the text's real ends.
            if (w == 0)
                copy_row(0, 0);
            if (w + 1 == starts.size())
                copy_row(span + 1, n + 1);
            for (int i = 0; i < span; ++i) {
                const int p = s + i;
                // Distance to the nearest edge where the window cuts the text (the text's own ends are
                // not cuts); the earlier window wins a tie.
                const int left = s == 0 ? n : i;
                const int right = s + span == n ? n : span - 1 - i;
                const int dist = std::min(left, right);
                if (dist > best[static_cast<std::size_t>(p)]) {
                    best[static_cast<std::size_t>(p)] = dist;
                    copy_row(i + 1, p + 1);
                }
            }
        }
        out.windows = static_cast<int>(starts.size());
        out.window_starts = starts;
    }
    out.entities = aggregate_simple(text, enc, out.logits.data(), impl_->config.labels, *impl_->tokenizer);
    return out;
}

} // namespace nlp::bert
