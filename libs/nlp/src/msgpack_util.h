#pragma once
// Reading msgpack from untrusted files: every size the data claims is bounded by the data itself, and
// malformed or truncated input becomes LoadError instead of an exception of the msgpack library.

#include "nlp/pipeline.h"

#include <QByteArray>
#include <QString>

#include <msgpack.hpp>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>

namespace nlp::mp {

// Data after the one value a file holds.
struct TrailingBytes : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Whether strings, byte arrays and extensions are copied into the result or point into the caller's
// buffer (which must then outlive the result).
enum class Strings { Copied, Referenced };

namespace detail {
inline bool reference_all(msgpack::type::object_type, std::size_t, void*) {
    return true;
}
} // namespace detail

// Unpacks the whole of [data, data + size) as one msgpack value. No container can hold more elements than
// there are bytes, and no string or binary is longer than the input, so a forged header cannot allocate
// more than the data could hold; nesting deeper than `max_depth` is refused. Throws TrailingBytes when data
// follows the value, and the msgpack library's exceptions (all std::exception) for malformed input.
inline msgpack::object_handle unpack_bounded(const char* data, std::size_t size, std::size_t max_depth,
                                             Strings strings) {
    const std::size_t n = std::max<std::size_t>(size, 16);
    const msgpack::unpack_limit limits(n, n, n, n, n, max_depth);
    std::size_t offset = 0;
    msgpack::object_handle handle =
        msgpack::unpack(data, size, offset, strings == Strings::Referenced ? detail::reference_all : nullptr,
                        nullptr, limits);
    if (offset != size)
        throw TrailingBytes("trailing bytes after the data");
    return handle;
}

// Unpacks the whole of `data` as one msgpack value, nested at most 64 deep (more than the reference ever
// writes), strings copied; `what` names the file in the LoadError.
inline msgpack::object_handle unpack(const QByteArray& data, const QString& what) {
    try {
        return unpack_bounded(data.constData(), std::size_t(data.size()), 64, Strings::Copied);
    } catch (const TrailingBytes&) {
        throw LoadError(QStringLiteral("%1: unexpected data after the end").arg(what).toStdString());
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
