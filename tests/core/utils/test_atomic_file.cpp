/*
 * Checks that output files appear whole or not at all, and that temporary files and staging
 * folders vanish after success, failure, abandonment or a signal. Each test works in its own
 * temporary folder and compares the complete listing with what should remain, so any leftover
 * fails it. Cases that need a process limit or a deadly signal run in a forked child, and the
 * parent judges its exit status and the files it left.
 */
#include "core/utils/atomic_file.h"

#include "core/utils/os_error.h"
#include "core/utils/termination_cleanup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using velarion::AtomicFile;
using velarion::OsError;
using velarion::write_file_atomically;

namespace {

QByteArray contents(const QString& path) {
    QFile file(path);
    // The marker keeps a missing or unreadable file from comparing equal to an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Writes straight to the path, without the code under test. A failed ASSERT leaves only this
// helper, not the calling test.
void put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QStringList entries(const QString& folder) {
    // Hidden entries are included because staging names begin with a dot; sorting by name gives
    // the comparisons a fixed order.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

mode_t mode_of(const QString& path) {
    struct stat st {};
    // lstat describes a link itself instead of its target, which lets a test tell a replaced link
    // from a followed one.
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    return st.st_mode;
}

} // namespace

TEST(AtomicFile, WritesNewAndReplacesExistingFilesKeepingTheirMode) {
    QTemporaryDir dir;
    const QString fresh = dir.filePath(QStringLiteral("nuovo.txt"));
    write_file_atomically(fresh, "Mario Rossi\r\n");
    EXPECT_EQ(contents(fresh), QByteArray("Mario Rossi\r\n"));
    // The mask can only be read by setting it, so the second call puts it back. With a mask of 022
    // a new file is expected to have mode 0644.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(mode_of(fresh) & 0777, 0666 & ~mask);

    const QString existing = dir.filePath(QStringLiteral("vecchio.txt"));
    // The longer old text would leave a visible tail if the file were overwritten in place without
    // being cut.
    put(existing, "old content that is longer than the new one");
    // Under the common mask of 022 a new file would get 0640 only by having the old mode carried
    // over.
    ASSERT_EQ(::chmod(QFile::encodeName(existing).constData(), 0640), 0);
    write_file_atomically(existing, "new");
    EXPECT_EQ(contents(existing), QByteArray("new"));
    EXPECT_EQ(mode_of(existing) & 0777, mode_t(0640));
    // A name near the system's limit still gets its temporary file.
    const QString long_name = QString(240, QLatin1Char('a')) + QStringLiteral(".txt");
    // The name has 244 characters. Where the limit is 255 bytes, only 11 are left, too few for a
    // temporary name that adds a long suffix to the full name.
    write_file_atomically(dir.filePath(long_name), "x");
    EXPECT_EQ(contents(dir.filePath(long_name)), QByteArray("x"));
    // No temporary file stays behind.
    EXPECT_EQ(entries(dir.path()), (QStringList{long_name, "nuovo.txt", "vecchio.txt"}));
}

// An output path may be a link to the source document, so writing through it would destroy the
// original text.
TEST(AtomicFile, ASymbolicLinkAtThePathIsReplacedNotWrittenThrough) {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("originale.txt"));
    put(target, "Mario Rossi, IBAN IT60X0542811101000000123456");
    const QString link = dir.filePath(QStringLiteral("uscita.txt"));
    ASSERT_TRUE(QFile::link(target, link));
    write_file_atomically(link, "[PERSON_1]");
    EXPECT_EQ(contents(target), QByteArray("Mario Rossi, IBAN IT60X0542811101000000123456"));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(S_ISREG(mode_of(link)));
    EXPECT_EQ(contents(link), QByteArray("[PERSON_1]"));
}

TEST(AtomicFile, FailuresLeaveTheOldContentAndNoTemporaryFile) {
    QTemporaryDir dir;
    // Missing folder: the error names the destination.
    const QString nowhere = dir.filePath(QStringLiteral("manca/x.txt"));
    try {
        write_file_atomically(nowhere, "x");
        FAIL() << "no error";
    } catch (const OsError& e) {
        EXPECT_EQ(e.error_number, ENOENT);
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral("[Errno 2] No such file or directory: '%1'").arg(nowhere));
    }
    // A folder at the path cannot be replaced by a file.
    const QString folder = dir.filePath(QStringLiteral("cartella"));
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_THROW(write_file_atomically(folder, "x"), OsError);
    EXPECT_TRUE(QFileInfo(folder).isDir());

