/*
 * Turns a session's rows into CSV or JSON and puts them on disk through OutputFile, a thin layer
 * over AtomicFile that also settles the permissions. Each export first checks that there are rows,
 * then creates the OutputFile, writes to it and closes it. The commit happens in close(), so an
 * exception thrown earlier never reaches it.
 */
#include "core/export_manager.h"

#include "core/session.h"
#include "core/utils/atomic_file.h"
#include "core/utils/json_writer.h"
#include "core/utils/pycsv.h"
#include "core/utils/pytime.h"

#include <QFile>

#include <cerrno>

#include <sys/stat.h>

namespace velarion {

namespace {

// The export's file, put together beside the destination and renamed over it, so that a failed export
// leaves no half-written file and an earlier file whole. A new file is readable by the user only (it holds
// the original values); a file it replaces keeps its permissions.
class OutputFile {
public:
    // The fields are initialized in the order they are declared, so the destination is examined
    // before the AtomicFile exists. The mode is narrowed here, before the first write, so the
    // original values are never in a new file with wider access.
    explicit OutputFile(const QString& path) : replaces_file_(is_regular_file(path)), file_(path) {
        if (!replaces_file_ &&
            ::chmod(QFile::encodeName(file_.temporary_path()).constData(), S_IRUSR | S_IWUSR) != 0)
            throw FileAccessError(errno, path);
    }

    void write(const QByteArray& bytes) { file_.write(bytes); }
    void close() { file_.commit(); }

private:
    static bool is_regular_file(const QString& path) {
        // lstat() does not follow links: a symbolic link at the destination counts as no regular
        // file, and the output then gets owner-only access.
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
    }

    bool replaces_file_;
    AtomicFile file_;
};

} // namespace

void ExportManager::validate_session(const Session& session) {
    if (session.mapping_count() == 0)
        throw std::invalid_argument("Session has no mappings to export");
}

void ExportManager::export_to_csv(const Session& session, const QString& output_path) {
    validate_session(session);
    OutputFile file(output_path);
    // Without this mark some spreadsheet programs read the UTF-8 text in a local code page and
    // garble accented letters.
    file.write(QByteArrayLiteral("\xEF\xBB\xBF"));
    file.write(pycsv::quote_all_record(
                   {QStringLiteral("entity_type"), QStringLiteral("original"), QStringLiteral("alias")})
                   .toUtf8());
    for (const MappingTriple& row : session.iter_mappings())
        file.write(pycsv::quote_all_record({row.entity_type, row.original, row.alias}).toUtf8());
    file.close();
}

void ExportManager::export_to_json(const Session& session, const QString& output_path) {
    validate_session(session);
    json::Array mappings;
    for (const MappingTriple& row : session.iter_mappings())
        mappings.emplace_back(json::Object{{QStringLiteral("entity_type"), row.entity_type},
                                           {QStringLiteral("original"), row.original},
                                           {QStringLiteral("alias"), row.alias}});
    const json::Value document =
        json::Object{{QStringLiteral("session_id"), session.id},
                     {QStringLiteral("created_at"), pytime::isoformat(session.created_at)},
                     {QStringLiteral("mapping_count"), static_cast<long long>(session.mapping_count())},
                     {QStringLiteral("mappings"), std::move(mappings)}};
    json::DumpOptions options;
    options.indent = 2;
    options.ensure_ascii = false;
    // The whole document is serialized before the OutputFile is created, so a failure up to here
    // has touched nothing on disk.
    const QByteArray bytes = json::dumps(document, options).toUtf8();
    OutputFile file(output_path);
    file.write(bytes);
    file.close();
}

} // namespace velarion
