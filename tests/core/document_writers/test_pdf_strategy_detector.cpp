/*
 * Checks which strategy is chosen for PDFs generated in a temporary directory. Text length is
 * compared with a limit of 500 characters and image area with half the page, and long text
 * outranks images. Input that can't be opened as a PDF must still yield a strategy string.
 */
#include "core/document_writers/pdf_strategy_detector.h"
#include "pdf_fixtures.h"
#include "pytext/text.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using velarion::detect_pdf_strategy;
namespace t = velarion::testing;

namespace {

class StrategyDetector : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so file names can't clash between tests, and
    // the directory is deleted with it.
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
};

// The page is 612 x 792 pt: 484,704 square points.
constexpr double PAGE_W = 612, PAGE_H = 792;

TEST_F(StrategyDetector, ImageCoverageDecides) {
    struct Case {
        const char* name;
        std::vector<QRectF> boxes;
        const char* expected;
    };
    const double third = PAGE_H * 0.3;
    // Half is a strict limit: 396 of 792 pt high is not enough, 397 is. The overlapping pair
    // covers only 247.6 pt of the height, about 31 %, yet must pass the limit, so areas are summed
    // (60 %) rather than merged.
    const std::vector<Case> cases = {
        {"no text no images", {}, "stream-replacement"},
        {"full page image", {QRectF(0, 0, PAGE_W, PAGE_H)}, "visual-overlay"},
        {"exactly half", {QRectF(0, 0, PAGE_W, PAGE_H / 2)}, "stream-replacement"},
        {"just over half", {QRectF(0, 0, PAGE_W, PAGE_H / 2 + 1)}, "visual-overlay"},
        {"two overlapping 30 % images",
         {QRectF(0, 0, PAGE_W, third), QRectF(0, 10, PAGE_W, third)},
         "visual-overlay"},
        {"one 30 % image", {QRectF(0, 0, PAGE_W, third)}, "stream-replacement"},
    };
    for (const Case& c : cases) {
        const QString file = path(QString::fromLatin1(c.name) + ".pdf");
        t::make_image_pdf(file, c.boxes);
        EXPECT_EQ(detect_pdf_strategy(file), QString::fromLatin1(c.expected)) << c.name;
    }
}

TEST_F(StrategyDetector, MoreThan500CharactersWinsOverAFullPageImage) {
    // Poppler reports the line with its line end; size the line so the page text is 500 or 501 characters.
    const QString probe = path("probe.pdf");
    t::make_image_pdf(probe, {}, QString(10, u'x'));
    // Measures what extraction adds to the typed text. If it adds 1 character, 499 typed ones give
    // a page text of 500.
    const qsizetype overhead = pytext::cp_len(t::pdf_text(probe)) - 10;

    const QString at_500 = path("500.pdf");
    t::make_image_pdf(at_500, {QRectF(0, 0, PAGE_W, PAGE_H)}, QString(500 - overhead, u'x'));
    // Stops the test if the text misses the boundary, since the next check would then prove
    // nothing about it.
    ASSERT_EQ(pytext::cp_len(t::pdf_text(at_500)), 500);
    EXPECT_EQ(detect_pdf_strategy(at_500), "visual-overlay");

    const QString at_501 = path("501.pdf");
    t::make_image_pdf(at_501, {QRectF(0, 0, PAGE_W, PAGE_H)}, QString(501 - overhead, u'x'));
    ASSERT_EQ(pytext::cp_len(t::pdf_text(at_501)), 501);
    EXPECT_EQ(detect_pdf_strategy(at_501), "stream-replacement");
}

TEST_F(StrategyDetector, OnlyTheFirstPageCounts) {
    const QString typed_then_scan = path("typed.pdf");
    t::make_text_pdf(typed_then_scan, {{"Mario Rossi abita a Roma"}});
    EXPECT_EQ(detect_pdf_strategy(typed_then_scan), "stream-replacement");

    const QString scan = path("scan.pdf");
    t::make_scanned_pdf(scan, "Mario Rossi");
    EXPECT_EQ(detect_pdf_strategy(scan), "visual-overlay");
}

TEST_F(StrategyDetector, UnreadableInputGivesVisualOverlay) {
    EXPECT_EQ(detect_pdf_strategy(path("missing.pdf")), "visual-overlay");
    QFile text(path("not-a.pdf"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("just some words, not a PDF\n");
    // Closing flushes the buffered text to disk before the detector opens the file by name.
    text.close();
    EXPECT_EQ(detect_pdf_strategy(text.fileName()), "visual-overlay");
}

} // namespace
