#pragma once
// The one diagnostic logging facade: named loggers whose records reach the root, which writes
// "LEVEL  logger.name  message" to standard error. Thread-safe.

#include <QString>

#include <functional>

namespace velarion::logging {

enum class Level { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

// "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL".
QString level_name(Level level);

struct Record {
    Level level;
    QString logger;
    QString message;
};

using Handler = std::function<void(const Record&)>;

// The line the root writes for a record: level name, two blanks, logger name, two blanks, message.
QString format_record(const Record& record);

// Sets the root level and makes sure the standard-error handler is installed. Until it is called, records at
// WARNING and above still reach standard error.
void configure_root(Level level = Level::Info);
// Whether configure_root() has been called in this process.
bool root_configured();

// Extra root handlers (tests capture records with them). Returns an id for remove_root_handler.
int add_root_handler(Handler handler);
void remove_root_handler(int id);

class Logger {
public:
    const QString& name() const { return name_; }

    void log(Level level, const QString& message) const;
    // A record that holds a document's text: this logger's own handlers (an audit file) get `message`, while
    // standard error and the root handlers get `console_message`, a copy with the document's text masked.
    void log(Level level, const QString& message, const QString& console_message) const;
    void debug(const QString& m) const { log(Level::Debug, m); }
    void info(const QString& m) const { log(Level::Info, m); }
    void warning(const QString& m) const { log(Level::Warning, m); }
    void error(const QString& m) const { log(Level::Error, m); }
    void critical(const QString& m) const { log(Level::Critical, m); }

    // Handlers of this logger alone (an audit file, say); they see the records this logger emits before
    // they propagate to the root. Returns an id for remove_handler.
    int add_handler(Handler handler);
    void remove_handler(int id);

    explicit Logger(QString name) : name_(std::move(name)) {}

private:
    QString name_;
};

// The logger of that name; the same object on every call.
Logger& get_logger(const QString& name);

} // namespace velarion::logging
