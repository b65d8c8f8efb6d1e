#pragma once
// The static word vectors of a vocabulary (vocab/vectors, a NumPy .npy float32 table; vocab/key2row, the
// msgpack map from string-store key to row; vocab/vectors.cfg). The table is memory-mapped, never read
// whole: a large pipeline's table is hundreds of megabytes and only the rows of the words seen are touched.

#include <QString>

#include <cstdint>
#include <memory>
#include <unordered_map>

class QFile;

namespace nlp {

class Vectors {
public:
    // Loads the vectors of the vocabulary folder `vocab_dir`; an absent table gives an empty one. Throws
    // LoadError for a malformed or truncated file, a row index out of the table, or the "floret" mode.
    static std::shared_ptr<const Vectors> load(const QString& vocab_dir);

    std::int64_t rows() const { return rows_; }
    std::int64_t width() const { return width_; }
    std::size_t keys() const { return key2row_.size(); }
    // The row of `key`, or -1 when the word has no vector.
    std::int64_t find(std::uint64_t key) const {
        const auto it = key2row_.find(key);
        return it == key2row_.end() ? -1 : it->second;
    }
    const float* row(std::int64_t r) const { return data_ + r * width_; }

    ~Vectors();
    Vectors(const Vectors&) = delete;
    Vectors& operator=(const Vectors&) = delete;

private:
    Vectors() = default;

    std::unique_ptr<QFile> file_;
    const float* data_ = nullptr;
    std::int64_t rows_ = 0;
    std::int64_t width_ = 0;
    std::unordered_map<std::uint64_t, std::int64_t> key2row_;
};

} // namespace nlp
