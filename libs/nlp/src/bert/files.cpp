/*
 * Loads a model folder's files into memory under a byte cap and parses the JSON ones on top of
 * that same capped read, reporting failures as LoadError with the native-style path.
 */
#include "files.h"

#include "nlp/pipeline.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

namespace nlp::bert {

QByteArray read_bounded(const QString& path, qint64 limit, bool required) {
    const std::string shown = QDir::toNativeSeparators(path).toStdString();
    QFile f(path);
    if (!f.exists()) {
        if (required)
            throw LoadError(shown + " is missing");
        return {};
    }
    if (!f.open(QIODevice::ReadOnly))
        throw LoadError(shown + " cannot be read: " + f.errorString().toStdString());
    if (f.size() > limit)
        throw LoadError(shown + " is too large (" + std::to_string(f.size()) + " bytes)");
    // The size checked above may be stale or zero for special files, so one byte past the limit is
    // requested: with a limit of 10, getting 11 bytes proves the excess.
    QByteArray bytes = f.read(limit + 1);
    if (bytes.size() > limit)
        throw LoadError(shown + " is too large");
    return bytes;
}

QJsonObject read_json_object(const QString& path, bool required) {
    // Without this early return an absent optional file would reach the parser as empty bytes,
    // which are not valid JSON, and throw.
    if (!required && !QFile::exists(path))
        return {};
    const QByteArray bytes = read_bounded(path, 16 * 1024 * 1024);
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    // A valid document such as [1] parses without error yet is rejected here, so the message then
    // carries no parser text.
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        throw LoadError(
            QDir::toNativeSeparators(path).toStdString() + " is not a JSON object" +
            (err.error != QJsonParseError::NoError ? ": " + err.errorString().toStdString() : std::string()));
    return doc.object();
}

} // namespace nlp::bert
