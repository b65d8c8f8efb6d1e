// Page text read as a viewer reads it (fonts, encodings, text state) and rewritten where it shows an
// original: hand-written content streams, read back with Poppler.

#include "core/document_writers/pdf_content_text.h"
#include "core/document_writers/pdf_fonts.h"
#include "core/document_writers/pdf_stream_writer.h"
#include "pdf_fixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <poppler-qt6.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <optional>

using velarion::MappingRows;
using velarion::write_anonymized_pdf_stream;
namespace p = velarion::pdf_text;
namespace t = velarion::testing;

namespace {

// ---- Fonts and CMaps ----------------------------------------------------------------------------------

TEST(PdfFonts, GlyphNames) {
    // "uni" takes groups of four digits, so uni0041030A gives two characters, A and the combining
    // ring; "u" takes one longer code point. Underscores join the parts of a ligature and a suffix
    // after a dot is dropped. A lone surrogate such as D800 is no character, and like an unknown
    // name it gives an empty text.
    const std::vector<std::pair<std::string, QString>> cases = {
        {"A", "A"},
        {"eacute", QStringLiteral("é")},
        {"fi", QStringLiteral("\uFB01")},
        {"uni00E8", QStringLiteral("è")},
        {"uni0041030A", QStringLiteral("A\u030A")},
        {"u1F600", QString::fromUcs4(U"\U0001F600", 1)},
        {"f_f_i", "ffi"},
        {"a.sc", "a"},
        {"uniD800", ""},
        {"uni00e8", ""}, // hexadecimal digits in capitals only
        {"g123", ""},
        {"", ""},
    };
    for (const auto& [name, text] : cases)
        EXPECT_EQ(p::glyph_name_text(name), text) << name;
}

TEST(PdfFonts, CMapSections) {
    // Codes written with two and with four hexadecimal digits are mixed on purpose, and the
    // targets come in each form the parser takes: UTF-16 strings, a glyph name, a range counted up
    // from its first value, and a range with one entry per code.
    const p::CMap cmap = p::parse_cmap(R"(
        /CIDInit /ProcSet findresource begin 12 dict begin begincmap
        2 begincodespacerange <00> <7F> <8000> <FFFF> endcodespacerange
        3 beginbfchar <0003> <0020> <0041> <00660069> <0042> /eacute endbfchar
        2 beginbfrange <0010> <0012> <0061> <0020> <0021> [<0078> <D83DDE00>] endbfrange
        1 begincidchar <8001> 7 endcidchar
        1 begincidrange <8100> <81FF> 300 endcidrange
        endcmap CMapName currentdict /CMap defineresource pop end end)");
    ASSERT_EQ(cmap.codespaces.size(), 2u);
    // Lengths are in bytes: <8000> has four hexadecimal digits, so two bytes.
    EXPECT_EQ(cmap.codespaces[1].length, 2);
    EXPECT_EQ(cmap.unicode.at(0x0003), " ");
    // One code may stand for several letters: <00660069> is two UTF-16 units, "f" and "i".
    EXPECT_EQ(cmap.unicode.at(0x0041), "fi");
    EXPECT_EQ(cmap.unicode.at(0x0042), QStringLiteral("é"));
    // 0x12 is two past the start of its range, so its text is two past <0061>: "c".
    EXPECT_EQ(cmap.unicode.at(0x0012), "c");
    // The second code of the range takes the second entry of the array, whose two units D83D and
    // DE00 are a surrogate pair for one character.
    EXPECT_EQ(cmap.unicode.at(0x0021), QString::fromUcs4(U"\U0001F600", 1));
    EXPECT_EQ(cmap.cid.at(0x8001), 7u);
    // A CID range is kept as a range with the CID of its first code, not spread into the map of
    // single codes; the cidchar entry for 0x8001 therefore does not count here.
    ASSERT_EQ(cmap.cid_ranges.size(), 1u);
    EXPECT_EQ(cmap.cid_ranges[0].first, 300u);
    // Damaged programs give what could be read.
    EXPECT_TRUE(p::parse_cmap("beginbfchar <01> endbfrange <zz").unicode.empty());
    // The last string is never closed and the end operator is missing, yet the pair is used: code
    // 1 gives "A". The line above has a code without a target, which gives nothing.
    EXPECT_EQ(p::parse_cmap("1 beginbfchar <01> <0041").unicode.at(1), "A");
}

// The parsed dictionary belongs to no document and cannot hold a stream. Tests that need a
// ToUnicode map or a font program make the stream in a QPDF, which has to outlive its use, and add
// it with replaceKey.
QPDFObjectHandle font(const std::string& dict) {
    return QPDFObjectHandle::parse(dict);
}

TEST(PdfFonts, SimpleEncodingsAndWidths) {
    struct Case {
        const char* name;
        std::string dict;
        std::uint32_t code;
        QString text;
        double width;
    };
    // Widths are in units of the font size, so 556 thousandths read as 0.556. In /Differences a
    // number sets the code for the names after it: [1 /M /a 65 /Aring] puts M at 1, a at 2 and
    // Aring at 65. A Type 3 font scales by its own matrix instead of by a thousandth: 50 * 0.01 =
    // 0.5.
    const std::vector<Case> cases = {
        {"WinAnsi", "<< /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>", 0xE8,
         QStringLiteral("è"), 0.556},
        {"WinAnsi euro", "<< /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>", 0x80,
         QStringLiteral("€"), 0.556},
        {"MacRoman", "<< /Subtype /Type1 /BaseFont /Times-Roman /Encoding /MacRomanEncoding >>", 0x8E,
         QStringLiteral("é"), 0.444},
        {"Standard (no encoding)", "<< /Subtype /Type1 /BaseFont /Times-Roman >>", 0xE1, QStringLiteral("Æ"),
         0.889},
        {"Standard quoteright", "<< /Subtype /Type1 /BaseFont /Courier >>", 0x27, QStringLiteral("\u2019"),
         0.6},
        {"Differences",
         "<< /Subtype /Type1 /BaseFont /Helvetica /Encoding << /BaseEncoding /WinAnsiEncoding "
         "/Differences [1 /M /a 65 /Aring] >> >>",
         2, "a", 0.556},
        {"Differences over the base",
         "<< /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [65 "
         "/Aring] >> >>",
         65, QStringLiteral("Å"), 0.667},
        {"Symbol's own encoding", "<< /Subtype /Type1 /BaseFont /Symbol >>", 0x61, QStringLiteral("α"),
         0.631},
        {"Widths over the metrics",
         "<< /Subtype /TrueType /BaseFont /Arial /FirstChar 65 /Widths [700] "
         "/Encoding /WinAnsiEncoding >>",
         65, "A", 0.7},
        {"Arial takes Helvetica's metrics",
         "<< /Subtype /TrueType /BaseFont /Arial,Bold /Encoding "
         "/WinAnsiEncoding >>",
         65, "A", 0.722},
        {"Type 3 widths in glyph space",
         "<< /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /FirstChar 1 "
         "/Widths [50] /Encoding << /Differences [1 /x] >> >>",
         1, "x", 0.5},
    };
    for (const Case& c : cases) {
        const p::PdfFont f(font(c.dict));
        EXPECT_EQ(f.text(c.code), c.text) << c.name;
        // A /Widths entry wins over the built-in metrics: code 65 is 0.7 where Helvetica's A would
        // be 0.667. Fonts without /Widths fall back on the metrics of the standard font their name
        // leads to.
        EXPECT_NEAR(f.width(c.code), c.width, 1e-9) << c.name;
    }
}

TEST(PdfFonts, ToUnicodeWinsAndCodesAreFoundBack) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle dict = font("<< /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    // The map covers one code only and contradicts the encoding: 0x41 shows "B", while the other
    // codes still go through WinAnsi.
    dict.replaceKey("/ToUnicode",
                    QPDFObjectHandle::newStream(&pdf, std::string("1 beginbfchar <41> <0042> endbfchar")));
    p::PdfFont f(dict);
    EXPECT_EQ(f.text(0x41), "B");
    EXPECT_EQ(f.text(0x43), "C");
    // The search goes by what a code shows, so B is found at 0x41 through ToUnicode, ahead of
    // 0x42, where WinAnsi has it.
    EXPECT_EQ(f.code_for(U'B'), std::optional<std::uint32_t>(0x41));
    EXPECT_EQ(f.code_for(U'è'), std::optional<std::uint32_t>(0xE8));
    EXPECT_EQ(f.code_for(U'\u0416'), std::nullopt); // no Cyrillic in WinAnsi
    // Gives the code as stored in a string, so 0x41 is the byte "A" even though it is read as "B".
    EXPECT_EQ(f.bytes(0x41), "A");
}

TEST(PdfFonts, Type0IdentityAndEmbeddedCMaps) {
    QPDF pdf;
    pdf.emptyPDF();
    // /W has two forms: "3 [250 600]" gives widths to CIDs 3 and 4 one by one, and "10 12 700"
    // gives one width to CIDs 10 to 12. CIDs outside both, such as 40, take /DW.
    QPDFObjectHandle dict =
        font("<< /Subtype /Type0 /BaseFont /Sans /Encoding /Identity-H /DescendantFonts [ "
             "<< /Subtype /CIDFontType2 /BaseFont /Sans /DW 500 /W [3 [250 600] 10 12 "
             "700] >> ] >>");
    dict.replaceKey("/ToUnicode", QPDFObjectHandle::newStream(
                                      &pdf, std::string("1 beginbfrange <0003> <0004> <0020> endbfrange")));
    p::PdfFont identity(dict);
    // The length is passed because the data holds zero bytes. Identity-H reads two bytes at a
    // time, so five bytes give the codes 3 and 4 and a last one from the odd byte, which is kept
    // rather than dropped.
    const auto codes = identity.split(std::string("\x00\x03\x00\x04\x00", 5));
    ASSERT_EQ(codes.size(), 3u);
    // The fields are the code, its offset in the string and its length in bytes.
    EXPECT_EQ(codes[1], (p::GlyphCode{4, 2, 2}));
    EXPECT_EQ(identity.text(4), "!");
    EXPECT_DOUBLE_EQ(identity.width(3), 0.25);
    EXPECT_DOUBLE_EQ(identity.width(11), 0.7);
    EXPECT_DOUBLE_EQ(identity.width(40), 0.5);
    EXPECT_EQ(identity.bytes(4), std::string("\x00\x04", 2));
    EXPECT_EQ(identity.code_for(U'!'), std::optional<std::uint32_t>(4));
    EXPECT_FALSE(identity.vertical());

    // A copy, so that the new /Encoding does not change the dictionary the first font was built
    // on.
    QPDFObjectHandle mixed = dict.shallowCopy();
    mixed.replaceKey("/Encoding", QPDFObjectHandle::newStream(
                                      &pdf, std::string("2 begincodespacerange <00> <7F> <8000> <FFFF> "
                                                        "endcodespacerange 1 begincidrange <8000> <80FF> 3 "
                                                        "endcidrange")));
    p::PdfFont cmap(mixed);
    // The literal is broken before "B" because B is a hexadecimal digit and would be taken into
    // the escape \x01.
    const auto split = cmap.split(std::string("A\x80\x01"
                                              "B",
                                              4));
    ASSERT_EQ(split.size(), 3u);
    // The codespaces decide the length of each code: "A" lies in the one-byte range, 0x80 starts a
    // two-byte code at offset 1, and "B" is a single byte again.
    EXPECT_EQ(split[1], (p::GlyphCode{0x8001, 1, 2}));
    // The range maps 0x8000 to CID 3, so 0x8001 is CID 4, whose width in /W is 600.
    EXPECT_DOUBLE_EQ(cmap.width(0x8001), 0.6); // CID 4

    p::PdfFont unknown(font("<< /Subtype /Type0 /Encoding /UniJIS-UCS2-H /DescendantFonts [ << /Subtype "
                            "/CIDFontType0 >> ] >>"));
    // A named CMap that the reader does not know leaves the codes undecided; such a font says so
    // here instead of guessing at their length.
    EXPECT_FALSE(unknown.readable());
}

TEST(PdfFonts, AnEmbeddedType1ProgramTellsItsEncodingAndGlyphs) {
    // A Type 1 program as fonts-urw-base35 (a dependency of Ghostscript) ships it: clear part, then the
    // eexec-encrypted part with the CharStrings.
    QFile program("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1");
    // The program is read from the system, so a machine without the package skips the test instead
    // of failing it.
    if (!program.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "fonts-urw-base35 is not installed";
    const QByteArray bytes = program.readAll();
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle file = QPDFObjectHandle::newStream(&pdf, bytes.toStdString());
    // /Length1 is the length of the clear part: up to and including the five letters of "eexec"
    // and the line end after them, hence + 6.
    file.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(bytes.indexOf("eexec") + 6));
    // There is no /Encoding and /Widths covers code 65 only, so whatever is found for other codes
    // has to come from the embedded program.
    QPDFObjectHandle dict = font("<< /Subtype /Type1 /BaseFont /ABCDEF+NimbusSans-Regular /FontDescriptor "
                                 "<< /Flags 32 >> /FirstChar 65 /Widths [667] >>");
    dict.getKey("/FontDescriptor").replaceKey("/FontFile", file);
    const p::PdfFont f(dict);
    EXPECT_EQ(f.text(0x41), "A");
    EXPECT_EQ(f.text(0xE1), QStringLiteral("Æ")); // its built-in encoding is the standard one
    EXPECT_EQ(f.code_for(U'A'), std::optional<std::uint32_t>(0x41));
    // 0xE1 lies outside /Widths and no text has drawn it; the code is offered because the program
    // has the glyph.
    EXPECT_EQ(f.code_for(U'Æ'), std::optional<std::uint32_t>(0xE1));
    EXPECT_EQ(f.code_for(U'\u0416'), std::nullopt);
    // A program that cannot be read leaves only the codes the document draws.
    dict.getKey("/FontDescriptor")
        .replaceKey("/FontFile", QPDFObjectHandle::newStream(&pdf, std::string("junk")));
    // Built anew over the changed dictionary. Without a readable program nothing shows that the
    // "A" glyph is really in the file, so no code is offered for it.
    p::PdfFont unread(dict);
    EXPECT_EQ(unread.code_for(U'A'), std::nullopt);
    // A code the document draws itself is taken as proof that its glyph is there, and from then on
    // code_for may return it.
    unread.mark_used(0x41);
    EXPECT_EQ(unread.code_for(U'A'), std::optional<std::uint32_t>(0x41));
}

TEST(PdfFonts, StandardLookAlikes) {
    // The subset prefix before "+" does not count, and the rest of the name decides family, weight
    // and slant. "Foo" tells nothing, so its descriptor does: flags 34 = 32 + 2 include the serif
    // bit, and the angle of -12 makes it italic.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<< /Subtype /TrueType /BaseFont /ABCDEF+DejaVuSans >>", "Helvetica"},
        {"<< /Subtype /Type1 /BaseFont /ABCDEF+CMR10 >>", "Times-Roman"},
        {"<< /Subtype /Type1 /BaseFont /Times-BoldItalic >>", "Times-BoldItalic"},
        {"<< /Subtype /TrueType /BaseFont /LiberationMono-Bold >>", "Courier-Bold"},
        {"<< /Subtype /TrueType /BaseFont /Foo /FontDescriptor << /Flags 34 /ItalicAngle -12 >> >>",
         "Times-Italic"},
    };
    for (const auto& [dict, expected] : cases)
        EXPECT_EQ(p::PdfFont(font(dict)).standard_look_alike(), expected) << dict;
}

