#include "core/utils/termination_cleanup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

namespace tc = velarion::termination_cleanup;

namespace {

void touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Mario Rossi");
}

// Runs `body` in a child process that then sends itself `signo`; returns the child's wait status.
template <typename Body> int run_child_and_signal(int signo, Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        tc::install();
        body();
        ::kill(::getpid(), signo);
        ::pause();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

} // namespace

TEST(TerminationCleanup, SignalRemovesRegisteredPathsAndKeepsTheSignalStatus) {
    for (const int signo : {SIGINT, SIGTERM}) {
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString part = root.filePath(QStringLiteral("out.pdf.abc.part"));
        const QString folder = root.filePath(QStringLiteral("ocr-private"));
        const QString kept = root.filePath(QStringLiteral("kept.txt"));
        const QString unregistered = root.filePath(QStringLiteral("done.txt"));
        touch(part);
        touch(kept);
        touch(unregistered);
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/nested")));
        touch(folder + QStringLiteral("/nested/page-1.png"));

        const int status = run_child_and_signal(signo, [&] {
            tc::register_path(part);
            tc::register_path(folder);
            const int token = tc::register_path(unregistered);
            tc::unregister_path(token);
        });

        ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << signo;
        EXPECT_EQ(WTERMSIG(status), signo);
        EXPECT_FALSE(QFile::exists(part));
        EXPECT_FALSE(QFile::exists(folder));
        EXPECT_TRUE(QFile::exists(kept));
        EXPECT_TRUE(QFile::exists(unregistered));
    }
}

TEST(TerminationCleanup, SignalKillsRegisteredChildProcesses) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const int status = run_child_and_signal(SIGTERM, [&] {
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::close(pipe_fds[0]);
            ::pause(); // holds the pipe's write end open until it is killed
            ::_exit(0);
        }
        tc::register_process(grandchild);
    });
    ::close(pipe_fds[1]);
    ASSERT_TRUE(WIFSIGNALED(status));
    char byte = 0;
    // End of file only once every holder of the write end, the grandchild included, is gone.
    EXPECT_EQ(::read(pipe_fds[0], &byte, 1), 0);
    ::close(pipe_fds[0]);
}

TEST(TerminationCleanup, ScopedPathUnregistersWithoutRemoving) {
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("output.txt"));
    touch(path);
    { tc::ScopedPath guard(path); }
    EXPECT_EQ(tc::run_now(), 0);
    EXPECT_TRUE(QFile::exists(path));

    tc::ScopedPath guard(path);
    EXPECT_EQ(tc::run_now(), 1);
    EXPECT_FALSE(QFile::exists(path));
}

// Six threads write atomic files while SIGTERM arrives: whatever the moment, the signal's clean-up leaves no
// temporary file behind (each holds a document's text), also none that a thread made after the clean-up
// had begun. The moment of the signal varies from run to run; before the registry was held to the end,
// about one run in four left a ".part" file.
TEST(TerminationCleanup, SignalDuringAtomicWritesOnSixThreadsLeavesNoPartFile) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    for (int run = 0; run < 40; ++run) {
        const QString folder = root.filePath(QStringLiteral("run-%1").arg(run));
        ASSERT_TRUE(QDir().mkpath(folder));
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            const QByteArray native = QFile::encodeName(folder);
            ::execl(ATOMIC_WRITE_DRIVER, ATOMIC_WRITE_DRIVER, native.constData(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        char ready[6] = {};
        ASSERT_EQ(::read(out[0], ready, sizeof ready), 6) << "the driver did not start";
        ::close(out[0]);
        // From at once to a few milliseconds in: the signal meets the writers at different points.
        ::usleep(static_cast<useconds_t>((run % 8) * 700));
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "run " << run;
        EXPECT_EQ(WTERMSIG(status), SIGTERM) << "run " << run;
        const QStringList parts =
            QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
        EXPECT_TRUE(parts.isEmpty()) << "run " << run << ": " << parts.join(u' ').toStdString();
    }
}
