#include "model_io.h"

#include "msgpack_util.h"
#include "nlp/pipeline.h"

#include <msgpack.hpp>

#include <cstring>
#include <deque>
#include <set>

namespace nlp {

LayerPtr leaf(const std::string& name) {
    auto l = std::make_shared<LayerSpec>();
    l->name = name;
    return l;
}

namespace {
LayerPtr joined(std::vector<LayerPtr> layers, const char* sep) {
    auto l = std::make_shared<LayerSpec>();
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (i)
            l->name += sep;
        l->name += layers[i]->name;
    }
    l->layers = std::move(layers);
    return l;
}
} // namespace

LayerPtr chain(std::vector<LayerPtr> layers) {
    return joined(std::move(layers), ">>");
}
LayerPtr concatenate(std::vector<LayerPtr> layers) {
    return joined(std::move(layers), "|");
}

LayerPtr wrap(const std::string& wrapper, LayerPtr inner) {
    auto l = std::make_shared<LayerSpec>();
    l->name = wrapper + "(" + inner->name + ")";
    l->layers.push_back(std::move(inner));
    return l;
}

namespace {

using msgpack::object;
namespace mt = msgpack::type;

struct Reader {
    const QString& component;

    [[noreturn]] void fail(const std::string& what) const {
        throw LoadError("component '" + component.toStdString() + "': model file " + what);
    }

    std::string key(const object& o) const {
        if (o.type == mt::STR)
            return std::string(o.via.str.ptr, o.via.str.size);
        if (o.type == mt::BIN)
            return std::string(o.via.bin.ptr, o.via.bin.size);
        fail("has a map key that is not a string");
    }

    const object* find(const object& map, const char* name) const {
        if (map.type != mt::MAP)
            return nullptr;
        for (std::uint32_t i = 0; i < map.via.map.size; ++i) {
            const auto& kv = map.via.map.ptr[i];
            if ((kv.key.type == mt::STR || kv.key.type == mt::BIN) && key(kv.key) == name)
                return &kv.val;
        }
        return nullptr;
    }

    const object& need(const object& map, const char* name, const std::string& where) const {
        const object* o = find(map, name);
        if (!o)
            fail("lacks \"" + std::string(name) + "\" in " + where);
        return *o;
    }

    std::optional<std::int64_t> opt_int(const object& o, const std::string& where) const {
        if (o.type == mt::NIL)
            return std::nullopt;
        if (o.type == mt::POSITIVE_INTEGER && o.via.u64 <= static_cast<std::uint64_t>(INT64_MAX))
            return static_cast<std::int64_t>(o.via.u64);
        if (o.type == mt::NEGATIVE_INTEGER)
            return o.via.i64;
        fail("has a non-integer value in " + where);
    }

    Array array(const object& o, const std::string& where) const {
        if (o.type != mt::MAP)
            fail("has a parameter that is not an array in " + where);
        const object& type = need(o, "type", where);
        const object& shape = need(o, "shape", where);
        const object& data = need(o, "data", where);
        if (const object* kind = find(o, "kind")) {
            if (!((kind->type == mt::BIN && kind->via.bin.size == 0) ||
                  (kind->type == mt::STR && kind->via.str.size == 0)))
                fail("has a structured array in " + where);
        }
        const std::string dtype = type.type == mt::STR || type.type == mt::BIN ? key(type) : std::string();
        if (dtype != "<f4")
            fail("has an array of type '" + dtype + "' in " + where + " (float32 expected)");
        if (shape.type != mt::ARRAY || shape.via.array.size > 8)
            fail("has an invalid array shape in " + where);
        Array out;
        std::uint64_t count = 1;
        for (std::uint32_t i = 0; i < shape.via.array.size; ++i) {
            const auto d = opt_int(shape.via.array.ptr[i], where);
            if (!d || *d < 0 || *d > (std::int64_t{1} << 32))
                fail("has an invalid array shape in " + where);
            out.shape.push_back(*d);
            count *= static_cast<std::uint64_t>(*d);
            if (count > (std::uint64_t{1} << 34))
                fail("has an array too large in " + where);
        }
        if (data.type != mt::BIN && data.type != mt::STR)
            fail("has array data that is not bytes in " + where);
        const std::size_t size = data.type == mt::BIN ? data.via.bin.size : data.via.str.size;
        const char* ptr = data.type == mt::BIN ? data.via.bin.ptr : data.via.str.ptr;
        if (size != count * sizeof(float))
            fail("has " + std::to_string(size) + " bytes of data for an array of " + std::to_string(count) +
                 " floats in " + where);
        out.data.resize(count);
        if (count)
            std::memcpy(out.data.data(), ptr, size); // little-endian float32 on every supported platform
        return out;
    }
};

std::string shape_text(const std::vector<std::int64_t>& shape) {
    std::string s = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i)
            s += ", ";
        s += std::to_string(shape[i]);
    }
    return s + ")";
}

