#pragma once
// Reading msgpack from untrusted files: every size the data claims is bounded by the data itself, and
// malformed or truncated input becomes LoadError instead of an exception of the msgpack library.

#include "nlp/pipeline.h"

#include <QByteArray>
#include <QString>

#include <msgpack.hpp>

#include <exception>
#include <string>

namespace nlp::mp {

// Unpacks the whole of `data` as one msgpack value; `what` names the file in the error message.
inline msgpack::object_handle unpack(const QByteArray& data, const QString& what) {
    const std::size_t n = std::size_t(data.size());
    // No container can hold more elements than there are bytes left, and no string or binary is longer
    // than the input; nesting deeper than this is not something the reference writes.
    const msgpack::unpack_limit limits(n, n, n, n, n, 64);
    std::size_t offset = 0;
    try {
        msgpack::object_handle handle =
            msgpack::unpack(data.constData(), n, offset, nullptr, nullptr, limits);
        if (offset != n)
            throw LoadError(QStringLiteral("%1: unexpected data after the end").arg(what).toStdString());
        return handle;
    } catch (const LoadError&) {
        throw;
    } catch (const std::exception& e) {
        throw LoadError(QStringLiteral("%1: not a valid msgpack file (%2)")
                            .arg(what, QString::fromUtf8(e.what()))
                            .toStdString());
    }
}

inline bool is_str(const msgpack::object& o) {
    return o.type == msgpack::type::STR;
}

inline QString to_qstring(const msgpack::object& o) {
    return QString::fromUtf8(o.via.str.ptr, qsizetype(o.via.str.size));
}

// Finds `key` in a msgpack map with string keys; nullptr when absent.
inline const msgpack::object* map_find(const msgpack::object& map, const char* key) {
    if (map.type != msgpack::type::MAP)
        return nullptr;
    const std::string_view k(key);
    for (std::uint32_t i = 0; i < map.via.map.size; ++i) {
        const msgpack::object_kv& kv = map.via.map.ptr[i];
        if (kv.key.type == msgpack::type::STR &&
            std::string_view(kv.key.via.str.ptr, kv.key.via.str.size) == k)
            return &kv.val;
    }
    return nullptr;
}

} // namespace nlp::mp
