#include "ner.h"

#include "cpu/gemm.h"
#include "cpu/pool.h"
#include "kernels.h"
#include "msgpack_util.h"
#include "nlp/pipeline.h"
#include "window_rows.h"

#include "pytext/text.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <msgpack.hpp>

#include <algorithm>
#include <map>
#include <optional>

namespace nlp {

namespace {

[[noreturn]] void fail(const QString& component, const QString& what) {
    throw LoadError(QStringLiteral("component '%1': %2").arg(component, what).toStdString());
}

struct LabelFreq {
    double freq = 0;
    QString label;
};
// Descending (freq, label), as sorting the (freq, label) pairs and reversing them gives.
bool descending(const LabelFreq& a, const LabelFreq& b) {
    if (a.freq != b.freq)
        return a.freq > b.freq;
    return pytext::cp_less(b.label, a.label);
}

} // namespace

NerMoves NerMoves::from_bytes(const QByteArray& bytes, const QString& component) {
    NerMoves out;
    out.labels << QString();
    auto label_index = [&](const QString& label) {
        const qsizetype i = out.labels.indexOf(label);
        if (i >= 0)
            return static_cast<int>(i);
        out.labels << label;
        return static_cast<int>(out.labels.size() - 1);
    };
    auto add = [&](int action, const QString& label) {
        // Missing-value moves are never predicted, and the outside move carries no label.
        if (action == 0)
            return;
        const int id = label_index(label);
        if (action == static_cast<int>(MoveKind::Out) && id != 0)
            return;
        if (action < 0 || action > static_cast<int>(MoveKind::Out))
            fail(component, QStringLiteral("the moves file names an unknown action %1").arg(action));
        for (const Move& m : out.moves) {
            if (static_cast<int>(m.kind) == action && m.label == id)
                return;
        }
        out.moves.push_back(Move{static_cast<MoveKind>(action), id});
    };

    for (const auto& [action, label] : transition_actions(bytes, component))
        add(action, label);
    if (out.moves.empty())
        fail(component, QStringLiteral("the moves file holds no moves"));
    return out;
}

std::vector<std::pair<int, QString>> transition_actions(const QByteArray& bytes, const QString& component) {
    msgpack::object_handle oh;
    try {
        oh = mp::unpack_bounded(bytes.constData(), std::size_t(bytes.size()), 16, mp::Strings::Referenced);
    } catch (const std::exception& e) {
        fail(component,
             QStringLiteral("the moves file is truncated or corrupt (%1)").arg(QString::fromUtf8(e.what())));
    }
    const msgpack::object& top = oh.get();
    QByteArray json;
    if (top.type == msgpack::type::MAP) {
        for (std::uint32_t i = 0; i < top.via.map.size; ++i) {
            const auto& kv = top.via.map.ptr[i];
            if (kv.key.type == msgpack::type::STR &&
                std::string_view(kv.key.via.str.ptr, kv.key.via.str.size) == "moves" &&
                kv.val.type == msgpack::type::STR)
                json = QByteArray(kv.val.via.str.ptr, kv.val.via.str.size);
        }
    }
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isObject())
        fail(component, QStringLiteral("the moves file holds no moves"));
    // The actions in key order, each one's labels by descending (frequency, label); labels with a
    // negative frequency come last, in the same order, for every action that has them.
    std::vector<std::pair<int, QString>> out;
    QStringList actions = doc.object().keys();
    std::sort(actions.begin(), actions.end(), pytext::cp_less);
    std::vector<LabelFreq> deferred;
    std::map<QString, std::vector<int>> deferred_actions;
    for (const QString& key : actions) {
        bool ok = false;
        const int action = key.toInt(&ok);
        const QJsonValue freqs = doc.object().value(key);
        if (!ok || !freqs.isObject())
            fail(component, QStringLiteral("the moves file is malformed"));
        std::vector<LabelFreq> labels;
        const QJsonObject obj = freqs.toObject();
        for (auto it = obj.begin(); it != obj.end(); ++it) {
            if (!it.value().isDouble())
                fail(component, QStringLiteral("the moves file is malformed"));
            labels.push_back({it.value().toDouble(), it.key()});
        }
        std::sort(labels.begin(), labels.end(), descending);
        for (const LabelFreq& lf : labels) {
            if (lf.freq < 0) {
                deferred.push_back(lf);
                deferred_actions[lf.label].push_back(action);
            } else {
                out.emplace_back(action, lf.label);
            }
        }
    }
    std::sort(deferred.begin(), deferred.end(), descending);
    for (const LabelFreq& lf : deferred) {
        for (int action : deferred_actions[lf.label])
            out.emplace_back(action, lf.label);
    }
    return out;
}

