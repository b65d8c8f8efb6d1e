/*
 * These tests run the batch processor on inputs that end before any text is detected, and check
 * how each ending shows up. A processor is built from a list of inputs, an output folder and, in
 * some tests, options; run() then yields the exit code, and results() holds one entry per input in
 * input order. The status picks the field to read: a skipped file explains itself in reason, a
 * failed one in error. Everything is made inside a temporary folder, so the tests leave nothing
 * behind.
 */
#include "core/batch_processor.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>

namespace {

using velarion::BatchFileStatus;
using velarion::BatchOptions;
using velarion::BatchProcessor;

// Inputs that lead nowhere, each for its own reason: missing, a loop of symbolic links (also through a
// folder), a name whose bytes were not UTF-8 (the program gets U+FFFD for them). None reaches a reader.
TEST(BatchProcessorOptions, AnInputThatLeadsNowhereIsReportedForWhatItIs) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString loop = dir.filePath(QStringLiteral("loop.txt"));
    // The link's target is its own path, so following it never reaches a file.
    ASSERT_TRUE(QFile::link(loop, loop));
    const QString folder_loop = dir.filePath(QStringLiteral("a"));
    // The first link is made while its target does not exist yet, which a symbolic link allows;
    // the second closes the circle, a to b and b to a.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("b")), folder_loop));
    ASSERT_TRUE(QFile::link(folder_loop, dir.filePath(QStringLiteral("b"))));
    // The two raw bytes are joined to the encoded path as a QByteArray, because a QString could
    // not carry them; fopen then takes the name as it is, without Qt encoding it again.
    const QByteArray latin1 = QFile::encodeName(dir.filePath(QStringLiteral("r"))) + "\xe9sum\xe9.txt";
    FILE* made = std::fopen(latin1.constData(), "w");
    ASSERT_NE(made, nullptr);
    std::fclose(made);
    const struct {
        QString input;
        const char* error;
    } cases[] = {
        {dir.filePath(QStringLiteral("missing.txt")), "File not found"},
        {loop, "Symbolic link loop"},
        {folder_loop + QStringLiteral("/nota.txt"), "Symbolic link loop"},
        {QString::fromLocal8Bit(latin1), "File name is not valid UTF-8"},
    };
    // Each case gets a processor of its own, so the exit code 1 is owed to that input alone.
    for (const auto& c : cases) {
        BatchProcessor processor({c.input}, dir.filePath(QStringLiteral("out")));
        EXPECT_EQ(processor.run(), 1) << c.error;
        ASSERT_EQ(processor.results().size(), 1u);
        EXPECT_EQ(processor.results()[0].status, BatchFileStatus::FAILED);
        EXPECT_EQ(processor.results()[0].error, QString::fromUtf8(c.error));
    }
}

// Files that end before any detection runs: an unsupported suffix and a missing input.
TEST(BatchProcessorOptions, ReportAndResultsCarryTheStatusOfEachFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file exists and has content, so only its suffix can be the reason for skipping it.
    const QString notes = dir.filePath(QStringLiteral("notes.xyz"));
    QFile file(notes);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Mario Rossi");
    file.close();
    const QString missing = dir.filePath(QStringLiteral("missing.txt"));

    BatchOptions options;
    options.format = QStringLiteral("txt");
    options.style = velarion::AliasStyle::PLACEHOLDER;
    options.report_path = dir.filePath(QStringLiteral("report.json"));
    BatchProcessor processor({notes, missing}, dir.filePath(QStringLiteral("out")), options);
    EXPECT_EQ(processor.run(), 1);

    ASSERT_EQ(processor.results().size(), 2u);
    EXPECT_EQ(processor.results()[0].status, BatchFileStatus::SKIPPED);
    EXPECT_EQ(processor.results()[0].reason, QStringLiteral("Unsupported format: .xyz"));
    EXPECT_EQ(processor.results()[1].status, BatchFileStatus::FAILED);
    EXPECT_EQ(processor.results()[1].error, QStringLiteral("File not found"));
    // The format set in the options wins over the input's suffix: .xyz still gives txt.
    EXPECT_EQ(processor.get_output_format(notes), QStringLiteral("txt"));

    QFile report(*options.report_path);
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QJsonArray files =
        QJsonDocument::fromJson(report.readAll()).object()[QStringLiteral("files")].toArray();
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0].toObject()[QStringLiteral("status")].toString(), QStringLiteral("SKIPPED"));
    EXPECT_EQ(files[1].toObject()[QStringLiteral("status")].toString(), QStringLiteral("FAILED"));
}

TEST(BatchProcessorOptions, AnEmptyReportPathAsksForNoReport) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    BatchOptions options;
    // This sets the optional to a null string, which is not the same as leaving it without a
    // value.
    options.report_path = QString();
    BatchProcessor processor({dir.filePath(QStringLiteral("missing.md"))},
                             dir.filePath(QStringLiteral("out")), options);
    EXPECT_EQ(processor.run(), 1);
    // Only files directly in the temporary folder are listed, so a report written there under any
    // visible name would show.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList());
    // The default format follows each input's suffix.
    EXPECT_EQ(processor.get_output_format(QStringLiteral("a.PDF")), QStringLiteral("pdf"));
    EXPECT_EQ(processor.get_output_format(QStringLiteral("a.md")), QStringLiteral("txt"));
}

} // namespace
