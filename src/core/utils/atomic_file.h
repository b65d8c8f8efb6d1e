#pragma once
// Writing a file so that its path holds either the old content or the whole new one, never a part: the
// bytes go to a temporary file in the same folder, are flushed to disk, and that file is renamed over the
// path. A symbolic link standing at the path is replaced itself; whatever it points to is never written.
// From before it exists until it is renamed, the temporary file is registered for removal if SIGINT or
// SIGTERM ends the process, and it is removed on every failure.

#include <QByteArrayView>
#include <QString>

namespace velarion {

class AtomicFile {
public:
    // Creates the temporary file beside `path`. Throws OsError (naming `path`) when it cannot be made.
    explicit AtomicFile(const QString& path);
    // Removes the temporary file unless commit() succeeded.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Appends bytes to the temporary file. Throws OsError (naming the destination), for example
    // "[Errno 28] No space left on device: '<path>'"; the temporary file is removed then.
    void write(QByteArrayView bytes);
    // Flushes, closes and renames the temporary file over the destination. Throws OsError; on failure the
    // destination is left as it was and the temporary file is removed.
    void commit();

    const QString& path() const { return path_; }
    const QString& temporary_path() const { return temporary_; }

private:
    void discard() noexcept;

    QString path_;
    QString temporary_;
    int fd_ = -1;
    int cleanup_token_ = 0;
    bool committed_ = false;
};

// A name for a private file beside `path`: ".<file name>.<twelve random letters and digits>.part" in the
// folder of `path` (made absolute), a long file name shortened to fit the folder's name limit. The caller
// makes the file exclusively and asks again in the rare case that the name is taken.
QString part_file_name(const QString& path);

// A private folder (readable by its owner only) made beside `path` for files that are put together before
// they are moved into place, named `prefix` and a random tag. It is made and registered for removal by the
// termination cleanup in one step, and removed with everything in it when the object goes. Throws OsError
// naming `path`.
class StagingFolder {
public:
    explicit StagingFolder(const QString& path, const QString& prefix = QStringLiteral(".velarion-"));
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    const QString& path() const { return path_; }

private:
    QString path_;
    int cleanup_token_ = 0;
};

// The permission bits a new file gets from the process's creation mask (0666 less the mask), read without
// changing the mask.
unsigned default_file_mode();

// The whole of `bytes` written to `path` through an AtomicFile. Throws OsError.
void write_file_atomically(const QString& path, QByteArrayView bytes);

// Writes `text` as UTF-8 without byte-order mark, each line feed written as CR LF, replacing the file
// atomically (a temporary file beside it, renamed over it; a symbolic link there is replaced, not
// followed). Throws OsError, for example "[Errno 28] No space left on device: '<path>'"; nothing is left
// behind then and an existing file keeps its content.
void write_text_crlf(const QString& path, const QString& text);

} // namespace velarion
