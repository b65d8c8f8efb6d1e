// Batch mode through the real executable beside the windowed program's settings: a stored model variant,
// working languages and OCR engine and data paths decide nothing about what a batch run loads and runs; the
// Italian model is the largest standard variant installed.

#include "batch_e2e_support.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSettings>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace velarion::batch_test;

namespace {

const QString kLetter =
    QStringLiteral("Gentile Mario Rossi, il suo conto IT60X0542811101000000123456 è attivo.\n");

// The fixture pipeline installed as the given Italian package, alone.
void install_italian_package(const QString& package) {
    const QString models =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/models/";
    QDir(models).removeRecursively();
    ASSERT_TRUE(velarion::testing::copy_tree(velarion::testing::fixture_pipeline("it_test_ner_lg"),
                                             models + package + "/" + package + "-3.7.0"));
}

QByteArray settings_file_bytes() {
    QFile file(QSettings().fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class BatchSettings : public ::testing::Test {
protected:
    void SetUp() override {
        VELARION_REQUIRE_FIXTURES();
        in_ = dir_.path() + "/in";
        out_ = dir_.path() + "/out";
        QDir().mkpath(in_);
    }
    QTemporaryDir dir_;
    QString in_, out_;
};

} // namespace

TEST_F(BatchSettings, TheWindowedProgramsSettingsDecideNothing) {
    install_italian_package("it_core_news_lg");
    // A stand-in engine that only records that it ran.
    const QString engine = dir_.path() + "/chosen-tesseract";
    const QString engine_log = dir_.path() + "/chosen-tesseract.log";
    {
        QFile script(engine);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\necho ran >> '%1'\nprintf 'Mario Rossi' > \"$2.txt\"\n")
                         .arg(engine_log)
                         .toUtf8());
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QString data = dir_.path() + "/chosen-tessdata";
    QDir().mkpath(data);
    QFile(data + "/eng.traineddata").open(QIODevice::WriteOnly);
    {
        QSettings settings;
        settings.setValue("models/it/variant", "trf");
        settings.setValue("languages/working", QStringList{"en"});
        settings.setValue("ocr/tesseract_cmd", engine);
        settings.setValue("ocr/tessdata_dir", data);
        settings.sync();
    }
    const QByteArray stored = settings_file_bytes();
    ASSERT_FALSE(stored.isEmpty());

    write_text(in_ + "/lettera.txt", kLetter);
    // A picture with ink on it, which goes to an engine.
    QImage scan(400, 100, QImage::Format_RGB32);
    scan.fill(Qt::white);
    for (int y = 40; y < 60; ++y)
        for (int x = 50; x < 150; ++x)
            scan.setPixel(x, y, qRgb(0, 0, 0));
    ASSERT_TRUE(scan.save(in_ + "/scan.png"));
    const ProcessRun run = run_velarion({"--batch", in_ + "/lettera.txt", in_ + "/scan.png", "--out", out_});

    // The standard large model, not the transformer variant; Italian, not the stored working language.
    EXPECT_TRUE(run.err.contains("Lingua 'it': spaCy=it_core_news_lg, variante=lg")) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("variante=trf")) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("HuggingFace") || run.err.contains("Modello HF")) << run.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(out_ + "/lettera_anonymized.txt")) << run.err.toStdString();
    // The engine the windowed program was told to use never ran.
    EXPECT_FALSE(QFileInfo::exists(engine_log));
    // Nothing was written to the store either.
    EXPECT_EQ(settings_file_bytes(), stored);
}

TEST_F(BatchSettings, TheLargestInstalledItalianVariantIsLoaded) {
    for (const char* package : {"it_core_news_md", "it_core_news_sm"}) {
        install_italian_package(package);
        write_text(in_ + "/lettera.txt", kLetter);
        const ProcessRun run = run_velarion({"--batch", in_ + "/lettera.txt", "--out", out_});
        EXPECT_EQ(run.exit_code, 0) << package << run.err.toStdString();
        const QString variant = QString::fromUtf8(package).right(2);
        EXPECT_TRUE(
            run.err.contains(QStringLiteral("Lingua 'it': spaCy=%1, variante=%2").arg(package, variant)))
            << run.err.toStdString();
        QFile output(out_ + "/lettera_anonymized.txt");
        ASSERT_TRUE(output.open(QIODevice::ReadOnly)) << package;
        EXPECT_FALSE(output.readAll().contains("IT60X0542811101000000123456")) << package;
    }
}
