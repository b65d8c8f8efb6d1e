/*
 * Reads config text in two passes and answers typed queries on the result. The first pass collects
 * each value as raw text under its section and key, remembering the line it came from. The second
 * expands the `${…}` references on that raw text and only then parses it as JSON, so a reference
 * may name a value further down, and one bad reference fails the whole parse. The getters all go
 * through value() and check the JSON type on each call.
 */
#include "config.h"

#include "nlp/pipeline.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QList>

#include <cmath>

namespace nlp {

namespace {

// A value as written, before expansion; `line` counts from 1 and serves the error messages.
struct RawLine {
    QString section;
    QString key;
    QString value;
    int line = 0;
};

// "[a.b]" → "a.b"; returns nothing for other lines.
std::optional<QString> section_header(const QString& line) {
    if (line.startsWith(u'[') && line.endsWith(u']') && line.size() >= 2)
        return line.mid(1, line.size() - 2).trimmed();
    return std::nullopt;
}

// The text is wrapped in brackets so that a bare scalar such as 96 or "x" becomes a JSON array of
// one element. The size check matters: `1, 2` parses as two elements, so it is kept as the plain
// string "1, 2" instead of losing its second half.
QJsonValue parse_value(const QString& raw) {
    const QString text = raw.trimmed();
    if (text.isEmpty())
        return QJsonValue(QString());
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + "]", &err);
    if (err.error == QJsonParseError::NoError && doc.isArray() && doc.array().size() == 1)
        return doc.array().at(0);
    // Values that are not JSON are plain strings (the reference keeps them as written).
    return QJsonValue(text);
}

class Resolver {
public:
    Resolver(const QString& file, const QMap<QString, QMap<QString, RawLine>>& raw)
        : file_(file), raw_(raw) {}

    // Expands the references of one entry from left to right, recursing into each target, and
    // returns text that is still unparsed. Nothing records the entries visited: a cycle shows
    // itself by passing 32 nested references, so a longer chain without a cycle is refused too.
    QString resolve(const RawLine& entry, int depth = 0) {
        if (depth > 32)
            throw LoadError(QStringLiteral("%1: reference cycle at [%2] %3")
                                .arg(file_, entry.section, entry.key)
                                .toStdString());
        QString out;
        const QString& v = entry.value;
        qsizetype pos = 0;
        while (pos < v.size()) {
            const qsizetype start = v.indexOf(QStringLiteral("${"), pos);
            if (start < 0) {
                out += v.mid(pos);
                break;
            }
            const qsizetype end = v.indexOf(u'}', start);
            if (end < 0)
                throw LoadError(QStringLiteral("%1, line %2: unterminated reference")
                                    .arg(file_)
                                    .arg(entry.line)
                                    .toStdString());
            out += v.mid(pos, start - pos);
            const QString ref = v.mid(start + 2, end - start - 2).trimmed();
            const RawLine& target = lookup(ref, entry);
            const QString resolved = resolve(target, depth + 1);
            // A value that is nothing but one reference takes the target's raw text, quotes
            // included, so its type survives: a number stays a number and a string stays quoted.
            // Inside a longer value those quotes would break the JSON. With root = "/data" in
            // [paths], `"${paths.root}/x"` becomes `"/data/x"`.
            const bool whole = start == 0 && end == v.size() - 1;
            if (whole) {
                out += resolved;
            } else {
                // Inside a longer value the referenced string's content is spliced in.
                const QJsonValue parsed = parse_value(resolved);
                out += parsed.isString() ? parsed.toString() : resolved.trimmed();
            }
            pos = end + 1;
        }
        return out;
    }

private:
    // Finds the entry a reference names; `from` only supplies the line number for errors. With a
    // colon, the section is what precedes the first one. Otherwise the last dot splits, because
    // section names contain dots themselves: `components.ner.width` is key `width` of section
    // `components.ner`.
    const RawLine& lookup(const QString& ref, const RawLine& from) const {
        QString section, key;
        const qsizetype colon = ref.indexOf(u':');
        if (colon >= 0) {
            section = ref.left(colon);
            key = ref.mid(colon + 1);
        } else {
            const qsizetype dot = ref.lastIndexOf(u'.');
            if (dot < 0)
                throw LoadError(QStringLiteral("%1, line %2: unsupported reference ${%3}")
                                    .arg(file_)
                                    .arg(from.line)
                                    .arg(ref)
                                    .toStdString());
            section = ref.left(dot);
            key = ref.mid(dot + 1);
        }
        const auto s = raw_.constFind(section);
        if (s != raw_.constEnd()) {
            const auto k = s->constFind(key);
            if (k != s->constEnd())
                return *k;
        }
        throw LoadError(QStringLiteral("%1, line %2: reference ${%3} names no value")
                            .arg(file_)
                            .arg(from.line)
                            .arg(ref)
                            .toStdString());
    }

    QString file_;
    // Held by reference, as are the entries lookup() returns, so the map must outlive the resolver
    // and stay unchanged while it works.
    const QMap<QString, QMap<QString, RawLine>>& raw_;
};

} // namespace

