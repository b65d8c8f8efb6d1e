// Confined ZIP extraction for the component installers.

#include "core/models_manager_extract.h"

#include "core/utils/logging.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace velarion {

namespace {

logging::Logger& logger() {
    return logging::get_logger(QStringLiteral("core.models_manager"));
}

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

QString archive_text(archive* a) {
    // libarchive returns null when it has recorded no error text.
    const char* text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : QStringLiteral("unknown archive error");
}

// The UTF-8 form is preferred; when libarchive cannot supply it, the raw bytes are read in the
// local encoding. A member without a name gives an empty string, which the extraction then skips.
QString entry_name(archive_entry* entry) {
    if (const char* utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    if (const char* raw = archive_entry_pathname(entry))
        return QString::fromLocal8Bit(raw);
    return QString();
}

} // namespace

QString confined_member_name(const QString& member_name) {
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    QString name = member_name;
    // The drive goes first, since the pattern matches only at the start. "C:\models\..\a/b.txt"
    // becomes "\models\..\a/b.txt" and ends as "models/a/b.txt": the ".." step is dropped, not
    // resolved, so "models" stays.
    name.remove(drive);
    QStringList kept;
    for (const QString& part : name.split(separators, Qt::SkipEmptyParts))
        if (part != QStringLiteral(".") && part != QStringLiteral(".."))
            kept << part;
    return kept.join(QLatin1Char('/'));
}

void extract_zip_confined(const QString& archive_path, const QString& target_dir) {
    ArchivePtr reader(archive_read_new(), archive_read_free);
    ArchivePtr writer(archive_write_disk_new(), archive_write_free);
    if (!reader || !writer)
        throw std::runtime_error("the archive reader could not be initialised");
    // Only the ZIP format is enabled, so an archive of another kind fails as a read error.
    archive_read_support_format_zip(reader.get());
    // The target path handed to the writer is absolute by construction (member names are made relative
    // first), so the absolute-path refusal cannot be asked of libarchive; ".." and writing through links
    // are refused by it as a second line behind confined_member_name().
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_UNLINK);
    if (!QDir().mkpath(target_dir))
        throw std::runtime_error(QStringLiteral("cannot create folder '%1'").arg(target_dir).toStdString());
    // Member names are appended to this absolute path, so the result does not depend on the
    // current directory.
    const QString root = QDir(target_dir).absolutePath();

    if (archive_read_open_filename(reader.get(), QFile::encodeName(archive_path).constData(), 65536) !=
        ARCHIVE_OK)
        throw ZipReadError(archive_text(reader.get()).toStdString());

    archive_entry* entry = nullptr;
    for (;;) {
        const int rc = archive_read_next_header(reader.get(), &entry);
        if (rc == ARCHIVE_EOF)
            break;
        // libarchive's codes fall with severity, so anything below ARCHIVE_WARN is a failure,
        // while a mere warning lets the extraction go on.
        if (rc < ARCHIVE_WARN)
            throw ZipReadError(archive_text(reader.get()).toStdString());

        const QString original = entry_name(entry);
        const QString relative = confined_member_name(original);
        const mode_t type = archive_entry_filetype(entry);
        // A link's target does not pass through confined_member_name(), so links are recognised by
        // their target fields and not by the file type alone.
        const bool is_link =
            archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr;
        if (relative.isEmpty() || is_link || (type != AE_IFREG && type != AE_IFDIR)) {
            // Component archives hold only folders and files; anything else could point out of the target.
            logger().warning(
                QStringLiteral("Membro ignorato nell'archivio %1: %2").arg(archive_path, original));
            continue;
        }
        const QByteArray target = QFile::encodeName(root + QLatin1Char('/') + relative);
        archive_entry_set_pathname(entry, target.constData());
        // The mask drops the set-id and sticky bits, and the owner always keeps read and write
        // access, plus search access on folders. A file stored as 04555 becomes 0555 and then
        // 0755; without the owner bits, later members could not be written into a read-only
        // folder.
        archive_entry_set_mode(entry,
                               type | (archive_entry_perm(entry) & 0777) | (type == AE_IFDIR ? 0700 : 0600));

        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            throw std::runtime_error(archive_text(writer.get()).toStdString());
        // Folders carry no data, so they go straight to the finishing step.
        if (type == AE_IFREG) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                // Each block comes with its own offset, which is passed on because libarchive may
                // leave gaps between blocks.
                const int r = archive_read_data_block(reader.get(), &block, &size, &offset);
                if (r == ARCHIVE_EOF)
                    break;
                // Reading errors become ZipReadError and writing errors a plain
                // std::runtime_error, so the installer can tell a damaged download from, say, a
                // full disk. ZipReadError derives from the other, so a caller that handles both
                // must catch it first.
                if (r < ARCHIVE_WARN)
                    throw ZipReadError(archive_text(reader.get()).toStdString());
                if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN)
                    throw std::runtime_error(archive_text(writer.get()).toStdString());
            }
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            throw std::runtime_error(archive_text(writer.get()).toStdString());
    }
    // libarchive leaves some folder times and permissions until the close. An explicit call lets a
    // failure be reported, whereas the ArchivePtr deleter would discard it.
    if (archive_write_close(writer.get()) < ARCHIVE_WARN)
        throw std::runtime_error(archive_text(writer.get()).toStdString());
}

} // namespace velarion
