#pragma once
// Small readers for the files of a pipeline or model folder: whole files (bounded where a hostile file could
// make us allocate without limit) and JSON objects, with messages that name the file.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace nlp {

// The bytes of `path`; nothing when it does not exist and `required` is false. Throws LoadError when it
// is missing (and required), unreadable or larger than `limit` bytes (no bound when `limit` is negative).
QByteArray read_file(const QString& path, bool required = true, qint64 limit = -1);

// A JSON object file; an empty object when absent and not required. Throws LoadError when it is not one.
QJsonObject read_json_object(const QString& path, bool required = true);

// The keys of the object `member` of the JSON object `json`, in the order the file writes them (a
// QJsonObject sorts its keys; the reference keeps the file's order for labels), a key written twice once,
// where it first appears; empty when `json` is not a JSON object or has no such object.
QStringList ordered_keys(const QByteArray& json, const QString& member);

} // namespace nlp
