#include "core/ocr_components_manager.h"

#include "core/language_manager.h"
#include "core/settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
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
    QDir(engine_folder).removeRecursively();
    EXPECT_TRUE(QFileInfo(user_tessdata_dir()).isDir());
    EXPECT_EQ(user_tesseract_dir(), engine_folder);
}

TEST_F(OcrComponentFolders, AFolderThatCannotBeMadeIsAnOsError) {
    QDir().mkpath(base_folder());
    QFile blocker(base_folder() + QStringLiteral("/tesseract"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(user_tesseract_exe(), std::filesystem::filesystem_error);
    EXPECT_THROW(user_tessdata_dir(), std::filesystem::filesystem_error);
    QFile::remove(blocker.fileName());
}

class TesseractLangString : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.isValid()); }
    void TearDown() override {
        QSettings settings;
        settings.remove(settings_keys::TESSDATA_DIR);
        settings.remove(settings_keys::WORKING_LANGUAGES);
    }

    QString lang_string(const QStringList& files, const QStringList& working) {
        QDir(folder_.path()).removeRecursively();
        QDir().mkpath(folder_.path());
        for (const QString& name : files) {
            QFile f(folder_.filePath(name));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        }
        QSettings settings;
        settings.setValue(settings_keys::TESSDATA_DIR, folder_.path());
        settings.setValue(settings_keys::WORKING_LANGUAGES, working);
        settings.sync();
        return tesseract_lang_string();
    }
    QTemporaryDir folder_;
};

TEST_F(TesseractLangString, ScriptDataFirstThenWorkingLanguagesElseEverythingPresent) {
    const QStringList three = {QStringLiteral("osd.traineddata"), QStringLiteral("ita.traineddata"),
                               QStringLiteral("eng.traineddata")};
    struct Case {
        QStringList files;
        QStringList working;
        QString expected;
    };
    const Case cases[] = {
        {three, {QStringLiteral("it"), QStringLiteral("en")}, QStringLiteral("osd+ita+eng")},
        {three, {QStringLiteral("en"), QStringLiteral("it")}, QStringLiteral("osd+eng+ita")},
        {three, {QStringLiteral("de")}, QStringLiteral("osd")},
        {{QStringLiteral("ita.traineddata"), QStringLiteral("eng.traineddata")},
         {QStringLiteral("de")},
         QStringLiteral("eng+ita")},
        {{QStringLiteral("ITA.traineddata")}, {QStringLiteral("it")}, QStringLiteral("ita")},
        {{QStringLiteral("ita.traineddata")},
         {QStringLiteral("it"), QStringLiteral("it")},
         QStringLiteral("ita+ita")},
        {{QStringLiteral("spa.traineddata"), QStringLiteral("notes.txt")},
         {QStringLiteral("xx"), QStringLiteral("es")},
         QStringLiteral("spa")},
        {{}, {QStringLiteral("it")}, QString()},
        {{QStringLiteral("readme.txt")}, {QStringLiteral("it")}, QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lang_string(c.files, c.working), c.expected)
            << c.files.join(QLatin1Char(',')).toStdString();
}

TEST_F(TesseractLangString, SubfoldersAreNotLanguageData) {
    QDir().mkpath(folder_.filePath(QStringLiteral("fra.traineddata")));
    QSettings settings;
    settings.setValue(settings_keys::TESSDATA_DIR, folder_.path());
    settings.setValue(settings_keys::WORKING_LANGUAGES, QStringList{QStringLiteral("fr")});
    settings.sync();
    EXPECT_EQ(tesseract_lang_string(), QString());
}

} // namespace
