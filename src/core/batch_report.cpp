/*
 * Gathers the outcome of each file of a run and turns the list into JSON. The add functions append
 * entries in call order; to_dict builds the tree and counts its totals from those entries, to_json
 * renders that tree, and save writes the text to disk. Nothing is cached between calls, so entries
 * added after a save appear in the next one, while the timestamp stays that of construction.
 */
#include "core/batch_report.h"

#include "core/utils/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace velarion {

QString batch_file_status_value(BatchFileStatus status) {
    switch (status) {
    case BatchFileStatus::OK:
        return QStringLiteral("OK");
    case BatchFileStatus::FAILED:
        return QStringLiteral("FAILED");
    case BatchFileStatus::SKIPPED:
        return QStringLiteral("SKIPPED");
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets
    // compilers warn when a new status is left out.
    return QStringLiteral("FAILED");
}

std::optional<BatchFileStatus> batch_file_status_from_value(const QString& value) {
    // Comparing against batch_file_status_value keeps both directions in step, but a new status
    // must also join this list or its text gives nullopt.
    for (BatchFileStatus status : {BatchFileStatus::OK, BatchFileStatus::FAILED, BatchFileStatus::SKIPPED})
        if (batch_file_status_value(status) == value)
            return status;
    return std::nullopt;
}

BatchReport::BatchReport() : timestamp_(iso_timestamp_now()) {}

void BatchReport::add_ok(const QString& file, const QString& output, qint64 entities_count,
                         const QString& strategy, const QStringList& warnings) {
    // Entry is filled by position, so the values must follow its field order. The third one is
    // detail: the output path here, the error or the reason in the two functions below; to_dict
    // picks the key from the status.
    results_.push_back({file, BatchFileStatus::OK, output, entities_count, strategy, warnings});
}

void BatchReport::add_failed(const QString& file, const QString& error) {
    results_.push_back({file, BatchFileStatus::FAILED, error, 0, {}, {}});
}

void BatchReport::add_skipped(const QString& file, const QString& reason) {
    results_.push_back({file, BatchFileStatus::SKIPPED, reason, 0, {}, {}});
}

json::Value BatchReport::to_dict() const {
    qint64 ok = 0, failed = 0, skipped = 0;
    json::Array files;
    // Two OK entries and one skipped give total_files 3, successful 2, failed 0, skipped 1.
    for (const Entry& e : results_) {
        json::Object entry{{"file", e.file}, {"status", batch_file_status_value(e.status)}};
        switch (e.status) {
        case BatchFileStatus::OK:
            ++ok;
            entry.emplace_back("output", e.detail);
            entry.emplace_back("entities_count", static_cast<long long>(e.entities_count));
            if (!e.strategy.isEmpty())
                entry.emplace_back("strategy", e.strategy);
            if (!e.warnings.isEmpty()) {
                json::Array warnings;
                for (const QString& warning : e.warnings)
                    warnings.emplace_back(warning);
                entry.emplace_back("warnings", std::move(warnings));
            }
            break;
        case BatchFileStatus::FAILED:
            ++failed;
            entry.emplace_back("error", e.detail);
            break;
        case BatchFileStatus::SKIPPED:
            ++skipped;
            entry.emplace_back("reason", e.detail);
            break;
        }
        files.emplace_back(std::move(entry));
    }
    return json::Object{
        {"timestamp", timestamp_},
        {"total_files", static_cast<long long>(results_.size())},
        {"statistics", json::Object{{"successful", static_cast<long long>(ok)},
                                    {"failed", static_cast<long long>(failed)},
                                    {"skipped", static_cast<long long>(skipped)}}},
        {"files", std::move(files)},
    };
}

QString BatchReport::to_json() const {
    json::DumpOptions options;
    options.indent = 2;
    options.ensure_ascii = false;
    return json::dumps(to_dict(), options);
}

void BatchReport::save(const QString& path) const {
    // A bare name such as "report.json" resolves against the current directory. mkpath also
    // succeeds when the folder already exists.
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent))
        throw std::runtime_error(QStringLiteral("cannot create folder '%1'").arg(parent).toStdString());
    write_text_crlf(path, to_json());
}

} // namespace velarion
