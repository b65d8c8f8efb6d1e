#pragma once
// The string store: every string the pipeline deals with (token texts, norms, shapes, affixes, labels) is
// known by a 64-bit key. The key is the reserved symbol id for the names the reference reserves (attribute
// names, part-of-speech tags, dependency and entity labels, the empty string) and otherwise the
// MurmurHash64A of the UTF-8 bytes with seed 1. Embedding tables are addressed by these keys, so they must
// be bit-identical to the reference.

#include "nlp/pipeline.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace nlp {

// MurmurHash64A (the 64-bit variant for 64-bit platforms) of `len` bytes.
std::uint64_t murmurhash64a(const void* data, std::size_t len, std::uint64_t seed);

// The plain hash of a text: MurmurHash64A of its UTF-8 bytes with seed 1; the empty text gives 0.
std::uint64_t hash_utf8(QByteArrayView utf8);
std::uint64_t hash_string(QStringView text);

// The reserved symbol id of `text` (1 … 700-ish, the empty text is 0), or nothing for an ordinary string.
std::optional<std::uint64_t> symbol_id(QStringView text);

// The string-store key of `text`: its symbol id when reserved, else hash_string(text).
std::uint64_t string_key(QStringView text);

// Maps keys back to strings (vocab/strings.json). Not needed for inference; kept for labels and debugging.
class StringStore {
public:
    StringStore() = default;

    // Reads vocab/strings.json (a JSON list of strings). Throws LoadError when it is not one.
    static StringStore from_json(const QByteArray& json);

    // Adds `text` and returns its key.
    std::uint64_t add(const QString& text);
    bool contains(std::uint64_t key) const;
    // The string of `key`: reserved symbols and stored strings are found, anything else is nothing.
    std::optional<QString> find(std::uint64_t key) const;
    qsizetype size() const { return strings_.size(); }

private:
    QHash<std::uint64_t, QString> strings_;
};

} // namespace nlp
