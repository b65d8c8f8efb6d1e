/*
 * Turns texts into 64-bit keys and keys back into texts. A text is first looked up in a table of
 * reserved names with fixed ids, and is hashed over its UTF-8 bytes when it is not there. Both
 * directions of the reserved table are built on first use and then shared, unchanged, by the whole
 * process. A StringStore holds just the ordinary strings, so a lookup by key has to consult the
 * reserved table as well as the store's own.
 */
#include "string_store.h"

#include "nlp/pipeline.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <bit>
#include <cstring>

namespace nlp {

namespace {

struct Symbol {
    const char16_t* name;
    std::uint64_t id;
};

const Symbol kSymbols[] = {
#include "symbols_table.inc"
};

const QHash<QString, std::uint64_t>& symbols_by_name() {
    static const QHash<QString, std::uint64_t> table = [] {
        QHash<QString, std::uint64_t> t;
        for (const Symbol& s : kSymbols)
            t.insert(QString::fromUtf16(s.name), s.id);
        return t;
    }();
    return table;
}

// Should two names carry the same id, the one later in the table is returned, since insert
// replaces the value.
const QHash<std::uint64_t, QString>& symbols_by_id() {
    static const QHash<std::uint64_t, QString> table = [] {
        QHash<std::uint64_t, QString> t;
        for (const Symbol& s : kSymbols)
            t.insert(s.id, QString::fromUtf16(s.name));
        return t;
    }();
    return table;
}

// Copies the bytes because p need not be aligned for a 64-bit read. The swap on big-endian
// machines keeps the hash equal across platforms.
std::uint64_t load_le64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

} // namespace

std::uint64_t murmurhash64a(const void* data, std::size_t len, std::uint64_t seed) {
    constexpr std::uint64_t m = 0xc6a4a7935bd1e995ULL;
    constexpr int r = 47;
    std::uint64_t h = seed ^ (len * m);
    const auto* p = static_cast<const unsigned char*>(data);
    const std::size_t blocks = len / 8;
    for (std::size_t i = 0; i < blocks; ++i) {
        std::uint64_t k = load_le64(p + 8 * i);
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
    }
    const unsigned char* tail = p + 8 * blocks;
    // With len = 11 there is one block and three tail bytes, so control enters at case 3 and falls
    // through to the multiply in case 1. A length divisible by 8 matches no case and skips that
    // multiply.
    switch (len & 7) {
    case 7:
        h ^= std::uint64_t(tail[6]) << 48;
        [[fallthrough]];
    case 6:
        h ^= std::uint64_t(tail[5]) << 40;
        [[fallthrough]];
    case 5:
        h ^= std::uint64_t(tail[4]) << 32;
        [[fallthrough]];
    case 4:
        h ^= std::uint64_t(tail[3]) << 24;
        [[fallthrough]];
    case 3:
        h ^= std::uint64_t(tail[2]) << 16;
        [[fallthrough]];
    case 2:
        h ^= std::uint64_t(tail[1]) << 8;
        [[fallthrough]];
    case 1:
        h ^= std::uint64_t(tail[0]);
        h *= m;
    }
    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return h;
}

std::uint64_t hash_utf8(QByteArrayView utf8) {
    // Needed as a special case: with seed 1 the hash of zero bytes would not be 0.
    if (utf8.isEmpty())
        return 0;
    return murmurhash64a(utf8.data(), std::size_t(utf8.size()), 1);
}

std::uint64_t hash_string(QStringView text) {
    if (text.isEmpty())
        return 0;
    return hash_utf8(text.toUtf8());
}

std::optional<std::uint64_t> symbol_id(QStringView text) {
    const auto& table = symbols_by_name();
    auto it = table.constFind(text.toString());
    if (it == table.constEnd())
        return std::nullopt;
    return *it;
}

std::uint64_t string_key(QStringView text) {
    if (auto id = symbol_id(text))
        return *id;
    return hash_string(text);
}

StringStore StringStore::from_json(const QByteArray& json) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray())
        throw LoadError("vocab/strings.json is not a JSON list of strings");
    StringStore store;
    const QJsonArray items = doc.array();
    store.strings_.reserve(items.size());
    for (const QJsonValue& v : items) {
        if (!v.isString())
            throw LoadError("vocab/strings.json is not a JSON list of strings");
        store.add(v.toString());
    }
    return store;
}

std::uint64_t StringStore::add(const QString& text) {
    const std::uint64_t key = string_key(text);
    // Reserved names are not stored, so size() leaves them out. Adding a text twice keeps one
    // entry.
    if (!symbol_id(text))
        strings_.insert(key, text);
    return key;
}

bool StringStore::contains(std::uint64_t key) const {
    return strings_.contains(key) || symbols_by_id().contains(key);
}

std::optional<QString> StringStore::find(std::uint64_t key) const {
    // The reserved table comes first, so a reserved id yields its symbol even if a stored string
    // hashed to the same number.
    if (auto it = symbols_by_id().constFind(key); it != symbols_by_id().constEnd())
        return *it;
    if (auto it = strings_.constFind(key); it != strings_.constEnd())
        return *it;
    return std::nullopt;
}

} // namespace nlp
