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
