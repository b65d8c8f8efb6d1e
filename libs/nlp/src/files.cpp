/*
 * Reads whole files and JSON objects, reporting failures as LoadError with the path in native
 * separators. read_json_object() goes through read_file() with a fixed size bound, while
 * ordered_keys() takes bytes already in memory and never throws on malformed JSON.
 */
#include "files.h"

#include "nlp/pipeline.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

#include <nlohmann/json.hpp>

namespace nlp {

namespace {

constexpr qint64 kJsonLimit = 16 * 1024 * 1024;

std::string shown(const QString& path) {
    return QDir::toNativeSeparators(path).toStdString();
}

} // namespace

QByteArray read_file(const QString& path, bool required, qint64 limit) {
    QFile f(path);
    if (!f.exists()) {
        if (required)
            throw LoadError(shown(path) + " is missing");
        // The caller cannot tell this from an existing empty file.
        return {};
    }
    if (!f.open(QIODevice::ReadOnly))
        throw LoadError(shown(path) + " cannot be read: " + f.errorString().toStdString());
    if (limit < 0)
        return f.readAll();
    if (f.size() > limit)
        throw LoadError(shown(path) + " is too large (" + std::to_string(f.size()) + " bytes)");
    // Asks for one byte too many, so a file that outgrew the size() check is still caught: with
    // limit 10, an 11-byte result throws.
    QByteArray bytes = f.read(limit + 1);
    if (bytes.size() > limit)
        throw LoadError(shown(path) + " is too large");
    return bytes;
}

QJsonObject read_json_object(const QString& path, bool required) {
    // Absence is settled here because empty bytes would fail to parse; an existing empty file does
    // throw.
    if (!required && !QFile::exists(path))
        return {};
    const QByteArray bytes = read_file(path, true, kJsonLimit);
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        throw LoadError(
            shown(path) + " is not a JSON object" +
            (err.error != QJsonParseError::NoError ? ": " + err.errorString().toStdString() : std::string()));
    return doc.object();
}

QStringList ordered_keys(const QByteArray& json, const QString& member) {
    // An ordered_json object keeps its members in the order the parser met them.
    const auto doc = nlohmann::ordered_json::parse(json.cbegin(), json.cend(), nullptr, false);
    QStringList keys;
    // With exceptions turned off, a failed parse gives a discarded value, which is not an object
    // either.
    if (!doc.is_object())
        return keys;
    const auto it = doc.find(member.toStdString());
    if (it == doc.end() || !it->is_object())
        return keys;
    for (const auto& item : it->items())
        keys << QString::fromStdString(item.key());
    return keys;
}

} // namespace nlp
