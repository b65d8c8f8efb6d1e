/*
 * Runs write_anonymized_pdf_stream from file to file and checks what a reader of the output would
 * see. Each test builds a small PDF in its own temporary folder, through the pdf_fixtures helpers
 * or directly with qpdf, and passes mapping rows of type, original and alias. The output is then
 * read back as extracted text, and where the stored form matters, as the decoded bytes of the
 * page's content stream. The returned counts are checked next to the text, so a replacement that
 * is reported but not drawn, or drawn but not reported, fails.
 */
#include "core/document_writers/pdf_stream_writer.h"
#include "pdf_fixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

using velarion::MappingRows;
using velarion::write_anonymized_pdf_stream;
namespace t = velarion::testing;

namespace {

class StreamWriter : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so tests can all use names such as in.pdf
    // without meeting each other's files; the folder is removed with the fixture.
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
};

TEST_F(StreamWriter, CountsAndReplacesWhateverTheAliasLength) {
    struct Case {
        QString page_text;
        MappingRows rows;
        // Counts the places replaced, not the rows used: one row for "alpha" on "alpha beta alpha"
        // gives 2.
        int expected_count;
        QString expected_text;
    };
    // Matches do not overlap: in "aaaa" the original "aa" is found at 0 and 2, while in "aaa" the
    // search goes on from 2, where a single "a" is left, hence "bba" and a count of 1.
    const std::vector<Case> cases = {
        {"alpha beta alpha", {{"X", "alpha", "omega"}}, 2, "omega beta omega"},
        {"alpha beta", {{"X", "alpha", "epsilon"}}, 1, "epsilon beta"},
        {"alpha beta alpha", {{"X", "alpha", "mu"}}, 2, "mu beta mu"},
        {"Mario Rossi vive a Roma", {{"PERSON", "Mario Rossi", "Ugo Bassi"}}, 1, "Ugo Bassi vive a Roma"},
        // An empty alias ("remove") deletes the original.
        {"alpha beta", {{"X", "alpha", ""}}, 1, "beta"},
        {"aaaa", {{"X", "aa", "bb"}}, 2, "bbbb"},
        {"aaa", {{"X", "aa", "bb"}}, 1, "bba"},
        {"Mario Rossi", {{"PERSON", "Mario Rossi", "Luca Bianco"}}, 1, "Luca Bianco"},
        // The text shown is searched once: an alias drawn is not searched again by a later row (it would be
        // read back as that row's original).
        {"ab", {{"X", "ab", "cd"}, {"X", "cd", "ef"}}, 1, "cd"},
        // Longest original first; in another case only as a word of its own.
        {"Rossi e Mario Rossi", {{"P", "Rossi", "Neri"}, {"P", "Mario Rossi", "Ugo Bo"}}, 2, "Neri e Ugo Bo"},
        {"MARIO ROSSI, Rossini",
         {{"P", "mario rossi", "Ugo Bo"}, {"P", "rossi", "Neri"}},
         1,
         "Ugo Bo, Rossini"},
        {"empty rows", {}, 0, "empty rows"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString source = path(QStringLiteral("in%1.pdf").arg(n));
        // The increment comes only here, so the input and output of a case share a number and no
        // case reads a file left by an earlier one.
        const QString output = path(QStringLiteral("out%1.pdf").arg(n++));
        t::make_uncompressed_pdf(source, {{c.page_text}});
        const auto result = write_anonymized_pdf_stream(source, output, c.rows);
        EXPECT_EQ(result.replaced_count, c.expected_count) << c.page_text.toStdString();
        EXPECT_EQ(result.destination, output);
        EXPECT_EQ(result.strategy, "stream-replacement");
        // Trimming also drops the blank that stood after a removed first word, so the empty-alias
        // case does not tell whether that blank is still drawn.
        EXPECT_EQ(t::pdf_text(output).trimmed(), c.expected_text) << c.page_text.toStdString();
    }
}

TEST_F(StreamWriter, AliasIsEncodedForTheFont) {
    const QString source = path("in.pdf");
    t::make_uncompressed_pdf(source, {{"Nicola Neri"}});
    // The page's Helvetica reads WinAnsi codes: "ò" is the single byte 0xF2 there, not its two UTF-8 bytes
    // (those would show as two other letters).
    const auto result =
        write_anonymized_pdf_stream(source, path("out.pdf"), {{"PERSON", "Nicola", "Nicolò"}});
    EXPECT_EQ(result.replaced_count, 1);
    EXPECT_EQ(t::pdf_text(path("out.pdf")).trimmed(), QStringLiteral("Nicolò Neri"));
    QPDF out;
    out.processFile(QFile::encodeName(path("out.pdf")).constData());
    auto pages = QPDFPageDocumentHelper(out).getAllPages();
    ASSERT_EQ(pages.size(), 1u);
    // getStreamData returns the data with its filters undone, so the searches below work on the
    // operators even if the writer compressed the stream.
    auto data = pages[0].getObjectHandle().getKey("/Contents").getStreamData();
    const std::string bytes(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    EXPECT_NE(bytes.find("(Nicol\xf2 Neri)"), std::string::npos) << bytes;
    // The original has to be gone from the stream itself; being hidden under the alias would not
    // do.
    EXPECT_EQ(bytes.find("Nicola"), std::string::npos);
}

TEST_F(StreamWriter, GlyphEncodedTextIsReplacedThroughItsFont) {
    // QPdfWriter draws with a subset of DejaVu Sans as a Type 0 font (Identity-H, ToUnicode), in a compressed
    // stream: the letters of the alias that the subset lacks are drawn in a standard font.
    const QString source = path("qt.pdf");
    t::make_text_pdf(source, {{"Gentile Mario Rossi, buongiorno."}});
    const auto result =
        write_anonymized_pdf_stream(source, path("out.pdf"), {{"PERSON", "Mario Rossi", "Luca Bianco"}});
    EXPECT_EQ(result.replaced_count, 1);
    // One for the whole alias, although L, c and B are all missing from the page's letters and
    // each of the two words needs some of them.
    EXPECT_EQ(result.standard_font_count, 1);
    EXPECT_EQ(t::pdf_text(path("out.pdf")).simplified(), "Gentile Luca Bianco, buongiorno.");
}

TEST_F(StreamWriter, EveryPageIsSearchedAndCopied) {
    const QString source = path("in.pdf");
    t::make_uncompressed_pdf(source, {{"alpha"}, {"beta"}, {"alpha alpha"}});
    const auto result = write_anonymized_pdf_stream(source, path("out.pdf"), {{"X", "alpha", "omega"}});
    // One on the first page, none on the second and two on the third; the page without a match
    // still has to reach the output.
    EXPECT_EQ(result.replaced_count, 3);
    EXPECT_EQ(t::pdf_page_count(path("out.pdf")), 3);
    EXPECT_FALSE(t::pdf_text(path("out.pdf")).contains("alpha"));
}

TEST_F(StreamWriter, OutputMayNameTheSourceItself) {
    const QString source = path("in.pdf");
    t::make_uncompressed_pdf(source, {{"alpha"}});
    // Works only if the source has been read in full before its path is written over.
    const auto result = write_anonymized_pdf_stream(source, source, {{"X", "alpha", "omega"}});
    EXPECT_EQ(result.replaced_count, 1);
    EXPECT_EQ(t::pdf_text(source).trimmed(), "omega");
}

TEST_F(StreamWriter, ContentArraysAreSearchedStreamByStreamAndPagesWithoutContentsCopied) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper pages(pdf);
    auto add_page = [&](QPDFObjectHandle contents) {
        QPDFObjectHandle page = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] /Resources << /Font << /F1 << "
                                    "/Type /Font /Subtype /Type1 "
                                    "/BaseFont /Helvetica >> >> >> >>"));
        // A null argument leaves the key out altogether, which gives a page without any /Contents.
        if (!contents.isNull())
            page.replaceKey("/Contents", contents);
        pages.addPage(QPDFPageObjectHelper(page), false);
    };
    QPDFObjectHandle split = QPDFObjectHandle::newArray();
    // The first two streams cut the string "(alpha)" in the middle, so neither holds the whole
    // word; only the third does.
    split.appendItem(QPDFObjectHandle::newStream(&pdf, std::string("BT /F1 12 Tf 72 720 Td (al")));
    split.appendItem(QPDFObjectHandle::newStream(&pdf, std::string("pha) Tj ET")));
    split.appendItem(QPDFObjectHandle::newStream(&pdf, std::string("BT /F1 12 Tf 72 600 Td (alpha) Tj ET")));
    add_page(split);
    add_page(QPDFObjectHandle::newNull());
    t::save_pdf(pdf, path("in.pdf"), qpdf_s_uncompress);

    const auto result =
        write_anonymized_pdf_stream(path("in.pdf"), path("out.pdf"), {{"X", "alpha", "omega"}});
    // Only the third stream's "alpha" is replaced; the one cut across two streams stays, which is
    // why the text below holds both words.
    EXPECT_EQ(result.replaced_count, 1);
    EXPECT_EQ(t::pdf_page_count(path("out.pdf")), 2);
    const QString text = t::pdf_text(path("out.pdf"));
    EXPECT_TRUE(text.contains("alpha"));
    EXPECT_TRUE(text.contains("omega"));
}

TEST_F(StreamWriter, Failures) {
    const QString missing = path("missing.pdf");
    try {
        write_anonymized_pdf_stream(missing, path("out.pdf"), {});
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // Only the start of the message is fixed, with the path of the source; what follows the
        // colon depends on the cause.
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("Failed to process PDF at " + missing + ": "));
    }
    EXPECT_FALSE(QFileInfo::exists(path("out.pdf")));

    const QString source = path("in.pdf");
    t::make_uncompressed_pdf(source, {{"alpha"}});
    // The source is readable and there are no rows, so the error can only come from the output's
    // missing folder.
    EXPECT_THROW(write_anonymized_pdf_stream(source, path("no/such/folder/out.pdf"), {}), std::runtime_error);
}

} // namespace