QStringList NerMoves::entity_labels() const {
    QStringList out;
    for (const Move& m : moves) {
        if (m.label != 0 && !out.contains(labels[m.label]))
            out << labels[m.label];
    }
    out.sort();
    return out;
}

ParserSpec parser_spec(const Config& config, const QString& section, const QString& component,
                       const QString& state_type) {
    const QString arch = config.registered_name(section);
    if (arch != QLatin1String("spacy.TransitionBasedParser.v2"))
        fail(component, QStringLiteral("architecture \"%1\" in [%2] is not supported (supported: "
                                       "\"spacy.TransitionBasedParser.v2\")")
                            .arg(arch.isEmpty() ? QStringLiteral("(none)") : arch, section));
    const QString state = config.get_string(section, QStringLiteral("state_type"));
    if (state != state_type)
        fail(component,
             QStringLiteral("state_type \"%1\" is not supported (supported: \"%2\")").arg(state, state_type));
    ParserSpec s;
    const bool extra = config.get_bool(section, QStringLiteral("extra_state_tokens"));
    if (state == QLatin1String("ner"))
        s.features = extra ? 6 : 3;
    else
        s.features = extra ? 13 : 8;
    s.hidden = static_cast<int>(config.get_int(section, QStringLiteral("hidden_width")));
    s.pieces = static_cast<int>(config.get_int(section, QStringLiteral("maxout_pieces")));
    s.use_upper = config.get_bool(section, QStringLiteral("use_upper"));
    if (s.hidden < 1 || s.hidden > 8192 || s.pieces < 1 || s.pieces > 16)
        fail(component, QStringLiteral("[%1] hidden_width or maxout_pieces is out of range").arg(section));

    s.tok2vec = tok2vec_source(config, section + QStringLiteral(".tok2vec"), component);
    s.projection = leaf("linear");
    s.lower = leaf("precomputable_affine");
    s.upper = leaf(s.use_upper ? "linear" : "noop");
    s.root = leaf("parser_model");
    s.root->layers = {chain({s.tok2vec.layer, leaf("list2array"), s.projection}), s.lower, s.upper};
    return s;
}

void TransitionModel::load(const ParserSpec& spec, const ModelFile& file,
                           const std::map<const LayerSpec*, std::size_t>& nodes, int tok2vec_width,
                           int n_moves) {
    tok2vec_width_ = tok2vec_width;
    hidden_ = spec.hidden;
    pieces_ = spec.pieces;
    features_ = spec.features;
    use_upper_ = spec.use_upper;
    n_moves_ = n_moves;
    const std::size_t proj = nodes.at(spec.projection.get());
    proj_W_ = file.param(proj, "W", {spec.hidden, tok2vec_width}).data;
    proj_b_ = file.param(proj, "b", {spec.hidden}).data;
    const int lower_out = spec.use_upper ? spec.hidden : n_moves;
    const std::size_t lower = nodes.at(spec.lower.get());
    lower_W_ = file.param(lower, "W", {spec.features, lower_out, spec.pieces, spec.hidden}).data;
    lower_b_ = file.param(lower, "b", {lower_out, spec.pieces}).data;
    lower_pad_ = file.param(lower, "pad", {1, spec.features, lower_out, spec.pieces}).data;
    if (spec.use_upper) {
        const std::size_t upper = nodes.at(spec.upper.get());
        const std::vector<float>& W = file.param(upper, "W", {n_moves, spec.hidden}).data;
        // Kept hidden-major so that one pass over the hidden units accumulates every move's score.
        upper_Wt_.resize(W.size());
        for (int c = 0; c < n_moves; ++c)
            for (int h = 0; h < spec.hidden; ++h)
                upper_Wt_[static_cast<std::size_t>(h) * n_moves + c] =
                    W[static_cast<std::size_t>(c) * spec.hidden + h];
        upper_b_ = file.param(upper, "b", {n_moves}).data;
    }
}

