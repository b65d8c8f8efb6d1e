// Loading a pipeline folder: config.cfg, meta.json, the tokenizer, the vocabulary, then every enabled
// component through its factory (pipeline_components.cpp).

#include "pipeline_components.h"

#include "config.h"
#include "files.h"
#include "pipeline_impl.h"
#include "string_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>

#include <optional>

namespace nlp {

namespace {

// Refusals made here leave as LoadError. When one is thrown during load, the half-built pipeline
// is freed with its unique_ptr, so the caller never sees a partial one.
[[noreturn]] void fail(const QString& what) {
    throw LoadError(what.toStdString());
}

// The folder holding config.cfg: `path` itself, or the one "<name>-<version>" folder inside a package folder.
QString pipeline_folder(const QString& path) {
    const QDir dir(path);
    if (!dir.exists())
        fail(QStringLiteral("%1 is not a pipeline folder (it does not exist)")
                 .arg(QDir::toNativeSeparators(path)));
    // A config.cfg directly in the folder wins, and subfolders are then not looked at.
    if (QFileInfo(dir.filePath(QStringLiteral("config.cfg"))).isFile())
        return dir.absolutePath();
    // The search goes one level down and accepts a subfolder for its config.cfg alone, whatever
    // its name. Exactly one must qualify: with two there is no rule to choose by, so that fails
    // like none.
    QStringList inner;
    for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (QFileInfo(dir.filePath(sub + QStringLiteral("/config.cfg"))).isFile())
            inner << dir.filePath(sub);
    }
    if (inner.size() == 1)
        return QDir(inner.first()).absolutePath();
    fail(QStringLiteral("%1 is not a pipeline folder (no config.cfg)").arg(QDir::toNativeSeparators(path)));
}

// The names of the supported factories, for the message that refuses another one.
QString supported_factories() {
    QStringList names;
    // The length is passed because a string_view need not end in a null character.
    for (const ComponentFactory& f : component_factories())
        names << QString::fromLatin1(f.name.data(), static_cast<qsizetype>(f.name.size()));
    return names.join(QStringLiteral(", "));
}

} // namespace

// The order matters: the language is read before the vocabulary is created from it, and both
// tokenizer and vocabulary are in place before a factory can reach the pipeline through the
// context.
std::unique_ptr<PipelineImpl> PipelineImpl::load(const QString& path) {
    auto p = std::make_unique<PipelineImpl>();
    p->folder = pipeline_folder(path);
    const QString& folder = p->folder;

    const Config config = Config::parse(read_file(folder + QStringLiteral("/config.cfg")));
    p->lang = config.get_string(QStringLiteral("nlp"), QStringLiteral("lang"));
    // Empty when the setting is absent, is not an object or names no "@tokenizers"; the check
    // below lets that pass and refuses only a different name.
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
    // Takes the first major.minor pair found in the text: ">=3.7.2,<3.8.0" gives 3 and 7. Only the
    // major number decides, and a text without such a pair is let through.
    static const QRegularExpression version_re(QStringLiteral("(\\d+)\\.(\\d+)"));
    const auto v = version_re.match(meta.value(QStringLiteral("spacy_version")).toString());
    if (v.hasMatch() && v.captured(1) != QLatin1String("3"))
        fail(QStringLiteral(
                 "pipeline %1 was made for spaCy %2.%3, which is not supported (spaCy 3 pipelines are)")
                 .arg(p->name, v.captured(1), v.captured(2)));

    p->tokenizer = Tokenizer::from_bytes(read_file(folder + QStringLiteral("/tokenizer")));
    const QString lookups = folder + QStringLiteral("/vocab/lookups.bin");
    const QByteArray lookups_bin = read_file(lookups, false);
    // Empty bytes can mean no file or an empty one. Only an existing empty file is refused;
    // without a file the vocabulary is created from no lookups.
    if (lookups_bin.isEmpty() && QFile::exists(lookups))
        fail(QStringLiteral("%1 is empty").arg(QDir::toNativeSeparators(lookups)));
    p->vocab = Vocab::create(p->lang, lookups_bin);

    // The components that run: [nlp] pipeline minus the disabled ones.
    const QStringList pipeline = config.get_string_list(QStringLiteral("nlp"), QStringLiteral("pipeline"));
    // The key is optional, so the list is read only when it is present.
    QStringList disabled;
    if (config.value(QStringLiteral("nlp"), QStringLiteral("disabled")))
        disabled = config.get_string_list(QStringLiteral("nlp"), QStringLiteral("disabled"));
    // Holds references to the pipeline and the config, and is shared by all loads so that a
    // listener can find a tok2vec component loaded before it.
    LoadContext ctx(*p, config);
    std::optional<StringStore> strings; // read when a component needs it
    std::vector<std::shared_ptr<Component>> loaded;
    for (const QString& name : pipeline) {
        // Skipped before its factory is looked up, so a disabled component of an unsupported kind
        // does not stop the load.
        if (disabled.contains(name))
            continue;
        const QString section = QStringLiteral("components.") + name;
        const auto factory_value = config.value(section, QStringLiteral("factory"));
        const QString factory =
            factory_value && factory_value->isString() ? factory_value->toString() : QString();
        const ComponentFactory* maker = find_factory(factory);
        if (!maker)
            fail(QStringLiteral("component '%1' has the factory \"%2\", which the runtime does not support "
                                "(supported: %3)")
                     .arg(name, factory.isEmpty() ? QStringLiteral("(none)") : factory,
                          supported_factories()));
        // Read at most once, by the first component that needs it. The pointer handed out below
        // refers to this local, so it is valid only until load returns.
        if (maker->reads_strings && !strings)
            strings = StringStore::from_json(read_file(folder + QStringLiteral("/vocab/strings.json")));
        std::shared_ptr<Component> component =
            maker->load(ComponentLoad{ctx, name, strings ? &*strings : nullptr});
        component->name = name;
        component->factory = factory;
        // Two lists share the components: this one keeps them modifiable for link_listeners, the
        // pipeline's sees them as const. The copy must come before the move, which empties the
        // pointer.
        loaded.push_back(component);
        p->components.push_back(std::move(component));
    }
    // Must follow the loop, since a tok2vec component's last listener is known only when all are
    // loaded. process() then indexes release_after by component.
    link_listeners(loaded, *p, ctx);
    return p;
}

} // namespace nlp
