#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "test_support.h"

TEST(MainEntry, SetUpMarksTheStartAndExits) {
    const QString program = velarion::testing::app_dir() + "/velarion";
    ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
    QProcess process;
    process.start(program, {});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    const QStringList lines =
        QString::fromUtf8(process.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    static const QRegularExpression mark(QStringLiteral(
        R"(^INFO  velarion\.startup  \[PROFILING\] (\d+\.\d{3})s \(\+(\d+\.\d{3})s\) - Inizio esecuzione main$)"));
    ASSERT_FALSE(lines.isEmpty());
    const auto m = mark.match(lines.first());
    ASSERT_TRUE(m.hasMatch()) << lines.first().toStdString();
    EXPECT_EQ(m.captured(1), m.captured(2)); // the first mark: total and delta agree
}
