/*
 * Turns a mapping file into rows and sorts rows into new, repeated and contradicting ones against
 * a session. parse() loads the whole text through read_text(), chooses a format and hands the text
 * to parse_json() or parse_csv(). Both parsers drop a bad row with a warning and go on, while a
 * file or document that is unusable as a whole ends in an exception. diff() is a separate later
 * step that takes the rows and reads the session. The class keeps no state, so the rows travel
 * between the steps in the caller's hands.
 */
#include "core/import_manager.h"

#include "core/utils/logging.h"
#include "core/utils/pycsv.h"
#include "pytext/text.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringDecoder>

#include <cerrno>

namespace velarion {

namespace {

logging::Logger& logger() {
    return logging::get_logger(QStringLiteral("core.import_manager"));
}

// Passes on the bare file name, so that a dot in a folder name, as in "v1.2/list", is not taken
// for the start of a suffix.
QString file_suffix(const QString& path) {
    return pytext::file_suffix(QFileInfo(path).fileName());
}

QString read_text(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        const QFileInfo info(path);
        // The folder test must come before exists(), which is true for folders too: a folder would
        // otherwise be reported as EACCES instead of EISDIR.
        throw FileAccessError(info.isDir() ? EISDIR : info.exists() ? EACCES : ENOENT, path);
    }
    // readAll() returns whatever it got before a failure, so a read that broke off shows up in
    // error() and not in the bytes.
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileAccessError(EIO, path);
    // With Stateless, a multi-byte sequence cut off at the end of the file counts as an error
    // instead of being held back for a next call. hasError() is meaningful after the conversion to
    // QString has run.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw std::invalid_argument(
            QStringLiteral("'utf-8' codec can't decode the file: %1").arg(path).toStdString());
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // The pair must be replaced before the single "\r": in the other order "a\r\nb" would become
    // "a\n\nb", with an extra empty line.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

void warn_json_row(qsizetype index, const QString& error) {
    logger().warning(QStringLiteral("import_manager: skipping JSON row %1: %2").arg(index).arg(error));
}

// The rows of a JSON document whose top level or "mappings" member is not an array: a text counts one row
// per character and an object one row per member name, none of them a row object; other values cannot be
// walked at all.
qsizetype non_array_row_count(const QJsonValue& rows) {
    // The text "ab" counts as two rows. An empty text or object counts as none, so the import then
    // ends with no rows and no warning.
    if (rows.isString())
        return pytext::cp_len(rows.toString());
    if (rows.isObject())
        return rows.toObject().size();
    // toInteger() gives 0 for a number that is not whole, so 1.5 is compared with 0 and named
    // "float", while 3.0 equals 3 and is named "int". Null ends up as "NoneType"; an undefined
    // value does not get here, as parse_json() returns before.
    const char* kind = rows.isDouble()
                           ? (rows.toDouble() == static_cast<double>(rows.toInteger()) ? "int" : "float")
                       : rows.isBool() ? "bool"
                                       : "NoneType";
    throw JsonShapeError(
        QStringLiteral("'%1' object is not iterable").arg(QLatin1String(kind)).toStdString());
}

} // namespace

std::vector<MappingEntry> ImportManager::parse(const QString& path) {
    const QString text = read_text(path);
    // The stripped copy serves the format test alone; the parsers get the text with its leading
    // white space. The suffix wins over the content: a ".json" file holding CSV is read as JSON
    // and throws.
    const QString stripped = pytext::lstrip(text);
    const bool json = file_suffix(path).toLower() == QLatin1String(".json") ||
                      stripped.startsWith(QLatin1Char('{')) || stripped.startsWith(QLatin1Char('['));
    return json ? parse_json(text) : parse_csv(text);
}

