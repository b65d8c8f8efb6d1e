#include "pipeline_loader.h"

#include "components.h"
#include "config.h"
#include "kernels.h"
#include "model_io.h"
#include "parser.h"
#include "unicode_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <optional>
#include <thread>

namespace nlp {

namespace {

[[noreturn]] void fail(const QString& what) {
    throw LoadError(what.toStdString());
}

QByteArray read_file(const QString& path, bool required = true) {
    QFile f(path);
    if (!f.exists()) {
        if (required)
            fail(QStringLiteral("%1 is missing").arg(QDir::toNativeSeparators(path)));
        return {};
    }
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("%1 cannot be read").arg(QDir::toNativeSeparators(path)));
    return f.readAll();
}

// The folder holding config.cfg: `path` itself, or the one "<name>-<version>" folder inside a package folder.
QString pipeline_folder(const QString& path) {
    const QDir dir(path);
    if (!dir.exists())
        fail(QStringLiteral("%1 is not a pipeline folder (it does not exist)")
                 .arg(QDir::toNativeSeparators(path)));
    if (QFileInfo(dir.filePath(QStringLiteral("config.cfg"))).isFile())
        return dir.absolutePath();
    QStringList inner;
    for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (QFileInfo(dir.filePath(sub + QStringLiteral("/config.cfg"))).isFile())
            inner << dir.filePath(sub);
    }
    if (inner.size() == 1)
        return QDir(inner.first()).absolutePath();
    fail(QStringLiteral("%1 is not a pipeline folder (no config.cfg)").arg(QDir::toNativeSeparators(path)));
}

QJsonObject read_json_object(const QString& path) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(read_file(path), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        fail(QStringLiteral("%1 is not a JSON object").arg(QDir::toNativeSeparators(path)));
    return doc.object();
}

// The keys of the object `member` of the JSON object `json`, in the order the file writes them (the
// reference keeps that order for labels); empty when there is no such object.
QStringList ordered_keys(const QByteArray& json, const QString& member) {
    const char* p = json.constData();
    const char* end = p + json.size();
    auto skip_ws = [&] {
        while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
            ++p;
    };
    auto read_string = [&](QString* out) -> bool {
        if (p >= end || *p != '"')
            return false;
        const char* s = ++p;
        while (p < end && *p != '"')
            p += (*p == '\\') ? 2 : 1;
        if (p >= end)
            return false;
        if (out) {
            const QByteArray quoted = '"' + QByteArray(s, p - s) + '"';
            *out = QJsonDocument::fromJson('[' + quoted + ']').array().at(0).toString();
        }
        ++p;
        return true;
    };
    // Skips one value; nesting is bounded by the data's length.
    auto skip_value = [&](auto& self) -> bool {
        skip_ws();
        if (p >= end)
            return false;
        if (*p == '"')
            return read_string(nullptr);
        if (*p == '{' || *p == '[') {
            const char close = *p == '{' ? '}' : ']';
            ++p;
            skip_ws();
            if (p < end && *p == close) {
                ++p;
                return true;
            }
            while (p < end) {
                if (close == '}') {
                    skip_ws();
                    if (!read_string(nullptr))
                        return false;
                    skip_ws();
                    if (p >= end || *p != ':')
                        return false;
                    ++p;
                }
                if (!self(self))
                    return false;
                skip_ws();
                if (p < end && *p == ',') {
                    ++p;
                    continue;
                }
                if (p < end && *p == close) {
                    ++p;
                    return true;
                }
                return false;
            }
            return false;
        }
        while (p < end && *p != ',' && *p != '}' && *p != ']')
            ++p;
        return true;
    };
    auto object_keys = [&](auto on_key) -> bool {
        skip_ws();
        if (p >= end || *p != '{')
            return false;
        ++p;
        skip_ws();
        if (p < end && *p == '}')
            return true;
        while (p < end) {
            skip_ws();
            QString key;
            if (!read_string(&key))
                return false;
            skip_ws();
            if (p >= end || *p != ':')
                return false;
            ++p;
            skip_ws();
            if (!on_key(key))
                return false;
            skip_ws();
            if (p < end && *p == ',') {
                ++p;
                continue;
            }
            return p < end && *p == '}';
        }
        return false;
    };
    QStringList keys;
    bool found = false;
    object_keys([&](const QString& key) {
        if (key == member && !found) {
            found = true;
            return object_keys([&](const QString& inner) {
                keys << inner;
                return skip_value(skip_value);
            });
        }
        return skip_value(skip_value);
    });
    return keys;
}

