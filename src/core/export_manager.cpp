#include "core/export_manager.h"

#include "core/session.h"
#include "core/utils/json_writer.h"
#include "core/utils/pycsv.h"
#include "core/utils/pytime.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace velarion {

namespace {

// An output file opened for replacing its content; closed on every path.
class OutputFile {
public:
    explicit OutputFile(const QString& path) : path_(path) {
        fd_ = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd_ < 0)
            throw FileAccessError(errno, path);
    }
    ~OutputFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const QByteArray& bytes) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::write(fd_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw FileAccessError(errno, path_);
            }
            done += n;
        }
    }

    void close() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0)
            throw FileAccessError(errno, path_);
    }

private:
    QString path_;
    int fd_ = -1;
};

} // namespace

void ExportManager::validate_session(const Session& session) {
    if (session.mapping_count() == 0)
        throw std::invalid_argument("Session has no mappings to export");
}

void ExportManager::export_to_csv(const Session& session, const QString& output_path) {
    validate_session(session);
    OutputFile file(output_path);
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
    const QByteArray bytes = json::dumps(document, options).toUtf8();
    OutputFile file(output_path);
    file.write(bytes);
    file.close();
}

} // namespace velarion
