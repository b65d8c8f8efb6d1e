#pragma once
// Small readers for the text files of a model folder, bounded so that a hostile file cannot make us
// allocate without limit.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace nlp::bert {

// The bytes of `path`; nothing when it does not exist and `required` is false. Throws LoadError when it
// is missing (and required), unreadable or larger than `limit` bytes.
QByteArray read_bounded(const QString& path, qint64 limit, bool required = true);

// A JSON object file; an empty object when absent and not required. Throws LoadError when it is not one.
QJsonObject read_json_object(const QString& path, bool required = true);

} // namespace nlp::bert
