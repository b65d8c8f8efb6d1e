/*
 * Builds the pipeline's components from their folders and runs them over one document's state.
 * Factories load the components in pipeline order, because a listening component can only find a
 * tok2vec component registered before it; link_listeners then ties the two together once all are
 * loaded. At run time a tok2vec component leaves either rows or finished classes in the RunState,
 * and the components after it read them or compute rows by window through a RowSource. Taggers,
 * parser, ner, ruler and lemmatizer write their results into the document's tokens and entities,
 * and share the sentence starts and the flags of lemmas already set through the same state.
 */
#include "pipeline_components.h"

#include "components.h"
#include "files.h"
#include "ner.h"
#include "parser.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QMap>

#include <algorithm>
#include <optional>

namespace nlp {

namespace {

[[noreturn]] void fail(const QString& what) {
    throw LoadError(what.toStdString());
}

} // namespace

// Chooses where a component's rows come from. A listener whose upstream component has stored the
// whole document's rows gets pointers into them; otherwise the function returned runs the
// component's own net or the upstream net for just the tokens asked for. It holds plain pointers,
// so `st` and this source must outlive it, and the stored rows must stay in place while it is in
// use.
RowsFor RowSource::rows_for(RunState& st) const {
    if (!upstream.isEmpty()) {
        const auto whole = st.rows.find(upstream);
        if (whole != st.rows.end()) {
            const float* all = whole->second.data();
            const int w = width;
            return [all, w](int first, int, std::vector<float>&) {
                // Rows lie one after another, so with width 96 token 10 starts at float 960. The
                // product is formed in size_t because a long document's token index times the
                // width can pass the range of int. `scratch` stays untouched on this path.
                return all + static_cast<std::size_t>(first) * w;
            };
        }
    }
    // A listener gets here when no whole rows are stored, which is how Tok2VecComponent::run
    // leaves a document longer than whole_rows_limit.
    const Tok2Vec* model = upstream.isEmpty() ? own.get() : upstream_net.get();
    const FeatureSource* features = &st.features;
    const int threads = st.threads;
    return [model, features, threads](int first, int last, std::vector<float>& scratch) {
        return model->forward_range(*features, first, last, threads, scratch);
    };
}

// Resolves a component's tok2vec setting into either a net of its own, loaded from its model file,
// or a link to an upstream component. Exactly one of `own` and `upstream` is filled, and `width`
// is set in both cases, because the callers size their models by it.
RowSource LoadContext::source(const QString& name, const Tok2VecSource& tok2vec, const ModelFile& file,
                              const std::map<const LayerSpec*, std::size_t>& nodes) {
    RowSource s;
    if (!tok2vec.listener) {
        s.own = Tok2Vec::load(*tok2vec.own, file, nodes, vectors_for(*tok2vec.own));
        s.width = s.own->width();
        return s;
    }
    // The listener reads the output of the tok2vec component before it in the pipeline.
    QString found;
    // The loop runs on after a hit, so the last match wins: with "a" and "b" registered in that
    // order, "*" resolves to "b", the nearest one before the listener.
    for (const QString& t : tok2vecs_) {
        if (tok2vec.upstream == QLatin1String("*") || tok2vec.upstream == t)
            found = t;
    }
    if (found.isEmpty())
        fail(QStringLiteral(
                 "component '%1' listens to a tok2vec component (\"%2\") the pipeline does not have")
                 .arg(name, tok2vec.upstream));
    const int width = p_.tok2vec_components.at(found)->width();
    // The listener's model was built for a fixed row width, so a different upstream width would
    // make it read rows at the wrong offsets.
    if (width != tok2vec.listener_width)
        fail(QStringLiteral("component '%1' listens with width %2 to '%3' of width %4")
                 .arg(name)
                 .arg(tok2vec.listener_width)
                 .arg(found)
                 .arg(width));
    listened_.insert(found);
    // The component being loaded is not in the list yet, so the list's size is its index. Each
    // later listener overwrites the entry, which leaves the index of the last one for releases.
    last_listener_[found] = static_cast<int>(p_.components.size()); // the one being loaded
    s.upstream = found;
    s.upstream_net = p_.tok2vec_components.at(found);
    s.width = width;
    return s;
}

// Loads the vectors when the first net needs them and shares them from then on. A net without
// static vectors gets whatever the pipeline holds at that point, which may be null.
std::shared_ptr<const Vectors> LoadContext::vectors_for(const Tok2VecSpec& spec) {
    if (spec.static_vectors && !p_.vectors)
        p_.vectors = Vectors::load(p_.folder + QStringLiteral("/vocab"));
    return p_.vectors;
}

// Gives, for each component's index, the tok2vec components that no later component listens to. If
// "tok2vec" has listeners at 1 and 3 of five components, only entry 3 names it.
std::vector<QStringList> LoadContext::releases(std::size_t components) const {
    std::vector<QStringList> out(components);
    for (const auto& [name, last] : last_listener_)
        out[last] << name;
    return out;
}

QString ComponentLoad::path(const QString& file) const {
    // The three-argument arg() replaces all markers in one pass, so a "%2" inside the folder's
    // path is not taken for a marker.
    return QStringLiteral("%1/%2/%3").arg(pipeline().folder, name, file);
}

QByteArray ComponentLoad::read(const QString& file, bool required) const {
    return read_file(path(file), required);
}

ModelFile ComponentLoad::model_file() const {
    return ModelFile::parse(read(QStringLiteral("model")), name);
}

QJsonObject ComponentLoad::cfg() const {
    return read_json_object(path(QStringLiteral("cfg")));
}

namespace {

// Tok2VecComponent keeps pointers to taggers and calls their classifiers, hence this declaration
// here and the definition of its run below TaggerComponent.
class TaggerComponent;

class Tok2VecComponent : public Component {
public:
    std::shared_ptr<const Tok2Vec> model;
    // Set by link_listeners. While it is false, run computes nothing.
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
        // On a long document the upstream tok2vec component has already computed this component's
        // classes. They are applied only now, so that the annotations still appear in pipeline
        // order, and erased afterwards to free their memory.
        if (const auto pre = st.classes.find(this); pre != st.classes.end()) {
            for (int i = 0; i < st.n(); ++i)
                apply(st, i, pre->second[i]);
            st.classes.erase(pre);
            return;
        }
        const RowsFor rows_for = source.rows_for(st);
        std::vector<float> scratch;
        // Walks the document in windows so that only one window's rows need be held: 2500 tokens
        // with a window of 1000 give 0-1000, 1000-2000 and 2000-2500. The classes of a window
        // count from its first token, hence the i - w0 below.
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
            // A tag set by an earlier component stays unless `overwrite` is on; the part of speech
            // below follows the same rule.
            if (t.tag().isEmpty() || overwrite)
                t.set_tag(tags[c]);
            break;
        case Morphologizer:
            // `extend` lets a token with features in even without `overwrite`, since merging can
            // add to them; `overwrite` then decides only which side wins a conflict.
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
            // The flag is tested rather than the lemma itself, because a token can carry a default
            // lemma that no component has set.
            if (st.lemma_set[i] && !overwrite)
                break;
            // An edit tree may not fit the token's text and then gives no lemma. Without a backoff
            // the token keeps its lemma and its flag stays clear, so a later lemmatizer may still
            // set one.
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