    // A write that the system refuses part-way (here a file size limit in a child process): the old file
    // stays whole and the partial temporary file is removed.
    const QString kept = dir.filePath(QStringLiteral("report.json"));
    put(kept, "{\"old\": true}");
    // The size limit is set in a child because it holds for a whole process, and a lowered hard
    // limit cannot normally be raised again for later tests.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // By default this signal ends the process; when it is ignored, the write fails with EFBIG
        // and the error path can run.
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are both 4096 bytes, while the write asks for 65536, so it can fail
        // after part of the data is on disk.
        struct rlimit limit {
            4096, 4096
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The child reports by exit code: 0 for the expected error, 3 for another error number, 4
        // for no error. _exit skips destructors, so the child's copy of `dir` does not delete the
        // folder the parent still inspects.
        try {
            write_file_atomically(kept, QByteArray(64 * 1024, 'x'));
        } catch (const OsError& e) {
            ::_exit(e.error_number == EFBIG ? 0 : 3);
        }
        ::_exit(4);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(contents(kept), QByteArray("{\"old\": true}"));
    EXPECT_EQ(entries(dir.path()), (QStringList{"cartella", "report.json"}));
}

TEST(AtomicFile, FilesAndStagingFoldersInProgressAreRemovedWhenASignalEndsTheProcess) {
    // Each signal gets a fresh folder and child, so leftovers of one round cannot affect the
    // other.
    for (const int signo : {SIGTERM, SIGINT}) {
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("lettera_anonymized.txt"));
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Installed in the child only, so the test runner keeps its own signal handling.
            velarion::termination_cleanup::install();
            AtomicFile file(out);
            file.write("Gentile Mario Rossi");
            const velarion::StagingFolder staging(out);
            // A file inside makes the staging folder non-empty, so removing it requires removing
            // its content first.
            put(staging.path() + QStringLiteral("/pagina-1.png"), "immagine");
            ::kill(::getpid(), signo);
            // The child must not leave this block: the destructors of `file` and `staging` would
            // then do the removal that the signal handling has to do. pause() can return after a
            // handler, hence the loop.
            for (;;)
                ::pause();
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The process has to die of the signal itself, not exit with a code, so that whoever
        // started it sees the real cause.
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signo);
        EXPECT_EQ(entries(dir.path()), QStringList());
    }
}

TEST(AtomicFile, AnUncommittedFileIsDiscarded) {
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("x.txt"));
    put(out, "before");
    {
        // The file is never committed, so leaving the block must drop the temporary file and keep
        // the old content.
        AtomicFile file(out);
        file.write("half");
        EXPECT_TRUE(QFileInfo::exists(file.temporary_path()));
        // The temporary file sits in the destination's folder because a rename replaces a file in
        // one step only within one file system.
        EXPECT_EQ(QFileInfo(file.temporary_path()).absolutePath(), QFileInfo(out).absolutePath());
    }
    EXPECT_EQ(contents(out), QByteArray("before"));
    EXPECT_EQ(entries(dir.path()), QStringList{"x.txt"});
    EXPECT_EQ(velarion::termination_cleanup::run_now(), 0);
}

TEST(StagingFolder, APrivateFolderBesideThePathRemovedWithItsContent) {
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("fattura_anonymized.pdf"));
    // Declared outside the block so that the path can still be checked once the folder's owner is
    // gone.
    QString staged;
    {
        const velarion::StagingFolder staging(out);
        staged = staging.path();
        EXPECT_EQ(QFileInfo(staged).absolutePath(), QFileInfo(out).absolutePath());
        EXPECT_TRUE(QFileInfo(staged).fileName().startsWith(QStringLiteral(".velarion-")));
        // Only the owner may enter, so unfinished content is not open to other users.
        EXPECT_EQ(mode_of(staged) & 0777, mode_t(0700));
        ASSERT_TRUE(QDir().mkpath(staged + QStringLiteral("/sub")));
        put(staged + QStringLiteral("/sub/x.part"), "Mario Rossi");
        // A second folder for the same output, made while the first exists, needs its own name, or
        // two runs would mix their files.
        const velarion::StagingFolder other(out);
        EXPECT_NE(other.path(), staged);
    }
    EXPECT_FALSE(QFileInfo::exists(staged));
    EXPECT_EQ(entries(dir.path()), QStringList());
    EXPECT_EQ(velarion::termination_cleanup::run_now(), 0);
    // The folder is made beside the output, so a missing parent is an error at construction.
    EXPECT_THROW(velarion::StagingFolder(dir.filePath(QStringLiteral("manca/x.pdf"))), OsError);
}

namespace {

TEST(WriteTextCrlf, LineFeedsBecomeCrLfInUtf8WithoutMark) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* text;
        QByteArray bytes;
    };
    const QString file = dir.filePath(QStringLiteral("out.txt"));
    // Every line feed gains a carriage return, even one that already has it: "\r\n" becomes
    // "\r\r\n". Empty text gives an empty file without a byte order mark. All cases write to the
    // same path, so each replaces the previous output.
    for (const Case& c : {Case{"", ""}, Case{"one", "one"}, Case{"a\nb\n", "a\r\nb\r\n"},
                          Case{"gi\xc3\xb9\r\n", "gi\xc3\xb9\r\r\n"}, Case{"\n\n", "\r\n\r\n"}}) {
        velarion::write_text_crlf(file, QString::fromUtf8(c.text));
        EXPECT_EQ(contents(file), c.bytes) << c.text;
    }
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("out.txt")});
}

// The text writer must keep the same rule for links as the byte writer above.
TEST(WriteTextCrlf, ALinkAtThePathIsReplacedNotFollowed) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("target.txt"));
    const QString link = dir.filePath(QStringLiteral("link.txt"));
    put(target, "kept");
    ASSERT_TRUE(QFile::link(target, link));
    velarion::write_text_crlf(link, QStringLiteral("new\n"));
    EXPECT_EQ(contents(target), QByteArray("kept"));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_EQ(contents(link), QByteArray("new\r\n"));
}

} // namespace