std::shared_ptr<const NerModel> NerModel::load(const ParserSpec& spec, const ModelFile& file,
                                               const std::map<const LayerSpec*, std::size_t>& nodes,
                                               int tok2vec_width, NerMoves moves) {
    std::shared_ptr<NerModel> m(new NerModel());
    m->model_.load(spec, file, nodes, tok2vec_width, static_cast<int>(moves.moves.size()));
    m->moves_ = std::move(moves);
    m->tok2vec_width_ = tok2vec_width;
    return m;
}

int TransitionModel::row_width() const {
    return features_ * (use_upper_ ? hidden_ : n_moves_) * pieces_;
}

std::vector<float> TransitionModel::project(const std::vector<float>& tokvecs, int n, int threads) const {
    std::vector<float> out(static_cast<std::size_t>(n) * hidden_);
    const int blocks = (n + kTokenBlock - 1) / kTokenBlock;
    cpu::run_tasks(blocks, threads, [&](int b) {
        const int begin = b * kTokenBlock;
        const int rows = std::min(n, begin + kTokenBlock) - begin;
        kernels::linear(tokvecs.data() + static_cast<std::size_t>(begin) * tok2vec_width_, rows,
                        tok2vec_width_, proj_W_.data(), proj_b_.data(), hidden_,
                        out.data() + static_cast<std::size_t>(begin) * hidden_);
    });
    return out;
}

void TransitionModel::precompute(const float* tokvecs, int n, int threads, float* out) const {
    const int wide = row_width();
    const int blocks = (n + kTokenBlock - 1) / kTokenBlock;
    cpu::run_tasks(blocks, threads, [&](int b) {
        const int begin = b * kTokenBlock;
        const int rows = std::min(n, begin + kTokenBlock) - begin;
        // Kept by each thread from block to block; the task never waits on other tasks while it uses it.
        thread_local std::vector<float> projected;
        if (projected.size() < static_cast<std::size_t>(rows) * hidden_)
            projected.resize(static_cast<std::size_t>(rows) * hidden_);
        kernels::linear(tokvecs + static_cast<std::size_t>(begin) * tok2vec_width_, rows, tok2vec_width_,
                        proj_W_.data(), proj_b_.data(), hidden_, projected.data());
        cpu::gemm_nt_block(projected.data(), rows, hidden_, lower_W_.data(), wide,
                           out + static_cast<std::size_t>(begin) * wide);
    });
}

void TransitionModel::score(const float* const* rows, float* scores, Scratch& s) const {
    const int lower_out = use_upper_ ? hidden_ : n_moves_;
    const int slot = lower_out * pieces_; // one feature slot of a token's precomputed row
    s.unmaxed.assign(slot, 0.0f);
    s.hidden.resize(lower_out);
    for (int f = 0; f < features_; ++f) {
        const float* feature = rows[f] ? rows[f] + static_cast<std::size_t>(f) * slot
                                       : lower_pad_.data() + static_cast<std::size_t>(f) * slot;
        for (int i = 0; i < slot; ++i)
            s.unmaxed[i] += feature[i];
    }
    for (int i = 0; i < slot; ++i)
        s.unmaxed[i] += lower_b_[i];
    for (int h = 0; h < lower_out; ++h) {
        const float* p = s.unmaxed.data() + h * pieces_;
        float best = p[0];
        for (int k = 1; k < pieces_; ++k)
            best = p[k] > best ? p[k] : best;
        s.hidden[h] = best;
    }
    if (use_upper_) {
        // Each score sums its products in hidden-unit order, in double precision, then gets its bias.
        s.acc.assign(n_moves_, 0.0);
        for (int h = 0; h < hidden_; ++h) {
            const double v = s.hidden[h];
            const float* w = upper_Wt_.data() + static_cast<std::size_t>(h) * n_moves_;
            for (int c = 0; c < n_moves_; ++c)
                s.acc[c] += v * w[c];
        }
        for (int c = 0; c < n_moves_; ++c)
            scores[c] = static_cast<float>(s.acc[c]) + upper_b_[c];
    } else {
        std::copy(s.hidden.begin(), s.hidden.end(), scores);
    }
}