// Strings and byte arrays stay in the caller's buffer instead of being copied into the zone.
msgpack::object_handle unpack_limited(const char* data, std::size_t size) {
    return mp::unpack_bounded(data, size, 64, mp::Strings::Referenced);
}

} // namespace

ModelFile ModelFile::parse(const QByteArray& bytes, const QString& component) {
    ModelFile file;
    file.component_ = component;
    Reader r{file.component_};
    msgpack::object_handle oh;
    try {
        oh = unpack_limited(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    } catch (const std::exception& e) {
        r.fail(std::string("is truncated or corrupt (") + e.what() + ")");
    }
    const object& top = oh.get();
    if (top.type != mt::MAP)
        r.fail("is not a serialized thinc model");
    const object& nodes = r.need(top, "nodes", "the model");
    const object& attrs = r.need(top, "attrs", "the model");
    const object& params = r.need(top, "params", "the model");
    const object* shims = r.find(top, "shims");
    if (nodes.type != mt::ARRAY || attrs.type != mt::ARRAY || params.type != mt::ARRAY ||
        (shims && shims->type != mt::ARRAY))
        r.fail("is not a serialized thinc model");
    const std::uint32_t n = nodes.via.array.size;
    if (attrs.via.array.size != n || params.via.array.size != n || (shims && shims->via.array.size != n))
        r.fail("has lists of different lengths");
    file.nodes_.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        ModelNode& node = file.nodes_[i];
        const std::string where = "node " + std::to_string(i);
        const object& info = nodes.via.array.ptr[i];
        if (info.type != mt::MAP)
            r.fail("has an invalid " + where);
        const object& name = r.need(info, "name", where);
        if (name.type != mt::STR)
            r.fail("has an invalid name in " + where);
        node.name = r.key(name);
        if (const object* dims = r.find(info, "dims")) {
            if (dims->type != mt::MAP)
                r.fail("has invalid dims in " + where);
            for (std::uint32_t k = 0; k < dims->via.map.size; ++k)
                node.dims[r.key(dims->via.map.ptr[k].key)] = r.opt_int(dims->via.map.ptr[k].val, where);
        }
        const object& a = attrs.via.array.ptr[i];
        if (a.type != mt::MAP)
            r.fail("has invalid attrs in " + where);
        for (std::uint32_t k = 0; k < a.via.map.size; ++k) {
            const object& v = a.via.map.ptr[k].val;
            if (v.type != mt::BIN && v.type != mt::STR)
                r.fail("has an invalid attribute in " + where);
            node.attrs[r.key(a.via.map.ptr[k].key)] = r.key(v);
        }
        const object& p = params.via.array.ptr[i];
        if (p.type != mt::MAP)
            r.fail("has invalid params in " + where);
        for (std::uint32_t k = 0; k < p.via.map.size; ++k) {
            const std::string pname = r.key(p.via.map.ptr[k].key);
            const object& v = p.via.map.ptr[k].val;
            if (v.type == mt::NIL)
                node.params[pname] = std::nullopt;
            else
                node.params[pname] =
                    r.array(v, "parameter '" + pname + "' of " + where + " ('" + node.name + "')");
        }
        if (shims) {
            const object& s = shims->via.array.ptr[i];
            if (s.type != mt::ARRAY)
                r.fail("has invalid shims in " + where);
            node.shims = s.via.array.size;
        }
    }
    return file;
}

void ModelFile::fail(const std::string& what) const {
    throw LoadError("component '" + component_.toStdString() + "': " + what);
}

