#pragma once
// A fixture for tests that run the OCR engine: a private temporary folder (so that leftovers can be counted),
// the working languages, and nothing configured unless the test configures it.

#include "core/document_readers/ocr_reader.h"
#include "core/settings_store.h"

#include "reader_fixtures.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace readers_test {

class OcrFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(work_.isValid());
        QDir().mkpath(path(QStringLiteral("tmp")));
        tmpdir_ = std::make_unique<ScopedEnv>("TMPDIR", QFile::encodeName(path(QStringLiteral("tmp"))));
        tessdata_prefix_ = std::make_unique<ScopedEnv>("TESSDATA_PREFIX", std::nullopt);
        tesseract_env_ = std::make_unique<ScopedEnv>("TESSERACT_CMD", std::nullopt);
        working_ = std::make_unique<ScopedSetting>(velarion::settings_keys::WORKING_LANGUAGES,
                                                   QStringList{QStringLiteral("it"), QStringLiteral("en")});
        clear_per_user_folder();
    }

    void TearDown() override { clear_per_user_folder(); }

    static void clear_per_user_folder() {
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
             QStringLiteral("/tesseract"))
            .removeRecursively();
    }

    QString path(const QString& name) const { return work_.filePath(name); }

    // A data folder holding empty language files of the given codes.
    QString data_folder(const QString& name, const QStringList& codes) const {
        const QString folder = path(name);
        QDir().mkpath(folder);
        for (const QString& code : codes)
            write_bytes(folder + QLatin1Char('/') + code + QStringLiteral(".traineddata"), QByteArray());
        return folder;
    }

    // A stand-in engine: logs its arguments to "engine.log", keeps a copy of its input image as "input.png",
    // writes `output` as its text, then runs `extra` (shell).
    QString fake_engine(const QString& output, const QString& extra = QString()) const {
        const QString script = path(QStringLiteral("fake-tesseract"));
        QString body =
            QStringLiteral("echo \"$@\" >> '%1'\ncp \"$1\" '%2'\nprintf '%3' > \"$2.txt\"\n")
                .arg(path(QStringLiteral("engine.log")), path(QStringLiteral("input.png")), output);
        write_script(script, body + extra);
        return script;
    }

    // Configures the stand-in engine and a data folder with English data.
    void use_fake_engine(const QString& output, const QString& extra = QString()) {
        engine_setting_ = std::make_unique<ScopedSetting>(velarion::settings_keys::TESSERACT_CMD,
                                                          fake_engine(output, extra));
        data_setting_ = std::make_unique<ScopedSetting>(
            velarion::settings_keys::TESSDATA_DIR,
            data_folder(QStringLiteral("fake-data"), {QStringLiteral("eng")}));
    }

    // Configures an empty data folder: no OCR language is available.
    void use_no_language() {
        data_setting_ = std::make_unique<ScopedSetting>(velarion::settings_keys::TESSDATA_DIR,
                                                        data_folder(QStringLiteral("no-data"), {}));
    }

    QStringList engine_calls() const {
        QFile log(path(QStringLiteral("engine.log")));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QStringList leftovers() const {
        return QDir(path(QStringLiteral("tmp")))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // Whether the real engine with Italian and English data is installed.
    static bool real_engine_ready() {
        return !QStandardPaths::findExecutable(QStringLiteral("tesseract")).isEmpty() &&
               QFile::exists(QStringLiteral("/usr/share/tesseract-ocr/5/tessdata/ita.traineddata")) &&
               QFile::exists(QStringLiteral("/usr/share/tesseract-ocr/5/tessdata/eng.traineddata"));
    }

    QTemporaryDir work_;
    std::unique_ptr<ScopedEnv> tmpdir_;
    std::unique_ptr<ScopedEnv> tessdata_prefix_;
    std::unique_ptr<ScopedEnv> tesseract_env_;
    std::unique_ptr<ScopedSetting> working_;
    std::unique_ptr<ScopedSetting> engine_setting_;
    std::unique_ptr<ScopedSetting> data_setting_;
};

#define REQUIRE_REAL_OCR_ENGINE()                                                                            \
    do {                                                                                                     \
        if (!readers_test::OcrFixture::real_engine_ready())                                                  \
            GTEST_SKIP() << "tesseract with Italian and English data (tesseract-ocr-ita/eng) not installed"; \
    } while (0)

} // namespace readers_test
