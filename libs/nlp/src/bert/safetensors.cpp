/*
 * Opens a safetensors file by mapping it and turning its JSON header into a table of tensors, then
 * hands out tensors as float32. SafeTensors::open does the parsing and checking in one pass and
 * throws LoadError at the first problem, so a returned object has a complete table. After that,
 * find looks up an entry and as_f32 yields its values, either straight from the mapping or
 * converted into the caller's storage. Pointers into the mapping, like the entries themselves,
 * last only as long as the SafeTensors object that holds the file.
 */
#include "safetensors.h"

#include "nlp/pipeline.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nlp::bert {

namespace {

// A header larger than this is not a model's; it would only make us parse an attacker's JSON.
constexpr std::uint64_t kMaxHeader = 100ull * 1024 * 1024;

struct DTypeName {
    const char* name;
    DType dtype;
    int size;
};
// All dtypes listed here are accepted in a header, so a file may carry integer tensors nobody
// reads; as_f32 handles just the first three. The size is in bytes per element.
constexpr DTypeName kDTypes[] = {
    {"F32", DType::F32, 4}, {"F16", DType::F16, 2},   {"BF16", DType::BF16, 2}, {"F64", DType::F64, 8},
    {"I64", DType::I64, 8}, {"I32", DType::I32, 4},   {"I16", DType::I16, 2},   {"I8", DType::I8, 1},
    {"U8", DType::U8, 1},   {"BOOL", DType::BOOL, 1},
};

[[noreturn]] void fail(const QString& path, const std::string& what) {
    throw LoadError(path.toStdString() + ": " + what);
}

// Accepts a JSON number only if it is a whole, non-negative value. NaN fails the first comparison,
// and `out` is left alone when the result is false.
bool json_uint(const QJsonValue& v, std::uint64_t& out) {
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    // Doubles hold integers exactly up to 2^53, far beyond any file we would map.
    if (!(d >= 0.0) || d > 9007199254740992.0 || std::floor(d) != d)
        return false;
    out = static_cast<std::uint64_t>(d);
    return true;
}

// Widens a half-precision number by rebuilding its bits. The exponent bias changes from 15 to 127
// and the 10 mantissa bits move up by 13: 0x3C00 has exponent 15, which becomes 127, giving 1.0.
// Exponent 31 stays infinity or NaN, and the sign is kept even for zero.
float half_to_float(std::uint16_t h) {
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    const std::uint32_t exp = (h >> 10) & 0x1fu;
    std::uint32_t mant = h & 0x3ffu;
    std::uint32_t bits;
    if (exp == 0) {
        if (mant == 0) {
            bits = sign;
        } else { // subnormal: normalise
            // A subnormal half has no implicit leading one, so the mantissa is shifted until bit
            // 10 is set and the exponent is lowered to match. For 0x0001 that takes ten shifts, e
            // ends at 9, and the exponent field 112 - 9 = 103 stands for 2^-24.
            int e = -1;
            do {
                ++e;
                mant <<= 1;
            } while ((mant & 0x400u) == 0);
            bits = sign | static_cast<std::uint32_t>(127 - 15 - e) << 23 | (mant & 0x3ffu) << 13;
        }
    } else if (exp == 0x1f) {
        bits = sign | 0x7f800000u | mant << 13;
    } else {
        bits = sign | (exp + 127 - 15) << 23 | mant << 13;
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

} // namespace

std::unique_ptr<SafeTensors> SafeTensors::open(const QString& path) {
    auto st = std::make_unique<SafeTensors>();
    st->path_ = path;
    st->file_ = std::make_unique<QFile>(path);
    if (!st->file_->open(QIODevice::ReadOnly))
        fail(path, "cannot open the file: " + st->file_->errorString().toStdString());
    const qint64 size = st->file_->size();
    // This check also keeps file_size - 8 below from wrapping around.
    if (size < 8)
        fail(path, "truncated file: no header length");
    const uchar* map = st->file_->map(0, size);
    if (!map)
        fail(path, "cannot map the file: " + st->file_->errorString().toStdString());
    std::uint64_t header_len = 0;
    // Assembles the little-endian length from its last byte to its first, whatever the host's byte
    // order: bytes 10 01 followed by zeros, in hex, give 0x110, or 272.
    for (int i = 7; i >= 0; --i)
        header_len = header_len << 8 | map[i];
    const auto file_size = static_cast<std::uint64_t>(size);
    if (header_len > kMaxHeader || header_len > file_size - 8)
        fail(path, "truncated or damaged file: the header length " + std::to_string(header_len) +
                       " exceeds the file");
    const QByteArray header(reinterpret_cast<const char*>(map + 8), static_cast<qsizetype>(header_len));
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(header, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        fail(path, "damaged header: not a JSON object");
    // Offsets in the header count from here, the first byte after the JSON text, not from the
    // start of the file.
    st->data_ = map + 8 + header_len;
    st->data_size_ = file_size - 8 - header_len;

    const QJsonObject obj = doc.object();
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const std::string name = it.key().toStdString();
        if (name == "__metadata__")
            continue;
        // Does not return, because fail throws; the code after each call relies on the condition
        // having been ruled out.
        const auto bad = [&](const std::string& what) { fail(path, "tensor '" + name + "': " + what); };
        if (!it.value().isObject())
            bad("entry is not an object");
        const QJsonObject t = it.value().toObject();
        TensorInfo info;
        info.dtype_name = t.value(QStringLiteral("dtype")).toString().toStdString();
        int elem = 0;
        for (const DTypeName& d : kDTypes)
            if (info.dtype_name == d.name) {
                info.dtype = d.dtype;
                elem = d.size;
            }
        if (elem == 0)
            bad("unknown dtype '" + info.dtype_name + "'");
        const QJsonValue shape = t.value(QStringLiteral("shape"));
        if (!shape.isArray())
            bad("no shape");
        // Starts at 1 so that an empty shape, a scalar, counts as one element.
        std::uint64_t count = 1;
        for (const QJsonValue& d : shape.toArray()) {
            std::uint64_t dim = 0;
            if (!json_uint(d, dim))
                bad("shape is not a list of sizes");
            if (dim != 0 && count > (std::uint64_t{1} << 62) / dim)
                bad("shape too large");
            count *= dim;
            info.shape.push_back(static_cast<std::int64_t>(dim));
        }
        const QJsonArray offsets = t.value(QStringLiteral("data_offsets")).toArray();
        if (offsets.size() != 2 || !json_uint(offsets[0], info.begin) || !json_uint(offsets[1], info.end) ||
            info.begin > info.end)
            bad("data_offsets is not a [begin, end] pair");
        if (info.end > st->data_size_)
            bad("data lies beyond the end of the file (truncated file?)");
        if (info.end - info.begin != count * static_cast<std::uint64_t>(elem))
            bad("data size " + std::to_string(info.end - info.begin) + " does not match shape and dtype");
        st->tensors_.emplace(name, std::move(info));
    }
    // The ranges must not overlap: one byte read as two tensors means a damaged or crafted file.
    std::vector<const std::pair<const std::string, TensorInfo>*> order;
    for (const auto& entry : st->tensors_)
        order.push_back(&entry);
    // Sorted by start, a range can be tested against the furthest end so far instead of against
    // all others. After [0, 16), a range starting at 16 passes and one starting at 12 is refused.
    // Empty ranges are skipped since they hold no bytes. Pointers to the map's entries stay valid
    // because the map no longer changes.
    std::sort(order.begin(), order.end(),
              [](const auto* a, const auto* b) { return a->second.begin < b->second.begin; });
    std::uint64_t covered = 0; // the furthest end of the ranges seen so far
    const std::string* owner = nullptr;
    for (const auto* entry : order) {
        const TensorInfo& t = entry->second;
        if (t.begin == t.end)
            continue;
        if (owner && t.begin < covered)
            fail(path, "tensor '" + entry->first + "' overlaps tensor '" + *owner + "'");
        if (t.end > covered) {
            covered = t.end;
            owner = &entry->first;
        }
    }
    return st;
}

// Returns null for an unknown name, which lets the caller try another spelling before giving up.
const TensorInfo* SafeTensors::find(const std::string& name) const {
    const auto it = tensors_.find(name);
    return it == tensors_.end() ? nullptr : &it->second;
}

const float* SafeTensors::as_f32(const TensorInfo& t, std::vector<float>& storage) const {
    const unsigned char* p = data(t);
    const std::uint64_t bytes = t.end - t.begin;
    if (t.dtype == DType::F32) {
        // The header's length decides where the data begins, so a tensor can start at an address
        // that is not a multiple of 4. Such a tensor is copied; for an aligned one `storage` stays
        // untouched, and callers can tell the two cases apart by that.
        if (reinterpret_cast<std::uintptr_t>(p) % alignof(float) == 0)
            return reinterpret_cast<const float*>(p);
        storage.resize(bytes / 4);
        std::memcpy(storage.data(), p, bytes);
        return storage.data();
    }
    // F16 and BF16, little-endian as the format stores them.
    storage.resize(bytes / 2);
    for (std::size_t i = 0; i < storage.size(); ++i) {
        const auto h = static_cast<std::uint16_t>(p[2 * i] | p[2 * i + 1] << 8);
        if (t.dtype == DType::F16) {
            storage[i] = half_to_float(h);
        } else {
            // BF16 is the upper half of a float32, so moving it up 16 bits is the whole
            // conversion: 0x3F80 becomes 0x3F800000, which is 1.0.
            const std::uint32_t bits = static_cast<std::uint32_t>(h) << 16;
            std::memcpy(&storage[i], &bits, sizeof(float));
        }
    }
    return storage.data();
}

} // namespace nlp::bert
