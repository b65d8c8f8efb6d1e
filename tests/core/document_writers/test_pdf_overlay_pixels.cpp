// The picture pages of the overlay strategies are read back the way anyone could: the embedded images are
// extracted from the written file (pdfimages) and read by the OCR engine (tesseract).

#include "core/document_writers/pdf_writer.h"
#include "pdf_fixtures.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <poppler-qt6.h>

using velarion::AnonymizedDocument;
using velarion::MappingRows;
using velarion::write_anonymized_pdf;
namespace t = velarion::testing;

namespace {

// Lower-cased, without white space, so that OCR's spacing does not matter.
QString squeeze(const QString& text) {
    QString out;
    for (const QChar c : text)
        if (!c.isSpace())
            out += c.toLower();
    return out;
}

QString ocr(const QString& image_path) {
    QProcess tesseract;
    // One thread: OpenMP's spinning threads make the engine crawl on a loaded machine.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    tesseract.setProcessEnvironment(environment);
    tesseract.start(QStringLiteral("tesseract"),
                    {image_path, QStringLiteral("stdout"), QStringLiteral("-l"), QStringLiteral("eng")});
    if (!tesseract.waitForFinished(120000)) {
        tesseract.kill();
        tesseract.waitForFinished();
        ADD_FAILURE() << "tesseract did not finish";
        return {};
    }
    EXPECT_EQ(tesseract.exitCode(), 0) << tesseract.readAllStandardError().toStdString();
    return QString::fromUtf8(tesseract.readAllStandardOutput());
}

// The OCR text of every image embedded in `pdf_path`; fails the test when the file embeds none.
QString ocr_of_embedded_images(const QString& pdf_path, const QString& folder) {
    QDir().mkpath(folder);
    QProcess pdfimages;
    pdfimages.start(QStringLiteral("pdfimages"),
                    {QStringLiteral("-png"), pdf_path, QDir(folder).filePath(QStringLiteral("img"))});
    EXPECT_TRUE(pdfimages.waitForFinished(60000));
    EXPECT_EQ(pdfimages.exitCode(), 0) << pdfimages.readAllStandardError().toStdString();
    const QStringList images = QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    EXPECT_FALSE(images.isEmpty()) << "no embedded image in " << pdf_path.toStdString();
    QString text;
    for (const QString& image : images)
        text += ocr(QDir(folder).filePath(image)) + QLatin1Char('\n');
    return text;
}

class OverlayPixels : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("tesseract")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("pdfimages")).isEmpty())
            GTEST_SKIP() << "tesseract or pdfimages (poppler-utils) is not installed";
        QProcess langs;
        langs.start(QStringLiteral("tesseract"), {QStringLiteral("--list-langs")});
        if (!langs.waitForFinished(30000) || !QString::fromUtf8(langs.readAllStandardOutput())
                                                  .split(QLatin1Char('\n'))
                                                  .contains(QStringLiteral("eng")))
            GTEST_SKIP() << "tesseract has no English language data";
        t::make_text_pdf(path("in.pdf"),
                         {{"Gentile Mario Rossi,", "scriva a mario.rossi@example.com",
                           "IBAN IT60X0542811101000000123456", "abita a Roma, lavora in banca."}});
    }
    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    const MappingRows rows = {{"PERSON", "Mario Rossi", "Luca Bianco"},
                              {"EMAIL_ADDRESS", "mario.rossi@example.com", "luca.bianco@esempio.it"},
                              {"IBAN_CODE", "IT60X0542811101000000123456", "IT02L1234512345123456789012"},
                              {"LOCATION", "Roma", "Pisa"}};
    const AnonymizedDocument doc = [] {
        AnonymizedDocument d;
        d.plain_text =
            "Gentile Luca Bianco, scriva a luca.bianco@esempio.it IBAN IT02L1234512345123456789012 "
            "abita a Pisa, lavora in banca.";
        return d;
    }();
};

TEST_F(OverlayPixels, TheSourcePictureIsReadableByTheOcrEngine) {
    // The control: the same OCR reads the originals off an unpainted picture of the page.
    auto source = Poppler::Document::load(path("in.pdf"));
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->page(0)->renderToImage(144, 144).save(path("page.png")));
    const QString text = squeeze(ocr(path("page.png")));
    EXPECT_TRUE(text.contains("rossi")) << text.toStdString();
    EXPECT_TRUE(text.contains("roma")) << text.toStdString();
}

TEST_F(OverlayPixels, EmbeddedPageImagesShowNoOriginal) {
    for (const QString strategy : {"visual-overlay", "remove-overlay", "char-scrambler"}) {
        SCOPED_TRACE(strategy.toStdString());
        const QString output = path(strategy + ".pdf");
        const auto result = write_anonymized_pdf(path("in.pdf"), doc, output, rows, strategy);
        EXPECT_EQ(result.replaced_count, 4);
        const QString text = squeeze(ocr_of_embedded_images(output, path(strategy)));
        // What was not covered is read back, so the OCR did see the page...
        EXPECT_TRUE(text.contains("gentile")) << text.toStdString();
        EXPECT_TRUE(text.contains("banca")) << text.toStdString();
        // ...and nothing of what was covered.
        for (const char* original : {"mario", "rossi", "example", "0542811101", "it60", "roma"})
            EXPECT_FALSE(text.contains(QLatin1String(original))) << original << " in " << text.toStdString();
    }
}

} // namespace