Config Config::parse(const QByteArray& text, const QString& file) {
    QMap<QString, QMap<QString, RawLine>> raw;
    QString current;
    bool have_section = false;
    RawLine* last = nullptr;
    const QList<QByteArray> lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        QString line = QString::fromUtf8(lines[i]);
        if (line.endsWith(u'\r'))
            line.chop(1);
        // Comments are recognised only at the start of a line; a # after a value belongs to the
        // value. Skipped lines leave `last` alone, so a list may continue after a blank line or a
        // comment.
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u'#') || trimmed.startsWith(u';'))
            continue;
        if (const auto header = section_header(trimmed)) {
            current = *header;
            have_section = true;
            raw[current]; // an empty section still exists
            // Without this reset, an indented key right after a header would be appended to the
            // last value of the previous section.
            last = nullptr;
            continue;
        }
        // An indented line continues the previous value (lists written over several lines).
        if ((line.startsWith(u' ') || line.startsWith(u'\t')) && last) {
            last->value += u' ' + trimmed;
            continue;
        }
        // The first = splits the line, so a value may contain more of them. A position of 0 means
        // an empty key and is refused like a missing =.
        const qsizetype eq = trimmed.indexOf(u'=');
        if (!have_section || eq <= 0)
            throw LoadError(QStringLiteral("%1, line %2: not a section header or \"key = value\"")
                                .arg(file)
                                .arg(i + 1)
                                .toStdString());
        RawLine entry;
        entry.section = current;
        entry.key = trimmed.left(eq).trimmed();
        entry.value = trimmed.mid(eq + 1).trimmed();
        entry.line = i + 1;
        // A repeated key replaces the earlier entry, while a repeated section header adds to the
        // section already there. `last` points into the map, whose nodes stay put as others are
        // inserted.
        raw[current][entry.key] = entry;
        last = &raw[current][entry.key];
    }

    Config config;
    config.file_ = file;
    Resolver resolver(file, raw);
    for (auto s = raw.constBegin(); s != raw.constEnd(); ++s) {
        // Creating the section before the loop over its keys carries empty sections into the
        // result, which has_section() and subsections() rely on.
        auto& out = config.sections_[s.key()];
        for (auto k = s->constBegin(); k != s->constEnd(); ++k)
            out.insert(k.key(), parse_value(resolver.resolve(*k)));
    }
    return config;
}

// The dot in the prefix keeps "components" from matching a section like "components2", and the
// second test drops deeper levels such as "components.ner.model". Names come in the map's sorted
// order, not the file's.
QStringList Config::subsections(const QString& section) const {
    QStringList out;
    const QString prefix = section + u'.';
    for (auto it = sections_.constBegin(); it != sections_.constEnd(); ++it) {
        if (it.key().startsWith(prefix) && !it.key().mid(prefix.size()).contains(u'.'))
            out << it.key();
    }
    return out;
}

// Nothing is returned only for a missing section or key; a value written as null is present and
// comes back as a JSON null.
std::optional<QJsonValue> Config::value(const QString& section, const QString& key) const {
    const auto s = sections_.constFind(section);
    if (s == sections_.constEnd())
        return std::nullopt;
    const auto k = s->constFind(key);
    if (k == s->constEnd())
        return std::nullopt;
    return *k;
}

namespace {
[[noreturn]] void bad_value(const QString& file, const QString& section, const QString& key,
                            const char* what) {
    throw LoadError(
        QStringLiteral("%1: [%2] %3 %4").arg(file, section, key, QLatin1String(what)).toStdString());
}

bool integral(const QJsonValue& v) {
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    return std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.0e15;
}
} // namespace

// Unquoted text that is not JSON counts as a string here, but an unquoted 5 is a number and
// throws.
QString Config::get_string(const QString& section, const QString& key) const {
    const auto v = value(section, key);
    if (!v)
        bad_value(file_, section, key, "is missing");
    if (!v->isString())
        bad_value(file_, section, key, "is not a string");
    return v->toString();
}

std::int64_t Config::get_int(const QString& section, const QString& key) const {
    const auto v = value(section, key);
    if (!v)
        bad_value(file_, section, key, "is missing");
    if (!integral(*v))
        bad_value(file_, section, key, "is not an integer");
    return static_cast<std::int64_t>(v->toDouble());
}

// Only the JSON spellings pass: `True` is kept as a plain string and 1 is a number, so both throw.
bool Config::get_bool(const QString& section, const QString& key) const {
    const auto v = value(section, key);
    if (!v)
        bad_value(file_, section, key, "is missing");
    if (!v->isBool())
        bad_value(file_, section, key, "is not true or false");
    return v->toBool();
}

// One item that is not an integer rejects the whole list; an empty list is valid and gives an
// empty vector.
std::vector<std::int64_t> Config::get_int_list(const QString& section, const QString& key) const {
    const auto v = value(section, key);
    if (!v)
        bad_value(file_, section, key, "is missing");
    if (!v->isArray())
        bad_value(file_, section, key, "is not a list");
    std::vector<std::int64_t> out;
    for (const QJsonValue& item : v->toArray()) {
        if (!integral(item))
            bad_value(file_, section, key, "is not a list of integers");
        out.push_back(static_cast<std::int64_t>(item.toDouble()));
    }
    return out;
}

QStringList Config::get_string_list(const QString& section, const QString& key) const {
    const auto v = value(section, key);
    if (!v)
        bad_value(file_, section, key, "is missing");
    if (!v->isArray())
        bad_value(file_, section, key, "is not a list");
    QStringList out;
    for (const QJsonValue& item : v->toArray()) {
        if (!item.isString())
            bad_value(file_, section, key, "is not a list of strings");
        out << item.toString();
    }
    return out;
}

// Unlike the getters above, this does not throw: a missing key and a value that is not a string
// both give an empty name.
QString Config::registered_name(const QString& section, const QString& registry) const {
    const auto v = value(section, registry);
    return v && v->isString() ? v->toString() : QString();
}

} // namespace nlp
