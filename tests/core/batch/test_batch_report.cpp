/*
 * The tests pin down the report's JSON text to the character, then its saved form and the status
 * names used in it. Entries are added to a report in memory, to_json() renders them with their
 * counts, and save() writes that same text to disk with other line endings. Since the layout is
 * compared as plain text, a change of key order, indentation or spacing fails here even if the
 * JSON stays equivalent.
 */
#include "core/batch_report.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using velarion::BatchReport;

// The expected text takes its timestamp from the report itself, so the comparison does not depend
// on the clock. With no entries the files array stays on one line as [].
TEST(BatchReport, EmptyReportLayout) {
    const BatchReport r;
    const QString expected =
        QStringLiteral("{\n  \"timestamp\": \"%1\",\n  \"total_files\": 0,\n  \"statistics\": {\n"
                       "    \"successful\": 0,\n    \"failed\": 0,\n    \"skipped\": 0\n  },\n"
                       "  \"files\": []\n}")
            .arg(r.timestamp());
    EXPECT_EQ(r.to_json(), expected);
}

// The three entries are added in an order that differs from that of the statistics, which shows
// that the list follows the calls. The path C:\x.pdf must come out with its backslash doubled,
// while à is written as itself and not as an escape. The OK entry, added without a strategy, ends
// at entities_count.
TEST(BatchReport, EntriesKeepOrderKeysAndNonAsciiText) {
    BatchReport r;
    r.add_skipped("notes.xyz", "Unsupported format: .xyz");
    r.add_ok("dir/città.txt", "out/città_anonymized.txt", 3);
    r.add_failed("C:\\x.pdf", "File not found");
    const QString json = r.to_json();
    EXPECT_TRUE(
        json.contains(QStringLiteral("  \"total_files\": 3,\n  \"statistics\": {\n    \"successful\": 1,\n"
                                     "    \"failed\": 1,\n    \"skipped\": 1\n  },\n")));
    EXPECT_TRUE(json.contains(QStringLiteral(
        "  \"files\": [\n    {\n      \"file\": \"notes.xyz\",\n      \"status\": \"SKIPPED\",\n"
        "      \"reason\": \"Unsupported format: .xyz\"\n    },\n    {\n      \"file\": \"dir/città.txt\",\n"
        "      \"status\": \"OK\",\n      \"output\": \"out/città_anonymized.txt\",\n      "
        "\"entities_count\": 3\n"
        "    },\n    {\n      \"file\": \"C:\\\\x.pdf\",\n      \"status\": \"FAILED\",\n"
        "      \"error\": \"File not found\"\n    }\n  ]\n}")));
    EXPECT_FALSE(json.endsWith('\n'));
}

// The strategy follows entities_count, and the first entry closes right after it: without
// warnings, the key is left out and no empty array is written.
TEST(BatchReport, PdfOutputsSayWhichStrategyWroteThem) {
    BatchReport r;
    r.add_ok("a.pdf", "o/a_anonymized.pdf", 2, "stream-replacement");
    r.add_ok("b.pdf", "o/b_anonymized.pdf", 1, "visual-overlay", {"pagine salvate come immagini"});
    const QString json = r.to_json();
    EXPECT_TRUE(json.contains(QStringLiteral("      \"entities_count\": 2,\n      \"strategy\": "
                                             "\"stream-replacement\"\n    },")));
    EXPECT_TRUE(
        json.contains(QStringLiteral("      \"strategy\": \"visual-overlay\",\n      \"warnings\": [\n"
                                     "        \"pagine salvate come immagini\"\n      ]\n    }")));
}

TEST(BatchReport, TimestampForm) {
    const QRegularExpression form(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{6})?$"));
    // The fraction is either six digits or absent, so a time ending in .012300 passes and one
    // ending in .000000 does not. Repeated calls sample different moments, though a zero fraction
    // will rarely come up.
    for (int i = 0; i < 20; ++i) {
        const QString ts = velarion::iso_timestamp_now();
        EXPECT_TRUE(form.match(ts).hasMatch()) << ts.toStdString();
        EXPECT_FALSE(ts.endsWith(QStringLiteral(".000000")));
    }
}

TEST(BatchReport, SaveCreatesFolderAndWritesCrLf) {
    QTemporaryDir dir;
    BatchReport r;
    r.add_ok("a.txt", "o/a_anonymized.txt", 1);
    // Neither new nor sub exists yet, so save() has to create both levels.
    const QString path = dir.path() + "/new/sub/report.json";
    r.save(path);
    QFile f(path);
    // The file is opened without the Text flag, which would turn CR LF into LF on reading and hide
    // what is checked below.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(bytes.startsWith("{\r\n  \"timestamp\": "));
    // Equal counts mean that no line feed stands without a carriage return before it.
    EXPECT_EQ(bytes.count("\r\n"), bytes.count('\n'));
    EXPECT_EQ(QString::fromUtf8(bytes).replace("\r\n", "\n"), r.to_json());
}

TEST(BatchFileStatus, TextsBothWays) {
    using velarion::BatchFileStatus;
    struct Case {
        BatchFileStatus status;
        const char* text;
    };
    for (const Case& c : {Case{BatchFileStatus::OK, "OK"}, Case{BatchFileStatus::FAILED, "FAILED"},
                          Case{BatchFileStatus::SKIPPED, "SKIPPED"}}) {
        EXPECT_EQ(velarion::batch_file_status_value(c.status), QString::fromLatin1(c.text));
        EXPECT_EQ(velarion::batch_file_status_from_value(QString::fromLatin1(c.text)), c.status) << c.text;
    }
    // Reading a status back is an exact match: other case, an empty text or a trailing space gives
    // no value instead of a nearest guess.
    for (const char* other : {"ok", "Skipped", "", "FAILED "})
        EXPECT_EQ(velarion::batch_file_status_from_value(QString::fromLatin1(other)), std::nullopt) << other;
}