std::shared_ptr<const Tok2Vec> load_tok2vec_component(const QString& folder, const Config& config,
                                                      const QString& name,
                                                      std::shared_ptr<const Vectors>& vectors) {
    const QString section = QStringLiteral("components.%1.model").arg(name);
    const Tok2VecSpec spec = tok2vec_spec(config, section, name);
    if (spec.static_vectors && !vectors)
        vectors = Vectors::load(folder + QStringLiteral("/vocab"));
    const ModelFile file = ModelFile::parse(read_file(QStringLiteral("%1/%2/model").arg(folder, name)), name);
    const auto nodes = file.match(*spec.root);
    return Tok2Vec::load(spec, file, nodes, vectors);
}

// Where a model's tok2vec rows come from: a tok2vec component it listens to, or its own network.
struct RowSource {
    QString upstream;                            // the listened component, or empty
    std::shared_ptr<const Tok2Vec> upstream_net; // the listened component's network
    std::shared_ptr<const Tok2Vec> own;          // its own tok2vec
    int width() const { return width_; }
    int width_ = 0;

    // The rows window by window: slices of the listened component's rows when it computed them for the
    // whole document, else the rows of each range computed when asked for (by the listened network or
    // the own one).
    RowsFor rows_for(RunState& st) const {
        if (!upstream.isEmpty()) {
            const auto whole = st.rows.find(upstream);
            if (whole != st.rows.end()) {
                const float* all = whole->second.data();
                const int w = width_;
                return [all, w](int first, int, std::vector<float>&) {
                    return all + static_cast<std::size_t>(first) * w;
                };
            }
        }
        const Tok2Vec* model = upstream.isEmpty() ? own.get() : upstream_net.get();
        const FeatureSource* features = &st.features;
        const int threads = st.threads;
        return [model, features, threads](int first, int last, std::vector<float>& scratch) {
            return model->forward_range(*features, first, last, threads, scratch);
        };
    }
};

class LoadContext {
public:
    LoadContext(PipelineImpl& p, const Config& config) : p_(p), config_(config) {}

    // The source of rows for component `name` whose tok2vec section is `listener`/`own`.
    RowSource source(const QString& name, bool listener, const QString& upstream, int listener_width,
                     const std::optional<Tok2VecSpec>& own, const ModelFile& file,
                     const std::map<const LayerSpec*, std::size_t>& nodes) {
        RowSource s;
        if (listener) {
            // The listener reads the output of the tok2vec component before it in the pipeline.
            QString found;
            for (const QString& t : tok2vecs_) {
                if (upstream == QLatin1String("*") || upstream == t)
                    found = t;
            }
            if (found.isEmpty())
                fail(QStringLiteral(
                         "component '%1' listens to a tok2vec component (\"%2\") the pipeline does not have")
                         .arg(name, upstream));
            const int width = p_.tok2vec_components.at(found)->width();
            if (width != listener_width)
                fail(QStringLiteral("component '%1' listens with width %2 to '%3' of width %4")
                         .arg(name)
                         .arg(listener_width)
                         .arg(found)
                         .arg(width));
            listened_.insert(found);
            last_listener_[found] = static_cast<int>(p_.components.size()); // the one being loaded
            s.upstream = found;
            s.upstream_net = p_.tok2vec_components.at(found);
            s.width_ = width;
        } else {
            if (own->static_vectors && !p_.vectors)
                p_.vectors = Vectors::load(p_.folder + QStringLiteral("/vocab"));
            s.own = Tok2Vec::load(*own, file, nodes, p_.vectors);
            s.width_ = s.own->width();
        }
        return s;
    }
    void add_tok2vec(const QString& name) { tok2vecs_ << name; }
    bool listened(const QString& name) const { return listened_.contains(name); }
    // For every component, the tok2vec components whose rows nothing after it reads.
    std::vector<QStringList> releases(std::size_t components) const {
        std::vector<QStringList> out(components);
        for (const auto& [name, last] : last_listener_)
            out[last] << name;
        return out;
    }
    const Config& config() const { return config_; }

private:
    PipelineImpl& p_;
    const Config& config_;
    QStringList tok2vecs_;
    QSet<QString> listened_;
    std::map<QString, int> last_listener_;
};

class TaggerComponent;

class Tok2VecComponent : public Component {
public:
    std::shared_ptr<const Tok2Vec> model;
    bool listened = false;
    // The listeners whose classes depend on the rows alone (taggers, morphologizers, trainable
    // lemmatizers): on a long document their classes are computed here, window by window, so that each
    // window's rows are computed once for all of them.
    std::vector<const TaggerComponent*> classifiers;
    void run(RunState& st) const override;
};

