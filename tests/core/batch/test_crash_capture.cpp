/*
 * Checks what the crash functions leave behind: the log file and its text, the message shown and
 * the way the process ends. The in-process cases point LOCALAPPDATA at a temporary folder through
 * EnvGuard, then read the logs back from Velarion/logs below it. Where a case captures the
 * message, it sets a presenter that refers to its own local variables, so it must reset the
 * presenter before they go out of scope. Cases that end a process start CRASH_PROBE and hand it
 * the same variable in its environment.
 */
#include "core/crash_capture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace velarion;

namespace {

// Gives bare file names, so callers put the folder in front again. A folder that does not exist
// gives an empty list, just as an empty one does.
QStringList crash_files(const QString& dir) {
    return QDir(dir).entryList({"startup-crash-*.log"}, QDir::Files);
}

// The closing line break leaves an empty last element: "a\r\nb\r\n" splits into "a", "b" and "".
// The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
QStringList read_lines(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.endsWith("\r\n"));
    return text.split("\r\n");
}

struct EnvGuard {
    QByteArray name, old;
    // Tells an unset variable from one set to nothing, since qgetenv gives an empty array for
    // both; the destructor needs it to unset rather than store an empty value.
    bool had;
    EnvGuard(const char* n, const QByteArray& value)
        : name(n), old(qgetenv(n)), had(qEnvironmentVariableIsSet(n)) {
        // Runs after the member initializers, so the old value has already been read when it is
        // overwritten.
        qputenv(n, value);
    }
    ~EnvGuard() {
        if (had)
            qputenv(name.constData(), old);
        else
            qunsetenv(name.constData());
    }
};

// For its lifetime the calling thread checks file permissions as an ordinary user would, even when the tests
// run as root: the capabilities that override them leave its effective set and come back at the end (they
// stay in the permitted set). Does nothing for a thread that does not hold them.
class OrdinaryFileAccess {
public:
    OrdinaryFileAccess() {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (syscall(SYS_capget, &header, saved_) != 0) {
            // The capabilities could not be read, so the user decides: root counts as overriding
            // permissions, anyone else does not.
            overridden_ = geteuid() == 0;
            return;
        }
        // The capability numbers are bit positions: 1 and 2 give the mask 2 | 4 = 6. Both lie
        // below 32, so the first of the two data structs holds them.
        const __u32 mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        overridden_ = (saved_[0].effective & mask) != 0;
        if (!overridden_)
            return;
        // Lowers a copy, because the destructor needs saved_ as it was. Only the effective set
        // changes; the bits left in the permitted set are what allow raising them again.
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~mask;
        // capset returns 0 on success, so a refused call leaves overridden_ true and dropped_
        // false, and the destructor then restores nothing.
        overridden_ = syscall(SYS_capset, &header, lowered) != 0;
        dropped_ = !overridden_;
    }
    ~OrdinaryFileAccess() {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (dropped_)
            syscall(SYS_capset, &header, saved_);
    }
    // A copy would restore the capabilities when it ends, while the other object still counts on
    // their absence.
    OrdinaryFileAccess(const OrdinaryFileAccess&) = delete;
    OrdinaryFileAccess& operator=(const OrdinaryFileAccess&) = delete;
    // Whether file permissions apply to the thread now.
    bool active() const { return !overridden_; }

private:
    __user_cap_data_struct saved_[2] = {};
    bool overridden_ = false;
    // Not simply the opposite of overridden_: for a thread that never held the capabilities both
    // stay false.
    bool dropped_ = false;
};

} // namespace

TEST(CrashCapture, LogFolderFollowsLocalAppData) {
    QTemporaryDir dir;
    {
        EnvGuard env("LOCALAPPDATA", dir.path().toUtf8());
        EXPECT_EQ(startup_log_dir(), dir.path() + "/Velarion/logs");
    }
    // A variable that is set but empty counts as missing, and the folder under the user's home is
    // used.
    EnvGuard empty("LOCALAPPDATA", "");
    EXPECT_EQ(startup_log_dir(), QDir::homePath() + "/.velarion/logs");
}

TEST(CrashCapture, HookWritesCrashFileAndShowsMessage) {
    QTemporaryDir dir;
    EnvGuard env("LOCALAPPDATA", dir.path().toUtf8());
    QString title, text;
    set_fatal_message_presenter([&](const QString& t, const QString& m) {
        title = t;
        text = m;
        return true;
    });
    fatal_error_hook({"std::runtime_error", "boom", "Call stack (outermost first):\n  main"});
    set_fatal_message_presenter({});

    const QString logs = dir.path() + "/Velarion/logs";
    const QStringList files = crash_files(logs);
    ASSERT_EQ(files.size(), 1);
    const QString path = logs + "/" + files.first();
    EXPECT_EQ(title, QStringLiteral("Velarion - Errore avvio"));
    EXPECT_EQ(text,
              "Velarion ha riscontrato un errore irreversibile all'avvio.\n\nDettagli salvati in:\n" + path);
    const QStringList lines = read_lines(path);
    EXPECT_EQ(lines[0], QStringLiteral("Velarion startup crash"));
    EXPECT_TRUE(lines[1].startsWith("Timestamp: "));
    EXPECT_TRUE(lines[3].startsWith("Executable: /"));
    EXPECT_EQ(lines[4], "CWD: " + QDir::currentPath());
    EXPECT_EQ(lines[5], QString());
    EXPECT_TRUE(lines.contains("std::runtime_error: boom"));
    EXPECT_TRUE(files.first().contains(QRegularExpression("^startup-crash-\\d{8}-\\d{6}\\.log$")));
}