std::vector<int> decoder_windows(int n, int window, int threads) {
    std::vector<int> bounds{0};
    if (n <= 0)
        return bounds;
    // Uneven windows only for whole blocks; any other window size is taken as it is.
    const bool blocks_only = window > 0 && window % kTokenBlock == 0;
    const int edge = threads > 1 && blocks_only ? std::min(window, threads * kTokenBlock) : 0;
    if (edge == 0 || n <= window) {
        window = std::max(window, 1);
        for (int b = 0; n - b > window;)
            bounds.push_back(b += window);
        bounds.push_back(n);
        return bounds;
    }
    // The middle runs from the first window's end to the block boundary that leaves the last window at
    // most `edge` tokens (and more than `edge` less a block, unless the text ends sooner).
    const int middle_end = std::max(edge, (n - edge + kTokenBlock - 1) / kTokenBlock * kTokenBlock);
    bounds.push_back(edge);
    const int blocks = (middle_end - edge) / kTokenBlock;
    const int per_window = window / kTokenBlock;
    const int windows = (blocks + per_window - 1) / per_window;
    for (int k = 1; k <= windows; ++k)
        bounds.push_back(edge +
                         static_cast<int>(static_cast<std::int64_t>(blocks) * k / windows) * kTokenBlock);
    if (bounds.back() < n)
        bounds.push_back(n);
    return bounds;
}

std::vector<EntitySpan> NerModel::predict(const std::vector<float>& tokvecs,
                                          const std::vector<TokenFeatures>& features, int threads,
                                          const std::vector<signed char>* sent_starts) const {
    const int width = tok2vec_width_;
    return predict(
        [&](int first, int, std::vector<float>&) {
            return tokvecs.data() + static_cast<std::size_t>(first) * width;
        },
        features, threads, sent_starts);
}

std::vector<EntitySpan> NerModel::predict(const RowsFor& rows_for, const std::vector<TokenFeatures>& features,
                                          int threads, const std::vector<signed char>* sent_starts,
                                          int window, std::vector<float>* trace) const {
    return predict(
        rows_for, static_cast<int>(features.size()), [&features](int i) { return features[i].is_space; },
        threads, sent_starts, window, trace);
}

