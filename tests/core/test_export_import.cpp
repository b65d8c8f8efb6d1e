/*
 * Checks that a session's alias rows survive the trip to disk and back, and that damaged input is
 * met in a fixed way. Export tests write a session as CSV or JSON into a temporary folder and
 * compare raw bytes, permissions and what is left after a failed write. Import tests parse
 * hand-made bytes and compare both the rows kept and the warnings logged for rows dropped. The
 * last test needs no files: it sorts incoming rows against a session by their original text.
 */
#include "core/export_manager.h"
#include "core/import_manager.h"
#include "core/session.h"
#include "core/utils/logging.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

namespace velarion {
namespace {

QByteArray read_file(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// The file is closed and flushed when f goes out of scope, so the code under test can open it
// right after the call.
void write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Collects what the import logs on its logger while alive.
class Warnings {
public:
    // The handler captures this, so the object must stay where it was built until the destructor
    // removes the handler. The filter keeps unrelated records out of the list.
    Warnings() {
        id_ = logging::add_root_handler([this](const logging::Record& r) {
            if (r.logger == "core.import_manager" && r.level == logging::Level::Warning)
                messages.append(r.message);
        });
    }
    ~Warnings() { logging::remove_root_handler(id_); }
    QStringList messages;

private:
    int id_;
};

// The rows cover what the two formats have to escape: a comma, a line feed, a double quote, a
// backslash, a tab, a non-ASCII letter and an empty original. Their order matters, because output
// is compared byte by byte.
Session sample_session() {
    Session s("1A2B3C4D");
    s.created_at = pytime::DateTime{pytime::Date{2024, 5, 1}, 10, 15, 30, 0};
    s.register_alias("PERSON", "Mario Rossi", "Luca Bianchi");
    s.register_alias("PERSON", "Niccolò", "a\"b");
    s.register_alias("NOTE", "", "uno, due\nriga");
    s.register_alias("PATH", "C:\\dati/x\t", "y");
    return s;
}

class ExportImport : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
};

// Every field is quoted, the empty one included, and a quote inside a field is doubled: a"b
// becomes "a""b". The line feed inside the NOTE alias stays a lone LF while records end in CR LF.
TEST_F(ExportImport, CsvBytesAreBomQuotedFieldsAndCrLfRecords) {
    ExportManager::export_to_csv(sample_session(), path("m.csv"));
    EXPECT_EQ(read_file(path("m.csv")), QByteArray("\xEF\xBB\xBF"
                                                   "\"entity_type\",\"original\",\"alias\"\r\n"
                                                   "\"PERSON\",\"Mario Rossi\",\"Luca Bianchi\"\r\n"
                                                   "\"PERSON\",\"Niccol\xC3\xB2\",\"a\"\"b\"\r\n"
                                                   "\"NOTE\",\"\",\"uno, due\nriga\"\r\n"
                                                   "\"PATH\",\"C:\\dati/x\t\",\"y\"\r\n"));
}

// The text ends at the closing brace with no line feed after it.
// JsonImportAcceptsTheExportOrItsBareArray depends on that when it cuts off the last two bytes.
TEST_F(ExportImport, JsonBytesFollowTheIndentedLayout) {
    ExportManager::export_to_json(sample_session(), path("m.json"));
    EXPECT_EQ(QString::fromUtf8(read_file(path("m.json"))), "{\n"
                                                            "  \"session_id\": \"1A2B3C4D\",\n"
                                                            "  \"created_at\": \"2024-05-01T10:15:30\",\n"
                                                            "  \"mapping_count\": 4,\n"
                                                            "  \"mappings\": [\n"
                                                            "    {\n"
                                                            "      \"entity_type\": \"PERSON\",\n"
                                                            "      \"original\": \"Mario Rossi\",\n"
                                                            "      \"alias\": \"Luca Bianchi\"\n"
                                                            "    },\n"
                                                            "    {\n"
                                                            "      \"entity_type\": \"PERSON\",\n"
                                                            "      \"original\": \"Niccolò\",\n"
                                                            "      \"alias\": \"a\\\"b\"\n"
                                                            "    },\n"
                                                            "    {\n"
                                                            "      \"entity_type\": \"NOTE\",\n"
                                                            "      \"original\": \"\",\n"
                                                            "      \"alias\": \"uno, due\\nriga\"\n"
                                                            "    },\n"
                                                            "    {\n"
                                                            "      \"entity_type\": \"PATH\",\n"
                                                            "      \"original\": \"C:\\\\dati/x\\t\",\n"
                                                            "      \"alias\": \"y\"\n"
                                                            "    }\n"
                                                            "  ]\n"
                                                            "}");
}

TEST_F(ExportImport, CreatedAtCarriesMicrosecondsOnlyWhenNotZero) {
    Session s = sample_session();
    s.created_at.microsecond = 42;
    ExportManager::export_to_json(s, path("m.json"));
    EXPECT_TRUE(read_file(path("m.json")).contains("\"created_at\": \"2024-05-01T10:15:30.000042\","));
}

TEST_F(ExportImport, EmptySessionIsNotExportedAndNoFileIsMade) {
    const Session empty;
    for (const char* name : {"e.csv", "e.json"}) {
        try {
            name[2] == 'c' ? ExportManager::export_to_csv(empty, path(name))
                           : ExportManager::export_to_json(empty, path(name));
            FAIL();
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Session has no mappings to export");
        }
        EXPECT_FALSE(QFile::exists(path(name)));
    }
}

TEST_F(ExportImport, ExportReplacesAnExistingFileAndMakesNewOnesPrivate) {
    // The old content is longer than the new, and the sample holds no z, so a single z left over
    // would show that the file was overwritten without being cut to length.
    write_file(path("m.csv"), QByteArray(5000, 'z'));
    ExportManager::export_to_csv(sample_session(), path("m.csv"));
    EXPECT_FALSE(read_file(path("m.csv")).contains('z'));
    ExportManager::export_to_json(sample_session(), path("new.json"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path("new.json")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_THROW(ExportManager::export_to_csv(sample_session(), path("missing/m.csv")), FileAccessError);
    EXPECT_THROW(ExportManager::export_to_json(sample_session(), dir.path()), FileAccessError);
}

// Holds the process's file-size limit at `bytes` (a write past it fails with EFBIG instead of raising
// SIGXFSZ) and puts the previous limit and signal action back.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        // Ignored before the limit is lowered: the default action of SIGXFSZ ends the process, and
        // with it the test run.
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = previous_;
        // Only the soft limit changes. An unprivileged process may raise that again up to the hard
        // limit, but could not undo a lowered hard limit.
        limited.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    // The limit goes back first, so the default action never meets the lowered limit. This also
    // runs when an ASSERT returns early or an exception leaves the block.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    bool ok() const { return ok_; }

private:
    rlimit previous_{};
    void (*previous_handler_)(int) = SIG_DFL;
    bool ok_ = false;
};

TEST_F(ExportImport, AFailedExportLeavesTheEarlierFileWholeAndNothingBeside) {
    // A CSV row here takes at least 32 bytes, so 200 rows make over 6400 and run far past the
    // 512-byte limit.
    Session many("1A2B3C4D");
    for (int i = 0; i < 200; ++i)
        many.register_alias("PERSON", QStringLiteral("Persona %1").arg(i), QStringLiteral("Alias %1").arg(i));
    for (const char* name : {"m.csv", "m.json"}) {
        SCOPED_TRACE(name);
        write_file(path(name), "earlier");
        bool failed = false;
        {
            // The limit covers the whole process, test output sent to a file included, so the
            // block ends before the outcome kept in failed is checked.
            FileSizeLimit limit(512); // the device is full after 512 bytes
            ASSERT_TRUE(limit.ok());
            try {
                name[2] == 'c' ? ExportManager::export_to_csv(many, path(name))
                               : ExportManager::export_to_json(many, path(name));
            } catch (const FileAccessError&) {
                failed = true;
            }
        }
        EXPECT_TRUE(failed);
        EXPECT_EQ(read_file(path(name)), QByteArray("earlier"));
    }
    // Hidden files are listed too, so a temporary file left by a failed export would appear as an
    // extra name.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"m.csv", "m.json"}));
}

TEST_F(ExportImport, ExportedFilesImportBackToTheSameRows) {
    const Session s = sample_session();
    ExportManager::export_to_csv(s, path("m.csv"));
    ExportManager::export_to_json(s, path("m.json"));
    EXPECT_EQ(ImportManager::parse(path("m.csv")), s.iter_mappings());
    EXPECT_EQ(ImportManager::parse(path("m.json")), s.iter_mappings());

    Session back;
    back.replace_mappings(ImportManager::parse(path("m.csv")));
    EXPECT_EQ(back.iter_mappings(), s.iter_mappings());
}

TEST_F(ExportImport, CsvImportIsTolerantAndWarnsPerSkippedRecord) {
    write_file(path("hand.csv"), "entity_type,original,alias\r\n"
                                 "PERSON, Mario, \"Luca\"\r\n"
                                 "\r\n"
                                 "A,B\n"
                                 ",,\n"
                                 "T,\"x\r\ny\",z,extra\r"
                                 "\n\n");
    Warnings w;
    const auto entries = ImportManager::parse(path("hand.csv"));
    // A quote opens a quoted field only at the field's very start, so after a space it stays as
    // text, along with the space. Three empty fields make a valid row. In row 5 the fourth column
    // is dropped and the CR LF inside the quotes becomes LF.
    EXPECT_EQ(entries, (std::vector<MappingEntry>{
                           {"PERSON", " Mario", " \"Luca\""}, {"", "", ""}, {"T", "x\ny", "z"}}));
    EXPECT_EQ(w.messages, (QStringList{"import_manager: skipping CSV row 2 (expected 3 columns, got 0)",
                                       "import_manager: skipping CSV row 3 (expected 3 columns, got 2)",
                                       "import_manager: skipping CSV row 6 (expected 3 columns, got 0)"}));
}

TEST_F(ExportImport, CsvHeaderRecordIsAlwaysTheFirstRecord) {
    // The first record is dropped whatever it holds, so Mario's row is lost here.
    write_file(path("noheader.csv"), "PERSON,Mario,Luca\nPERSON,Anna,Sara\n");
    EXPECT_EQ(ImportManager::parse(path("noheader.csv")),
              (std::vector<MappingEntry>{{"PERSON", "Anna", "Sara"}}));
    // The empty line after the byte-order mark takes the header's place, and the real header is
    // read as data.
    write_file(path("blankfirst.csv"), "\xEF\xBB\xBF\nentity_type,original,alias\n");
    EXPECT_EQ(ImportManager::parse(path("blankfirst.csv")),
              (std::vector<MappingEntry>{{"entity_type", "original", "alias"}}));
    write_file(path("empty.csv"), "  \n");
    Warnings w;
    EXPECT_TRUE(ImportManager::parse(path("empty.csv")).empty());
    EXPECT_TRUE(w.messages.isEmpty());
}

TEST_F(ExportImport, JsonImportAcceptsTheExportOrItsBareArray) {
    ExportManager::export_to_json(sample_session(), path("m.json"));
    QByteArray bare = read_file(path("m.json"));
    // Cuts the export down to its array: the first [ opens mappings, and dropping two bytes
    // removes the final line feed and closing brace.
    bare = bare.mid(bare.indexOf('['));
    bare.chop(2);
    // The name does not say JSON, so the format has to be recognised by the content, past leading
    // white space.
    write_file(path("bare.txt"), "  \n" + bare);
    EXPECT_EQ(ImportManager::parse(path("bare.txt")), ImportManager::parse(path("m.json")));
    // An object without a mappings member has no rows and is no error, whereas a null member
    // throws.
    write_file(path("upper.JSON"), "{\"session_id\": \"X\"}");
    Warnings w;
    EXPECT_TRUE(ImportManager::parse(path("upper.JSON")).empty());
    EXPECT_TRUE(w.messages.isEmpty());
}

TEST_F(ExportImport, JsonRowsThatAreNotTextRowsAreSkippedWithTheRowWarning) {
    // JSON rows count from 0, unlike CSV rows. Rows 0 and 6 are good, and the extra note member is
    // ignored.
    write_file(path("rows.json"), R"([
        {"entity_type": "PERSON", "original": "Mario", "alias": "Luca", "note": 1},
        {"entity_type": "PERSON", "original": "Anna"},
        "testo",
        {"original": "x"},
        {"entity_type": "PERSON", "original": 5, "alias": "Sara"},
        {"entity_type": "PERSON", "original": "Ugo", "alias": null},
        {"entity_type": "PERSON", "original": "Ada", "alias": "Eva"}])");
    Warnings w;
    EXPECT_EQ(ImportManager::parse(path("rows.json")),
              (std::vector<MappingEntry>{{"PERSON", "Mario", "Luca"}, {"PERSON", "Ada", "Eva"}}));
    ASSERT_EQ(w.messages.size(), 5);
    EXPECT_EQ(w.messages[0], "import_manager: skipping JSON row 1: 'alias'");
    EXPECT_TRUE(w.messages[1].startsWith("import_manager: skipping JSON row 2: "));
    EXPECT_EQ(w.messages[2], "import_manager: skipping JSON row 3: 'entity_type'");
    EXPECT_EQ(w.messages[3], "import_manager: skipping JSON row 4: 'original' is not a text");
    EXPECT_EQ(w.messages[4], "import_manager: skipping JSON row 5: 'alias' is not a text");
}

// A text is walked character by character and an object member by member, each step giving one
// skipped row: 2 warnings for "ab", then 3 more for the object, 5 in total as w spans both parses.
// Numbers, booleans and null cannot be walked and throw.
TEST_F(ExportImport, JsonRowsOfTheWrongKind) {
    Warnings w;
    write_file(path("s.json"), "{\"mappings\": \"ab\"}");
    EXPECT_TRUE(ImportManager::parse(path("s.json")).empty());
    EXPECT_EQ(w.messages.size(), 2);
    write_file(path("o.json"), "{\"mappings\": {\"a\": 1, \"b\": 2, \"c\": 3}}");
    EXPECT_TRUE(ImportManager::parse(path("o.json")).empty());
    EXPECT_EQ(w.messages.size(), 5);
    for (const char* scalar : {"42", "true", "null", "{\"mappings\": 1.5}", "{\"mappings\": null}"}) {
        write_file(path("n.json"), scalar);
        EXPECT_THROW(ImportManager::parse(path("n.json")), JsonShapeError) << scalar;
    }
}

TEST_F(ExportImport, ParseFailuresOfTheWholeFile) {
    write_file(path("csv.json"), "entity_type,original,alias\nA,B,C\n");
    EXPECT_THROW(ImportManager::parse(path("csv.json")), std::invalid_argument);
    write_file(path("empty.json"), "");
    EXPECT_THROW(ImportManager::parse(path("empty.json")), std::invalid_argument);
    write_file(path("broken.txt"), "[{\"a\": ");
    EXPECT_THROW(ImportManager::parse(path("broken.txt")), std::invalid_argument);
    // F2 starts a four-byte UTF-8 sequence, but a comma follows, so the text cannot be decoded and
    // the whole file is refused, not just one row.
    write_file(path("latin1.csv"), "h,h,h\nPERSON,Niccol\xF2,x\n");
    EXPECT_THROW(ImportManager::parse(path("latin1.csv")), std::invalid_argument);
    EXPECT_THROW(ImportManager::parse(path("missing.csv")), FileAccessError);
}

TEST(ImportDiff, ComparesByOriginalOnly) {
    Session s;
    s.register_alias("PERSON", "Rossi", "X");
    s.register_alias("PERSON", "Verdi", "V");
    s.register_alias("LOCATION", "Verdi", "W"); // the last row of an original decides
    // Rossi stands for X and Verdi for W, whatever the entity type. So LOCATION Rossi X is a
    // duplicate, and PERSON Verdi V a conflict although the session holds that very row. Incoming
    // rows are not compared with each other, so both Neri rows count as new.
    const std::vector<MappingEntry> incoming{{"LOCATION", "Rossi", "X"}, {"PERSON", "Rossi", "Y"},
                                             {"PERSON", "Neri", "N"},    {"ORG", "Neri", "M"},
                                             {"PERSON", "Verdi", "W"},   {"PERSON", "Verdi", "V"}};
    const ImportDiff d = ImportManager::diff(incoming, s);
    EXPECT_EQ(d.new_, (std::vector<MappingEntry>{{"PERSON", "Neri", "N"}, {"ORG", "Neri", "M"}}));
    EXPECT_EQ(d.duplicates,
              (std::vector<MappingEntry>{{"LOCATION", "Rossi", "X"}, {"PERSON", "Verdi", "W"}}));
    EXPECT_EQ(d.conflicts, (std::vector<MappingEntry>{{"PERSON", "Rossi", "Y"}, {"PERSON", "Verdi", "V"}}));
    EXPECT_EQ(ImportManager::diff({}, s), (ImportDiff{}));
    EXPECT_EQ(ImportManager::diff(incoming, Session()).new_, incoming);
    // Merging the two Neri rows keeps the first: PERSON answers N, and ORG gets no alias.
    s.merge_mappings(d.new_);
    EXPECT_EQ(s.get_alias("PERSON", "Neri"), "N");
    EXPECT_EQ(s.get_alias("ORG", "Neri"), std::nullopt);
}

} // namespace
} // namespace velarion
