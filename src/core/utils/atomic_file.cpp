#include "core/utils/atomic_file.h"

#include "core/utils/os_error.h"
#include "core/utils/termination_cleanup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velarion {

namespace {

// Twelve random letters and digits: a name part that no other file beside ours already has.
QString random_tag() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString tag;
    for (int i = 0; i < 12; ++i)
        tag += QLatin1Char(kAlphabet[QRandomGenerator::global()->bounded(int(sizeof kAlphabet - 1))]);
    return tag;
}

// The folder of the path, made absolute so that a relative name cannot be joined twice.
QString folder_of(const QString& path) {
    return QFileInfo(path).absolutePath();
}

} // namespace

QString part_file_name(const QString& path) {
    // A long name is shortened in the private one, which must fit the same folder's name limit; a character
    // is never cut in half.
    QString base = QFileInfo(path).fileName();
    while (QFile::encodeName(base).size() > 200)
        base.chop(base.size() >= 2 && base.back().isLowSurrogate() ? 2 : 1);
    return folder_of(path) + QStringLiteral("/.%1.%2.part").arg(base, random_tag());
}

AtomicFile::AtomicFile(const QString& path) : path_(path) {
    if (QFileInfo(path).fileName().isEmpty())
        throw OsError(EISDIR, path);
    // The file is made and registered in one step, so that no moment is left in which a signal could end
    // the process with the file made but unknown to the cleanup, or made after the cleanup has run.
    for (int attempt = 0;; ++attempt) {
        const QString candidate = part_file_name(path);
        int error = 0;
        const int token = termination_cleanup::register_made_path(candidate, [&] {
            fd_ = ::open(QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                         0600);
            error = errno;
            return fd_ >= 0;
        });
        if (token != 0) {
            temporary_ = candidate;
            cleanup_token_ = token;
            break;
        }
        if (error != EEXIST || attempt >= 100)
            throw OsError(error, path);
    }
    // The new file gets the permissions of a regular file it replaces, else those of any new file (the
    // temporary file was made readable by its owner only). The mode of a link's target is not copied.
    struct stat st {};
    const mode_t mode = (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode))
                            ? (st.st_mode & 07777)
                            : static_cast<mode_t>(default_file_mode());
    if (::fchmod(fd_, mode) != 0) {
        const int error = errno;
        discard();
        throw OsError(error, path);
    }
}

AtomicFile::~AtomicFile() {
    if (!committed_)
        discard();
}

void AtomicFile::discard() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.isEmpty()) {
        ::unlink(QFile::encodeName(temporary_).constData());
        termination_cleanup::unregister_path(cleanup_token_);
        temporary_.clear();
    }
}

void AtomicFile::write(QByteArrayView bytes) {
    if (fd_ < 0)
        throw OsError(EBADF, path_);
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd_, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            discard();
            throw OsError(error, path_);
        }
        if (written == 0) { // no progress and no error: the device takes nothing more
            discard();
            throw OsError(ENOSPC, path_);
        }
        data += written;
        left -= written;
    }
}

void AtomicFile::commit() {
    if (fd_ < 0)
        throw OsError(EBADF, path_);
    // A full disk may only show when the data reaches it.
    if (::fsync(fd_) != 0 && errno != EINVAL) {
        const int error = errno;
        discard();
        throw OsError(error, path_);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        const int error = errno;
        discard();
        throw OsError(error, path_);
    }
    // rename() replaces the directory entry: a symbolic link at the path is replaced, not followed.
    if (::rename(QFile::encodeName(temporary_).constData(), QFile::encodeName(path_).constData()) != 0) {
        const int error = errno;
        discard();
        throw OsError(error, path_);
    }
    committed_ = true;
    termination_cleanup::unregister_path(cleanup_token_);
    temporary_.clear();
    // Make the new name itself durable; a folder that cannot be synced changes nothing of the result.
    const int dir =
        ::open(QFile::encodeName(folder_of(path_)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void write_file_atomically(const QString& path, QByteArrayView bytes) {
    AtomicFile file(path);
    file.write(bytes);
    file.commit();
}

StagingFolder::StagingFolder(const QString& beside, const QString& prefix) {
    const QString folder = folder_of(beside);
    for (int attempt = 0;; ++attempt) {
        const QString candidate = folder + u'/' + prefix + random_tag();
        int error = 0;
        const int token = termination_cleanup::register_made_path(candidate, [&] {
            const bool made = ::mkdir(QFile::encodeName(candidate).constData(), 0700) == 0;
            error = errno;
            return made;
        });
        if (token != 0) {
            path_ = candidate;
            cleanup_token_ = token;
            return;
        }
        if (error != EEXIST || attempt >= 100)
            throw OsError(error, beside);
    }
}

StagingFolder::~StagingFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path_).toStdString()), ignored);
    termination_cleanup::unregister_path(cleanup_token_);
}

void write_text_crlf(const QString& path, const QString& text) {
    QString crlf = text;
    crlf.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    write_file_atomically(path, crlf.toUtf8());
}

unsigned default_file_mode() {
    mode_t mask = 022;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Umask:"))
                mask = static_cast<mode_t>(line.mid(6).trimmed().toUInt(nullptr, 8));
    }
    return 0666 & ~mask;
}

} // namespace velarion
