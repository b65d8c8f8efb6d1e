#pragma once
// Helpers of the BERT tests: read and write safetensors files, so that a test can damage or convert the
// tiny reference model's weights in its own temporary copy.

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstdint>

namespace bert_test {

struct SafeTensorsFile {
    QJsonObject header;
    QByteArray data;
};

inline SafeTensorsFile read_safetensors(const QString& path) {
    QFile f(path);
    SafeTensorsFile st;
    if (!f.open(QIODevice::ReadOnly))
        return st;
    const QByteArray all = f.readAll();
    std::uint64_t n = 0;
    for (int i = 7; i >= 0; --i)
        n = n << 8 | static_cast<unsigned char>(all[i]);
    st.header = QJsonDocument::fromJson(all.mid(8, static_cast<qsizetype>(n))).object();
    st.data = all.mid(8 + static_cast<qsizetype>(n));
    return st;
}

// The header padded with blanks so that the data starts 8-byte aligned, as the reference writer does.
inline QByteArray safetensors_bytes(const QJsonObject& header, const QByteArray& data) {
    QByteArray json = QJsonDocument(header).toJson(QJsonDocument::Compact);
    while ((json.size() + 8) % 8 != 0)
        json.append(' ');
    QByteArray out(8, '\0');
    auto n = static_cast<std::uint64_t>(json.size());
    for (int i = 0; i < 8; ++i, n >>= 8)
        out[i] = static_cast<char>(n & 0xff);
    return out + json + data;
}

inline bool write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace bert_test
