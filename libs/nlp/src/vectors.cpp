/*
 * Loads a vocabulary's word vectors from up to three optional files: a mode setting, a float table
 * and a map from keys to rows. The table stays memory-mapped through a QFile that the Vectors
 * object owns, and its rows are read straight from that mapping. The table must be loaded before
 * the key map, because each row index is checked against the table's row count. A file that fails
 * a check ends the load with a LoadError naming its path, so no partly filled object is returned.
 */
#include "vectors.h"

#include "msgpack_util.h"
#include "nlp/pipeline.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <msgpack.hpp>

#include <cstring>

namespace nlp {

namespace {

// Being noreturn, it lets the checks below go on without a return or else after a failure.
[[noreturn]] void fail(const QString& file, const QString& what) {
    throw LoadError(QStringLiteral("%1: %2").arg(file, what).toStdString());
}

struct NpyHeader {
    std::int64_t rows = 0;
    std::int64_t cols = 0;
    std::size_t offset = 0;
};

// The header of a .npy file: magic, version, header length, then a Python dict literal.
NpyHeader read_npy_header(const uchar* data, qint64 size, const QString& path) {
    // Ten bytes hold the magic (6), the version (2) and the shortest length field (2), so the
    // reads up to data[9] stay in bounds.
    if (size < 10 || std::memcmp(data, "\x93NUMPY", 6) != 0)
        fail(path, QStringLiteral("is not a NumPy array file"));
    const int major = data[6];
    std::size_t header_len = 0;
    std::size_t start = 0;
    // Version 1 stores the header length in two little-endian bytes, versions 2 and 3 in four,
    // which is why those need 12 bytes. Length bytes 0x76 0x00 in version 1 give 118, so the table
    // starts at 10 + 118 = 128.
    if (major == 1) {
        header_len = data[8] | (data[9] << 8);
        start = 10;
    } else if (major == 2 || major == 3) {
        if (size < 12)
            fail(path, QStringLiteral("is truncated"));
        header_len = static_cast<std::size_t>(data[8]) | (static_cast<std::size_t>(data[9]) << 8) |
                     (static_cast<std::size_t>(data[10]) << 16) | (static_cast<std::size_t>(data[11]) << 24);
        start = 12;
    } else {
        fail(path, QStringLiteral("has an unsupported NumPy format version %1").arg(major));
    }
    // Checked before the header text is built, since that copies header_len bytes out of the
    // mapping.
    if (start + header_len > static_cast<std::size_t>(size) || header_len > 65536)
        fail(path, QStringLiteral("is truncated"));
    const QString header = QString::fromLatin1(reinterpret_cast<const char*>(data + start), header_len);
    static const QRegularExpression descr(QStringLiteral("'descr'\\s*:\\s*'([^']*)'"));
    static const QRegularExpression fortran(QStringLiteral("'fortran_order'\\s*:\\s*(True|False)"));
    static const QRegularExpression shape(
        QStringLiteral("'shape'\\s*:\\s*\\(\\s*(\\d+)\\s*,\\s*(\\d+)\\s*,?\\s*\\)"));
    const auto d = descr.match(header);
    const auto f = fortran.match(header);
    const auto s = shape.match(header);
    // The values are used in place without conversion, so only little-endian 32-bit floats will
    // do. Row order matters as well: row() finds a row at r * width_, which holds only for C
    // order.
    if (!d.hasMatch() || d.captured(1) != QLatin1String("<f4"))
        fail(path, QStringLiteral("is not a float32 table"));
    if (!f.hasMatch() || f.captured(1) != QLatin1String("False"))
        fail(path, QStringLiteral("is not in C order"));
    if (!s.hasMatch())
        fail(path, QStringLiteral("is not a two-dimensional table"));
    // toLongLong clears its flag for a number too large for 64 bits. The limits of 2^40 rows and
    // 2^16 columns keep rows * cols * 4 within 2^58, so the byte count in load cannot overflow.
    bool ok_rows = false, ok_cols = false;
    NpyHeader h;
    h.rows = s.captured(1).toLongLong(&ok_rows);
    h.cols = s.captured(2).toLongLong(&ok_cols);
    if (!ok_rows || !ok_cols || h.rows < 0 || h.cols < 0 || h.rows > (std::int64_t{1} << 40) ||
        h.cols > 65536)
        fail(path, QStringLiteral("has an invalid shape"));
    h.offset = start + header_len;
    return h;
}

} // namespace

// Defined here because the header only forward-declares QFile, and destroying the unique_ptr needs
// the complete type.
Vectors::~Vectors() = default;

std::shared_ptr<const Vectors> Vectors::load(const QString& vocab_dir) {
    // The constructor is private, which rules out make_shared.
    std::shared_ptr<Vectors> v(new Vectors());
    const QDir dir(vocab_dir);

    const QString cfg_path = dir.filePath(QStringLiteral("vectors.cfg"));
    if (QFile::exists(cfg_path)) {
        QFile cfg(cfg_path);
        if (!cfg.open(QIODevice::ReadOnly))
            fail(cfg_path, QStringLiteral("cannot be read"));
        const QJsonDocument doc = QJsonDocument::fromJson(cfg.readAll());
        if (!doc.isObject())
            fail(cfg_path, QStringLiteral("is not a JSON object"));
        // A missing mode, or one that is not a string, counts as "default", just as a missing file
        // does.
        const QString mode = doc.object().value(QStringLiteral("mode")).toString(QStringLiteral("default"));
        if (mode != QLatin1String("default"))
            fail(cfg_path, QStringLiteral("vectors mode \"%1\" is not supported").arg(mode));
    }

    const QString data_path = dir.filePath(QStringLiteral("vectors"));
    if (QFile::exists(data_path)) {
        // The file object is kept as a member because the mapping lasts only as long as it does,
        // and data_ points into that mapping.
        v->file_ = std::make_unique<QFile>(data_path);
        if (!v->file_->open(QIODevice::ReadOnly))
            fail(data_path, QStringLiteral("cannot be read"));
        const qint64 size = v->file_->size();
        // The header is read from the mapping too; only the pages of rows in use are ever loaded.
        const uchar* map = size > 0 ? v->file_->map(0, size) : nullptr;
        // An empty file is never mapped and ends up here too.
        if (!map)
            fail(data_path, QStringLiteral("cannot be mapped"));
        const NpyHeader h = read_npy_header(map, size, data_path);
        const std::uint64_t bytes =
            static_cast<std::uint64_t>(h.rows) * static_cast<std::uint64_t>(h.cols) * 4;
        // A 2 × 3 table needs 24 bytes, so with its data at offset 128 the file must have at least
        // 152. Bytes beyond the table are ignored.
        if (h.offset + bytes > static_cast<std::uint64_t>(size))
            fail(data_path, QStringLiteral("is truncated: %1 × %2 floats need %3 bytes after the header")
                                .arg(h.rows)
                                .arg(h.cols)
                                .arg(bytes));
        // The mapping itself begins on a page boundary, so the offset alone decides whether the
        // floats are aligned.
        if (h.offset % alignof(float) != 0)
            fail(data_path, QStringLiteral("has a misaligned table"));
        v->data_ = reinterpret_cast<const float*>(map + h.offset);
        v->rows_ = h.rows;
        v->width_ = h.cols;
    }

    const QString key_path = dir.filePath(QStringLiteral("key2row"));
    if (QFile::exists(key_path)) {
        QFile f(key_path);
        if (!f.open(QIODevice::ReadOnly))
            fail(key_path, QStringLiteral("cannot be read"));
        const QByteArray bytes = f.readAll();
        msgpack::object_handle oh;
        try {
            oh = mp::unpack_bounded(bytes.constData(), std::size_t(bytes.size()), 8, mp::Strings::Referenced);
        } catch (const mp::TrailingBytes&) {
            fail(key_path, QStringLiteral("has trailing bytes"));
        } catch (const std::exception& e) {
            fail(key_path, QStringLiteral("is truncated or corrupt (%1)").arg(QString::fromUtf8(e.what())));
        }
        const msgpack::object& map = oh.get();
        if (map.type != msgpack::type::MAP)
            fail(key_path, QStringLiteral("is not a map of keys to rows"));
        v->key2row_.reserve(map.via.map.size);
        for (std::uint32_t i = 0; i < map.via.map.size; ++i) {
            const auto& kv = map.via.map.ptr[i];
            // The types are checked before via.u64 is read, as that union member is meaningful
            // only for a positive integer. Negative keys or rows are refused here.
            if (kv.key.type != msgpack::type::POSITIVE_INTEGER ||
                kv.val.type != msgpack::type::POSITIVE_INTEGER)
                fail(key_path, QStringLiteral("is not a map of keys to rows"));
            // With 10 rows, index 9 passes and 10 fails. Without a table rows_ is 0, so any entry
            // fails and only an empty map is accepted. The check also ensures that the cast to a
            // signed row below keeps the value.
            if (kv.val.via.u64 >= static_cast<std::uint64_t>(v->rows_))
                fail(key_path, QStringLiteral("maps a key to row %1 of a table of %2 rows")
                                   .arg(kv.val.via.u64)
                                   .arg(v->rows_));
            // If a key occurs twice, the later entry wins.
            v->key2row_[kv.key.via.u64] = static_cast<std::int64_t>(kv.val.via.u64);
        }
    }
    return v;
}

} // namespace nlp
