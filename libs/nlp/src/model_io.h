#pragma once
// thinc's serialized models (the "model" file of a component): a msgpack map of four lists aligned with the
// model's layers in breadth-first order — "nodes" (name, dims, refs), "attrs" (msgpack-encoded values),
// "params" (NumPy arrays in msgpack-numpy form) and "shims". The file is untrusted input: every size is
// checked while reading, and the layer structure is compared with the one the configuration describes
// before any weight is used.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nlp {

// A float32 array read from the file, C order.
struct Array {
    std::vector<std::int64_t> shape;
    std::vector<float> data;
};

struct ModelNode {
    std::string name;
    std::map<std::string, std::optional<std::int64_t>> dims;
    std::map<std::string, std::string> attrs; // raw msgpack bytes of each attribute's value
    std::map<std::string, std::optional<Array>> params;
    std::size_t shims = 0;
};

// The layer tree a configuration builds, with thinc's names ("maxout>>layernorm>>dropout", …).
struct LayerSpec {
    std::string name;
    std::vector<std::shared_ptr<LayerSpec>> layers;
};
using LayerPtr = std::shared_ptr<LayerSpec>;

LayerPtr leaf(const std::string& name);
LayerPtr chain(std::vector<LayerPtr> layers);              // "a>>b>>c"
LayerPtr concatenate(std::vector<LayerPtr> layers);        // "a|b|c"
LayerPtr wrap(const std::string& wrapper, LayerPtr inner); // "with_array(x)", "residual(x)"

class ModelFile {
public:
    // Parses the bytes of a model file; `component` names the component in error messages. Throws LoadError.
    static ModelFile parse(const QByteArray& bytes, const QString& component);

    const std::vector<ModelNode>& nodes() const { return nodes_; }
    const QString& component() const { return component_; }

    // Compares the file's layers with `root` walked breadth-first as thinc walks it; returns, for every layer
    // of the walk, its node index (the same order). Throws LoadError naming the first difference.
    std::map<const LayerSpec*, std::size_t> match(const LayerSpec& root) const;

    // The parameter `name` of node `node`, checked against `shape`. Throws LoadError naming the component,
    // layer and parameter when it is missing or its shape differs.
    const Array& param(std::size_t node, const std::string& name,
                       const std::vector<std::int64_t>& shape) const;
    // An integer / string-list attribute of node `node`; nothing when absent. Throws LoadError when present
    // with another type.
    std::optional<std::int64_t> attr_int(std::size_t node, const std::string& name) const;
    std::optional<std::vector<std::string>> attr_strings(std::size_t node, const std::string& name) const;
    std::optional<std::string> attr_string(std::size_t node, const std::string& name) const;
    std::optional<std::int64_t> dim(std::size_t node, const std::string& name) const;

    [[noreturn]] void fail(const std::string& what) const;

private:
    QString component_;
    std::vector<ModelNode> nodes_;
};

} // namespace nlp
