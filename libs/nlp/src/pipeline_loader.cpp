#include "pipeline_loader.h"

#include "config.h"
#include "kernels.h"
#include "model_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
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

struct ComponentInfo {
    QString name;
    QString factory;
};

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

} // namespace

int threads_for(std::size_t tokens) {
    if (tokens < 4 * static_cast<std::size_t>(kTokenBlock))
        return 1;
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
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
    std::vector<ComponentInfo> components;
    for (const QString& name : pipeline) {
        if (disabled.contains(name))
            continue;
        const QString section = QStringLiteral("components.") + name;
        const auto factory = config.value(section, QStringLiteral("factory"));
        components.push_back({name, factory && factory->isString() ? factory->toString() : QString()});
    }
    const auto ner_it = std::find_if(components.begin(), components.end(), [](const ComponentInfo& c) {
        return c.factory == QLatin1String("ner");
    });
    if (ner_it == components.end())
        return p; // a pipeline without a recognizer still tokenizes

    const QString ner_name = ner_it->name;
    const QString model_section = QStringLiteral("components.%1.model").arg(ner_name);
    const ParserSpec spec = parser_spec(config, model_section, ner_name);
    NerMoves moves =
        NerMoves::from_bytes(read_file(QStringLiteral("%1/%2/moves").arg(folder, ner_name)), ner_name);
    read_json_object(QStringLiteral("%1/%2/cfg").arg(folder, ner_name));

    if (spec.listener) {
        // The listener reads the output of the tok2vec component before it in the pipeline.
        const ComponentInfo* upstream = nullptr;
        for (auto it = components.begin(); it != ner_it; ++it) {
            if (it->factory == QLatin1String("tok2vec") &&
                (spec.upstream == QLatin1String("*") || spec.upstream == it->name))
                upstream = &*it;
        }
        if (!upstream)
            fail(QStringLiteral(
                     "component '%1' listens to a tok2vec component (\"%2\") the pipeline does not have")
                     .arg(ner_name, spec.upstream));
        p->tok2vec = load_tok2vec_component(folder, config, upstream->name, p->vectors);
        if (p->tok2vec->width() != spec.listener_width)
            fail(QStringLiteral("component '%1' listens with width %2 to '%3' of width %4")
                     .arg(ner_name)
                     .arg(spec.listener_width)
                     .arg(upstream->name)
                     .arg(p->tok2vec->width()));
    }
    if (spec.tok2vec && spec.tok2vec->static_vectors)
        p->vectors = Vectors::load(folder + QStringLiteral("/vocab"));

    const ModelFile file =
        ModelFile::parse(read_file(QStringLiteral("%1/%2/model").arg(folder, ner_name)), ner_name);
    const auto nodes = file.match(*spec.root);
    if (spec.tok2vec)
        p->tok2vec = Tok2Vec::load(*spec.tok2vec, file, nodes, p->vectors);
    p->ner = NerModel::load(spec, file, nodes, p->tok2vec->width(), std::move(moves));
    return p;
}

Doc PipelineImpl::tokenize(const QString& text, std::vector<TokenFeatures>* features) const {
    return make_doc(*tokenizer, *vocab, text, features);
}

namespace {

// Cut points for tokenizing a long text in pieces: only right after a line break that is followed by a
// non-blank character, where the tokenizer starts afresh whatever came before, so the pieces' tokens are
// exactly the whole text's.
std::vector<qsizetype> piece_bounds(const QString& text, int pieces) {
    std::vector<qsizetype> bounds{0};
    const qsizetype n = text.size();
    for (int k = 1; k < pieces; ++k) {
        qsizetype p = std::max(bounds.back() + 1, n * k / pieces);
        while (p < n && !(text.at(p - 1) == u'\n' && !text.at(p).isSpace()))
            ++p;
        if (p >= n)
            break;
        bounds.push_back(p);
    }
    bounds.push_back(n);
    return bounds;
}

} // namespace

Doc PipelineImpl::tokenize_parallel(const QString& text, std::vector<TokenFeatures>& features,
                                    int threads) const {
    constexpr qsizetype kMinPiece = 16384;
    const int pieces = static_cast<int>(std::min<qsizetype>(threads * 2, text.size() / kMinPiece));
    if (threads <= 1 || pieces <= 1)
        return tokenize(text, &features);
    const std::vector<qsizetype> bounds = piece_bounds(text, pieces);
    const int count = static_cast<int>(bounds.size()) - 1;
    std::vector<Doc> docs(count);
    std::vector<std::vector<TokenFeatures>> feats(count);
    run_tasks(count, threads,
              [&](int i) { docs[i] = tokenize(text.mid(bounds[i], bounds[i + 1] - bounds[i]), &feats[i]); });
    Doc doc;
    doc.text = text;
    features.clear();
    for (int i = 0; i < count; ++i) {
        for (nlp::Token& t : docs[i].tokens) {
            t.idx += bounds[i];
            doc.tokens.push_back(std::move(t));
        }
        features.insert(features.end(), feats[i].begin(), feats[i].end());
    }
    return doc;
}

Doc PipelineImpl::process(const QString& text, int threads) const {
    std::vector<TokenFeatures> features;
    Doc doc = tokenize_parallel(text, features, threads);
    if (!ner || features.empty())
        return doc;
    const std::vector<float> rows = tok2vec->forward(features, threads);
    for (const EntitySpan& e : ner->predict(rows, features, threads)) {
        Entity ent;
        ent.label = ner->moves().labels[e.label];
        ent.start_token = e.start;
        ent.end_token = e.end;
        ent.start = doc.tokens[e.start].idx;
        ent.end = doc.tokens[e.end - 1].end();
        doc.ents.push_back(std::move(ent));
    }
    return doc;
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
