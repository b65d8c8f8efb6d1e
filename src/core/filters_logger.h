#pragma once
// The exclusion audit log: one line per finding that the detector drops as a false positive, in the
// rotating file "anonymization_filters.log" of the per-user logs folder, so the user can see afterwards why
// a piece of a document was not anonymized. The records also reach the root diagnostic log (standard
// error), there with the document's text masked.
//
// The folder is created readable by the user only (0700) and the file likewise (0600): the lines hold
// document text in the clear.

#include "core/utils/logging.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <mutex>

namespace velarion {

// The per-user logs folder: "Velarion/logs" in the folder LOCALAPPDATA names when that variable is set and
// not empty, else "~/.velarion/logs". Chosen afresh on every call; creates nothing. Start-up keeps its crash
// files here too.
QString log_dir();

// log_dir() + "/anonymization_filters.log"; creates nothing.
QString get_filters_log_path();

// The logger "velarion.filters" with its file handler, attached on the first call of the process (the folder
// and the file are created then). Throws std::runtime_error naming the path when the folder cannot be
// created or the file cannot be opened; the next call tries again.
logging::Logger& get_filters_logger();

// "Esclusa [<type>] '<text>' -> Motivo: <reason>", plus " | <context>" when the context is not empty.
QString exclusion_message(const QString& entity_text, const QString& entity_type, const QString& reason,
                          const QString& context = {});

// Writes exclusion_message() at INFO on the filters logger: the audit file gets it whole, while the copy
// that reaches the root (standard error) carries "***" in place of the text and of a context. Throws as
// get_filters_logger().
void log_exclusion(const QString& entity_text, const QString& entity_type, const QString& reason,
                   const QString& context = {});

// The audit-log line of a record: "<%Y-%m-%d %H:%M:%S> | <level padded to 7> | <message>" (no line end).
QString format_filters_line(const logging::Record& record, const QDateTime& local_time);

namespace filters_logger_internal {

// Detaches the file handler and closes the file: the next exclusion configures the logger afresh, with the
// logs folder of that moment. The program never needs it; tests do, which run many cases in one process.
void reset_filters_logger();

} // namespace filters_logger_internal

// An append-only text file that rotates to "<path>.1" … "<path>.<backups>" before a line that would carry it
// to `max_bytes` or more (never when either is zero); an empty file is never rotated, so a longer line is
// still written whole. New files are created 0600. Writing is serialised; a failure to write or rotate is
// reported on standard error and the line is lost.
class RotatingLogFile {
public:
    // Opens (creates) the file for appending. Throws std::runtime_error naming the path on failure.
    RotatingLogFile(QString path, std::int64_t max_bytes, int backup_count);
    ~RotatingLogFile();
    RotatingLogFile(const RotatingLogFile&) = delete;
    RotatingLogFile& operator=(const RotatingLogFile&) = delete;

    // Appends `line` and a line feed, rotating first when due.
    void write_line(const QString& line);

    const QString& path() const { return path_; }

private:
    bool rotate_locked();
    int open_locked();

    QString path_;
    std::int64_t max_bytes_;
    int backup_count_;
    int fd_ = -1;
    std::mutex mutex_;
};

} // namespace velarion