std::vector<EntitySpan> NerModel::predict(const RowsFor& rows_for, int n,
                                          const std::function<bool(int)>& is_space, int threads,
                                          const std::vector<signed char>* sent_starts, int window,
                                          std::vector<float>* trace) const {
    std::vector<EntitySpan> ents;
    if (n == 0)
        return ents;
    const int n_moves = static_cast<int>(moves_.moves.size());
    const int n_features = model_.features();
    const int wide = model_.row_width();
    std::vector<float> scores(n_moves);
    std::vector<int> ids(n_features);
    std::vector<const float*> rows(n_features);
    TransitionModel::Scratch scratch;
    // Whether the token after the buffer's first one starts a sentence: an entity cannot reach over it.
    auto next_starts_sentence = [&](int b0) {
        return sent_starts && b0 + 1 < n && (*sent_starts)[b0 + 1] == 1;
    };

    // The rows of one window at a time; the state can also refer to the open entity's first tokens and to
    // the token before the window, whose rows are kept aside. With several threads the next window's rows
    // are made while the moves of this one are chosen.
    const bool ahead = threads > 1 && n > window;
    const std::vector<int> bounds = decoder_windows(n, window, ahead ? threads : 1);
    auto window_end = [&](int from) {
        return *std::upper_bound(bounds.begin(), bounds.end(), from); // `from` is a bound below n
    };
    WindowRows windows(model_, rows_for, n, threads, window, ahead);
    WindowRows::Rows cached;
    int w0 = 0;
    std::vector<float> prev_row(wide);
    std::vector<std::vector<float>> ent_rows;
    bool open = false;
    EntitySpan current;
    auto row_of = [&](int id) -> const float* {
        if (id < 0)
            return nullptr;
        if (id >= w0)
            return cached.get() + static_cast<std::size_t>(id - w0) * wide;
        if (open && id >= current.start && id - current.start < static_cast<int>(ent_rows.size()))
            return ent_rows[id - current.start].data();
        return prev_row.data(); // id == w0 − 1: the only other token a state reads
    };
    auto keep_entity_row = [&](int b0) {
        if (static_cast<int>(ent_rows.size()) < n_features)
            ent_rows.emplace_back(row_of(b0), row_of(b0) + wide);
    };

    int w1 = 0;
    for (int b0 = 0; b0 < n;) {
        if (b0 == 0 || b0 >= w1) {
            if (b0 > 0)
                std::copy(row_of(b0 - 1), row_of(b0 - 1) + wide, prev_row.begin());
            w0 = b0;
            w1 = window_end(w0);
            windows.give_back(std::move(cached));
            cached = windows.take(w0, w1);
            if (w1 < n)
                windows.make_ahead(w1, window_end(w1));
        }
        // The state's tokens: B(0), the open entity's first token, then B(0) − 1 (or, with the extra state
        // tokens, the entity's tokens so far).
        std::fill(ids.begin(), ids.end(), -1);
        ids[0] = b0;
        if (n_features == 3) {
            if (open) {
                ids[1] = current.start;
                ids[2] = b0 - 1;
            }
        } else if (open) {
            int j = 1;
            for (int i = current.start; i < b0 && j < n_features; ++i)
                ids[j++] = i;
        }
        for (int f = 0; f < n_features; ++f)
            rows[f] = row_of(ids[f]);
        model_.score(rows.data(), scores.data(), scratch);

        // The best valid move; the first one wins a tie.
        const int remaining = n - b0;
        const bool space = is_space(b0);
        const bool boundary = next_starts_sentence(b0);
        int best = -1;
        for (int c = 0; c < n_moves; ++c) {
            const Move& m = moves_.moves[c];
            bool valid = false;
            switch (m.kind) {
            case MoveKind::Begin:
                valid = !open && remaining >= 2 && m.label != 0 && !boundary && !space;
                break;
            case MoveKind::In:
                valid = open && remaining >= 2 && m.label != 0 && current.label == m.label && !boundary;
                break;
            case MoveKind::Last:
                valid = open && m.label != 0 && current.label == m.label;
                break;
            case MoveKind::Unit:
                valid = !open && m.label != 0 && !space;
                break;
            case MoveKind::Out:
                valid = !open;
                break;
            }
            if (valid && (best == -1 || scores[c] > scores[best]))
                best = c;
        }
        if (best == -1)
            break; // cannot happen with a well-formed move set; stop rather than loop
        if (trace)
            trace->push_back(scores[best]);
        const Move& m = moves_.moves[best];
        switch (m.kind) {
        case MoveKind::Begin:
            open = true;
            current = EntitySpan{b0, -1, m.label};
            ent_rows.clear();
            keep_entity_row(b0);
            break;
        case MoveKind::In:
            keep_entity_row(b0);
            break;
        case MoveKind::Last:
            current.end = b0 + 1;
            ents.push_back(current);
            open = false;
            break;
        case MoveKind::Unit:
            ents.push_back(EntitySpan{b0, b0 + 1, m.label});
            break;
        case MoveKind::Out:
            break;
        }
        ++b0;
    }
    return ents;
}

} // namespace nlp