// The tagger, the morphologizer and the trainable lemmatizer: one class per token from a Tagger.v2 model.
class TaggerComponent : public Component {
public:
    enum Kind { Tagger, Morphologizer, TrainableLemmatizer };
    Kind kind = Tagger;
    RowSource source;
    TokenClassifier classifier;
    bool overwrite = false;
    QStringList tags;                   // tagger: the label of every class
    std::vector<QString> morphs, poses; // morphologizer: features and part of speech of every class
    bool extend = false;
    std::vector<std::uint32_t> tree_ids; // trainable lemmatizer: the edit tree of every class
    std::shared_ptr<const EditTrees> trees;
    QString backoff; // "orth", "lower", "norm" or empty (no backoff)

    void run(RunState& st) const override {
        if (const auto pre = st.classes.find(this); pre != st.classes.end()) {
            for (int i = 0; i < st.n(); ++i)
                apply(st, i, pre->second[i]);
            st.classes.erase(pre);
            return;
        }
        const RowsFor rows_for = source.rows_for(st);
        std::vector<float> scratch;
        for (int w0 = 0; w0 < st.n(); w0 += st.row_window) {
            const int w1 = std::min(st.n(), w0 + st.row_window);
            const std::vector<int> classes =
                classifier.predict(rows_for(w0, w1, scratch), w1 - w0, st.threads);
            for (int i = w0; i < w1; ++i)
                apply(st, i, classes[i - w0]);
        }
    }

    // Sets the annotations of token `i` from its class `c`.
    void apply(RunState& st, int i, int c) const {
        Token& t = st.doc.tokens[i];
        switch (kind) {
        case Tagger:
            if (t.tag().isEmpty() || overwrite)
                t.set_tag(tags[c]);
            break;
        case Morphologizer:
            if (t.morph().isEmpty() || overwrite || extend) {
                if (extend)
                    t.set_morph(merge_morph(t.morph(), morphs[c], overwrite));
                else
                    t.set_morph(morphs[c]);
            }
            if (t.pos().isEmpty() || overwrite)
                t.set_pos(poses[c]);
            break;
        case TrainableLemmatizer: {
            if (st.lemma_set[i] && !overwrite)
                break;
            std::optional<QString> lemma = trees->apply(tree_ids[c], t.text());
            if (lemma) {
                t.set_lemma(*lemma);
                st.lemma_set[i] = 1;
            } else if (!backoff.isEmpty()) {
                t.set_lemma(backoff == QLatin1String("orth")    ? t.text()
                            : backoff == QLatin1String("lower") ? t.lower()
                                                                : t.norm());
                st.lemma_set[i] = 1;
            }
            break;
        }
        }
    }

    static QString merge_morph(const QString& existing, const QString& predicted, bool predicted_wins) {
        QMap<QString, QString> fields;
        auto add = [&](const QString& morph, bool replace) {
            for (const QString& feat : morph.split(u'|', Qt::SkipEmptyParts)) {
                const qsizetype eq = feat.indexOf(u'=');
                if (eq >= 0 && (replace || !fields.contains(feat.left(eq))))
                    fields.insert(feat.left(eq), feat.mid(eq + 1));
            }
        };
        add(predicted_wins ? existing : predicted, true);
        add(predicted_wins ? predicted : existing, true);
        QStringList parts;
        for (auto it = fields.cbegin(); it != fields.cend(); ++it)
            parts << it.key() + u'=' + it.value();
        return normalize_morph(parts.join(u'|'));
    }
};

void Tok2VecComponent::run(RunState& st) const {
    if (!listened)
        return;
    if (st.n() <= st.whole_rows_limit) {
        st.rows[name] = model->forward(st.features, st.threads);
        return;
    }
    // A long document: the other listeners compute the rows they need window by window themselves.
    if (classifiers.empty())
        return;
    for (const TaggerComponent* c : classifiers)
        st.classes[c].resize(st.n());
    std::vector<float> scratch;
    for (int w0 = 0; w0 < st.n(); w0 += st.row_window) {
        const int w1 = std::min(st.n(), w0 + st.row_window);
        const float* rows = model->forward_range(st.features, w0, w1, st.threads, scratch);
        for (const TaggerComponent* c : classifiers) {
            const std::vector<int> classes = c->classifier.predict(rows, w1 - w0, st.threads);
            std::copy(classes.begin(), classes.end(), st.classes[c].begin() + w0);
        }
    }
}

class ParserComponent : public Component {
public:
    RowSource source;
    std::shared_ptr<const DependencyParser> parser;
    void run(RunState& st) const override {
        Parse parse = parser->parse(source.rows_for(st), st.n(), st.threads, st.row_window);
        static const QString root = QStringLiteral("ROOT");
        std::vector<Token>& tokens = st.doc.tokens;
        for (int i = 0; i < st.n(); ++i) {
            tokens[i].head = parse.heads[i];
            tokens[i].set_dep(parse.deps[i] < 0 ? root : parser->moves().labels[parse.deps[i]]);
            tokens[i].sent_start = parse.sent_starts[i];
        }
        st.sent_starts = std::move(parse.sent_starts);
    }
};

