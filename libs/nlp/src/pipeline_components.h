#pragma once
// The components a pipeline runs and the table of their factories: for every factory name of a
// config.cfg the runtime supports, the function that loads such a component from its folder and section.
// A component's run() annotates one document (RunState); what components share at load time (the tok2vec
// components and who listens to them) is in LoadContext.

#include "config.h"
#include "model_io.h"
#include "pipeline_impl.h"
#include "string_store.h"
#include "tok2vec.h"

#include <QByteArray>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace nlp {

// Where a model's tok2vec rows come from: a tok2vec component it listens to, or its own network.
struct RowSource {
    QString upstream;                            // the listened component, or empty
    std::shared_ptr<const Tok2Vec> upstream_net; // the listened component's network
    std::shared_ptr<const Tok2Vec> own;          // its own tok2vec
    int width = 0;

    // The rows window by window: slices of the listened component's rows when it computed them for the
    // whole document, else the rows of each range computed when asked for (by the listened network or
    // the own one).
    RowsFor rows_for(RunState& st) const;
};

// What the components of one pipeline share while it loads: the tok2vec components loaded so far, which
// of them are listened to, and by which component last.
class LoadContext {
public:
    LoadContext(PipelineImpl& p, const Config& config) : p_(p), config_(config) {}

    // The source of rows for component `name`, whose model reads `tok2vec`: the listened tok2vec component
    // before it in the pipeline (its width checked), or its own network loaded from `file`.
    RowSource source(const QString& name, const Tok2VecSource& tok2vec, const ModelFile& file,
                     const std::map<const LayerSpec*, std::size_t>& nodes);
    // The vocabulary's vectors, loaded the first time a model reads static vectors.
    std::shared_ptr<const Vectors> vectors_for(const Tok2VecSpec& spec);
    void add_tok2vec(const QString& name) { tok2vecs_ << name; }
    bool listened(const QString& name) const { return listened_.contains(name); }
    // For every component, the tok2vec components whose rows nothing after it reads.
    std::vector<QStringList> releases(std::size_t components) const;
    const Config& config() const { return config_; }
    PipelineImpl& pipeline() const { return p_; }

private:
    PipelineImpl& p_;
    const Config& config_;
    QStringList tok2vecs_;
    QSet<QString> listened_;
    std::map<QString, int> last_listener_;
};

// One component being loaded: its name, section and folder, and what it may read.
struct ComponentLoad {
    LoadContext& context;
    const QString& name;
    const StringStore* strings; // vocab/strings.json, for the factories that read it

    PipelineImpl& pipeline() const { return context.pipeline(); }
    const Config& config() const { return context.config(); }
    QString section() const { return QStringLiteral("components.") + name; }
    QString model_section() const { return section() + QStringLiteral(".model"); }
    // The path of `file` in the component's folder.
    QString path(const QString& file) const;
    // The bytes of that file; throws LoadError when it is missing (unless not `required`) or unreadable.
    QByteArray read(const QString& file, bool required = true) const;
    // The component's serialized model ("model").
    ModelFile model_file() const;
    // The component's settings ("cfg").
    QJsonObject cfg() const;
};

struct ComponentFactory {
    std::string_view name; // the factory's name in config.cfg
    std::shared_ptr<Component> (*load)(const ComponentLoad& load);
    bool reads_strings = false; // the load needs vocab/strings.json
};

// The factories the runtime supports, in the order messages list them.
std::span<const ComponentFactory> component_factories();
// The factory named `name`, or nullptr.
const ComponentFactory* find_factory(const QString& name);

// Once every component is loaded (`components`, in the pipeline's order): each tok2vec component learns
// whether it is listened to and which classifiers read its rows, and the pipeline `p` which rows to release
// after each component.
void link_listeners(const std::vector<std::shared_ptr<Component>>& components, PipelineImpl& p,
                    const LoadContext& context);

} // namespace nlp
