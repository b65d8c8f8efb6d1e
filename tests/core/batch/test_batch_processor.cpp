#include "core/batch_processor.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using velarion::BatchFileStatus;
using velarion::BatchOptions;
using velarion::BatchProcessor;

// Files that end before any detection runs: an unsupported suffix and a missing input.
TEST(BatchProcessorOptions, ReportAndResultsCarryTheStatusOfEachFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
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
    options.report_path = QString();
    BatchProcessor processor({dir.filePath(QStringLiteral("missing.md"))},
                             dir.filePath(QStringLiteral("out")), options);
    EXPECT_EQ(processor.run(), 1);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList());
    // The default format follows each input's suffix.
    EXPECT_EQ(processor.get_output_format(QStringLiteral("a.PDF")), QStringLiteral("pdf"));
    EXPECT_EQ(processor.get_output_format(QStringLiteral("a.md")), QStringLiteral("txt"));
}

} // namespace
