#pragma once
// config.cfg of a pipeline folder: sections of "key = value" lines whose values are JSON-like (strings in
// double quotes, numbers, true/false/null, lists, inline objects), with `${section.key}` and
// `${section.path:key}` references to other values. References are resolved when the file is parsed.

#include <QByteArray>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace nlp {

class Config {
public:
    // Parses `text`; `file` names the file in error messages. Throws LoadError for a malformed line, a
    // reference to a missing value or a reference cycle.
    static Config parse(const QByteArray& text, const QString& file = QStringLiteral("config.cfg"));

    bool has_section(const QString& section) const { return sections_.contains(section); }
    // The names of the sections directly below `section` ("components" → "components.ner", …).
    QStringList subsections(const QString& section) const;
    std::optional<QJsonValue> value(const QString& section, const QString& key) const;

    // Typed access; a missing key or a value of another type throws LoadError naming "[section] key".
    QString get_string(const QString& section, const QString& key) const;
    std::int64_t get_int(const QString& section, const QString& key) const;
    bool get_bool(const QString& section, const QString& key) const;
    std::vector<std::int64_t> get_int_list(const QString& section, const QString& key) const;
    QStringList get_string_list(const QString& section, const QString& key) const;
    // The value of the "@architectures" (or another "@…" registry) key of a section, empty when absent.
    QString registered_name(const QString& section,
                            const QString& registry = QStringLiteral("@architectures")) const;

private:
    QString file_;
    QMap<QString, QMap<QString, QJsonValue>> sections_;
};

} // namespace nlp
