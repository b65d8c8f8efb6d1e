/*
 * Checks how load_pdf_document turns PDF files into plain text, Markdown, HTML and warnings, and
 * when it falls back on OCR. Most tests build a small PDF in the fixture's folder, load it and
 * compare the fields of the result. The fixture is first told which engine or language data to
 * offer, because the load that follows depends on it; with no language offered, a run of OCR
 * betrays itself by a warning or an error. The PdfStructure tests need no file and call the
 * helpers that split text into blocks and format them.
 */
#include "core/document_readers/pdf_reader.h"

#include "core/document_readers/txt_reader.h"

#include "ocr_test_support.h"
#include "pdf_builder.h"

#include <QPainter>
#include <QPen>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <algorithm>

namespace {

using namespace velarion;
using readers_test::write_bytes;
namespace internal = velarion::pdf_reader_internal;

// Adds to the OCR fixture a source of text PDFs with distinct names and a way to compare the
// message of a failed load.
class PdfReader : public readers_test::OcrFixture {
protected:
    // The counter goes up before the name is made, so the first file is t1.pdf and a second one in
    // the same test does not overwrite it.
    QString text_pdf(const QStringList& pages) {
        const QString file = path(QStringLiteral("t%1.pdf").arg(++count_));
        readers_test::write_text_pdf(file, pages);
        return file;
    }
    // Turns a failed load into its message, so that a test can compare it as a plain string.
    // Exceptions not derived from std::exception pass through.
    QString error_of(const QString& file) {
        try {
            load_pdf_document(file);
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
        // Matches none of the expected messages, so a load that wrongly succeeds shows up as a
        // failed comparison.
        return QStringLiteral("<no error>");
    }
    // GoogleTest builds a new fixture object for each test, so the numbering starts again at
    // t1.pdf every time.
    int count_ = 0;
};

TEST_F(PdfReader, TextLayerIsReadWithoutOcr) {
    use_no_language(); // OCR would fail: a document without that warning was read without it
    const QString file = text_pdf(
        {QStringLiteral(
             "CONTRATTO DI LOCAZIONE\n\nIl signor Mario Rossi, nato a Roma,\nabita in via Garibaldi 12."),
         QStringLiteral("- primo punto\n- secondo punto")});
    const LoadedDocument doc = load_pdf_document(file);
    EXPECT_TRUE(doc.plain_text.contains(QStringLiteral("Mario Rossi"))) << doc.plain_text.toStdString();
    EXPECT_TRUE(doc.plain_text.contains(QStringLiteral("secondo punto")));
    // The comparison covers the whole list: an extra OCR warning would fail it as surely as a
    // missing one.
    EXPECT_EQ(doc.warnings, QStringList{PDF_PRESERVE_WARNING});
    EXPECT_EQ(doc.source_format, QStringLiteral("pdf"));
    EXPECT_EQ(doc.source_path, file);
    EXPECT_TRUE(doc.preserve_format_supported);
    // The hyphens stay inside the list items: the HTML form wraps the lines as they were read and
    // does not strip their markers.
    EXPECT_TRUE(doc.rich_text_html.contains(
        QStringLiteral("<ul><li>- primo punto</li><li>- secondo punto</li></ul>")))
        << doc.rich_text_html.toStdString();
    EXPECT_TRUE(doc.markdown_text.contains(QStringLiteral("- primo punto\n- secondo punto")));
    EXPECT_EQ(read_pdf(file), doc.plain_text);
}

TEST_F(PdfReader, ThirtyCharactersAreEnoughTwentyNineStartOcr) {
    use_no_language();
    // 26 letters and 4 digits make exactly 30 characters, so left(30) keeps them all and left(29)
    // below drops the final 3.
    const QString thirty = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123").left(30);
    const LoadedDocument enough = load_pdf_document(text_pdf({thirty}));
    // The second half compares against the same string, so the test stops here if the text does
    // not come back unchanged.
    ASSERT_EQ(enough.plain_text, thirty);
    EXPECT_EQ(enough.warnings, QStringList{PDF_PRESERVE_WARNING});

    // Too short: OCR runs, fails for want of a language, and the short text stays with a warning.
    const LoadedDocument shorter = load_pdf_document(text_pdf({thirty.left(29)}));
    EXPECT_EQ(shorter.plain_text, thirty.left(29));
    // Order matters in this list: the OCR failure comes before the general warning. The kind in
    // brackets is the name that error_kind_name gives.
    EXPECT_EQ(
        shorter.warnings,
        (QStringList{QStringLiteral("Riconoscimento ottico (OCR) non riuscito (RuntimeError); verrà usato il "
                                    "testo parziale estratto."),
                     PDF_PRESERVE_WARNING}));
}

// 14 characters, two line feeds and 14 more make 30, just enough. Counted without the line feeds
// the text would have 28, OCR would start, and its failure would add a second warning.
TEST_F(PdfReader, PagesJoinedWithAnEmptyLineCountTowardsTheThreshold) {
    use_no_language();
    const LoadedDocument doc =
        load_pdf_document(text_pdf({QStringLiteral("ABCDEFGHIJKLMN"), QStringLiteral("OPQRSTUVWXYZ01")}));
    EXPECT_EQ(doc.plain_text, QStringLiteral("ABCDEFGHIJKLMN\n\nOPQRSTUVWXYZ01"));
    EXPECT_EQ(doc.warnings, QStringList{PDF_PRESERVE_WARNING});
}

TEST_F(PdfReader, ScannedPdfWithoutLanguageDataRaisesTheOcrError) {
    use_no_language();
    const QString file = path(QStringLiteral("scan.pdf"));
    readers_test::write_image_pdf(file, {QStringLiteral("Mario Rossi")});
    // An image-only page leaves no partial text to fall back on, so the OCR error reaches the
    // caller instead of becoming a warning as it does for 29 characters.
    EXPECT_EQ(error_of(file), NO_OCR_LANGUAGE_MESSAGE);
}

TEST_F(PdfReader, ScannedPdfWithAFailingEngineRaisesItsError) {
    // The second argument makes the engine write to stderr and exit with status 1, so the text in
    // the first one must never turn up in a result.
    use_fake_engine(QStringLiteral("unused"), QStringLiteral("echo 'engine broke' >&2\nexit 1"));
    const QString file = path(QStringLiteral("scan.pdf"));
    readers_test::write_image_pdf(file, {QStringLiteral("Mario Rossi")});
    EXPECT_THROW(load_pdf_document(file), TesseractError);
    // Temporary files have to go on the error path too, not just after a successful run.
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(PdfReader, ScannedPageIsRenderedAt144DpiForTheEngine) {
    // The doubled backslashes pass \n and \f on as two characters each. The results below show
    // them turned into real line breaks, with the trailing line feed and form feed gone.
    use_fake_engine(QStringLiteral("TESTO RICONOSCIUTO\\n\\nUna riga\\nDue righe\\n\\f"));
    const QString file = path(QStringLiteral("scan.pdf"));
    readers_test::write_image_pdf(file, {QStringLiteral("x")});
    const LoadedDocument doc = load_pdf_document(file);
    EXPECT_EQ(doc.plain_text, QStringLiteral("TESTO RICONOSCIUTO\n\nUna riga\nDue righe"));
    // Two spaces before a line feed are a hard break in Markdown; without them the two lines would
    // flow together when rendered.
    EXPECT_EQ(doc.markdown_text, QStringLiteral("# TESTO RICONOSCIUTO\n\nUna riga  \nDue righe"));
    EXPECT_EQ(doc.rich_text_html, QStringLiteral("<h1>TESTO RICONOSCIUTO</h1><p>Una riga<br/>Due righe</p>"));
    EXPECT_EQ(doc.warnings, (QStringList{PDF_OCR_READ_WARNING, PDF_PRESERVE_WARNING}));
    // A4 at 144 dpi: 1191 x 1684 pixels (595.3 x 841.9 points, twice).
    const QImage seen(path(QStringLiteral("input.png")));
    // The margin of two pixels allows for rounding of the page size. A missing input.png gives a
    // null image of width 0 and fails here as well.
    EXPECT_NEAR(seen.width(), 1191, 2);
    EXPECT_NEAR(seen.height(), 1684, 2);
}

// A suite name of its own lets a test filter pick or leave out the run with the real engine.
class RealPdfOcr : public readers_test::OcrFixture {};

TEST_F(RealPdfOcr, ImageOnlyPdfGoesThroughRealOcr) {
    REQUIRE_REAL_OCR_ENGINE();
    const QString file = path(QStringLiteral("scansione.pdf"));
    readers_test::write_image_pdf(file, {QStringLiteral("Contratto di affitto"),
                                         QStringLiteral("Giuseppe Verdi Torino"),
                                         QStringLiteral("Signed by the tenant")});
    const LoadedDocument doc = load_pdf_document(file);
    // Single words are looked for, not whole lines, so the spacing and line breaks chosen by the
    // engine do not matter.
    for (const char* word : {"Contratto", "affitto", "Giuseppe", "Verdi", "Torino", "Signed", "tenant"})
        EXPECT_TRUE(doc.plain_text.contains(QLatin1String(word)))
            << word << " not in: " << doc.plain_text.toStdString();
    EXPECT_EQ(doc.warnings, (QStringList{PDF_OCR_READ_WARNING, PDF_PRESERVE_WARNING}));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(PdfReader, BrokenAndProtectedFilesGiveClearErrors) {
    const QString missing = path(QStringLiteral("missing.pdf"));
    // The message follows the Python form of this error, with the path in single quotes; 2 is
    // ENOENT.
    EXPECT_EQ(error_of(missing), QStringLiteral("[Errno 2] No such file or directory: '%1'").arg(missing));

    const QString empty = path(QStringLiteral("empty.pdf"));
    write_bytes(empty, QByteArray());
    EXPECT_EQ(error_of(empty),
              QStringLiteral("Cannot read PDF '%1': the file is damaged or not a PDF").arg(empty));

    const QString garbage = path(QStringLiteral("garbage.pdf"));
    // Unlike the empty file this one has content, but no PDF header; both must end in the same
    // message.
    write_bytes(garbage, QByteArray(4096, 'x'));
    EXPECT_EQ(error_of(garbage),
              QStringLiteral("Cannot read PDF '%1': the file is damaged or not a PDF").arg(garbage));

    // GTEST_SKIP returns from the test body, so the checks that need no qpdf stand before this
    // point and still run on machines without it.
    const QString qpdf = QStandardPaths::findExecutable(QStringLiteral("qpdf"));
    if (qpdf.isEmpty())
        GTEST_SKIP() << "qpdf not installed: no encrypted PDF can be made";
    // 42 characters, above the OCR threshold, so the copy that opens without a password can be
    // read from its text layer and needs no engine.
    const QString plain = text_pdf({QStringLiteral("Riservato: Mario Rossi, via Roma 1, Milano")});
    const QString locked = path(QStringLiteral("locked.pdf"));
    // The arguments after --encrypt are the user password, the owner password and the key length.
    // execute waits for qpdf to end, so the file is complete when it is loaded.
    ASSERT_EQ(QProcess::execute(qpdf, {QStringLiteral("--encrypt"), QStringLiteral("segreto"),
                                       QStringLiteral("owner"), QStringLiteral("256"), QStringLiteral("--"),
                                       plain, locked}),
              0);
    EXPECT_EQ(error_of(locked),
              QStringLiteral("Cannot read PDF '%1': it is protected by a password").arg(locked));

    // Encrypted without a user password: readable as it is.
    const QString open_lock = path(QStringLiteral("open-lock.pdf"));
    ASSERT_EQ(QProcess::execute(qpdf, {QStringLiteral("--encrypt"), QString(), QStringLiteral("owner"),
                                       QStringLiteral("256"), QStringLiteral("--"), plain, open_lock}),
              0);
    EXPECT_TRUE(load_pdf_document(open_lock).plain_text.contains(QStringLiteral("Mario Rossi")));
}

TEST(PdfStructure, BlocksSplitOnlyAtTwoLineFeeds) {
    using Blocks = std::vector<QStringList>;
    // A line holding just a space does not split a and b, and CRLF pairs do not split c and d,
    // since neither has two line feeds in a row. The third line feed before e adds no empty block,
    // U+2028 separates lines within a block, and the spaces around e are trimmed.
    EXPECT_EQ(internal::structured_blocks_from_text(QStringLiteral("a\n \nb\n\nc\r\n\r\nd\n\n\n e \u2028f")),
              (Blocks{{QStringLiteral("a"), QStringLiteral("b")},
                      {QStringLiteral("c"), QStringLiteral("d")},
                      {QStringLiteral("e"), QStringLiteral("f")}}));
    // Text with nothing but white space gives no blocks at all, not one empty block.
    EXPECT_TRUE(internal::structured_blocks_from_text(QStringLiteral(" \n\n\n")).empty());
}

TEST(PdfStructure, HeadingTest) {
    struct Case {
        QString line;
        bool heading;
    };
    // The cases sit on both sides of each limit: 4 to 70 characters, at most ten words, no colon
    // or full stop at the end. The line of eleven words has 59 characters, so the word count alone
    // rejects it. Capitals decide the rest: one capitalised word in two is enough ("Mario rossi"),
    // one in three is not ("Mario rossi abita"). Digits and a dash count as words without a
    // capital, so "- Punto" just passes.
    const Case cases[] = {
        {QStringLiteral("ABC"), false},
        {QStringLiteral("ABCD"), true},
        {QString(70, QLatin1Char('A')), true},
        {QString(71, QLatin1Char('A')), false},
        {QStringLiteral("Titolo:"), false},
        {QStringLiteral("Titolo."), false},
        {QStringLiteral("Davvero?"), true},
        {QStringLiteral("Uno Due Tre Quattro Cinque Sei Sette Otto Nove Dieci"), true},
        {QStringLiteral("Uno Due Tre Quattro Cinque Sei Sette Otto Nove Dieci Undici"), false},
        {QStringLiteral("12345 67"), false},
        {QStringLiteral("- Punto"), true},
        {QStringLiteral("Mario rossi"), true},
        {QStringLiteral("Mario rossi abita"), false},
        {QStringLiteral("MARIO rossi abita"), false},
        {QStringLiteral("MARIO ROSSI abita"), true},
        {QStringLiteral("Mario Rossi abita"), true},
        {QStringLiteral("1 Mario Rossi"), true},
        {QStringLiteral("ÈLITE Città"), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(internal::looks_like_heading(c.line), c.heading) << c.line.toStdString();
}

TEST(PdfStructure, BulletTest) {
    struct Case {
        QString line;
        bool bullet;
    };
    // A marker counts only with white space after it, and a no-break space will do. Numbers need a
    // full stop or a closing bracket; letters and a plus sign are not markers.
    const Case cases[] = {
        {QStringLiteral("- a"), true},      {QStringLiteral("* a"), true},   {QStringLiteral("• a"), true},
        {QStringLiteral("12. a"), true},    {QStringLiteral("3) a"), true},  {QStringLiteral("-a"), false},
        {QStringLiteral("-"), false},       {QStringLiteral("12 a"), false}, {QStringLiteral("a. b"), false},
        {QStringLiteral("-\u00A0a"), true}, {QStringLiteral("+ a"), false}};
    for (const Case& c : cases)
        EXPECT_EQ(internal::looks_like_bullet(c.line), c.bullet) << c.line.toStdString();
}

TEST(PdfStructure, MarkdownAndHtmlForms) {
    // The last three blocks are the close calls. "- Solo" has a marker but also passes the heading
    // test, which wins. "- solo uno con minuscole qui" has no capitals and becomes a list. "riga"
    // followed by "- mista" is a paragraph, as one of its lines has no marker.
    const QString text =
        QStringLiteral("CONTRATTO\n\nLa prima frase del testo.\nLa seconda & <ultima>.\n\n- uno\n- due\n\n"
                       "- Solo\n\n- solo uno con minuscole qui\n\nriga\n- mista");
    // Paragraph lines get the two-space break while list lines are joined by a bare line feed. The
    // ampersand and angle brackets stay as they are here, unlike in the HTML.
    EXPECT_EQ(internal::structured_markdown_from_text(text),
              QStringLiteral(
                  "# CONTRATTO\n\nLa prima frase del testo.  \nLa seconda & <ultima>.\n\n- uno\n- due\n\n"
                  "# - Solo\n\n- solo uno con minuscole qui\n\nriga  \n- mista"));
    EXPECT_EQ(internal::structured_html_from_text(text),
              QStringLiteral(
                  "<h1>CONTRATTO</h1><p>La prima frase del testo.<br/>La seconda &amp; &lt;ultima&gt;.</p>"
                  "<ul><li>- uno</li><li>- due</li></ul><h1>- Solo</h1>"
                  "<ul><li>- solo uno con minuscole qui</li></ul><p>riga<br/>- mista</p>"));
    // QString compares a null string equal to an empty one, so either result passes.
    EXPECT_EQ(internal::structured_markdown_from_text(QString()), QString());
    EXPECT_EQ(internal::structured_html_from_text(QString()), QString());
}

TEST(PdfStructure, ErrorKindNames) {
    EXPECT_EQ(internal::error_kind_name(std::runtime_error("x")), QStringLiteral("RuntimeError"));
    EXPECT_EQ(internal::error_kind_name(TesseractError(1, QStringLiteral("x"))),
              QStringLiteral("TesseractError"));
    EXPECT_EQ(internal::error_kind_name(TesseractNotFoundError(QStringLiteral("t"))),
              QStringLiteral("TesseractNotFoundError"));
    // The timeout has no name of its own here and is reported under the general kind, unlike the
    // two errors above.
    EXPECT_EQ(internal::error_kind_name(TesseractTimeoutError(1)), QStringLiteral("RuntimeError"));
    EXPECT_EQ(internal::error_kind_name(ImageTypeError()), QStringLiteral("TypeError"));
    EXPECT_EQ(internal::error_kind_name(FileReadError(2, QStringLiteral("/x"))), QStringLiteral("OSError"));
    EXPECT_EQ(internal::ocr_failed_warning(QStringLiteral("TesseractError")),
              QStringLiteral(
                  "Riconoscimento ottico (OCR) non riuscito (TesseractError); verrà usato il testo parziale "
                  "estratto."));
}

} // namespace

namespace {

// A sheet of a scan at 150 dpi (A4), filled with `paper`; `grain` adds scanner noise of that amplitude.
QImage sheet(QColor paper, int grain = 0) {
    // The loop below writes whole QRgb values into the rows, which needs a format with 32 bits per
    // pixel.
    QImage image(1240, 1754, QImage::Format_RGB32);
    image.fill(paper);
    // The fixed seed gives the same grain on every run, so a page near the limit of the ink check
    // cannot pass once and fail the next time.
    QRandomGenerator noise(11);
    // With grain 0 the condition fails at once and the sheet keeps its even fill.
    for (int y = 0; grain > 0 && y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // The upper bound of bounded is exclusive, hence the + 1: a grain of 8 gives shifts
            // from -8 to 8. One shift serves all three channels, so the grain changes brightness
            // and hardly the tint.
            const int d = noise.bounded(-grain, grain + 1);
            // Without the clamp a shift on near-white or near-black paper could leave the range 0
            // to 255, and qRgb would wrap it round to the opposite extreme.
            row[x] = qRgb(std::clamp(paper.red() + d, 0, 255), std::clamp(paper.green() + d, 0, 255),
                          std::clamp(paper.blue() + d, 0, 255));
        }
    }
    return image;
}

// One short line of "handwriting" in `ink`: letter-sized strokes two pixels wide, drawn without a font.
QImage with_line_of_strokes(QImage image, QColor ink) {
    // The image came by value, so drawing detaches this copy and the caller's sheet stays blank.
    QPainter painter(&image);
    painter.setPen(QPen(ink, 2));
    // Each letter is a left stroke, a top and a right stroke. The eight start at x = 150, 166 and
    // so on up to 262, so the whole line ends near x = 271, a small mark on a sheet 1240 pixels
    // wide.
    for (int letter = 0; letter < 8; ++letter) {
        const int x = 150 + letter * 16;
        painter.drawLine(x, 200, x, 220);
        painter.drawLine(x, 200, x + 9, 200);
        painter.drawLine(x + 9, 200, x + 9, 220);
    }
    // The painter must let go of the image before it is moved out by the return; a paint device
    // may not go away while a painter is active on it.
    painter.end();
    return image;
}

} // namespace

// A scan of empty sheets has nothing for the engine: no engine is started for such a page, whatever its
// paper looks like, and the document is the empty OCR document.
TEST_F(PdfReader, PagesWithoutInkAreNotGivenToTheEngine) {
    // The engine would answer with text, so a page sent to it by mistake also shows in plain_text,
    // not just in the call log.
    use_fake_engine(QStringLiteral("TESTO RICONOSCIUTO\\n"));
    QImage specks = sheet(Qt::white);
    for (const QPoint p : {QPoint(100, 100), QPoint(700, 900), QPoint(1200, 1700)})
        specks.setPixel(p, qRgb(0, 0, 0));
    // Each page tempts a simple ink test in its own way: grain varies the pixels, the dark sheet
    // is far from white throughout, and the specks are fully black but isolated.
    const struct {
        const char* name;
        QImage page;
    } cases[] = {
        {"white paper", sheet(Qt::white)},
        {"tinted paper with scanner grain", sheet(QColor(244, 240, 228), 8)},
        {"a dark sheet of one colour", sheet(QColor(40, 40, 60), 4)},
        {"three specks of dust", specks},
    };
    for (const auto& c : cases) {
        const QString file = path(QStringLiteral("%1.pdf").arg(QString::fromLatin1(c.name)));
        readers_test::write_scan_pdf(file, c.page);
        const LoadedDocument doc = load_pdf_document(file);
        EXPECT_EQ(doc.plain_text, QString()) << c.name;
        // The OCR warning is still expected: the document counts as read by OCR even though each
        // of its pages was skipped.
        EXPECT_EQ(doc.warnings, (QStringList{PDF_OCR_READ_WARNING, PDF_PRESERVE_WARNING})) << c.name;
    }
    const QString drawn = path(QStringLiteral("empty-pages.pdf"));
    readers_test::write_blank_pages_pdf(drawn, {595, 595, 595});
    EXPECT_EQ(load_pdf_document(drawn).plain_text, QString());
    // Checked once at the end, so it covers the four scans and the drawn file together; the calls
    // are printed if there were some.
    EXPECT_TRUE(engine_calls().isEmpty()) << engine_calls().join(u'|').toStdString();
    EXPECT_TRUE(leftovers().isEmpty());
}

// What looks like a blank page but holds one faint line, in light grey or in yellow, still goes to the
// engine: only the pages before and after it are skipped.
TEST_F(PdfReader, AFaintLineOnAPageStillGoesToTheEngine) {
    use_fake_engine(QStringLiteral("TESTO RICONOSCIUTO\\n"));
    // Grey 200 lies 55 levels below white. The yellow is about as bright (qGray gives 202) and
    // differs from white mainly in its blue channel.
    for (const QColor ink : {QColor(200, 200, 200), QColor(255, 230, 0)}) {
        // name() gives a form such as #c8c8c8, and mid(1) drops the # to make faint-c8c8c8.pdf.
        const QString file = path(QStringLiteral("faint-%1.pdf").arg(ink.name().mid(1)));
        readers_test::write_scan_pdf(file, with_line_of_strokes(sheet(Qt::white), ink));
        // Clears the calls of the previous colour, so that the count below is for this file alone.
        // On the first round there may be nothing to remove, and the result is ignored.
        QFile::remove(path(QStringLiteral("engine.log")));
        EXPECT_EQ(load_pdf_document(file).plain_text, QStringLiteral("TESTO RICONOSCIUTO"))
            << ink.name().toStdString();
        EXPECT_EQ(engine_calls().size(), 1) << ink.name().toStdString();
    }
}

// A page whose crop box starts away from the origin: its text layer is read like any other, so the page is
// not sent to OCR (no language is available here, which would fail it).
TEST_F(PdfReader, APageCroppedAwayFromTheOriginIsReadFromItsTextLayer) {
    use_no_language();
    readers_test::PdfBuilder pdf;
    // The baseline starts at (110, 730) in page coordinates, 10 points right of the crop box's
    // left edge and 12 below its top. The 44 characters are enough to need no OCR. The stream and
    // the font are added before the page because its dictionary refers to their numbers.
    const int stream = pdf.add_stream(
        QByteArray(), "BT /F1 12 Tf 110 730 Td (Contratto tra Mario Rossi e la ditta Bianchi) Tj ET");
    const int font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // The visible part is 395 x 642 points with its corner at (100, 100), so coordinates counted
    // from the media box and from the crop box differ by 100 both ways.
    const int page = pdf.add("<< /Type /Page /MediaBox [0 0 595 842] /CropBox [100 100 495 742] /Contents " +
                             readers_test::ref(stream) + " /Resources << /Font << /F1 " +
                             readers_test::ref(font) + " >> >> /Parent PARENT >>");
    const QString file = path(QStringLiteral("cropped.pdf"));
    pdf.write(file, pdf.pages_node({page}));
    const LoadedDocument doc = load_pdf_document(file);
    EXPECT_EQ(doc.plain_text, QStringLiteral("Contratto tra Mario Rossi e la ditta Bianchi"));
    // A page whose text was missed would have gone to OCR, and the load would have thrown or added
    // a warning.
    EXPECT_EQ(doc.warnings, QStringList{PDF_PRESERVE_WARNING});
}