// ---- Reading content ----------------------------------------------------------------------------------

QString shown(const p::ContentUnit& unit) {
    QString out;
    // Glyphs are joined in drawing order and gaps add no blank, so the result is only what the
    // strings themselves show.
    for (const p::ShownGlyph& g : unit.glyphs)
        out += g.text;
    return out;
}

TEST(PdfContentText, TextStateLivesInTheGraphicsState) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle resources = t::helvetica_resources(pdf);
    // getKey gives a handle to the same dictionary, so the font is added to `resources` itself.
    resources.getKey("/Font").replaceKey(
        "/F2", QPDFObjectHandle::parse("<< /Subtype /Type1 /BaseFont /Courier /Encoding << /Differences [65 "
                                       "/Z] >> >>"));
    p::FontCache fonts;
    // Set in a block of its own, the font holds for the next blocks; Q brings back the one q saved.
    const p::ContentUnit unit =
        p::read_content("BT /F1 10 Tf 2 Tc ET BT 10 20 Td (A) Tj ET q BT /F2 20 Tf (A) Tj ET Q BT (A) Tj ET",
                        resources, fonts);
    // All three strings are "(A)"; the middle one reads "Z" because /F2 puts that glyph at code
    // 65.
    EXPECT_EQ(shown(unit), "AZA");
    ASSERT_EQ(unit.glyphs.size(), 3u);
    EXPECT_NEAR(unit.glyphs[0].advance, 0.667 * 10 + 2, 1e-9);
    EXPECT_EQ(unit.glyphs[0].origin, QPointF(10, 20));
    // The character spacing of 2 was set before q, so it holds inside it too: 0.6 * 20 + 2 = 14.
    EXPECT_NEAR(unit.glyphs[1].advance, 0.6 * 20 + 2, 1e-9);
    // A glyph holds the index of its text state in the unit's list. After Q the third glyph is
    // back at size 10, although no Tf was repeated.
    EXPECT_EQ(unit.states[static_cast<size_t>(unit.glyphs[2].state)].size, 10);
}

