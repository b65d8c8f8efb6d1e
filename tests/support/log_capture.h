#pragma once
// The records that reach the logging root while a capture lives, from any thread.

#include "core/utils/logging.h"

#include <QString>
#include <QStringList>

#include <mutex>
#include <utility>
#include <vector>

namespace velarion::testing {

class LogCapture {
public:
    // Records of the logger named `logger` (of every logger when empty). The root lets records from `level`
    // up through while the capture lives, and goes back to its test default, WARNING, afterwards.
    explicit LogCapture(QString logger = {}, logging::Level level = logging::Level::Debug)
        : logger_(std::move(logger)) {
        logging::configure_root(level);
        id_ = logging::add_root_handler([this](const logging::Record& r) {
            if (!logger_.isEmpty() && r.logger != logger_)
                return;
            std::lock_guard lock(mutex_);
            records_.push_back(r);
        });
    }
    ~LogCapture() {
        logging::remove_root_handler(id_);
        logging::configure_root(logging::Level::Warning);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<logging::Record> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    // One "LEVEL message" line per record.
    QStringList lines() const {
        QStringList out;
        for (const logging::Record& r : records())
            out << logging::level_name(r.level) + QLatin1Char(' ') + r.message;
        return out;
    }

private:
    QString logger_;
    int id_ = 0;
    mutable std::mutex mutex_;
    std::vector<logging::Record> records_;
};

} // namespace velarion::testing