class NerComponent : public Component {
public:
    RowSource source;
    std::shared_ptr<const NerModel> ner;
    void run(RunState& st) const override {
        const std::vector<signed char>* starts = st.sent_starts.empty() ? nullptr : &st.sent_starts;
        const std::vector<Token>& tokens = st.doc.tokens;
        const auto is_space = [&tokens](int i) { return tokens[i].is_space; };
        for (const EntitySpan& e :
             ner->predict(source.rows_for(st), st.n(), is_space, st.threads, starts, st.row_window)) {
            Entity ent;
            ent.label = ner->moves().labels[e.label];
            ent.start_token = e.start;
            ent.end_token = e.end;
            ent.start = st.doc.tokens[e.start].idx;
            ent.end = st.doc.tokens[e.end - 1].end();
            st.doc.ents.push_back(std::move(ent));
        }
    }
};

class AttributeRulerComponent : public Component {
public:
    std::vector<AttributeRule> rules;
    void run(RunState& st) const override {
        std::vector<Token>& tokens = st.doc.tokens;
        const std::size_t n = tokens.size();
        // Every rule's matches over the tokens as they were before the ruler ran; later rules win.
        struct Hit {
            std::size_t rule, token;
        };
        std::vector<Hit> hits;
        for (std::size_t r = 0; r < rules.size(); ++r) {
            std::vector<std::pair<std::size_t, std::size_t>> spans;
            for (const TokenPattern& p : rules[r].patterns) {
                for (std::size_t s = 0; s + p.tokens.size() <= n; ++s) {
                    if (p.matches(tokens, s))
                        spans.emplace_back(s, s + p.tokens.size());
                }
            }
            std::sort(spans.begin(), spans.end());
            spans.erase(std::unique(spans.begin(), spans.end()), spans.end());
            for (const auto& [s, e] : spans) {
                const int index = rules[r].index;
                hits.push_back({r, index >= 0 ? s + index : e + index});
            }
        }
        for (const Hit& h : hits) {
            const AttributeRule& rule = rules[h.rule];
            Token& t = tokens[h.token];
            if (rule.tag)
                t.set_tag(*rule.tag);
            if (rule.pos)
                t.set_pos(*rule.pos);
            if (rule.morph)
                t.set_morph(*rule.morph);
            if (rule.lemma) {
                t.set_lemma(*rule.lemma);
                st.lemma_set[h.token] = 1;
            }
        }
    }
};

class RuleLemmatizerComponent : public Component {
public:
    RuleTables tables;
    bool overwrite = false;
    void run(RunState& st) const override {
        std::vector<Token>& tokens = st.doc.tokens;
        QHash<QString, QString> cache; // by text, part of speech and features
        for (int i = 0; i < st.n(); ++i) {
            if (st.lemma_set[i] && !overwrite)
                continue;
            Token& t = tokens[i];
            const QString key = t.text() + QChar(0) + t.pos() + QChar(0) + t.morph();
            auto it = cache.constFind(key);
            if (it == cache.constEnd())
                it = cache.insert(key, english_rule_lemma(tables, t.text(), t.pos(), t.morph()));
            t.set_lemma(*it);
            st.lemma_set[i] = 1;
        }
    }
};

// A component whose results the runtime does not reproduce and which nothing downstream reads.
class PassComponent : public Component {
public:
    void run(RunState&) const override {}
};

bool config_bool(const Config& config, const QString& section, const QString& key, bool fallback) {
    const auto v = config.value(section, key);
    if (!v || v->isNull())
        return fallback;
    return config.get_bool(section, key);
}