TEST(PdfContentText, PositionsFollowTheTextMatrix) {
    QPDF pdf;
    pdf.emptyPDF();
    p::FontCache fonts;
    // Scaled by the matrix and horizontally; moved by TJ numbers, word spacing on blanks, rise.
    const p::ContentUnit unit =
        p::read_content("2 0 0 2 0 0 cm BT /F1 10 Tf 50 Tz 3 Tw 100 200 Td 5 Ts [(A) -1000 ( B)] TJ ET",
                        t::helvetica_resources(pdf), fonts);
    ASSERT_EQ(unit.glyphs.size(), 3u);
    // Td and the rise of 5 put the glyph at (100, 205), and the page matrix doubles both.
    EXPECT_EQ(unit.glyphs[0].origin, QPointF(200, 410));
    // Width 0.667 at size 10, halved by Tz and doubled by the matrix: 6.67 on the page.
    const double a = 0.667 * 10 * 0.5 * 2;
    EXPECT_NEAR(unit.glyphs[0].end.x(), 200 + a, 1e-9);
    // A TJ number moves against its sign in thousandths of the size: -1000 is one size forward, 10
    // * 0.5 * 2 = 10, so the blank starts at 216.67.
    EXPECT_NEAR(unit.glyphs[1].origin.x(), 200 + a + 10 * 0.5 * 2, 1e-9);
    // The advance is kept before horizontal scaling and before the matrix: 2.78 for the blank plus
    // the word spacing of 3. The positions above have both applied.
    EXPECT_NEAR(unit.glyphs[1].advance, 0.278 * 10 + 3, 1e-9);
    // The em follows the matrix but not Tz, which only narrows glyphs across: 10 * 2 = 20.
    EXPECT_NEAR(unit.glyphs[0].em, 20, 1e-9);
}

