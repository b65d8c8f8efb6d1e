// Hostile and broken surroundings of a batch run, through the real executable: links between the input,
// output and report paths, a full disk, inputs that are no regular files or text that is not what it
// seems, and a run ended by a signal. Every hostile file is made here, small.

#include "batch_e2e_support.h"
#include "core/document_readers/reader_factory.h"
#include "core/document_writers/docx_writer.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velarion::batch_test;

namespace {

const QString kPerson = QStringLiteral("Mario Rossi");
const QString kFiscalCode = QStringLiteral("RSSMRA85T10A562S");
const QString kLetter = QStringLiteral("Gentile Mario Rossi, il codice fiscale RSSMRA85T10A562S risulta "
                                       "registrato a Roma. Scriva a mario.rossi@example.com.\n");

// The marker makes a missing file fail a comparison with a readable value. Parsed as JSON it
// yields nothing, so report_files returns an empty array and the size checks stop the test.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList entries(const QString& folder) {
    // Hidden and System are needed to see dot files, broken links and pipes, so a leftover
    // temporary file cannot escape the listing. The result is sorted by name, and a folder that
    // does not exist gives an empty list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

QJsonArray report_files(const QString& path) {
    return QJsonDocument::fromJson(contents(path)).object()["files"].toArray();
}

bool is_regular_file(const QString& path) {
    struct stat st {};
    // lstat does not follow links, so a link to a regular file gives false. The link tests rely on
    // this to tell a replaced link from one that was written through.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

class BatchHostile : public velarion::batch_test::BatchFolders {};

TEST_F(BatchHostile, AnOutputFolderLinkedToTheInputFolderNeverOverwritesAnInput) {
    write_text(in_ + "/b.txt", kLetter);
    write_text(in_ + "/b_anonymized.txt", "Giulia Bianchi vive a Milano.");
    const QString via = dir_.path() + "/via";
    // The first argument is the existing target and the second the new link, so via/x and in/x are
    // the same file under two different path strings. Comparing the strings alone would not reveal
    // that an output name hits an input.
    ASSERT_TRUE(QFile::link(in_, via));
    const QString report = dir_.path() + "/r.json";
    const ProcessRun run = run_velarion(
        {"--batch", in_ + "/b.txt", in_ + "/b_anonymized.txt", "--out", via, "--report", report});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_EQ(contents(in_ + "/b_anonymized.txt"), QByteArray("Giulia Bianchi vive a Milano."));
    const QJsonArray files = report_files(report);
    ASSERT_EQ(files.size(), 2);
    // The report keeps the folder as it was given, through the link, while the files themselves
    // are read below through the real folder.
    EXPECT_EQ(files[0].toObject()["output"].toString(), via + "/b_anonymized (2).txt");
    EXPECT_EQ(files[1].toObject()["output"].toString(), via + "/b_anonymized_anonymized.txt");
    const QByteArray first = contents(in_ + "/b_anonymized (2).txt");
    EXPECT_FALSE(first.contains(kFiscalCode.toUtf8())) << first.constData();
    EXPECT_TRUE(QFileInfo::exists(in_ + "/b_anonymized_anonymized.txt"));
}

TEST_F(BatchHostile, AReportPathNamingAnInputOrAnOutputIsRefusedBeforeAnythingIsWritten) {
    write_text(in_ + "/a.txt", kLetter);
    write_text(in_ + "/b.txt", kLetter);
    const QString via = dir_.path() + "/via";
    ASSERT_TRUE(QFile::link(in_, via));
    struct Case {
        QString report;
        QString message;
    };
    // The same clash in four forms: the input's own path, that input folder through a link, a
    // planned output, and a planned output spelled with a "./" step. The last two name files that
    // do not exist yet, so they must be recognised from the names the run is going to use.
    const Case cases[] = {
        {in_ + "/a.txt", "names an input file"},
        {via + "/b.txt", "names an input file"},
        {out_ + "/a_anonymized.txt", "names an output file"},
        {dir_.path() + "/out/./b_anonymized.txt", "names an output file"},
    };
    for (const Case& c : cases) {
        const ProcessRun run =
            run_velarion({"--batch", in_ + "/a.txt", in_ + "/b.txt", "--out", out_, "--report", c.report});
        EXPECT_EQ(run.exit_code, 2) << c.report.toStdString() << "\n" << run.err.toStdString();
        // The message quotes the path as the user typed it, not its resolved form.
        EXPECT_TRUE(run.err.contains("ERROR  core.batch_processor  Configuration error: the report path '" +
                                     c.report + "' " + c.message))
            << run.err.toStdString();
        EXPECT_EQ(contents(in_ + "/a.txt"), kLetter.toUtf8());
        EXPECT_EQ(contents(in_ + "/b.txt"), kLetter.toUtf8());
        // Holds whether the run made an empty output folder or none at all. Since each refused run
        // must leave everything as it was, the cases can share the same folders.
        EXPECT_EQ(entries(out_), QStringList()) << c.report.toStdString();
    }
}

TEST_F(BatchHostile, LinksAtOutputAndReportPathsAreReplacedNotWrittenThrough) {
    write_text(in_ + "/a.txt", kLetter);
    const QString victim = dir_.path() + "/victim.txt";
    const QString victim_report = dir_.path() + "/victim.json";
    write_text(victim, "dati da non toccare");
    write_text(victim_report, "{\"keep\": true}");
    // The output folder is made here because the link has to be waiting at the exact name the run
    // will choose.
    ASSERT_TRUE(QDir().mkpath(out_));
    ASSERT_TRUE(QFile::link(victim, out_ + "/a_anonymized.txt"));
    const QString report = dir_.path() + "/report.json";
    ASSERT_TRUE(QFile::link(victim_report, report));

    const ProcessRun run = run_velarion({"--batch", in_ + "/a.txt", "--out", out_, "--report", report});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_EQ(contents(victim), QByteArray("dati da non toccare"));
    EXPECT_EQ(contents(victim_report), QByteArray("{\"keep\": true}"));
    // Unchanged victims alone would also fit a run that wrote nothing; a regular file in place of
    // the link shows that the output was really put there.
    EXPECT_TRUE(is_regular_file(out_ + "/a_anonymized.txt"));
    EXPECT_TRUE(is_regular_file(report));
    EXPECT_FALSE(contents(out_ + "/a_anonymized.txt").contains(kFiscalCode.toUtf8()));
    const QJsonArray files = report_files(report);
    ASSERT_EQ(files.size(), 1);
    // No " (2)" here: something left at the output name is replaced when it is not one of the
    // inputs, unlike in the tests with a clashing input.
    EXPECT_EQ(files[0].toObject()["output"].toString(), out_ + "/a_anonymized.txt");
}

TEST_F(BatchHostile, LinksAtDocxAndPdfOutputPathsAreReplacedNotWrittenThrough) {
    velarion::AnonymizedDocument source;
    source.plain_text = kLetter;
    velarion::write_anonymized_docx(source, in_ + "/contratto.docx");
    write_text(in_ + "/nota.txt", kLetter);
    const QString victim = dir_.path() + "/victim.bin";
    write_text(victim, "dati da non toccare");
    ASSERT_TRUE(QDir().mkpath(out_));
    // Both links lead to the same victim, so one comparison after the two runs covers the DOCX and
    // the PDF writer.
    ASSERT_TRUE(QFile::link(victim, out_ + "/contratto_anonymized.docx"));
    ASSERT_TRUE(QFile::link(victim, out_ + "/nota_anonymized.pdf"));

    ProcessRun run = run_velarion({"--batch", in_ + "/contratto.docx", "--out", out_});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    // The text input is turned into a PDF by --format, which brings the PDF writer to the second
    // link.
    run = run_velarion({"--batch", in_ + "/nota.txt", "--out", out_, "--format", "pdf"});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_EQ(contents(victim), QByteArray("dati da non toccare"));
    for (const QString name : {"contratto_anonymized.docx", "nota_anonymized.pdf"}) {
        const QString output = out_ + "/" + name;
        EXPECT_TRUE(is_regular_file(output)) << name.toStdString();
        // Reading the output back shows that a complete document replaced the link and that the
        // fiscal code is gone from its text.
        const QString text = velarion::load_document(output).plain_text;
        EXPECT_FALSE(text.trimmed().isEmpty()) << name.toStdString();
        EXPECT_FALSE(text.contains(kFiscalCode)) << name.toStdString();
    }
    // Only the two outputs: no staging folder and no temporary file stays.
    EXPECT_EQ(entries(out_), (QStringList{"contratto_anonymized.docx", "nota_anonymized.pdf"}));
}

// The output folder and the report on a tiny file system of their own (a private mount namespace); skipped
// where the system allows no such namespace.
TEST_F(BatchHostile, AFullDiskLeavesNoTruncatedFileAndSaysNoSpaceLeft) {
    const QString mount = dir_.path() + "/disk";
    ASSERT_TRUE(QDir().mkpath(mount));
    QProcess probe;
    // -r maps the user to root inside a new user namespace, which permits the mount, and -m keeps
    // that mount private, so it vanishes with the process. The word after the script becomes $0,
    // which makes the folder $1.
    probe.start("unshare", {"-rm", "sh", "-c", "mount -t tmpfs -o size=96k tmpfs \"$1\"", "sh", mount});
    // A missing unshare program makes the wait return false, so that case is skipped as well.
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        GTEST_SKIP() << "no private mount namespace with a tmpfs here (unshare -rm, mount -t tmpfs)";

    QString big;
    // The text reaches at least 163840 characters, well above the 98304 bytes of the 96k file
    // system, while the single letter in the second file fits easily.
    while (big.size() < 160 * 1024)
        big += kLetter;
    // The inputs stay on the normal disk, so just the output folder and the report meet the lack
    // of space.
    write_text(in_ + "/grande.txt", big);
    write_text(in_ + "/piccolo.txt", kLetter);
    // clang-format off
    const QString script = QStringLiteral(R"sh(
mount -t tmpfs -o size=96k tmpfs "$1" || exit 90
mkdir "$1/out"
"$2" --batch "$3/grande.txt" "$3/piccolo.txt" --out "$1/out" --report "$1/r.json" 2>"$4/err1"
echo "rc1=$?"
echo "out1=$(ls -A "$1/out" | tr '\n' '|')"
cp "$1/r.json" "$4/r1.json"
cat /dev/zero > "$1/fill" 2>/dev/null
"$2" --batch "$3/piccolo.txt" --out "$1/out" --report "$1/r.json" 2>"$4/err2"
echo "rc2=$?"
echo "out2=$(ls -A "$1/out" | tr '\n' '|')"
cmp -s "$1/r.json" "$4/r1.json" && echo "report-kept"
)sh");
    // clang-format on
    QProcess process;
    process.setProcessEnvironment(batch_environment());
    // In the script $1 is the mount folder, $2 the executable, $3 the input folder and $4 the
    // temporary folder. Error texts and a copy of the first report go to $4, because what lies on
    // the private mount cannot be seen from this process.
    process.start("unshare", {"-rm", "sh", "-c", script, "sh", mount,
                              velarion::testing::app_dir() + "/velarion", in_, dir_.path()});
    // Twice the limit of run_velarion, as the script starts the executable two times.
    ASSERT_TRUE(process.waitForFinished(240000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err1 = QString::fromUtf8(contents(dir_.path() + "/err1"));
    const QString err2 = QString::fromUtf8(contents(dir_.path() + "/err2"));
    // 90 is the script's own code for a refused mount, which keeps that case apart from a failing
    // run. The exit codes of the two runs are read from the rc1 and rc2 lines instead.
    ASSERT_NE(process.exitCode(), 90) << "tmpfs mount refused";
    const QString big_out = mount + "/out/grande_anonymized.txt";

    // First run: the large output does not fit; nothing of it stays, the report is whole and says why.
    EXPECT_TRUE(out.contains("rc1=1\n")) << out.toStdString() << err1.toStdString();
    // tr turns the line feed after each name into "|", so this exact text means a single entry. ls
    // -A lists dot files too, which would show a hidden temporary file.
    EXPECT_TRUE(out.contains("out1=piccolo_anonymized.txt|\n")) << out.toStdString();
    const QJsonArray files = report_files(dir_.path() + "/r1.json");
    ASSERT_EQ(files.size(), 2) << contents(dir_.path() + "/r1.json").constData();
    EXPECT_EQ(files[0].toObject()["status"].toString(), "FAILED");
    EXPECT_EQ(files[0].toObject()["error"].toString(),
              "Write failed: [Errno 28] No space left on device: '" + big_out + "'");
    // The small file comes after the failed one and still succeeds, so the failed attempt must
    // have given its space back and must not have ended the run.
    EXPECT_EQ(files[1].toObject()["status"].toString(), "OK");
    EXPECT_TRUE(err1.contains("Failed to write " + big_out + ": [Errno 28] No space left on device"))
        << err1.toStdString();

    // Second run on a full disk: the output and the report cannot be written; the earlier ones stay whole
    // and no temporary file is left.
    EXPECT_TRUE(out.contains("rc2=2\n")) << out.toStdString() << err2.toStdString();
    // The second run aims at the same output name; its failure must leave the file of the first
    // run in place.
    EXPECT_TRUE(out.contains("out2=piccolo_anonymized.txt|\n")) << out.toStdString();
    // Printed by the script just when the report still equals, byte for byte, the copy taken after
    // the first run.
    EXPECT_TRUE(out.contains("report-kept")) << out.toStdString();
    EXPECT_TRUE(
        err2.contains("Configuration error: [Errno 28] No space left on device: '" + mount + "/r.json'"))
        << err2.toStdString();
}

TEST_F(BatchHostile, InputsThatAreNoRegularTextFailAtOnceAndLeaveNoOutput) {
    // Nothing writes to this pipe, so a plain open for reading would block. A run that hangs would
    // reach the time limit of run_velarion and fail the exit code check with -1.
    const QString fifo = in_ + "/pipe.txt";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = in_ + "/zero.txt";
    // The device never ends, so reading it to the end would not finish. The link carries a
    // supported suffix, which gets it past the format check to the check of the file type.
    ASSERT_TRUE(QFile::link("/dev/zero", zero));
    const QString random = in_ + "/random.md";
    ASSERT_TRUE(QFile::link("/dev/urandom", random));
    QByteArray utf16;
    // Low byte first, without a byte-order mark: "G" (U+0047) becomes the bytes 47 00.
    for (const QChar c : kLetter)
        utf16.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    const QString unmarked = in_ + "/utf16.txt";
    const QString broken = in_ + "/rotto.txt";
    {
        // The block closes both files, so their bytes are on disk before the run starts.
        QFile f(unmarked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(utf16);
        QFile g(broken);
        ASSERT_TRUE(g.open(QIODevice::WriteOnly));
        g.write(utf16 + "\n"); // one byte too many for UTF-16
    }
    const QString report = dir_.path() + "/r.json";
    const ProcessRun run = run_velarion({"--batch", fifo, zero, random, unmarked, broken, "--out", out_,
                                         "--report", report, "--session-per-file"});
    // One failure is enough for exit code 1, although the fourth input succeeds.
    ASSERT_EQ(run.exit_code, 1) << run.err.toStdString();
    const QJsonArray files = report_files(report);
    ASSERT_EQ(files.size(), 5);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject entry = files[i].toObject();
        EXPECT_EQ(entry["status"].toString(), "FAILED");
        // The path in the message is the one given on the command line, not the device the link
        // leads to.
        EXPECT_EQ(entry["error"].toString(),
                  "Read failed: Non è un file regolare (pipe, dispositivo o socket): '" +
                      entry["file"].toString() + "'");
    }
    // UTF-16 without a byte-order mark is read as such: its identifiers are found and replaced.
    const QJsonObject ok = files[3].toObject();
    EXPECT_EQ(ok["status"].toString(), "OK");
    EXPECT_GT(ok["entities_count"].toInteger(), 0);
    const QByteArray output = contents(out_ + "/utf16_anonymized.txt");
    EXPECT_FALSE(output.isEmpty());
    // Plain letters in UTF-16 carry zero bytes, so their absence shows that the output was not
    // written in the input's encoding.
    EXPECT_FALSE(output.contains('\0'));
    EXPECT_FALSE(output.contains(kFiscalCode.toUtf8())) << output.constData();
    EXPECT_FALSE(output.contains(kPerson.toUtf8())) << output.constData();
    // Text that looks like UTF-16 but does not decode is a failure, not an "anonymized" copy.
    EXPECT_EQ(files[4].toObject()["status"].toString(), "FAILED");
    EXPECT_EQ(files[4].toObject()["error"].toString(),
              "Read failed: Testo non leggibile: sembra codificato in UTF-16 ma non si decodifica: '" +
                  broken + "'");
    // The four failed inputs must leave nothing behind, not even an empty file.
    EXPECT_EQ(entries(out_), QStringList{"utf16_anonymized.txt"});
}

namespace {

// Starts the executable without waiting, its standard error into `err_file`; the signals it gets keep their
// default actions and nothing is blocked, whatever this test process inherited.
pid_t spawn_velarion(const QStringList& args, const QString& err_file) {
    // These vectors own the text that the pointer arrays refer to. Each is filled completely
    // before a pointer is taken, because a growing vector moves its strings and would leave
    // earlier pointers dangling.
    std::vector<std::string> strings{(velarion::testing::app_dir() + "/velarion").toStdString()};
    for (const QString& arg : args)
        strings.push_back(arg.toStdString());
    std::vector<std::string> env_strings;
    for (const QString& entry : batch_environment().toStringList())
        env_strings.push_back(entry.toStdString());
    std::vector<char*> argv, envp;
    for (std::string& s : strings)
        argv.push_back(s.data());
    // posix_spawn finds the end of the arguments and of the environment by a null pointer.
    argv.push_back(nullptr);
    for (std::string& s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray err_path = QFile::encodeName(err_file);
    // Truncating gives each run a fresh error file, although both rounds of the test use the same
    // name.
    posix_spawn_file_actions_addopen(&actions, 2, err_path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // An ignored signal stays ignored in a new program and the signal mask is inherited too.
    // Without these sets, a test started with SIGINT ignored, as background jobs often are, would
    // wait for a child that does not react.
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The two sets above have no effect unless their flags are set.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // Returns an error number instead of setting errno, and pid has no dependable value after a
    // failure, hence the explicit -1 below.
    const int failed = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return failed ? -1 : pid;
}

} // namespace

TEST_F(BatchHostile, ASignalDuringTheWriteLeavesNoTemporaryFileAndEndsWithTheSignalStatus) {
    // Large enough that writing its PDF takes a while after the first file appears in the output folder;
    // long words after the letter keep the language pipeline's share small (few tokens for many
    // characters), so a sanitizer build reaches the write soon too.
    QString text = kLetter;
    // Twelve times five letters and a space make 61 characters. With a line feed after each
    // twelfth word a line has 733, and the loop goes on until the text holds at least 921600
    // characters.
    const QString word = QStringLiteral("Lorem").repeated(12) + QLatin1Char(' ');
    for (int i = 0; text.size() < 900 * 1024; ++i)
        text += (i % 12 == 11) ? word + QLatin1Char('\n') : word;
    write_text(in_ + "/lungo.txt", text);
    for (const int signo : {SIGTERM, SIGINT}) {
        // The wait below takes any entry in the folder as the start of the write, so whatever the
        // previous round left must be gone first.
        QDir(out_).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(out_));
        const QString err_file = dir_.path() + "/err.txt";
        const pid_t pid =
            spawn_velarion({"--batch", in_ + "/lungo.txt", "--out", out_, "--format", "pdf"}, err_file);
        // Must stop here on -1: passed to kill, that value would signal every process this user
        // may signal.
        ASSERT_GT(pid, 0);
        // Wait until the output is being written, then interrupt.
        int status = 0;
        bool ended_early = false;
        QStringList in_progress;
        // Looks every 2 ms, for about two minutes at most, counting just the sleeps. The short
        // step matters, since the signal has to arrive while the file is still being written.
        for (int waited = 0; waited < 120000 && in_progress.isEmpty(); waited += 2) {
            // Returns 0 while the child runs. Once it returns the pid, the child is reaped and its
            // number may be used again, so it must be neither signalled nor waited for afterwards.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                ended_early = true;
                break;
            }
            in_progress = entries(out_);
            if (in_progress.isEmpty())
                ::usleep(2000);
        }
        if (!ended_early) {
            ::kill(pid, signo);
            // Also reached when the wait ran out with nothing written, so the child is ended and
            // collected before the assertions below can leave the test.
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        }
        const QString err = QString::fromUtf8(contents(err_file));
        ASSERT_FALSE(ended_early) << "the run ended before its output was written\n" << err.toStdString();
        ASSERT_FALSE(in_progress.isEmpty());
        // The run has to die of the signal itself, so that a calling shell sees an interruption.
        // Cleaning up and then leaving with an ordinary exit code would fail here.
        ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << signo << ", exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), signo);
        // Neither a temporary file nor a finished PDF may remain; the message also names what was
        // there at the moment of the signal.
        const QStringList left = entries(out_);
        EXPECT_TRUE(left.isEmpty()) << "left behind: " << left.join(", ").toStdString()
                                    << "; in progress when interrupted: "
                                    << in_progress.join(", ").toStdString();
    }
}