TEST(CrashCapture, UnwritableFolderStillShowsMessageNamingThePath) {
    QTemporaryDir dir;
    EnvGuard env("LOCALAPPDATA", dir.path().toUtf8());
    const QString logs = dir.path() + "/Velarion/logs";
    // The folder must exist beforehand, so that writing the file is what fails and not making the
    // folder.
    ASSERT_TRUE(QDir().mkpath(logs));
    // Reading and entering stay allowed, so crash_files can still list the folder afterwards.
    QFile::setPermissions(logs, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const OrdinaryFileAccess ordinary; // root writes into a read-only folder unless it gives up that right
    ASSERT_TRUE(ordinary.active()) << "the test thread could not give up overriding file permissions";
    // Proves that the setup really refuses writes; otherwise the message could be right without
    // the failure ever having happened.
    ASSERT_FALSE(QFile(logs + "/probe").open(QIODevice::WriteOnly));
    QString text;
    set_fatal_message_presenter([&](const QString&, const QString& m) {
        text = m;
        return true;
    });
    fatal_error_hook({"E", "x", ""});
    set_fatal_message_presenter({});
    EXPECT_TRUE(crash_files(logs).isEmpty());
    EXPECT_TRUE(text.startsWith("Velarion ha riscontrato"));
    // The message still ends with the file's name although no such file was written.
    EXPECT_TRUE(text.endsWith(".log"));
    QFile::setPermissions(logs, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST(CrashCapture, MainWindowCrashFileHeaderAndSwallowedFailures) {
    QTemporaryDir dir;
    {
        EnvGuard env("LOCALAPPDATA", dir.path().toUtf8());
        write_main_window_crash_file({"E", "failed", ""});
        const QString logs = dir.path() + "/Velarion/logs";
        const QStringList files = crash_files(logs);
        ASSERT_EQ(files.size(), 1);
        EXPECT_EQ(read_lines(logs + "/" + files.first())[0],
                  QStringLiteral("Velarion startup crash (MainWindow init)"));
    }
    // A log folder that cannot be made (a file stands in its way): nothing is written, nothing is thrown.
    QFile blocker(dir.path() + "/blocked");
    // A plain file in place of a parent folder stops the folder from being made even for root, so
    // this case needs no change of capabilities.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EnvGuard env("LOCALAPPDATA", (dir.path() + "/blocked").toUtf8());
    EXPECT_NO_THROW(write_main_window_crash_file({"E", "failed", ""}));
}

TEST(CrashCapture, QtMessageFilter) {
    // Together the four texts fix the rule: the match is at the start and includes the value -1.
    // More text after it is still dropped, while a leading blank or the value 0 lets the message
    // through.
    EXPECT_TRUE(qt_message_is_dropped("QFont::setPointSize: Point size <= 0 (-1)"));
    EXPECT_TRUE(qt_message_is_dropped("QFont::setPointSize: Point size <= 0 (-1), must be greater than 0"));
    EXPECT_FALSE(qt_message_is_dropped(" QFont::setPointSize: Point size <= 0 (-1)"));
    EXPECT_FALSE(qt_message_is_dropped("QFont::setPointSize: Point size <= 0 (0)"));
}

TEST(CrashCapture, UncaughtExceptionEndsProcessWithCrashFile) {
    QTemporaryDir dir;
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LOCALAPPDATA", dir.path());
    probe.setProcessEnvironment(env);
    probe.start(CRASH_PROBE, {"throw"});
    ASSERT_TRUE(probe.waitForFinished(30000));
    // A process killed by a signal, as abort does, would report CrashExit; the probe has to leave
    // through an ordinary exit with code 1.
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 1);
    const QString err = QString::fromUtf8(probe.readAllStandardError());
    EXPECT_TRUE(err.contains("Velarion ha riscontrato un errore irreversibile all'avvio."))
        << err.toStdString();
    EXPECT_TRUE(err.contains("what():  probe failure")) << err.toStdString();
    const QString logs = dir.path() + "/Velarion/logs";
    const QStringList files = crash_files(logs);
    ASSERT_EQ(files.size(), 1);
    const QStringList lines = read_lines(logs + "/" + files.first());
    EXPECT_TRUE(lines.contains("std::runtime_error: probe failure"));
    EXPECT_TRUE(lines.join('\n').contains("main")) << "the call stack reaches the program's entry";
}

TEST(CrashCapture, ExitRequestPassesWithoutCrashFile) {
    QTemporaryDir dir;
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LOCALAPPDATA", dir.path());
    probe.setProcessEnvironment(env);
    probe.start(CRASH_PROBE, {"exit"});
    ASSERT_TRUE(probe.waitForFinished(30000));
    EXPECT_EQ(probe.exitCode(), 7);
    // Looks for the parent folder and not just for a log, so even preparing the log folder would
    // fail the test.
    EXPECT_FALSE(QDir(dir.path() + "/Velarion").exists());
}