// ---- Replacing ----------------------------------------------------------------------------------------

using t::box_of;
using t::text_boxes;

class StreamText : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }

    // Writes one page of `content` over Helvetica /F1, replaces the rows, and returns the count.
    int replace(const std::string& content, const MappingRows& rows,
                const t::ResourcesMaker& resources = {}) {
        // An empty ResourcesMaker stands for plain Helvetica as /F1. Both files are written over
        // on each call, so text() and the box comparisons refer to the latest replace().
        t::make_content_pdf(path("in.pdf"), {content}, resources ? resources : t::helvetica_resources);
        return write_anonymized_pdf_stream(path("in.pdf"), path("out.pdf"), rows).replaced_count;
    }
    QString text() const { return t::pdf_text(path("out.pdf")).simplified(); }
};

TEST_F(StreamText, ValuesDrawnInPiecesAreFound) {
    const MappingRows rows = {{"PERSON", "Mario Rossi", "Luca Bianco"}};
    struct Case {
        const char* name;
        std::string content;
    };
    // A blank can be a mere move. At 12 pt the TJ number -300 moves 3.6, about the 3.34 of a
    // Helvetica blank, and parts the words; 20 and 15 are kerning inside a word. Placed word by
    // word, "Mario" is 30 wide and the next word starts 33 on, so a gap of 3 is still a blank.
    const std::vector<Case> cases = {
        {"one string, font set in a block of its own",
         "BT /F1 12 Tf ET BT 72 700 Td (Gentile Mario Rossi, ciao) Tj ET"},
        {"TJ with kerning, the blank a move",
         "BT /F1 12 Tf 72 700 Td [(Gentile M) 20 (ario) -300 (Ro) 15 (ssi, ciao)] TJ ET"},
        {"several operators on a line",
         "BT /F1 12 Tf 72 700 Td (Gentile Ma) Tj (rio Ros) Tj 0.3 Tc (si, ciao) Tj ET"},
        {"words placed one by one",
         "BT /F1 12 Tf 72 700 Td (Gentile) Tj 42 0 Td (Mario) Tj 33 0 Td (Rossi,) Tj "
         "37 0 Td (ciao) Tj ET"},
        {"over two lines", "BT /F1 12 Tf 14 TL 72 700 Td (Gentile Mario) Tj T* (Rossi, ciao) Tj ET"},
        {"over two lines by quote", "BT /F1 12 Tf 14 TL 72 700 Td (Gentile Mario) Tj (Rossi, ciao) ' ET"},
        {"in capitals", "BT /F1 12 Tf 72 700 Td (Gentile MARIO ROSSI, ciao) Tj ET"},
        {"two blanks", "BT /F1 12 Tf 72 700 Td (Gentile Mario  Rossi, ciao) Tj ET"},
        {"in a form XObject", "q /Fm1 Do Q"},
        {"turned a quarter", "BT /F1 12 Tf 0 1 -1 0 300 200 Tm (Gentile Mario Rossi, ciao) Tj ET"},
        {"scaled and flipped as cairo does",
         "1 0 0 -1 0 792 cm BT /F1 1 Tf 12 0 0 -12 72 100 Tm (Gentile Mario) Tj "
         "0 -1.2 Td (Rossi, ciao) Tj ET"},
    };
    const auto with_form = [](QPDF& pdf) {
        return t::helvetica_form_resources(pdf, "BT /F1 12 Tf 72 700 Td (Gentile Mario Rossi, ciao) Tj ET");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The form is among the page's resources only where the page draws it: an unused form holding the
        // value would be cleaned too, and counted.
        const bool draws_form = c.content.find(" Do") != std::string::npos;
        EXPECT_EQ(replace(c.content, rows, draws_form ? t::ResourcesMaker(with_form) : t::ResourcesMaker()),
                  1);
        // One expected text fits all the cases because text() folds line breaks and repeated
        // blanks into single ones.
        EXPECT_EQ(text(), "Gentile Luca Bianco, ciao");
    }
}

