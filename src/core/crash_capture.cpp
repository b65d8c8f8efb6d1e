/*
 * Records a fatal error and tells the user about it. The terminate handler turns an uncaught
 * exception into an ErrorReport and passes it to fatal_error_hook, which writes a crash file,
 * offers its path to the registered presenter and falls back to standard error. The presenter is
 * shared state behind a mutex, and it must be set before the failure to be used. A separate Qt
 * message handler drops one known warning and prints the other messages.
 */
#include "core/crash_capture.h"

#include "core/filters_logger.h"
#include "core/utils/timestamp.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace velarion {

namespace {

const QString kFatalTitle = QStringLiteral("Velarion - Errore avvio");
const QString kFatalText =
    QStringLiteral("Velarion ha riscontrato un errore irreversibile all'avvio.\n\nDettagli salvati in:\n");
const QString kDroppedQtPrefix = QStringLiteral("QFont::setPointSize: Point size <= 0 (-1)");

std::mutex presenter_mutex;
FatalMessagePresenter presenter;

void write_stderr(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    // on_terminate ends in std::_Exit, which need not flush streams, so the text is pushed out
    // here.
    std::fflush(stderr);
}

// __cxa_demangle returns a malloc'ed buffer, hence std::free. A name it cannot decode is returned
// unchanged.
QString demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                               std::free);
    return QString::fromUtf8(status == 0 && out ? out.get() : name);
}

// The current call stack, outermost call first, without this function's own frames.
QString current_stack() {
    void* frames[128];
    // Frames come innermost first, so a stack deeper than 128 loses its outermost calls.
    const int n = backtrace(frames, 128);
    // The strings live in the same block as the pointer array, so one free releases them all.
    std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(frames, n), std::free);
    if (!symbols)
        return {};
    QStringList lines;
    // Walks backwards to put the outermost call first and leaves out indices 0 and 1: with n = 10,
    // frames 9 down to 2 give eight lines.
    for (int i = n - 1; i >= 2; --i) {
        QString line = QString::fromUtf8(symbols.get()[i]);
        // "binary(mangled+0x1f) [0x…]": show the demangled function name where there is one.
        const qsizetype open = line.indexOf(u'('), plus = line.indexOf(u'+', open);
        // Needs at least one character between the bracket and the plus: "app(_Z3foov+0x1f)"
        // becomes "app(foo()+0x1f)", while "app(+0x1f)" stays as it is.
        if (open >= 0 && plus > open + 1) {
            const QByteArray mangled = line.mid(open + 1, plus - open - 1).toUtf8();
            line = line.left(open + 1) + demangle(mangled.constData()) + line.mid(plus);
        }
        lines << QStringLiteral("  ") + line;
    }
    return QStringLiteral("Call stack (outermost first):\n") + lines.join(u'\n');
}

// The Qt version is the one compiled against, not the one loaded, and the date and time are those
// of compiling this source file.
QString build_line() {
    return QStringLiteral("Runtime: Velarion C++ build, Qt %1, %2 %3, built %4 %5")
        .arg(QString::fromLatin1(QT_VERSION_STR), QStringLiteral("g++"), QString::fromLatin1(__VERSION__),
             QString::fromLatin1(__DATE__), QString::fromLatin1(__TIME__));
}

QString executable_path() {
    // The link's target may no longer exist, for example after the binary was deleted;
    // canonicalFilePath is then empty and "?" is reported.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return exe.isEmpty() ? QStringLiteral("?") : exe;
}

QString standard_report(const ErrorReport& r) {
    QString text = QStringLiteral("terminate called after throwing an instance of '%1'\n").arg(r.type);
    if (!r.message.isEmpty())
        text += QStringLiteral("  what():  %1\n").arg(r.message);
    return text;
}

// A terminate handler must not return, so each path ends in std::_Exit, which skips static
// destructors and atexit handlers. Rethrowing is how the stored exception's type is examined: an
// ExitRequest ends the process with its own code and no crash file, anything else is reported and
// ends with 1.
[[noreturn]] void on_terminate() {
    const std::exception_ptr e = std::current_exception();
    if (e) {
        try {
            std::rethrow_exception(e);
        } catch (const ExitRequest& exit) {
            std::_Exit(exit.code);
        } catch (...) {
        }
        fatal_error_hook(report_for(e));
    } else {
        write_stderr(QStringLiteral("terminate called without an active exception\n"));
    }
    std::_Exit(1);
}

} // namespace

