// Whether two paths lead to one file: what saving refuses when an output would replace its own source.

#include "core/utils/paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using velarion::same_file;

TEST(SameFile, FollowsLinksAndTellsFilesApart) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath("a.pdf");
    const QString b = dir.filePath("b.pdf");
    for (const QString& path : {a, b}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("same bytes");
    }
    ASSERT_TRUE(QFile::link(a, dir.filePath("link.pdf")));
    ASSERT_EQ(
        ::link(QFile::encodeName(a).constData(), QFile::encodeName(dir.filePath("hard.pdf")).constData()), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));

    const struct {
        QString other;
        bool same;
    } cases[] = {
        {a, true},
        {dir.filePath("sub/../a.pdf"), true},
        {dir.filePath("link.pdf"), true},
        {dir.filePath("hard.pdf"), true},
        {b, false}, // equal content is not the same file
        {dir.filePath("missing.pdf"), false},
        {QString(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_file(a, c.other), c.same) << c.other.toStdString();
        EXPECT_EQ(same_file(c.other, a), c.same) << c.other.toStdString();
    }
}
