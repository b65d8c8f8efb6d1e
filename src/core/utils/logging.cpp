/*
 * Passes log records to handlers and to standard error. The threshold, the handler lists and the
 * registry of loggers live in one State behind one mutex. Logger::log copies the handlers it needs
 * under the lock and runs them after releasing it: the logger's own first, then standard error,
 * then the root's. Both kinds of handler draw their ids from the same counter.
 */
#include "core/utils/logging.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace velarion::logging {

namespace {

struct State {
    std::mutex mutex;
    bool configured = false;
    Level root_level = Level::Warning;
    int next_id = 1;
    std::vector<std::pair<int, Handler>> root_handlers;
    std::map<QString, std::vector<std::pair<int, Handler>>> logger_handlers;
    std::map<QString, std::unique_ptr<Logger>> loggers;
};

// Made on first use, so logging also works from the initialisers of other static objects.
State& state() {
    static State s;
    return s;
}

} // namespace

QString level_name(Level level) {
    switch (level) {
    case Level::Debug:
        return QStringLiteral("DEBUG");
    case Level::Info:
        return QStringLiteral("INFO");
    case Level::Warning:
        return QStringLiteral("WARNING");
    case Level::Error:
        return QStringLiteral("ERROR");
    case Level::Critical:
        return QStringLiteral("CRITICAL");
    }
    return QStringLiteral("NOTSET");
}

QString format_record(const Record& r) {
    return level_name(r.level) + QStringLiteral("  ") + r.logger + QStringLiteral("  ") + r.message;
}

void configure_root(Level level) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.configured = true;
    s.root_level = level;
}

bool root_configured() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.configured;
}

int add_root_handler(Handler handler) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const int id = s.next_id++;
    s.root_handlers.emplace_back(id, std::move(handler));
    return id;
}

// An unknown id is ignored. A log call that has already copied the handler may still run it after
// this returns, so whatever the handler captures must outlive such calls.
void remove_root_handler(int id) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    std::erase_if(s.root_handlers, [id](const auto& p) { return p.first == id; });
}

void Logger::log(Level level, const QString& message) const {
    log(level, message, message);
}

void Logger::log(Level level, const QString& message, const QString& console_message) const {
    State& s = state();
    // Copies let the handlers run without the mutex, which is not recursive: a handler that logs
    // or adds a handler would otherwise deadlock.
    std::vector<Handler> own, root;
    bool to_stderr = false;
    {
        std::lock_guard lock(s.mutex);
        // The root level also holds back the logger's own handlers: at the default Warning (30) an
        // Info record (20) reaches none of them.
        if (static_cast<int>(level) < static_cast<int>(s.root_level))
            return;
        if (auto it = s.logger_handlers.find(name_); it != s.logger_handlers.end())
            for (const auto& p : it->second)
                own.push_back(p.second);
        for (const auto& p : s.root_handlers)
            root.push_back(p.second);
        to_stderr = true;
    }
    const Record record{level, name_, message};
    for (const auto& h : own)
        h(record);
    const Record console{level, name_, console_message};
    if (to_stderr) {
        // The line is built whole and written in one call, so lines from several threads do not
        // mix.
        const QByteArray line = (format_record(console) + u'\n').toUtf8();
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
        std::fflush(stderr);
    }
    for (const auto& h : root)
        h(console);
}

int Logger::add_handler(Handler handler) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const int id = s.next_id++;
    s.logger_handlers[name_].emplace_back(id, std::move(handler));
    return id;
}

void Logger::remove_handler(int id) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Looked up with find, because operator[] would add an empty list for a logger without
    // handlers.
    auto it = s.logger_handlers.find(name_);
    if (it != s.logger_handlers.end())
        std::erase_if(it->second, [id](const auto& p) { return p.first == id; });
}

// Entries are not removed from the map, so the returned reference stays valid until the static
// State is destroyed.
Logger& get_logger(const QString& name) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto& slot = s.loggers[name];
    if (!slot)
        slot = std::make_unique<Logger>(name);
    return *slot;
}

} // namespace velarion::logging
