/*
 * Keeps the audit trail of dropped findings: log_exclusion() builds a full and a masked message
 * and hands both to the named logger, whose handler formats the record and appends it to a
 * RotatingLogFile. The logger is set up lazily under the mutex of one process-wide state, which
 * owns the file that the handler points to. Each file object has a mutex of its own, so lines from
 * several threads do not mix and a rotation cannot happen in the middle of one. Setting up throws
 * on failure, while a failed write is only reported on standard error.
 */
#include "core/filters_logger.h"

#include "core/utils/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace velarion {

namespace {

// 5 * 1024 * 1024 is 5242880 bytes; with three backups the logs stay around 20 MiB in all.
constexpr std::int64_t MAX_BYTES = 5 * 1024 * 1024;
constexpr int BACKUP_COUNT = 3;
const char* const LOGGER_NAME = "velarion.filters";
const QString EXCLUSION_MASK = QStringLiteral("***");

struct FiltersState {
    // Guards the two fields below. A non-null file also serves as the sign that the logger is
    // already set up.
    std::mutex mutex;
    std::unique_ptr<RotatingLogFile> file;
    int handler_id = 0;
};

FiltersState& filters_state() {
    static FiltersState s;
    return s;
}

// Goes straight to standard error and not through a logger, so a failing log cannot set off
// further log calls.
void report_failure(const QString& what) {
    const QByteArray line = ("--- Logging error --- " + what + u'\n').toLocal8Bit();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

QString errno_text(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Makes every missing folder of `path` with owner-only access; existing folders are left as they are.
void make_private_dirs(const QString& path) {
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList missing;
    // Climbs from the wanted folder to the first one that exists, prepending so that parents come
    // first. If only /home/u exists, /home/u/.velarion/logs gives /home/u/.velarion and then
    // /home/u/.velarion/logs.
    for (QString dir = absolute; !QFileInfo(dir).exists(); dir = QFileInfo(dir).absolutePath()) {
        missing.prepend(dir);
        // The root is its own parent; without this stop the loop would not end if even the root
        // were reported missing.
        if (dir == QFileInfo(dir).absolutePath())
            break;
    }
    for (const QString& dir : missing) {
        // Another process may have made the folder since the check above, so EEXIST is no error
        // here. The isDir() test after the loop catches the case where the name belongs to
        // something other than a folder.
        if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno != EEXIST)
            throw std::runtime_error(
                ("Impossibile creare la cartella dei log " + dir + ": " + errno_text(errno)).toStdString());
    }
    if (!QFileInfo(absolute).isDir())
        throw std::runtime_error(("Impossibile creare la cartella dei log " + absolute).toStdString());
}

} // namespace

QString log_dir() {
    const QString local = qEnvironmentVariable("LOCALAPPDATA");
    if (!local.isEmpty())
        return QDir(local).filePath(QStringLiteral("Velarion/logs"));
    return QDir(QDir::homePath()).filePath(QStringLiteral(".velarion/logs"));
}

QString get_filters_log_path() {
    return log_dir() + QStringLiteral("/anonymization_filters.log");
}

namespace {

const QString kLineTime = QStringLiteral("yyyy-MM-dd HH:mm:ss");

QString filters_line(const logging::Record& record, const QString& time_text) {
    return time_text + QStringLiteral(" | ") + logging::level_name(record.level).leftJustified(7, u' ') +
           QStringLiteral(" | ") + record.message;
}

// The local time of a line, to the second. Each conversion to local time looks the time zone up again (the
// C library checks its file every time), which cost more than the rest of a line: a document with
// thousands of exclusions has the text made once a second per thread.
QString current_line_time() {
    // One cache per thread, so no lock is needed. The start value of -1 matches no present time,
    // which makes the first call fill the text.
    thread_local qint64 second = -1;
    thread_local QString text;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (now != second) {
        text = QDateTime::fromSecsSinceEpoch(now).toString(kLineTime);
        second = now;
    }
    return text;
}

} // namespace

QString format_filters_line(const logging::Record& record, const QDateTime& local_time) {
    return filters_line(record, local_time.toString(kLineTime));
}

// The lock is held for the whole set-up, so two threads logging first at the same moment cannot
// attach two handlers. If the folder or the file fails, the exception leaves the state's file
// null, and that is what lets a later call start over.
logging::Logger& get_filters_logger() {
    logging::Logger& logger = logging::get_logger(QString::fromLatin1(LOGGER_NAME));
    FiltersState& s = filters_state();
    std::lock_guard lock(s.mutex);
    if (s.file)
        return logger;
    make_private_dirs(log_dir());
    s.file = std::make_unique<RotatingLogFile>(get_filters_log_path(), MAX_BYTES, BACKUP_COUNT);
    // The handler keeps a bare pointer, while the state owns the file; the file therefore has to
    // outlive the handler's registration.
    RotatingLogFile* file = s.file.get();
    s.handler_id = logger.add_handler([file](const logging::Record& record) {
        if (static_cast<int>(record.level) < static_cast<int>(logging::Level::Info))
            return;
        file->write_line(filters_line(record, current_line_time()));
    });
    return logger;
}

namespace filters_logger_internal {

void reset_filters_logger() {
    logging::Logger& logger = logging::get_logger(QString::fromLatin1(LOGGER_NAME));
    FiltersState& s = filters_state();
    std::lock_guard lock(s.mutex);
    if (!s.file)
        return;
    // The handler goes first: it points to the file that the next line destroys.
    logger.remove_handler(s.handler_id);
    s.file.reset();
    s.handler_id = 0;
}

} // namespace filters_logger_internal

QString exclusion_message(const QString& entity_text, const QString& entity_type, const QString& reason,
                          const QString& context) {
    QString message = QStringLiteral("Esclusa [") + entity_type + QStringLiteral("] '") + entity_text +
                      QStringLiteral("' -> Motivo: ") + reason;
    if (!context.isEmpty())
        message += QStringLiteral(" | ") + context;
    return message;
}

void log_exclusion(const QString& entity_text, const QString& entity_type, const QString& reason,
                   const QString& context) {
    // Standard error ends up in terminals and job logs: there the excluded text and its context, both the
    // document's own words, are masked. The audit file, private to the user, keeps them.
    const QString masked = context.isEmpty() ? QString() : EXCLUSION_MASK;
    get_filters_logger().log(logging::Level::Info,
                             exclusion_message(entity_text, entity_type, reason, context),
                             exclusion_message(EXCLUSION_MASK, entity_type, reason, masked));
}

RotatingLogFile::RotatingLogFile(QString path, std::int64_t max_bytes, int backup_count)
    : path_(std::move(path)), max_bytes_(max_bytes), backup_count_(backup_count) {
    // No lock is taken, since no other thread can know the object while it is being constructed.
    fd_ = open_locked();
    if (fd_ < 0)
        throw std::runtime_error(
            ("Impossibile aprire il file di log " + path_ + ": " + errno_text(errno)).toStdString());
}

RotatingLogFile::~RotatingLogFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

int RotatingLogFile::open_locked() {
    // O_APPEND puts each write at the current end of the file, and O_CLOEXEC keeps the descriptor
    // out of programs the process starts. The mode applies only when the file is created.
    return ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

// The caller holds mutex_. Returns false when no file could be opened afterwards, with fd_ left at
// -1.
bool RotatingLogFile::rotate_locked() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    auto name = [this](int i) {
        return QFile::encodeName(i == 0 ? path_ : path_ + u'.' + QString::number(i));
    };
    // Runs from the oldest to the newest: with three backups .2 becomes .3, .1 becomes .2, and the
    // live file becomes .1. The other way round, each step would overwrite a backup that had not
    // been moved yet.
    for (int i = backup_count_ - 1; i >= 0; --i) {
        const QByteArray from = name(i);
        if (::access(from.constData(), F_OK) != 0)
            continue;
        // rename() replaces the older backup in one step; the oldest falls off the end this way.
        if (::rename(from.constData(), name(i + 1).constData()) != 0)
            report_failure("rotazione di " + path_ + ": " + errno_text(errno));
    }
    // If the live file could not be renamed, this opens the same file again and logging goes on at
    // its end, past the limit.
    fd_ = open_locked();
    if (fd_ < 0) {
        report_failure("apertura di " + path_ + ": " + errno_text(errno));
        return false;
    }
    return true;
}

void RotatingLogFile::write_line(const QString& line) {
    const QByteArray bytes = (line + u'\n').toUtf8();
    std::lock_guard lock(mutex_);
    // The descriptor is missing after a rotation that could not reopen the file; each new line
    // tries again.
    if (fd_ < 0 && (fd_ = open_locked()) < 0) {
        report_failure("apertura di " + path_ + ": " + errno_text(errno));
        return;
    }
    struct stat info {};
    // The line feed counts too. With a limit of 100, a file of 90 bytes rotates before a 10-byte
    // line, as 90 + 10 reaches 100, but not before one of 9. If fstat() fails, the line is written
    // without rotating.
    if (max_bytes_ > 0 && backup_count_ > 0 && ::fstat(fd_, &info) == 0 && info.st_size > 0 &&
        static_cast<std::int64_t>(info.st_size) + bytes.size() >= max_bytes_) {
        if (!rotate_locked())
            return;
    }
    qsizetype written = 0;
    // write() may take only part of the bytes, so the loop goes on from where it stopped; an
    // interrupted call is simply repeated.
    while (written < bytes.size()) {
        const ssize_t n =
            ::write(fd_, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            report_failure("scrittura su " + path_ + ": " + errno_text(errno));
            return;
        }
        written += n;
    }
}

} // namespace velarion