QString startup_log_dir() {
    return log_dir();
}

QString crash_file_content(const QString& header, const ErrorReport& report) {
    QStringList lines{header,
                      QStringLiteral("Timestamp: ") + iso_timestamp_now(),
                      build_line(),
                      QStringLiteral("Executable: ") + executable_path(),
                      QStringLiteral("CWD: ") + QDir::currentPath(),
                      QString()};
    // Split into lines so that the stack also gets CR LF from the join below.
    if (!report.stack.isEmpty())
        lines += report.stack.split(u'\n');
    lines << report.type + QStringLiteral(": ") + report.message;
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

QString write_crash_file(const QString& header, const ErrorReport& report) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString dir = startup_log_dir();
    if (!QDir().mkpath(dir))
        throw std::runtime_error(QStringLiteral("cannot create the log folder '%1'").arg(dir).toStdString());
    const QString path = QDir(dir).filePath(QStringLiteral("startup-crash-%1.log").arg(stamp));
    const QString content = crash_file_content(header, report);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // Access is narrowed to the owner before the report text goes in.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(content.toUtf8());
    }
    return QFileInfo(path).absoluteFilePath();
}

// Exceptions from the writing are swallowed, so a failed log cannot replace the error the caller
// is handling.
void write_main_window_crash_file(const ErrorReport& report) {
    try {
        write_crash_file(QStringLiteral("Velarion startup crash (MainWindow init)"), report);
    } catch (...) {
    }
}

void set_fatal_message_presenter(FatalMessagePresenter p) {
    std::lock_guard lock(presenter_mutex);
    presenter = std::move(p);
}

// The file comes first because the message shown contains its path.
void fatal_error_hook(const ErrorReport& report) {
    QString path;
    try {
        path = write_crash_file(QStringLiteral("Velarion startup crash"), report);
    } catch (const std::exception& own) {
        // The hook itself failed before anything could be written: both errors go to standard error.
        write_stderr(
            QStringLiteral("Error in the fatal-error hook: %1\n").arg(QString::fromUtf8(own.what())));
        write_stderr(standard_report(report));
        return;
    }
    const QString text = kFatalText + path;
    FatalMessagePresenter show;
    {
        std::lock_guard lock(presenter_mutex);
        // Copied under the lock but called after its release, so a presenter that waits for the
        // user does not block set_fatal_message_presenter, and may even call it.
        show = presenter;
    }
    bool shown = false;
    if (show) {
        try {
            shown = show(kFatalTitle, text);
        } catch (...) {
            shown = false;
        }
    }
    // A missing presenter, one that returns false and one that throws all lead here. The stack and
    // the standard text below go to standard error in every case.
    if (!shown)
        write_stderr(text + u'\n');
    if (!report.stack.isEmpty())
        write_stderr(report.stack + u'\n');
    write_stderr(standard_report(report));
}

// Expects a non-null pointer, as std::rethrow_exception requires.
ErrorReport report_for(const std::exception_ptr& e) {
    ErrorReport report;
    // This is the stack of the present call, not one stored in the exception. For an uncaught
    // exception the GNU runtime normally calls terminate before unwinding, so the throwing frames
    // are still there; from a catch block they are already gone.
    report.stack = current_stack();
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        report.message = QString::fromUtf8(ex.what());
        // typeid on the reference gives the dynamic type, so a std::runtime_error is named as such
        // and not as std::exception.
        report.type = demangle(typeid(ex).name());
    } catch (...) {
        // Covers thrown values outside std::exception: "throw 42" gives the type "int" and an
        // empty message.
        if (const std::type_info* type = abi::__cxa_current_exception_type())
            report.type = demangle(type->name());
    }
    if (report.type.isEmpty())
        report.type = QStringLiteral("unknown exception");
    return report;
}

void install_fatal_exception_hook() {
    // Applies to the whole process and replaces the handler set before.
    std::set_terminate(on_terminate);
}

bool qt_message_is_dropped(const QString& message) {
    // Matching the prefix alone lets the rest of the message vary.
    return message.startsWith(kDroppedQtPrefix);
}

void install_qt_warning_filter() {
    // Replaces Qt's own output for the whole process. Only the text is printed, without severity
    // or source context; Qt still aborts after a fatal message once the handler returns.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
        if (!qt_message_is_dropped(message))
            write_stderr(message + u'\n');
    });
}

void set_windows_app_user_model_id() {}

} // namespace velarion