std::vector<MappingEntry> ImportManager::parse_json(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(utf8, &error);
    QJsonValue document;
    if (error.error == QJsonParseError::NoError && (doc.isObject() || doc.isArray())) {
        document = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
    } else {
        // A document that is a single text, number, true, false or null: read it as the one element of an
        // array, so that it is judged like such a value in "mappings".
        QJsonParseError wrapped_error;
        // The file text 42 becomes [42] and passes. The size test rejects what is valid only
        // inside the brackets: "1, 2" gives two elements and an empty file gives none. The message
        // below uses the first parse's error, whose offset is not shifted by the added bracket.
        const QJsonDocument wrapped = QJsonDocument::fromJson("[" + utf8 + "]", &wrapped_error);
        if (wrapped_error.error != QJsonParseError::NoError || wrapped.array().size() != 1)
            throw std::invalid_argument(QStringLiteral("the mapping file is not JSON: %1 at offset %2")
                                            .arg(error.errorString())
                                            .arg(error.offset)
                                            .toStdString());
        document = wrapped.array().at(0);
    }

    QJsonValue rows;
    if (document.isObject()) {
        // An absent member is undefined and yields no rows silently. A member that is present but
        // null is a different value: it goes on to non_array_row_count() and throws.
        rows = document.toObject().value(QLatin1String("mappings"));
        if (rows.isUndefined())
            return {};
    } else {
        rows = document;
    }

    std::vector<MappingEntry> entries;
    if (!rows.isArray()) {
        const qsizetype count = non_array_row_count(rows);
        for (qsizetype i = 0; i < count; ++i)
            warn_json_row(i, QStringLiteral("the row is not an object"));
        return entries;
    }
    const QJsonArray array = rows.toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue row = array.at(i);
        if (!row.isObject()) {
            warn_json_row(i, QStringLiteral("the row is not an object"));
            continue;
        }
        const QJsonObject object = row.toObject();
        static const char* const kMembers[] = {"entity_type", "original", "alias"};
        QString problem;
        // Stops at the first missing name in the order of kMembers, so a row lacking several
        // members gets one warning naming one of them.
        for (const char* name : kMembers) {
            if (!object.contains(QLatin1String(name))) {
                problem = QStringLiteral("'%1'").arg(QLatin1String(name));
                break;
            }
        }
        if (problem.isEmpty()) {
            // The rows feed texts into the session; a number or list there would break comparisons later.
            for (const char* name : kMembers) {
                // toString() gives an empty text for any other type, so without this test
                // {"original": 12} would come in as a row with an empty original. Texts that are
                // empty in the file pass.
                if (!object.value(QLatin1String(name)).isString()) {
                    problem = QStringLiteral("'%1' is not a text").arg(QLatin1String(name));
                    break;
                }
            }
        }
        if (!problem.isEmpty()) {
            warn_json_row(i, problem);
            continue;
        }
        entries.push_back(MappingEntry{object.value(QLatin1String("entity_type")).toString(),
                                       object.value(QLatin1String("original")).toString(),
                                       object.value(QLatin1String("alias")).toString()});
    }
    return entries;
}

std::vector<MappingEntry> ImportManager::parse_csv(const QString& text) {
    const std::vector<QStringList> records = pycsv::read_records(text);
    std::vector<MappingEntry> entries;
    // Record 0 is the header whatever it contains, and a file without records skips the loop. The
    // number in the warning therefore counts the first data row as 1, whereas JSON rows are
    // counted from 0.
    for (size_t i = 1; i < records.size(); ++i) {
        const QStringList& fields = records[i];
        if (fields.size() < 3) {
            logger().warning(
                QStringLiteral("import_manager: skipping CSV row %1 (expected 3 columns, got %2)")
                    .arg(i)
                    .arg(fields.size()));
            continue;
        }
        // The columns are taken by position, entity type, original, alias; header names are not
        // looked at and fields after the third are ignored.
        entries.push_back(MappingEntry{fields[0], fields[1], fields[2]});
    }
    return entries;
}

// The incoming rows are not compared with each other: if the session lacks "Rome" and two rows
// bring it with different aliases, both land in new_. Each row goes into exactly one list, and
// each list keeps the incoming order.
ImportDiff ImportManager::diff(const std::vector<MappingEntry>& incoming, const Session& session) {
    QHash<QString, QString> alias_of;
    for (const MappingTriple& row : session.iter_mappings())
        alias_of.insert(row.original, row.alias);
    ImportDiff result;
    for (const MappingEntry& entry : incoming) {
        const auto it = alias_of.constFind(entry.original);
        if (it == alias_of.constEnd())
            result.new_.push_back(entry);
        else if (it.value() == entry.alias)
            result.duplicates.push_back(entry);
        else
            result.conflicts.push_back(entry);
    }
    return result;
}

} // namespace velarion
