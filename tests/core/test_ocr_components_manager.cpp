/*
 * Checks the per-user folders of the OCR engine and its data: asking for a path creates the folder
 * it needs, and one that cannot be created raises a filesystem error. The fixture deletes the
 * tesseract folder before and after each test, so none depends on what another left.
 */
#include "core/ocr_components_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace velarion;

QString base_folder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

class OcrComponentFolders : public ::testing::Test {
protected:
    void SetUp() override { QDir(base_folder() + QStringLiteral("/tesseract")).removeRecursively(); }
    void TearDown() override { SetUp(); }
};

TEST_F(OcrComponentFolders, PerUserEngineAndDataFoldersAreMadeOnEveryCall) {
    const QString engine_folder = base_folder() + QStringLiteral("/tesseract");
    EXPECT_EQ(user_tesseract_exe(), engine_folder + QStringLiteral("/tesseract"));
    EXPECT_TRUE(QFileInfo(engine_folder).isDir());
    EXPECT_FALSE(QFileInfo::exists(user_tesseract_exe()));
    EXPECT_FALSE(QFileInfo::exists(engine_folder + QStringLiteral("/tessdata")));

    EXPECT_EQ(user_tessdata_dir(), engine_folder + QStringLiteral("/tessdata"));
    EXPECT_TRUE(QFileInfo(user_tessdata_dir()).isDir());
    // Deleting the tree between two calls shows that the later call makes the folders anew.
    QDir(engine_folder).removeRecursively();
    EXPECT_TRUE(QFileInfo(user_tessdata_dir()).isDir());
    EXPECT_EQ(user_tesseract_dir(), engine_folder);
}

TEST_F(OcrComponentFolders, AFolderThatCannotBeMadeIsAnOsError) {
    QDir().mkpath(base_folder());
    // A plain file occupies the folder's name, so creation must fail. The test removes it itself,
    // since the fixture clears only a folder.
    QFile blocker(base_folder() + QStringLiteral("/tesseract"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(user_tesseract_exe(), std::filesystem::filesystem_error);
    EXPECT_THROW(user_tessdata_dir(), std::filesystem::filesystem_error);
    QFile::remove(blocker.fileName());
}

} // namespace
