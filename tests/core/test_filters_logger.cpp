/*
 * Checks the audit log of excluded words, from the layout of a line to the rotation of full files.
 * The FiltersLogger tests use the process-wide logger, which writes the full line to a private
 * file and passes a masked one to the root handlers. Their fixture redirects LOCALAPPDATA and
 * detaches any open file, so no test writes into another's log. The RotatingLogFile tests drive
 * that class directly with limits of a few bytes.
 */
#include "core/filters_logger.h"

#include "core/utils/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace velarion;

namespace {

constexpr qint64 LIMIT = 5 * 1024 * 1024;

QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write_all(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

unsigned mode_of(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

// The audit log's line for `message` has a fixed-width prefix: the time stamp, " | ", "INFO   ", " | ".
qint64 line_bytes(const QString& message) {
    // The final 1 is the line feed. Bytes are counted, not characters: the 52-character message of
    // the rotation test has one two-byte letter, so its line takes 32 + 53 + 1 = 86 bytes.
    return 19 + 3 + 7 + 3 + message.toUtf8().size() + 1;
}

const QRegularExpression LINE(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| INFO    \| (.*)$)"));

QStringList lines_of(const QString& path) {
    QStringList lines = QString::fromUtf8(read_all(path)).split(u'\n');
    // Text ending in a line feed splits into one empty piece too many. Only that one goes, so a
    // blank line in the log still counts.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Each case logs into a folder of its own: LOCALAPPDATA points into a temporary folder, and the logger,
// which keeps its file open for the rest of the process, is detached before and after.
class FiltersLogger : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        had_local_ = qEnvironmentVariableIsSet("LOCALAPPDATA");
        // qgetenv gives empty bytes both for an unset and for an empty variable; had_local_ keeps
        // the two apart for TearDown.
        old_local_ = qgetenv("LOCALAPPDATA");
        qputenv("LOCALAPPDATA", QFile::encodeName(local()));
        filters_logger_internal::reset_filters_logger();
        logging::configure_root(logging::Level::Info);
    }
    void TearDown() override {
        // Detached before dir_ deletes the folder that holds the open file.
        filters_logger_internal::reset_filters_logger();
        if (had_local_)
            qputenv("LOCALAPPDATA", old_local_);
        else
            qunsetenv("LOCALAPPDATA");
    }
    QString local() const { return dir_.filePath("local"); }

    QTemporaryDir dir_;
    bool had_local_ = false;
    QByteArray old_local_;
};

} // namespace

TEST_F(FiltersLogger, LineLayout) {
    // The 750 milliseconds are cut off, not rounded up to second 03. Levels are padded to seven
    // characters, so INFO gets three spaces and WARNING none.
    const QDateTime at(QDate(2024, 3, 7), QTime(9, 5, 2, 750));
    EXPECT_EQ(
        format_filters_line({logging::Level::Info, "velarion.filters", "Esclusa [X] 'y' -> Motivo: z"}, at),
        "2024-03-07 09:05:02 | INFO    | Esclusa [X] 'y' -> Motivo: z");
    EXPECT_EQ(format_filters_line({logging::Level::Warning, "velarion.filters", "m"}, at),
              "2024-03-07 09:05:02 | WARNING | m");
}

TEST_F(FiltersLogger, FolderFollowsLocalAppData) {
    // The paths are only computed, so this folder need not exist. The variable is read on each
    // call, and an empty value counts as unset.
    qputenv("LOCALAPPDATA", "/srv/users/ada");
    EXPECT_EQ(log_dir(), QStringLiteral("/srv/users/ada/Velarion/logs"));
    EXPECT_EQ(get_filters_log_path(),
              QStringLiteral("/srv/users/ada/Velarion/logs/anonymization_filters.log"));
    qputenv("LOCALAPPDATA", "");
    EXPECT_EQ(log_dir(), QDir::homePath() + "/.velarion/logs");
    qunsetenv("LOCALAPPDATA");
    EXPECT_EQ(get_filters_log_path(), QDir::homePath() + "/.velarion/logs/anonymization_filters.log");
}

TEST_F(FiltersLogger, ExclusionsAreWrittenPrivatelyAndReachTheRoot) {
    EXPECT_EQ(log_dir(), local() + "/Velarion/logs");
    EXPECT_FALSE(QFileInfo::exists(get_filters_log_path())); // nothing before the first exclusion

    std::vector<logging::Record> root;
    const int id = logging::add_root_handler([&](const logging::Record& r) { root.push_back(r); });
    log_exclusion("Al", "PERSON", "Entità troppo corta");
    // The text holds an apostrophe and the separator itself. Both go into the line unescaped, so a
    // line cannot be split reliably on " | ".
    log_exclusion("l'avv. | Rossi", "PERSON", "Parola parziale", "…dell'avv. | Rossi…");
    // Removed before the first ASSERT, which could return while the handler still refers to the
    // local list root.
    logging::remove_root_handler(id);

    const QStringList lines = lines_of(get_filters_log_path());
    ASSERT_EQ(lines.size(), 2);
    const QString expected[] = {
        "Esclusa [PERSON] 'Al' -> Motivo: Entità troppo corta",
        "Esclusa [PERSON] 'l'avv. | Rossi' -> Motivo: Parola parziale | …dell'avv. | Rossi…",
    };
    for (int i = 0; i < 2; ++i) {
        const auto m = LINE.match(lines[i]);
        ASSERT_TRUE(m.hasMatch()) << lines[i].toStdString();
        EXPECT_EQ(m.captured(1), expected[i]);
    }
    // Standard error gets the same lines with the document's words masked: the text and the context.
    ASSERT_EQ(root.size(), 2u);
    EXPECT_EQ(root[0].logger, "velarion.filters");
    EXPECT_EQ(root[0].message, "Esclusa [PERSON] '***' -> Motivo: Entità troppo corta");
    EXPECT_EQ(root[1].message, "Esclusa [PERSON] '***' -> Motivo: Parola parziale | ***");
    EXPECT_EQ(root[0].level, logging::Level::Info);

    // The lines hold document text: owner-only folder and file.
    EXPECT_EQ(mode_of(log_dir()), 0700u);
    EXPECT_EQ(mode_of(get_filters_log_path()), 0600u);
    EXPECT_EQ(&get_filters_logger(), &logging::get_logger("velarion.filters"));
}

TEST_F(FiltersLogger, LineReachingTheLimitRotatesFirst) {
    QDir().mkpath(log_dir());
    const QString path = get_filters_log_path();
    // This message makes a line of 86 bytes. On top of 5242793 bytes it ends at 5242879 and is
    // appended; on top of 5242794 it would end at 5242880, the limit itself, so the file rotates.
    // Bytes the logger did not write count as well.
    const QString message = "Esclusa [PERSON] 'Bo' -> Motivo: Entità troppo corta";

    // One byte short of the limit: appended.
    write_all(path, QByteArray(LIMIT - line_bytes(message) - 1, 'a'));
    log_exclusion("Bo", "PERSON", "Entità troppo corta");
    EXPECT_EQ(QFileInfo(path).size(), LIMIT - 1);
    EXPECT_FALSE(QFileInfo::exists(path + ".1"));

    // Exactly at the limit: the old file becomes the first backup and the line starts a new file.
    write_all(path, QByteArray(LIMIT - line_bytes(message), 'b'));
    log_exclusion("Bo", "PERSON", "Entità troppo corta");
    EXPECT_EQ(QFileInfo(path + ".1").size(), LIMIT - line_bytes(message));
    const QStringList lines = lines_of(path);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(LINE.match(lines[0]).captured(1), message);
}

TEST_F(FiltersLogger, FolderThatCannotBeMadeFailsAndIsRetried) {
    QDir().mkpath(local());
    const QString velarion_dir = local() + "/Velarion";
    write_all(velarion_dir, "not a folder");
    // A plain file stands where the folder should be, so both calls fail. The failure is not
    // remembered: once the file is gone the next call succeeds without a reset. The exclusion that
    // failed is lost, hence one line at the end.
    EXPECT_THROW(log_exclusion("Al", "PERSON", "r"), std::runtime_error);
    EXPECT_THROW(get_filters_logger(), std::runtime_error);
    QFile::remove(velarion_dir);
    EXPECT_NO_THROW(log_exclusion("Al", "PERSON", "r"));
    EXPECT_EQ(lines_of(get_filters_log_path()).size(), 1);
}

TEST(RotatingLogFile, KeepsThreeBackupsAndDropsTheOldest) {
    QTemporaryDir dir;
    const QString path = dir.filePath("a.log");
    RotatingLogFile file(path, 20, 3);
    EXPECT_EQ(mode_of(path), 0600u);
    for (int i = 1; i <= 5; ++i)
        file.write_line(QString("line-%1-abcdefgh").arg(i)); // 17 bytes each: every second line rotates
    EXPECT_EQ(read_all(path), "line-5-abcdefgh\n");
    EXPECT_EQ(read_all(path + ".1"), "line-4-abcdefgh\n");
    EXPECT_EQ(read_all(path + ".2"), "line-3-abcdefgh\n");
    EXPECT_EQ(read_all(path + ".3"), "line-2-abcdefgh\n");
    EXPECT_FALSE(QFileInfo::exists(path + ".4"));
    EXPECT_EQ(mode_of(path), 0600u);
}

// The 26 bytes pass the limit of 10, but rotating an empty file would only make an empty backup.
// The next line finds 26 bytes and rotates.
TEST(RotatingLogFile, EmptyFileTakesALongLineWhole) {
    QTemporaryDir dir;
    const QString path = dir.filePath("b.log");
    RotatingLogFile file(path, 10, 3);
    const QString long_line(25, u'x');
    file.write_line(long_line);
    EXPECT_EQ(read_all(path), (long_line + "\n").toUtf8());
    EXPECT_FALSE(QFileInfo::exists(path + ".1"));
    file.write_line("y");
    EXPECT_EQ(read_all(path), "y\n");
    EXPECT_EQ(read_all(path + ".1"), (long_line + "\n").toUtf8());
}

TEST(RotatingLogFile, LimitCountsBytesNotCharacters) {
    QTemporaryDir dir;
    const QString path = dir.filePath("c.log");
    RotatingLogFile file(path, 10, 1);
    file.write_line("ab");                 // 3 bytes
    // Counted in characters this would be 3 + 4 = 7 and stay in the first file.
    file.write_line("\u00e8\u00e8\u00e8"); // 6 characters' worth of bytes + line feed: 3 + 7 = 10, rotates
    EXPECT_EQ(read_all(path + ".1"), "ab\n");
    EXPECT_EQ(read_all(path), "\xC3\xA8\xC3\xA8\xC3\xA8\n");
}

TEST(RotatingLogFile, UnopenableFileThrowsWithThePath) {
    try {
        RotatingLogFile file("/nonexistent-folder/x.log", 10, 1);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent-folder/x.log"), std::string::npos);
    }
}