std::shared_ptr<Component> load_component(PipelineImpl& p, LoadContext& ctx, const QString& name,
                                          const QString& factory, const StringStore* strings) {
    const QString& folder = p.folder;
    const Config& config = ctx.config();
    const QString section = QStringLiteral("components.") + name;
    const QString model_section = section + QStringLiteral(".model");
    auto model_file = [&] {
        return ModelFile::parse(read_file(QStringLiteral("%1/%2/model").arg(folder, name)), name);
    };
    auto cfg = [&] { return read_json_object(QStringLiteral("%1/%2/cfg").arg(folder, name)); };

    if (factory == QLatin1String("tok2vec")) {
        auto c = std::make_shared<Tok2VecComponent>();
        c->model = load_tok2vec_component(folder, config, name, p.vectors);
        p.tok2vec_components[name] = c->model;
        ctx.add_tok2vec(name);
        return c;
    }
    if (factory == QLatin1String("tagger") || factory == QLatin1String("morphologizer") ||
        factory == QLatin1String("trainable_lemmatizer")) {
        auto c = std::make_shared<TaggerComponent>();
        const TaggerSpec spec = tagger_spec(config, model_section, name);
        const ModelFile file = model_file();
        const auto nodes = file.match(*spec.root);
        c->source =
            ctx.source(name, spec.listener, spec.upstream, spec.listener_width, spec.tok2vec, file, nodes);
        const QJsonObject settings = cfg();
        int classes = 0;
        if (factory == QLatin1String("tagger")) {
            c->kind = TaggerComponent::Tagger;
            for (const QJsonValue& v : settings.value(QStringLiteral("labels")).toArray())
                c->tags << v.toString();
            classes = static_cast<int>(c->tags.size());
            c->overwrite = config_bool(config, section, QStringLiteral("overwrite"), false);
        } else if (factory == QLatin1String("morphologizer")) {
            c->kind = TaggerComponent::Morphologizer;
            const QByteArray raw = read_file(QStringLiteral("%1/%2/cfg").arg(folder, name));
            const QJsonObject morphs = settings.value(QStringLiteral("labels_morph")).toObject();
            const QJsonObject poses = settings.value(QStringLiteral("labels_pos")).toObject();
            static const StringStore symbols;
            for (const QString& label : ordered_keys(raw, QStringLiteral("labels_morph"))) {
                c->morphs.push_back(normalize_morph(morphs.value(label).toString()));
                const QJsonValue pos = poses.value(label);
                const auto pos_name = symbols.find(static_cast<std::uint64_t>(pos.toDouble()));
                if (!pos.isDouble() || !pos_name)
                    fail(QStringLiteral("component '%1': the label \"%2\" has no valid part of speech")
                             .arg(name, label));
                c->poses.push_back(*pos_name);
            }
            classes = static_cast<int>(c->morphs.size());
            c->overwrite = config_bool(config, section, QStringLiteral("overwrite"), true);
            c->extend = config_bool(config, section, QStringLiteral("extend"), false);
        } else {
            c->kind = TaggerComponent::TrainableLemmatizer;
            const auto top_k = config.value(section, QStringLiteral("top_k"));
            if (top_k && top_k->isDouble() && top_k->toInt() != 1)
                fail(QStringLiteral("component '%1': top_k = %2 is not supported (supported: 1)")
                         .arg(name)
                         .arg(top_k->toInt()));
            const auto backoff = config.value(section, QStringLiteral("backoff"));
            c->backoff = backoff && backoff->isString() ? backoff->toString() : QString();
            if (!c->backoff.isEmpty() && c->backoff != QLatin1String("orth") &&
                c->backoff != QLatin1String("lower") && c->backoff != QLatin1String("norm"))
                fail(QStringLiteral("component '%1': backoff \"%2\" is not supported (supported: \"orth\", "
                                    "\"lower\", \"norm\")")
                         .arg(name, c->backoff));
            c->overwrite = config_bool(config, section, QStringLiteral("overwrite"), false);
            auto trees = std::make_shared<EditTrees>(EditTrees::from_bytes(
                read_file(QStringLiteral("%1/%2/trees").arg(folder, name)), *strings, name));
            for (const QJsonValue& v : settings.value(QStringLiteral("labels")).toArray()) {
                const double id = v.toDouble(-1);
                if (id < 0 || id >= static_cast<double>(trees->size()))
                    fail(QStringLiteral("component '%1': a label names an edit tree the trees file lacks")
                             .arg(name));
                c->tree_ids.push_back(static_cast<std::uint32_t>(id));
            }
            c->trees = std::move(trees);
            classes = static_cast<int>(c->tree_ids.size());
        }
        c->classifier.load(spec, file, nodes, c->source.width(), classes);
        return c;
    }
    if (factory == QLatin1String("parser")) {
        auto c = std::make_shared<ParserComponent>();
        const ParserSpec spec = parser_spec(config, model_section, name, QStringLiteral("parser"));
        ArcEagerMoves moves =
            ArcEagerMoves::from_bytes(read_file(QStringLiteral("%1/%2/moves").arg(folder, name)), name);
        cfg();
        const ModelFile file = model_file();
        const auto nodes = file.match(*spec.root);
        c->source =
            ctx.source(name, spec.listener, spec.upstream, spec.listener_width, spec.tok2vec, file, nodes);
        c->parser = DependencyParser::load(spec, file, nodes, c->source.width(), std::move(moves));
        if (!p.parser)
            p.parser = c->parser;
        return c;
    }
    if (factory == QLatin1String("ner")) {
        auto c = std::make_shared<NerComponent>();
        const ParserSpec spec = parser_spec(config, model_section, name);
        NerMoves moves =
            NerMoves::from_bytes(read_file(QStringLiteral("%1/%2/moves").arg(folder, name)), name);
        cfg();
        const ModelFile file = model_file();
        const auto nodes = file.match(*spec.root);
        c->source =
            ctx.source(name, spec.listener, spec.upstream, spec.listener_width, spec.tok2vec, file, nodes);
        c->ner = NerModel::load(spec, file, nodes, c->source.width(), std::move(moves));
        if (!p.ner) {
            p.ner = c->ner;
            p.tok2vec = c->source.own ? c->source.own : p.tok2vec_components.at(c->source.upstream);
        }
        return c;
    }
    if (factory == QLatin1String("attribute_ruler")) {
        auto c = std::make_shared<AttributeRulerComponent>();
        const QString patterns = QStringLiteral("%1/%2/patterns").arg(folder, name);
        if (QFile::exists(patterns))
            c->rules = attribute_rules_from_bytes(read_file(patterns), name);
        return c;
    }
    if (factory == QLatin1String("lemmatizer")) {
        const auto mode = config.value(section, QStringLiteral("mode"));
        const QString m = mode && mode->isString() ? mode->toString() : QStringLiteral("lookup");
        if (m != QLatin1String("rule") || p.lang != QLatin1String("en")) {
            // The rule lemmatizers of other languages (French, Spanish, …) and the lookup modes are not
            // reproduced: the component leaves the tokens' lemmas as they are (the vocabulary's lookup
            // lemma or the lower-case form). The taggers, the parser and the ner do not read lemmas, so their
            // results, the entities included, are unchanged; refusing the folder would lose them all.
            return std::make_shared<PassComponent>();
        }
        auto c = std::make_shared<RuleLemmatizerComponent>();
        c->tables = RuleTables::from_bytes(
            read_file(QStringLiteral("%1/%2/lookups/lookups.bin").arg(folder, name)), name);
        c->overwrite = config_bool(config, section, QStringLiteral("overwrite"), false);
        return c;
    }
    fail(QStringLiteral(
             "component '%1' has the factory \"%2\", which the runtime does not support (supported: "
             "tok2vec, tagger, morphologizer, parser, trainable_lemmatizer, lemmatizer, "
             "attribute_ruler, ner)")
             .arg(name, factory.isEmpty() ? QStringLiteral("(none)") : factory));
}

} // namespace