// Encodes with literal runs only: a byte holding the run's length less one, then the run itself. A
// run has at most 128 bytes, so that byte stays within 0 to 127; the 56 bytes of content used
// below become one run led by 55.
std::string run_length(const std::string& data) {
    std::string out;
    for (size_t at = 0; at < data.size(); at += 128) {
        const std::string run = data.substr(at, 128);
        out += static_cast<char>(run.size() - 1);
        out += run;
    }
    // The byte 128 marks the end of the data; no run length can be mistaken for it.
    return out + '\x80';
}

// ">" ends the data of this filter.
std::string hex(const std::string& data) {
    return QByteArray::fromStdString(data).toHex().toStdString() + ">";
}

std::string flate(const std::string& data) {
    // qCompress puts the uncompressed length in four bytes ahead of the zlib stream; the filter
    // expects the stream alone.
    return qCompress(QByteArray::fromStdString(data)).mid(4).toStdString();
}

TEST_F(StreamText, ContentIsReadThroughEachOfItsFilters) {
    const std::string content = "BT /F1 12 Tf 72 700 Td (Gentile Mario Rossi, ciao) Tj ET";
    struct Case {
        const char* filter;
        std::string stored;
    };
    // Filters are undone from left to right, so the first one named is the last applied: hex is
    // the outer call.
    const std::vector<Case> cases = {
        {"/RunLengthDecode", run_length(content)},
        {"/ASCIIHexDecode", hex(content)},
        {"[/ASCIIHexDecode /FlateDecode]", hex(flate(content))},
        {"[/ASCIIHexDecode /RunLengthDecode]", hex(run_length(content))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        QPDF pdf;
        pdf.emptyPDF();
        QPDFObjectHandle page =
            pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
        page.replaceKey("/Resources", t::helvetica_resources(pdf));
        QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf);
        // The data is handed over as already encoded, with /Filter only describing it; qpdf does
        // not apply the filter itself.
        stream.replaceStreamData(c.stored, QPDFObjectHandle::parse(c.filter), QPDFObjectHandle::newNull());
        page.replaceKey("/Contents", stream);
        QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
        // As stored: qpdf would otherwise decode some filters and compress the data again.
        t::save_pdf(pdf, path("in.pdf"), qpdf_s_preserve);
        // Shows that Poppler can read the input as built, so a failure further down is about the
        // replacement and not about the encoding helpers.
        ASSERT_EQ(t::pdf_text(path("in.pdf")).simplified(), "Gentile Mario Rossi, ciao");
        EXPECT_EQ(write_anonymized_pdf_stream(path("in.pdf"), path("out.pdf"),
                                              {{"PERSON", "Mario Rossi", "Luca Bianco"}})
                      .replaced_count,
                  1);
        EXPECT_EQ(text(), "Gentile Luca Bianco, ciao");
    }
}

