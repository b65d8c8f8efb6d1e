#pragma once
// Process-level failure capture: the per-user log folder, crash files for errors nobody caught, the fatal
// message to the user, and the filter on Qt's own diagnostic messages.

#include <QString>

#include <exception>
#include <functional>

namespace velarion {

// An orderly request to end the process with `code`. Not an error: handlers that catch errors let it pass,
// and the fatal-error hook ignores it.
struct ExitRequest {
    int code = 0;
};

// $LOCALAPPDATA/Velarion/logs when LOCALAPPDATA is set and not empty, else ~/.velarion/logs. Creates nothing.
QString startup_log_dir();

// What the crash file says about a failure.
struct ErrorReport {
    QString type;    // the exception's type name
    QString message; // its message
    QString stack;   // the call stack as far as available, outermost call first; may be empty
};

// The lines of a crash file, CR LF separated: header, "Timestamp: …", the build line, "Executable: …",
// "CWD: …", an empty line, then the report.
QString crash_file_content(const QString& header, const ErrorReport& report);

// Writes "startup-crash-<YYYYmmdd-HHMMSS>.log" in startup_log_dir() (created with its parents) and returns
// its path. Throws std::runtime_error when the folder cannot be created; a failure of the write itself is
// ignored (the path is still returned).
QString write_crash_file(const QString& header, const ErrorReport& report);

// The main-window crash file: like write_crash_file with the header
// "Velarion startup crash (MainWindow init)"; every failure is swallowed and nothing is written then.
void write_main_window_crash_file(const ErrorReport& report);

// Shows the fatal message; returns false when it could not be shown. Installed by the windowed program
// once its application object exists; without one the message goes to standard error.
using FatalMessagePresenter = std::function<bool(const QString& title, const QString& text)>;
void set_fatal_message_presenter(FatalMessagePresenter presenter);

// The fatal-error hook: crash file, then the message "Velarion ha riscontrato un errore irreversibile
// all'avvio.\n\nDettagli salvati in:\n<path>" titled "Velarion - Errore avvio" (through the presenter, or on
// standard error), then the standard report of the error on standard error. Returns normally; the caller
// ends the process with code 1.
void fatal_error_hook(const ErrorReport& report);

// Report of the exception `e` (type name and message) with the current call stack.
ErrorReport report_for(const std::exception_ptr& e);

// Installs the hook for exceptions that escape to the top of the program (std::set_terminate): it writes the
// crash file and the message, then ends the process with code 1. An ExitRequest ends it with its own code.
void install_fatal_exception_hook();

// Installs the Qt message handler that drops "QFont::setPointSize: Point size <= 0 (-1)…" and writes every
// other message text, alone, to standard error.
void install_qt_warning_filter();
// The filter's decision, for tests: true when the message is dropped.
bool qt_message_is_dropped(const QString& message);

// Windows gives the process an application identity for the taskbar; Linux has no such thing.
void set_windows_app_user_model_id();

} // namespace velarion