int threads_for(std::size_t tokens) {
    if (tokens < 4 * static_cast<std::size_t>(kTokenBlock))
        return 1;
    return max_threads();
}

int row_window_for(int threads) {
    const int capped = std::clamp(threads, 1, kMaxRowWindow / kWindowPerThread);
    return std::max(kRowWindow, capped * kWindowPerThread);
}

std::unique_ptr<PipelineImpl> PipelineImpl::load(const QString& path) {
    auto p = std::make_unique<PipelineImpl>();
    p->folder = pipeline_folder(path);
    const QString& folder = p->folder;

    const Config config = Config::parse(read_file(folder + QStringLiteral("/config.cfg")));
    p->lang = config.get_string(QStringLiteral("nlp"), QStringLiteral("lang"));
    const QString tokenizer_arch = [&] {
        const auto v = config.value(QStringLiteral("nlp"), QStringLiteral("tokenizer"));
        return v && v->isObject() ? v->toObject().value(QStringLiteral("@tokenizers")).toString() : QString();
    }();
    if (!tokenizer_arch.isEmpty() && tokenizer_arch != QLatin1String("spacy.Tokenizer.v1"))
        fail(QStringLiteral("tokenizer \"%1\" is not supported (supported: \"spacy.Tokenizer.v1\")")
                 .arg(tokenizer_arch));

    const QJsonObject meta = read_json_object(folder + QStringLiteral("/meta.json"));
    p->name = meta.value(QStringLiteral("name")).toString();
    p->version = meta.value(QStringLiteral("version")).toString();
    static const QRegularExpression version_re(QStringLiteral("(\\d+)\\.(\\d+)"));
    const auto v = version_re.match(meta.value(QStringLiteral("spacy_version")).toString());
    if (v.hasMatch() && v.captured(1) != QLatin1String("3"))
        fail(QStringLiteral(
                 "pipeline %1 was made for spaCy %2.%3, which is not supported (spaCy 3 pipelines are)")
                 .arg(p->name, v.captured(1), v.captured(2)));

    p->tokenizer = Tokenizer::from_bytes(read_file(folder + QStringLiteral("/tokenizer")));
    const QString lookups = folder + QStringLiteral("/vocab/lookups.bin");
    const QByteArray lookups_bin = read_file(lookups, false);
    if (lookups_bin.isEmpty() && QFile::exists(lookups))
        fail(QStringLiteral("%1 is empty").arg(QDir::toNativeSeparators(lookups)));
    p->vocab = Vocab::create(p->lang, lookups_bin);

    // The components that run: [nlp] pipeline minus the disabled ones.
    const QStringList pipeline = config.get_string_list(QStringLiteral("nlp"), QStringLiteral("pipeline"));
    QStringList disabled;
    if (config.value(QStringLiteral("nlp"), QStringLiteral("disabled")))
        disabled = config.get_string_list(QStringLiteral("nlp"), QStringLiteral("disabled"));
    LoadContext ctx(*p, config);
    std::optional<StringStore> strings; // read when a component needs it
    std::vector<std::shared_ptr<Tok2VecComponent>> tok2vecs;
    for (const QString& name : pipeline) {
        if (disabled.contains(name))
            continue;
        const QString section = QStringLiteral("components.") + name;
        const auto factory_value = config.value(section, QStringLiteral("factory"));
        const QString factory =
            factory_value && factory_value->isString() ? factory_value->toString() : QString();
        if (factory == QLatin1String("trainable_lemmatizer") && !strings)
            strings = StringStore::from_json(read_file(folder + QStringLiteral("/vocab/strings.json")));
        std::shared_ptr<Component> component =
            load_component(*p, ctx, name, factory, strings ? &*strings : nullptr);
        component->name = name;
        component->factory = factory;
        if (auto t = std::dynamic_pointer_cast<Tok2VecComponent>(component))
            tok2vecs.push_back(std::move(t));
        p->components.push_back(std::move(component));
    }
    // A tok2vec component computes its rows only when a later component listens to them.
    for (const auto& t : tok2vecs) {
        t->listened = ctx.listened(t->name);
        for (const auto& c : p->components) {
            const auto* tagger = dynamic_cast<const TaggerComponent*>(c.get());
            if (tagger && tagger->source.upstream == t->name)
                t->classifiers.push_back(tagger);
        }
    }
    p->release_after = ctx.releases(p->components.size());
    return p;
}

