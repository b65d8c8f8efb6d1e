#pragma once
// The JSON report of a batch run: one entry per file, in processing order, with totals.

#include "core/utils/json_writer.h"
#include "core/utils/timestamp.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace velarion {

// How one file of a batch run ended.
enum class BatchFileStatus { OK, FAILED, SKIPPED };

// "OK", "FAILED" or "SKIPPED": the text the report and the log lines carry.
QString batch_file_status_value(BatchFileStatus status);
// Absent for any other text (the comparison is exact).
std::optional<BatchFileStatus> batch_file_status_from_value(const QString& value);

class BatchReport {
public:
    // Takes the local time stamp now.
    BatchReport();

    // `strategy` and `warnings`: for a PDF output, the strategy that wrote it and what the user should know
    // about it; written as "strategy" and "warnings" when not empty.
    void add_ok(const QString& file, const QString& output, qint64 entities_count,
                const QString& strategy = {}, const QStringList& warnings = {});
    void add_failed(const QString& file, const QString& error);
    void add_skipped(const QString& file, const QString& reason);

    json::Value to_dict() const;
    // Indented by two blanks, non-ASCII characters as themselves, no final line feed.
    QString to_json() const;
    // Creates the parent folder and writes to_json() with CR LF line ends. Throws std::runtime_error.
    void save(const QString& path) const;

    const QString& timestamp() const { return timestamp_; }

private:
    struct Entry {
        QString file;
        BatchFileStatus status = BatchFileStatus::OK;
        QString detail; // output, error or reason
        qint64 entities_count = 0;
        QString strategy;
        QStringList warnings;
    };
    std::vector<Entry> results_;
    QString timestamp_;
};

} // namespace velarion