std::map<const LayerSpec*, std::size_t> ModelFile::match(const LayerSpec& root) const {
    std::vector<const LayerSpec*> order;
    std::set<const LayerSpec*> seen;
    std::deque<const LayerSpec*> queue{&root};
    while (!queue.empty()) {
        const LayerSpec* l = queue.front();
        queue.pop_front();
        if (!seen.insert(l).second)
            continue;
        order.push_back(l);
        for (const auto& child : l->layers)
            queue.push_back(child.get());
    }
    if (order.size() != nodes_.size())
        fail("the model file has " + std::to_string(nodes_.size()) +
             " layers where the configuration builds " + std::to_string(order.size()) +
             " (a different architecture or version)");
    std::map<const LayerSpec*, std::size_t> out;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (nodes_[i].name != order[i]->name)
            fail("layer " + std::to_string(i) + " of the model file is '" + nodes_[i].name +
                 "' where the configuration builds '" + order[i]->name + "'");
        if (nodes_[i].shims)
            fail("layer '" + nodes_[i].name + "' wraps an external framework, which is not supported");
        out[order[i]] = i;
    }
    return out;
}

const Array& ModelFile::param(std::size_t node, const std::string& name,
                              const std::vector<std::int64_t>& shape) const {
    const ModelNode& n = nodes_.at(node);
    const auto it = n.params.find(name);
    if (it == n.params.end() || !it->second)
        fail("parameter '" + name + "' of layer '" + n.name + "' is missing from the model file");
    if (it->second->shape != shape)
        fail("parameter '" + name + "' of layer '" + n.name + "' has shape " + shape_text(it->second->shape) +
             ", the configuration needs " + shape_text(shape));
    return *it->second;
}

namespace {
msgpack::object_handle attr_object(const ModelFile& f, const ModelNode& n, const std::string& name,
                                   const std::string& raw) {
    try {
        return unpack_limited(raw.data(), raw.size());
    } catch (const std::exception&) {
        f.fail("attribute '" + name + "' of layer '" + n.name + "' is corrupt");
    }
}
} // namespace

std::optional<std::int64_t> ModelFile::attr_int(std::size_t node, const std::string& name) const {
    const ModelNode& n = nodes_.at(node);
    const auto it = n.attrs.find(name);
    if (it == n.attrs.end())
        return std::nullopt;
    const auto oh = attr_object(*this, n, name, it->second);
    const object& o = oh.get();
    if (o.type == mt::POSITIVE_INTEGER && o.via.u64 <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(o.via.u64);
    if (o.type == mt::NEGATIVE_INTEGER)
        return o.via.i64;
    fail("attribute '" + name + "' of layer '" + n.name + "' is not an integer");
}

std::optional<std::string> ModelFile::attr_string(std::size_t node, const std::string& name) const {
    const ModelNode& n = nodes_.at(node);
    const auto it = n.attrs.find(name);
    if (it == n.attrs.end())
        return std::nullopt;
    const auto oh = attr_object(*this, n, name, it->second);
    const object& o = oh.get();
    if (o.type != mt::STR)
        fail("attribute '" + name + "' of layer '" + n.name + "' is not a string");
    return std::string(o.via.str.ptr, o.via.str.size);
}

std::optional<std::vector<std::string>> ModelFile::attr_strings(std::size_t node,
                                                                const std::string& name) const {
    const ModelNode& n = nodes_.at(node);
    const auto it = n.attrs.find(name);
    if (it == n.attrs.end())
        return std::nullopt;
    const auto oh = attr_object(*this, n, name, it->second);
    const object& o = oh.get();
    if (o.type != mt::ARRAY)
        fail("attribute '" + name + "' of layer '" + n.name + "' is not a list");
    std::vector<std::string> out;
    for (std::uint32_t i = 0; i < o.via.array.size; ++i) {
        const object& s = o.via.array.ptr[i];
        if (s.type != mt::STR)
            fail("attribute '" + name + "' of layer '" + n.name + "' is not a list of strings");
        out.emplace_back(s.via.str.ptr, s.via.str.size);
    }
    return out;
}

std::optional<std::int64_t> ModelFile::dim(std::size_t node, const std::string& name) const {
    const ModelNode& n = nodes_.at(node);
    const auto it = n.dims.find(name);
    return it == n.dims.end() ? std::nullopt : it->second;
}

} // namespace nlp