Doc PipelineImpl::tokenize(const QString& text, std::vector<TokenFeatures>* features) const {
    return make_doc(*tokenizer, *vocab, text, features);
}

namespace {

// Cut points for tokenizing a long text in pieces: only where next_cut allows (right after a line break
// followed by a character the tokenizer does not count as whitespace), where the tokenizer starts afresh
// whatever came before, so the pieces' tokens are exactly the whole text's.
std::vector<qsizetype> piece_bounds(const QString& text, int pieces) {
    std::vector<qsizetype> bounds{0};
    const qsizetype n = text.size();
    for (int k = 1; k < pieces; ++k) {
        const qsizetype p = next_cut(text, std::max(bounds.back() + 1, n * k / pieces));
        if (p >= n)
            break;
        bounds.push_back(p);
    }
    bounds.push_back(n);
    return bounds;
}

} // namespace

namespace {

// The tokens of `text`, tokenized in pieces on up to `threads` threads, and their embedding inputs in
// `features` when given. A long text goes in waves of two pieces per thread, each wave joining the document
// before the next is made.
Doc tokenize_pieces(const PipelineImpl& p, const QString& text, std::vector<TokenFeatures>* features,
                    int threads) {
    constexpr qsizetype kMinPiece = 16384;
    const qsizetype wave_chars = std::max<qsizetype>(p.tokenize_wave, 1);
    const qsizetype waves = std::max<qsizetype>(1, (text.size() + wave_chars - 1) / wave_chars);
    const int per_wave = static_cast<int>(std::min<qsizetype>(threads * 2, text.size() / waves / kMinPiece));
    if (threads <= 1 || per_wave <= 1)
        return p.tokenize(text, features);
    check_text_size(text);
    const std::vector<qsizetype> bounds = piece_bounds(text, static_cast<int>(waves * per_wave));
    const int count = static_cast<int>(bounds.size()) - 1;
    Doc doc;
    doc.text = text;
    if (features)
        features->clear();
    constexpr std::size_t kTrimBytes = std::size_t{32} << 20;
    [[maybe_unused]] bool trim_pieces = false;
    // One table of strings for the whole document: each piece's ids are mapped onto it.
    auto strings = std::make_shared<TokenStrings>();
    std::vector<std::uint32_t> remap;
    std::vector<Doc> docs(per_wave);
    std::vector<std::vector<TokenFeatures>> feats(per_wave);
    for (int wave_first = 0; wave_first < count; wave_first += per_wave) {
        const int in_wave = std::min(per_wave, count - wave_first);
        // Each piece reads the caller's text in place: it outlives the pieces.
        run_tasks(in_wave, threads, [&](int k) {
            const int i = wave_first + k;
            const QString piece =
                QString::fromRawData(text.constData() + bounds[i], bounds[i + 1] - bounds[i]);
            docs[k] = p.tokenize(piece, features ? &feats[k] : nullptr);
        });
        if (wave_first == 0) {
            // Sized once, from the first wave. Each piece is freed as soon as it is moved.
            std::size_t made = 0;
            for (int k = 0; k < in_wave; ++k)
                made += docs[k].tokens.size();
            const std::size_t expected = expected_tokens(made, bounds[in_wave], text.size());
            doc.tokens.reserve(expected);
            if (features)
                features->reserve(expected);
            trim_pieces = expected * sizeof(nlp::Token) >= kTrimBytes;
        }
        for (int k = 0; k < in_wave; ++k) {
            const int i = wave_first + k;
            const qsizetype first = static_cast<qsizetype>(doc.tokens.size());
            if (!docs[k].tokens.empty()) {
                const TokenStrings& own = *docs[k].tokens.front().strings();
                remap.resize(own.size());
                for (std::size_t id = 0; id < own.size(); ++id)
                    remap[id] = strings->intern(own.at(static_cast<std::uint32_t>(id)));
            }
            for (nlp::Token& t : docs[k].tokens) {
                t.rebind(strings, remap);
                t.idx += bounds[i];
                t.head += first;
                if (first > 0)
                    t.sent_start = 0; // only the text's first token is known to start a sentence
                doc.tokens.push_back(std::move(t));
            }
            docs[k] = Doc();
            if (features) {
                features->insert(features->end(), feats[k].begin(), feats[k].end());
                std::vector<TokenFeatures>().swap(feats[k]);
            }
            // The piece was made on another thread, whose arena keeps the freed memory; on a long text
            // handing it back keeps the process from holding the tokens twice over at the end of the merge.
            // A short text's pieces are left to the arenas, whose threads reuse the memory for the model's
            // rows: trimming them would only have those pages faulted in again.
#ifdef __GLIBC__
            if (trim_pieces)
                malloc_trim(0);
#endif
        }
    }
    return doc;
}

} // namespace