    // Joins two feature strings written as "Key=Value|Key=Value". With "Case=Nom|Number=Sing"
    // existing and "Number=Plur|Person=3" predicted, the result holds Case=Nom, Person=3 and
    // Number=Sing, or Number=Plur when `predicted_wins`. A feature without "=" is dropped.
    static QString merge_morph(const QString& existing, const QString& predicted, bool predicted_wins) {
        QMap<QString, QString> fields;
        auto add = [&](const QString& morph, bool replace) {
            for (const QString& feat : morph.split(u'|', Qt::SkipEmptyParts)) {
                const qsizetype eq = feat.indexOf(u'=');
                if (eq >= 0 && (replace || !fields.contains(feat.left(eq))))
                    fields.insert(feat.left(eq), feat.mid(eq + 1));
            }
        };
        // The losing side goes in first, so that the winner's values replace its own wherever both
        // have the key.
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
    // A short document's rows are computed once and stored under this component's name, the key by
    // which each listener's RowSource looks them up.
    if (st.n() <= st.whole_rows_limit) {
        st.rows[name] = model->forward(st.features, st.threads);
        return;
    }
    // A long document: the other listeners compute the rows they need window by window themselves.
    if (classifiers.empty())
        return;
    // Sized up front, because each window's classes are copied to their place at offset w0.
    for (const TaggerComponent* c : classifiers)
        st.classes[c].resize(st.n());
    std::vector<float> scratch;
    for (int w0 = 0; w0 < st.n(); w0 += st.row_window) {
        const int w1 = std::min(st.n(), w0 + st.row_window);
        // One pass through the net per window serves all the classifiers, which would otherwise
        // each compute the same rows again.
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
            // A root's label index is -1 and must not reach the label list, so it is named here
            // instead.
            tokens[i].set_dep(parse.deps[i] < 0 ? root : parser->moves().labels[parse.deps[i]]);
            tokens[i].sent_start = parse.sent_starts[i];
        }
        // Kept for a ner component further down the pipeline. The move comes last because the loop
        // above still reads the vector.
        st.sent_starts = std::move(parse.sent_starts);
    }
};

class NerComponent : public Component {
public:
    RowSource source;
    std::shared_ptr<const NerModel> ner;
    void run(RunState& st) const override {
        // An empty vector means that no sentence starts were recorded, as when no parser has run;
        // the ner then gets a null pointer.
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
            // The span's end is exclusive: for tokens 3 to 5 the last token is 4, and its end
            // closes the entity's character range.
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
        // Matching finishes before the first write, so a tag set by one rule cannot make or break
        // another rule's match.
        std::vector<Hit> hits;
        for (std::size_t r = 0; r < rules.size(); ++r) {
            std::vector<std::pair<std::size_t, std::size_t>> spans;
            for (const TokenPattern& p : rules[r].patterns) {
                // Written as a sum because the sizes are unsigned: n - p.tokens.size() would wrap
                // for a pattern longer than the document, whereas this form skips the pattern.
                for (std::size_t s = 0; s + p.tokens.size() <= n; ++s) {
                    if (p.matches(tokens, s))
                        spans.emplace_back(s, s + p.tokens.size());
                }
            }
            // Several patterns of one rule can match the same span; it then counts once.
            std::sort(spans.begin(), spans.end());
            spans.erase(std::unique(spans.begin(), spans.end()), spans.end());
            for (const auto& [s, e] : spans) {
                const int index = rules[r].index;
                // A negative index counts back from the span's end: for tokens 4 to 7, index 0
                // means token 4 and index -1 means token 6.
                hits.push_back({r, index >= 0 ? s + index : e + index});
            }
        }
        for (const Hit& h : hits) {
            const AttributeRule& rule = rules[h.rule];
            Token& t = tokens[h.token];
            // Only the attributes a rule gives are written, so two rules that hit one token add up
            // where they set different attributes.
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
        // Local to the run, so this const method changes nothing in the component, and a word that
        // recurs with the same analysis is lemmatized once.
        QHash<QString, QString> cache; // by text, part of speech and features
        for (int i = 0; i < st.n(); ++i) {
            if (st.lemma_set[i] && !overwrite)
                continue;
            Token& t = tokens[i];
            // The null characters keep the three parts apart; without them "ab" + "c" and "a" +
            // "bc" would share a key.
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

// A missing key and an explicit null both give `fallback`; other values go to get_bool.
bool config_bool(const Config& config, const QString& section, const QString& key, bool fallback) {
    const auto v = config.value(section, key);
    if (!v || v->isNull())
        return fallback;
    return config.get_bool(section, key);
}

// ---- the factories

std::shared_ptr<Component> load_tok2vec(const ComponentLoad& load) {
    auto c = std::make_shared<Tok2VecComponent>();
    const Tok2VecSpec spec = tok2vec_spec(load.config(), load.model_section(), load.name);
    const std::shared_ptr<const Vectors> vectors = load.context.vectors_for(spec);
    const ModelFile file = load.model_file();
    c->model = Tok2Vec::load(spec, file, file.match(*spec.root), vectors);
    // Makes the net available to the components loaded after this one: the map gives it by name,
    // and add_tok2vec enters the name in the list that LoadContext::source searches.
    load.pipeline().tok2vec_components[load.name] = c->model;
    load.context.add_tok2vec(load.name);
    return c;
}

// The labels of each kind of Tagger.v2 component, read from its settings; each returns the number of
// classes they give.
int tagger_labels(const ComponentLoad& load, const QJsonObject& settings, TaggerComponent& c) {
    // The order of the labels is the numbering of the classes, since `apply` indexes `tags` by
    // class.
    for (const QJsonValue& v : settings.value(QStringLiteral("labels")).toArray())
        c.tags << v.toString();
    c.overwrite = config_bool(load.config(), load.section(), QStringLiteral("overwrite"), false);
    return static_cast<int>(c.tags.size());
}

int morphologizer_labels(const ComponentLoad& load, const QJsonObject& settings, TaggerComponent& c) {
    // QJsonObject sorts its keys, so these two serve only for lookup by label. The order comes
    // from the raw bytes: if the file writes "B" before "A", class 0 is "B".
    const QJsonObject morphs = settings.value(QStringLiteral("labels_morph")).toObject();
    const QJsonObject poses = settings.value(QStringLiteral("labels_pos")).toObject();
    static const StringStore symbols;
    // The classes are the labels in the order the file writes them.
    for (const QString& label :
         ordered_keys(load.read(QStringLiteral("cfg")), QStringLiteral("labels_morph"))) {
        c.morphs.push_back(normalize_morph(morphs.value(label).toString()));
        const QJsonValue pos = poses.value(label);
        // The file gives the part of speech as a number, which the string store turns into its
        // name.
        const auto pos_name = symbols.find(static_cast<std::uint64_t>(pos.toDouble()));
        // A missing or non-numeric value reads as 0 in the lookup above, so its type has to be
        // tested as well as the name.
        if (!pos.isDouble() || !pos_name)
            fail(QStringLiteral("component '%1': the label \"%2\" has no valid part of speech")
                     .arg(load.name, label));
        c.poses.push_back(*pos_name);
    }
    // Unlike in the other two kinds, `overwrite` is on by default: without settings the predicted
    // features and part of speech replace existing ones.
    c.overwrite = config_bool(load.config(), load.section(), QStringLiteral("overwrite"), true);
    c.extend = config_bool(load.config(), load.section(), QStringLiteral("extend"), false);
    return static_cast<int>(c.morphs.size());
}

int lemmatizer_labels(const ComponentLoad& load, const QJsonObject& settings, TaggerComponent& c) {
    const Config& config = load.config();
    const QString section = load.section();
    const auto top_k = config.value(section, QStringLiteral("top_k"));
    if (top_k && top_k->isDouble() && top_k->toInt() != 1)
        fail(QStringLiteral("component '%1': top_k = %2 is not supported (supported: 1)")
                 .arg(load.name)
                 .arg(top_k->toInt()));
    const auto backoff = config.value(section, QStringLiteral("backoff"));
    c.backoff = backoff && backoff->isString() ? backoff->toString() : QString();
    if (!c.backoff.isEmpty() && c.backoff != QLatin1String("orth") && c.backoff != QLatin1String("lower") &&
        c.backoff != QLatin1String("norm"))
        fail(QStringLiteral(
                 "component '%1': backoff \"%2\" is not supported (supported: \"orth\", \"lower\", \"norm\")")
                 .arg(load.name, c.backoff));
    c.overwrite = config_bool(config, section, QStringLiteral("overwrite"), false);
    // The trees refer to strings by way of `load.strings`, which must therefore be set for this
    // component.
    auto trees = std::make_shared<EditTrees>(
        EditTrees::from_bytes(load.read(QStringLiteral("trees")), *load.strings, load.name));
    for (const QJsonValue& v : settings.value(QStringLiteral("labels")).toArray()) {
        // A label that is not a number becomes -1 and fails the range test. With 3 trees the ids 0
        // to 2 pass, so `apply` can use them unchecked.
        const double id = v.toDouble(-1);
        if (id < 0 || id >= static_cast<double>(trees->size()))
            fail(QStringLiteral("component '%1': a label names an edit tree the trees file lacks")
                     .arg(load.name));
        c.tree_ids.push_back(static_cast<std::uint32_t>(id));
    }
    c.trees = std::move(trees);
    return static_cast<int>(c.tree_ids.size());
}

// The tagger, the morphologizer and the trainable lemmatizer share their model and differ in their labels.
template <TaggerComponent::Kind kind,
          int (*labels)(const ComponentLoad&, const QJsonObject&, TaggerComponent&)>
std::shared_ptr<Component> load_tagger(const ComponentLoad& load) {
    auto c = std::make_shared<TaggerComponent>();
    c->kind = kind;
    const TaggerSpec spec = tagger_spec(load.config(), load.model_section(), load.name);
    const ModelFile file = load.model_file();
    const auto nodes = file.match(*spec.root);
    // Must precede the classifier's load, which needs the row width found here and the class count
    // that `labels` returns while filling in the component.
    c->source = load.context.source(load.name, spec.tok2vec, file, nodes);
    const int classes = labels(load, load.cfg(), *c);
    c->classifier.load(spec, file, nodes, c->source.width, classes);
    return c;
}

// The model of a TransitionBasedParser.v2 component (the parser, the ner) with its moves, and the source of
// the rows it reads.
template <typename Model, typename Moves>
std::shared_ptr<const Model> load_transition_model(const ComponentLoad& load, const QString& state_type,
                                                   RowSource& source) {
    const ParserSpec spec = parser_spec(load.config(), load.model_section(), load.name, state_type);
    Moves moves = Moves::from_bytes(load.read(QStringLiteral("moves")), load.name);
    load.cfg(); // checked to be a JSON object, though nothing of it is read
    const ModelFile file = load.model_file();
    const auto nodes = file.match(*spec.root);
    // Assigned through the caller's reference before Model::load runs, since the model takes its
    // tok2vec width from it.
    source = load.context.source(load.name, spec.tok2vec, file, nodes);
    return Model::load(spec, file, nodes, source.width, std::move(moves));
}

std::shared_ptr<Component> load_parser(const ComponentLoad& load) {
    auto c = std::make_shared<ParserComponent>();
    c->parser =
        load_transition_model<DependencyParser, ArcEagerMoves>(load, QStringLiteral("parser"), c->source);
    PipelineImpl& p = load.pipeline();
    // With several parsers, the pipeline's own pointer keeps the first; each component still runs
    // its own model.
    if (!p.parser)
        p.parser = c->parser;
    return c;
}

std::shared_ptr<Component> load_ner(const ComponentLoad& load) {
    auto c = std::make_shared<NerComponent>();
    c->ner = load_transition_model<NerModel, NerMoves>(load, QStringLiteral("ner"), c->source);
    PipelineImpl& p = load.pipeline();
    // The first ner is the one that Pipeline::has_ner and ner_labels report on. The net recorded
    // with it is the one that feeds it: its own, or that of the component it listens to.
    if (!p.ner) {
        p.ner = c->ner;
        p.tok2vec = c->source.own ? c->source.own : p.tok2vec_components.at(c->source.upstream);
    }
    return c;
}

std::shared_ptr<Component> load_attribute_ruler(const ComponentLoad& load) {
    auto c = std::make_shared<AttributeRulerComponent>();
    // The patterns file is optional; a ruler without it has no rules and changes nothing.
    if (QFile::exists(load.path(QStringLiteral("patterns"))))
        c->rules = attribute_rules_from_bytes(load.read(QStringLiteral("patterns")), load.name);
    return c;
}

std::shared_ptr<Component> load_lemmatizer(const ComponentLoad& load) {
    const auto mode = load.config().value(load.section(), QStringLiteral("mode"));
    // A missing mode counts as "lookup", so only an explicit "rule" in an English pipeline gets
    // past the test below.
    const QString m = mode && mode->isString() ? mode->toString() : QStringLiteral("lookup");
    if (m != QLatin1String("rule") || load.pipeline().lang != QLatin1String("en")) {
        // The rule lemmatizers of other languages (French, Spanish, …) and the lookup modes are not
        // reproduced: the component leaves the tokens' lemmas as they are (the vocabulary's lookup
        // lemma or the lower-case form). The taggers, the parser and the ner do not read lemmas, so their
        // results, the entities included, are unchanged; refusing the folder would lose them all.
        return std::make_shared<PassComponent>();
    }
    auto c = std::make_shared<RuleLemmatizerComponent>();
    c->tables = RuleTables::from_bytes(load.read(QStringLiteral("lookups/lookups.bin")), load.name);
    c->overwrite = config_bool(load.config(), load.section(), QStringLiteral("overwrite"), false);
    return c;
}

// Maps a factory's name to its loader. The three Tagger.v2 kinds share one template, instantiated
// with the kind and the function that reads its labels. The table has static storage, so spans and
// pointers into it stay valid.
constexpr ComponentFactory kFactories[] = {
    {"tok2vec", load_tok2vec},
    {"tagger", load_tagger<TaggerComponent::Tagger, tagger_labels>},
    {"morphologizer", load_tagger<TaggerComponent::Morphologizer, morphologizer_labels>},
    {"parser", load_parser},
    {"trainable_lemmatizer", load_tagger<TaggerComponent::TrainableLemmatizer, lemmatizer_labels>, true},
    {"lemmatizer", load_lemmatizer},
    {"attribute_ruler", load_attribute_ruler},
    {"ner", load_ner},
};

} // namespace

std::span<const ComponentFactory> component_factories() {
    return kFactories;
}

// Returns null for a name the table lacks, which the caller must check.
const ComponentFactory* find_factory(const QString& name) {
    for (const ComponentFactory& f : kFactories) {
        if (name == QLatin1StringView(f.name.data(), static_cast<qsizetype>(f.name.size())))
            return &f;
    }
    return nullptr;
}

// Has to run after all components are loaded, when the set of listened names and the last
// listeners are final. It hands each tok2vec component plain pointers to its taggers, which
// `p.components` keeps alive.
void link_listeners(const std::vector<std::shared_ptr<Component>>& components, PipelineImpl& p,
                    const LoadContext& context) {
    // A tok2vec component computes its rows only when a later component listens to them.
    for (const auto& component : components) {
        auto* t = dynamic_cast<Tok2VecComponent*>(component.get());
        if (!t)
            continue;
        t->listened = context.listened(t->name);
        for (const auto& c : p.components) {
            const auto* tagger = dynamic_cast<const TaggerComponent*>(c.get());
            // A tagger with a net of its own has an empty upstream and is not collected. Parsers
            // and ners are left out too, as they ask for their rows themselves while decoding.
            if (tagger && tagger->source.upstream == t->name)
                t->classifiers.push_back(tagger);
        }
    }
    p.release_after = context.releases(p.components.size());
}

} // namespace nlp