TEST_F(StreamText, WhatFollowsNeverOverlapsTheAlias) {
    struct Case {
        const char* name;
        std::string content;
        QString alias;
    };
    // In the third case "ciao" is placed at 150 and the value at 104, which leaves 46 points;
    // "Massimiliano" alone is about 69 wide at 12 pt, so the alias cannot keep its natural width.
    const std::vector<Case> cases = {
        // Drawn on from the pen: the rest of the line moves with the alias's end.
        {"shorter, same run", "BT /F1 12 Tf 72 700 Td (Caro Massimiliano Rossi, ciao a tutti) Tj ET",
         "Ugo Bo"},
        {"longer, same run", "BT /F1 12 Tf 72 700 Td (Caro Ugo Bo, ciao a tutti) Tj ET",
         "Massimiliano Ferraresi"},
        // Placed on its own close behind: the alias is narrowed to the room it has.
        {"longer, next word placed",
         "BT /F1 12 Tf 72 700 Td (Caro) Tj ET BT /F1 12 Tf 104 700 Td (Ugo Bo,) Tj "
         "ET BT /F1 12 Tf 150 700 Td (ciao a tutti) Tj ET",
         "Massimiliano Ferraresi"},
        {"shorter, word by word",
         "BT /F1 12 Tf 72 700 Td (Caro) Tj 32 0 Td (Massimiliano) Tj 77 0 Td (Rossi,) Tj "
         "38 0 Td (ciao) Tj 27 0 Td (a) Tj 10 0 Td (tutti) Tj ET",
         "Ugo Bo"},
        {"longer, word by word",
         "BT /F1 12 Tf 72 700 Td (Caro) Tj 32 0 Td (Ugo) Tj 24 0 Td (Bo,) Tj 22 0 Td "
         "(ciao) Tj 27 0 Td (a) Tj 10 0 Td (tutti) Tj ET",
         "Massimiliano Ferraresi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case contains just one of the two names in its content, so the original to look for
        // can be told from there; the other name is the alias.
        const QString original =
            QString::fromStdString(c.content).contains("Massimiliano") ? "Massimiliano Rossi" : "Ugo Bo";
        ASSERT_EQ(replace(c.content, {{"PERSON", original, c.alias}}), 1);
        EXPECT_EQ(text(), "Caro " + c.alias + ", ciao a tutti");
        const auto before = text_boxes(path("in.pdf"));
        const auto after = text_boxes(path("out.pdf"));
        // The boxes are of whole words, and the comma is drawn right behind the alias without a
        // blank, so it belongs to the last word's box.
        const QString last_alias_word = c.alias.split(' ').last() + ",";
        const auto alias_end = box_of(after, last_alias_word);
        const auto ciao = box_of(after, "ciao");
        ASSERT_TRUE(alias_end && ciao);
        // Strictly less, so touching fails as well as overlapping.
        EXPECT_LT(alias_end->right(), ciao->left());
        // Nothing moves before the alias, nor onto another line.
        EXPECT_EQ(box_of(after, "Caro")->left(), box_of(before, "Caro")->left());
        EXPECT_NEAR(ciao->top(), box_of(before, "ciao")->top(), 0.01);
        // The alias begins where the original did.
        EXPECT_NEAR(box_of(after, c.alias.split(' ').first())->left(),
                    box_of(before, original.split(' ').first())->left(), 0.01);
    }
}

TEST_F(StreamText, AShorterAliasDoesNotLeaveAGapInItsLine) {
    // The value runs over two strings of one TJ, and the -250 between them, a move of 3 points,
    // acts as its blank.
    ASSERT_EQ(replace("BT /F1 12 Tf 72 700 Td [(Caro Massimiliano) -250 (Rossi, ciao)] TJ ET",
                      {{"PERSON", "Massimiliano Rossi", "Ugo Bo"}}),
              1);
    const auto after = text_boxes(path("out.pdf"));
    const auto bo = box_of(after, "Bo,");
    const auto ciao = box_of(after, "ciao");
    ASSERT_TRUE(bo && ciao);
    // The gap before "ciao" is one blank of 12 pt Helvetica.
    EXPECT_NEAR(ciao->left() - bo->right(), 0.278 * 12, 0.5);
}

TEST_F(StreamText, EmptyAliasRemovesTheValueAndKeepsTheRest) {
    ASSERT_EQ(replace("BT /F1 12 Tf 72 700 Td (Firma: Mario Rossi) Tj ET BT /F1 12 Tf 72 680 Td (Fine) Tj ET",
                      {{"PERSON", "Mario Rossi", ""}}),
              1);
    EXPECT_EQ(text(), "Firma: Fine");
    // "Fine" has its own block on the next line, so taking the value out of the line above must
    // not shift it at all; hence an exact comparison.
    EXPECT_EQ(box_of(text_boxes(path("out.pdf")), "Fine")->left(),
              box_of(text_boxes(path("in.pdf")), "Fine")->left());
}

// The value stands twice in the stream, in the /ActualText property and in the drawn string. Both
// are counted, though the reader shows the span once.
TEST_F(StreamText, MarkedContentTextIsReplacedToo) {
    EXPECT_EQ(
        replace("/Span << /ActualText (Mario Rossi) >> BDC BT /F1 12 Tf 72 700 Td (Mario Rossi) Tj ET EMC",
                {{"PERSON", "Mario Rossi", "Luca Bianco"}}),
        2);
    EXPECT_EQ(text(), "Luca Bianco");
    QPDF out;
    out.processFile(QFile::encodeName(path("out.pdf")).constData());
    auto data =
        QPDFPageDocumentHelper(out).getAllPages()[0].getObjectHandle().getKey("/Contents").getStreamData();
    const std::string bytes(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    // Checked on the decoded stream because the extracted text shows only one of the two places
    // and would not tell if the other kept the name.
    EXPECT_EQ(bytes.find("Mario"), std::string::npos) << bytes;
}

TEST_F(StreamText, AGlyphTheFontLacksIsDrawnInAStandardFont) {
    // A subset font: codes 1-5 draw "Mario" only (ToUnicode), no program to look into: the document's
    // own use shows which glyphs it has.
    const auto subset = [](QPDF& pdf) {
        QPDFObjectHandle f = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+FreeSerif "
                                    "/FirstChar 1 /LastChar 5 /Widths [800 "
                                    "500 400 300 550] /FontDescriptor << /Flags 34 >> >>"));
        // With a program that cannot be read, a glyph counts as present only if the document draws
        // its code, as in the Type 1 test above.
        f.getKey("/FontDescriptor")
            .replaceKey("/FontFile2", QPDFObjectHandle::newStream(&pdf, std::string("junk")));
        f.replaceKey("/ToUnicode", QPDFObjectHandle::newStream(
                                       &pdf, std::string("5 beginbfchar <01> <004D> <02> <0061> <03> "
                                                         "<0072> <04> <0069> <05> <006F> endbfchar")));
        QPDFObjectHandle resources = t::helvetica_resources(pdf);
        resources.getKey("/Font").replaceKey("/F2", f);
        return resources;
    };
    const auto result = [&](const QString& alias) {
        // The page draws all five codes, so M, a, r, i and o are known to be in the font, and
        // nothing else is.
        t::make_content_pdf(path("in.pdf"), {"BT /F2 12 Tf 72 700 Td <0102030405> Tj ET"}, subset);
        return write_anonymized_pdf_stream(path("in.pdf"), path("out.pdf"), {{"PERSON", "Mario", alias}});
    };
    // "Omar" needs an O: the word goes into Times (the font is a serif one).
    auto r = result("Omar Rio");
    EXPECT_EQ(r.replaced_count, 1);
    EXPECT_EQ(r.standard_font_count, 1);
    EXPECT_EQ(text(), "Omar Rio");
    QPDF out;
    out.processFile(QFile::encodeName(path("out.pdf")).constData());
    QPDFObjectHandle fonts =
        QPDFPageDocumentHelper(out).getAllPages()[0].getObjectHandle().getKey("/Resources").getKey("/Font");
    bool times = false;
    // The key under which the writer adds the font is not fixed, so the font is looked for by its
    // /BaseFont among the page's resources.
    for (const std::string& key : fonts.getKeys())
        times = times || fonts.getKey(key).getKey("/BaseFont").getName() == "/Times-Roman";
    EXPECT_TRUE(times);
    // Letters the subset has stay in it.
    r = result("Iram");
    EXPECT_EQ(r.standard_font_count, 1); // I
    r = result("Maria");
    // "Maria" is drawn with codes 1, 2, 3, 4 and 2 alone, so no standard font comes in.
    EXPECT_EQ(r.standard_font_count, 0);
    EXPECT_EQ(text(), "Maria");
}