Doc PipelineImpl::tokenize_parallel(const QString& text, std::vector<TokenFeatures>& features,
                                    int threads) const {
    return tokenize_pieces(*this, text, &features, threads);
}

Doc PipelineImpl::tokenize_parallel(const QString& text, int threads) const {
    return tokenize_pieces(*this, text, nullptr, threads);
}

Doc PipelineImpl::process(const QString& text, int threads) const {
    Doc doc = tokenize_parallel(text, threads);
    if (components.empty() || doc.tokens.empty())
        return doc;
    // The embedding inputs are read from the tokens block by block, not held for the whole document.
    const std::vector<Token>& tokens = doc.tokens;
    FeatureSource features{static_cast<int>(tokens.size()),
                           [&tokens](int begin, int end, TokenFeatures* out) {
                               for (int i = begin; i < end; ++i) {
                                   const Token& t = tokens[i];
                                   const TokenStrings& s = *t.strings();
                                   TokenFeatures& f = out[i - begin];
                                   f.orth = s.key(t.id(Token::Text));
                                   f.lower = s.key(t.id(Token::Lower));
                                   f.norm = s.key(t.id(Token::Norm));
                                   f.shape = s.key(t.id(Token::Shape));
                                   f.prefix = s.key(t.id(Token::Prefix));
                                   f.suffix = s.key(t.id(Token::Suffix));
                                   f.spacy = t.ws;
                                   f.is_space = t.is_space;
                               }
                           }};
    RunState st{doc, std::move(features), threads, {}, {}, std::vector<char>(tokens.size(), 0)};
    st.row_window = row_window > 0 ? row_window : row_window_for(threads);
    st.whole_rows_limit = whole_rows_limit;
    for (std::size_t i = 0; i < components.size(); ++i) {
        components[i]->run(st);
        for (const QString& name : release_after[i])
            st.rows.erase(name); // its last listener has run
    }
    return doc;
}

std::vector<float> PipelineImpl::component_rows(const QString& name,
                                                const std::vector<TokenFeatures>& features,
                                                int threads) const {
    const auto it = tok2vec_components.find(name);
    if (it == tok2vec_components.end())
        return {};
    return it->second->forward(features, threads);
}

PipelineImpl::Activations PipelineImpl::activations(const QString& text) const {
    Activations a;
    std::vector<TokenFeatures> features;
    a.doc = tokenize(text, &features);
    if (!ner)
        return a;
    a.tok2vec_width = tok2vec->width();
    a.tok2vec = tok2vec->forward(features, 1);
    a.hidden = ner->hidden();
    a.projected = ner->project(a.tok2vec, static_cast<int>(features.size()), 1);
    return a;
}

} // namespace nlp