TEST_F(StreamText, AValueSplitAcrossPageAndFormIsLeft) {
    t::make_split_value_pdf(path("in.pdf"));
    const auto result =
        write_anonymized_pdf_stream(path("in.pdf"), path("out.pdf"),
                                    {{"PERSON", "Mario Rossi", "Luca Bianco"}, {"LOCATION", "Roma", "Pisa"}});
    // The one replacement is "Roma". The name is divided between the page's content and a form's,
    // and each is searched by itself, so it is neither replaced nor counted and still reads whole
    // below.
    EXPECT_EQ(result.replaced_count, 1);
    EXPECT_EQ(text(), "Mario Rossi vive a Pisa.");
}

TEST_F(StreamText, UnreadableContentIsCopiedAsItIs) {
    // An unknown CMap: no codes can be told, nothing is found, the page goes over unchanged.
    const auto cjk = [](QPDF& pdf) {
        QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /Font << >> >>");
        resources.getKey("/Font").replaceKey(
            "/F1",
            pdf.makeIndirectObject(QPDFObjectHandle::parse(
                "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /UniJIS-UCS2-H /DescendantFonts [ << "
                "/Subtype /CIDFontType0 /BaseFont /X >> ] >>")));
        return resources;
    };
    // A count of 0 is how the caller sees this; no exception is raised and the output is still
    // written with its page.
    EXPECT_EQ(replace("BT /F1 12 Tf 72 700 Td (Mario Rossi) Tj ET", {{"PERSON", "Mario Rossi", "Luca"}}, cjk),
              0);
    EXPECT_EQ(t::pdf_page_count(path("out.pdf")), 1);
}

} // namespace
