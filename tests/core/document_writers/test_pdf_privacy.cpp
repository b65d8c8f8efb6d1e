// Originals outside the page text: annotations, link targets, form fields, outlines, document information,
// XMP metadata, embedded files, scripts, hidden layers, page-piece data, form and appearance streams. The
// files are made here with qpdf; the outputs are read back whole, every stream decoded, and through
// pdftotext.

#include "core/anonymizer.h"
#include "core/detectors/alias_provider.h"
#include "core/document_outputs.h"
#include "core/document_writers/pdf_page_cleanup.h"
#include "core/document_writers/pdf_privacy.h"
#include "core/document_writers/pdf_stream_writer.h"
#include "core/document_writers/pdf_writer.h"
#include "core/session.h"
#include "pdf_fixtures.h"
#include "stand_in_detector.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <poppler-qt6.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <functional>
#include <map>
#include <tuple>

using velarion::AnonymizedDocument;
using velarion::MappingRows;
namespace t = velarion::testing;
namespace privacy = velarion::pdf_privacy;

namespace {

using Extra = std::function<void(QPDF&, QPDFObjectHandle page)>;

// The parsed value becomes an indirect object, so several dictionaries can point at the same one
// and two objects can point at each other, as a field and its widget do below. Where a value
// should sit inside its parent, the tests call QPDFObjectHandle::parse directly.
QPDFObjectHandle parse(QPDF& pdf, const std::string& text) {
    return pdf.makeIndirectObject(QPDFObjectHandle::parse(text));
}

// The bytes are stored as given, with no filter. `dict` has to parse to a dictionary, because its
// keys are copied one at a time into the dictionary that newStream made for the stream; a key
// given there replaces one of the same name.
QPDFObjectHandle stream(QPDF& pdf, const std::string& data, const std::string& dict = "<< >>") {
    QPDFObjectHandle s = QPDFObjectHandle::newStream(&pdf, data);
    QPDFObjectHandle d = QPDFObjectHandle::parse(dict);
    for (const std::string& key : d.getKeys())
        s.getDict().replaceKey(key, d.getKey(key));
    return s;
}

// A stream stored with /FlateDecode, so its text is not in the file as bytes.
QPDFObjectHandle compressed_stream(QPDF& pdf, const std::string& data, const std::string& dict = "<< >>") {
    QPDFObjectHandle s = stream(pdf, "", dict);
    // qCompress puts a four-byte length in front of the zlib data. FlateDecode expects the zlib
    // data alone, so those four bytes are cut off; left in, the stream would not decode.
    const QByteArray zlib = qCompress(QByteArray::fromStdString(data)).mid(4);
    // The bytes are already encoded, so the filter is named along with them. With a null filter,
    // as the uncompressed streams here use, a reader would take the compressed bytes for page
    // operators.
    s.replaceStreamData(zlib.toStdString(), QPDFObjectHandle::newName("/FlateDecode"),
                        QPDFObjectHandle::newNull());
    return s;
}

// Annotations keep the order in which they are added. annotation_of counts on that order for its
// `nth` match, and appearance_of reads the first entry of the array.
QPDFObjectHandle add_annot(QPDFObjectHandle page, QPDFObjectHandle annot) {
    if (!page.hasKey("/Annots"))
        page.replaceKey("/Annots", QPDFObjectHandle::newArray());
    page.getKey("/Annots").appendItem(annot);
    return annot;
}

// One US-letter page showing `text` in Helvetica, stored uncompressed; `extra` adds what the case needs.
void make_pdf(const QString& path, const std::string& text, const Extra& extra) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle font = parse(pdf, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey("/F1", font);
    resources.replaceKey("/Font", fonts);
    QPDFObjectHandle page = parse(pdf, "<< /Type /Page /MediaBox [0 0 612 792] >>");
    page.replaceKey("/Resources", resources);
    // The text goes between the parentheses of a PDF string without any escaping, so a caller must
    // not pass a backslash or an unbalanced parenthesis. An empty text gives an empty string and
    // still a well-formed page.
    page.replaceKey("/Contents", stream(pdf, "BT /F1 12 Tf 72 720 Td (" + text + ") Tj ET\n"));
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
    // A null `extra` is allowed and leaves the plain page. The page is fetched from the document
    // again after addPage, so that `extra` changes the object that the page tree really holds.
    if (extra)
        extra(pdf, QPDFPageDocumentHelper(pdf).getAllPages().front().getObjectHandle());
    // Streams are saved as they stand: what was stored plain stays plain, and what
    // compressed_stream made stays compressed. The cases that differ only in this would lose their
    // point if saving packed or unpacked the streams.
    t::save_pdf(pdf, path, qpdf_s_preserve);
}

// Every object of the file with every stream decoded, lower-cased.
QByteArray dump(const QString& path) {
    // Lowering touches operators and keys as well as text, so a shown alias is looked for as
    // "(luca bianco) tj" and an appearance key as "/ap".
    return t::pdf_dump(path).toLower();
}

// The form carries its own /F1, because its content names that font and looks it up in the form's
// resources. The box is as large as the page, so text placed at page coordinates is not clipped.
// It is kept as text so that each stream gets a freshly parsed dictionary: adding to the
// /Resources of one form leaves the others as they were.
const std::string FORM = "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 << "
                         "/Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>";

// Adds `form` to the page's resources under `name` and draws it after the page's own content.
void draw_form(QPDFObjectHandle page, const std::string& name, QPDFObjectHandle form) {
    // `name` includes its slash, since it serves both as the key in the resources and as the
    // operand of Do. Two forms drawn on one page need different names, or the second would replace
    // the first; the table below uses /Fm1 and /Fm2.
    QPDFObjectHandle resources = page.getKey("/Resources");
    if (!resources.hasKey("/XObject"))
        resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
    resources.getKey("/XObject").replaceKey(name, form);
    QPDFObjectHandle contents = page.getKey("/Contents");
    // The raw bytes can be joined with plain operators only because make_pdf stores the page
    // content without a filter. They are copied into `before` ahead of the replacement, which
    // swaps the whole stream and does not append.
    auto data = contents.getRawStreamData();
    const std::string before(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    contents.replaceStreamData(before + "q " + name + " Do Q\n", QPDFObjectHandle::newNull(),
                               QPDFObjectHandle::newNull());
}

// Each row is a kind, an original and its alias. Neither alias contains one of the originals, so a
// match in a written file is a leftover and not part of a replacement.
const MappingRows ROWS = {{"PERSON", "Mario Rossi", "Luca Bianco"},
                          {"EMAIL_ADDRESS", "mario.rossi@example.com", "luca.bianco@esempio.it"}};

// Each place alone, on a page whose text is already anonymized.
const std::vector<std::pair<const char*, Extra>>& places() {
    // The names are more than labels for failures. all_places leaves out an entry by its name, and
    // TheCheckReadsPageContentThroughItsFonts looks up "outline", so a renamed entry has to be
    // renamed there too. All entries can also be applied to one page: they append to /Annots, and
    // each catalog or trailer key is set by one entry only. A new entry that set the same key
    // again would overwrite the earlier one.
    static const std::vector<std::pair<const char*, Extra>> table = {
        {"comment contents, title and subject",
         [](QPDF& pdf, QPDFObjectHandle page) {
             // Three strings of one annotation hold the name. When the entry is checked alone, one
             // find is enough to pass; that all three are rewritten is shown by the tests that
             // search the whole output for "rossi".
             add_annot(page,
                       parse(pdf, "<< /Type /Annot /Subtype /Text /Rect [72 400 92 420] /Contents "
                                  "(Chiamare Mario Rossi) /T (Mario Rossi) /Subj (Pratica Mario Rossi) >>"));
         }},
        {"comment rich text",
         [](QPDF& pdf, QPDFObjectHandle page) {
             // /Contents holds a harmless word, so the check can report this file only by reading
             // /RC.
             add_annot(page,
                       parse(pdf, "<< /Type /Annot /Subtype /Text /Rect [72 400 92 420] /Contents (nota) "
                                  "/RC (<body><p>Mario Rossi</p></body>) >>"));
         }},
        {"mailto link",
         [](QPDF& pdf, QPDFObjectHandle page) {
             add_annot(page, parse(pdf, "<< /Type /Annot /Subtype /Link /Rect [72 500 300 520] /A << /S /URI "
                                        "/URI (mailto:mario.rossi@example.com) >> >>"));
         }},
        {"percent-encoded mailto link",
         [](QPDF& pdf, QPDFObjectHandle page) {
             add_annot(page,
                       parse(pdf, "<< /Type /Annot /Subtype /Link /Rect [72 500 300 520] /A << /S /URI "
                                  "/URI (mailto:mario%2Erossi@example.com?subject=Mario%20Rossi) >> >>"));
         }},
        {"form field value, tooltip and widget appearance",
         [](QPDF& pdf, QPDFObjectHandle page) {
             // The value belongs to the field, while its picture belongs to the widget. The two
             // point at each other through /Kids and /Parent, which makes a cycle that code
             // walking the objects must not follow for ever.
             QPDFObjectHandle field =
                 parse(pdf, "<< /FT /Tx /T (nome) /TU (Nome di Mario Rossi) /V (Mario Rossi) /Kids [] >>");
             // The value a second time, now as drawn text inside compressed data. Rewriting /V
             // alone would leave the old name on show in this appearance.
             QPDFObjectHandle ap = compressed_stream(pdf, "BT /F1 10 Tf 2 4 Td (Mario Rossi) Tj ET",
                                                     "<< /Type /XObject /Subtype /Form /BBox [0 0 228 20] "
                                                     "/Resources << /Font << /F1 << /Type /Font "
                                                     "/Subtype /Type1 /BaseFont /Helvetica >> >> >> >>");
             QPDFObjectHandle widget =
                 parse(pdf, "<< /Type /Annot /Subtype /Widget /Rect [72 200 300 220] >>");
             widget.replaceKey("/Parent", field);
             QPDFObjectHandle aps = QPDFObjectHandle::newDictionary();
             aps.replaceKey("/N", ap);
             widget.replaceKey("/AP", aps);
             field.getKey("/Kids").appendItem(widget);
             add_annot(page, widget);
             QPDFObjectHandle acroform = QPDFObjectHandle::newDictionary();
             acroform.replaceKey("/Fields", QPDFObjectHandle::newArray());
             acroform.getKey("/Fields").appendItem(field);
             pdf.getRoot().replaceKey("/AcroForm", acroform);
         }},
        {"file attachment",
         [](QPDF& pdf, QPDFObjectHandle page) {
             // The attached file can be reached in two ways, from the annotation's /FS and from
             // the catalog's /EmbeddedFiles tree. Taking it out of only one of them would leave
             // its data in the file.
             QPDFObjectHandle file = stream(pdf, "Mario Rossi, via Roma 1", "<< /Type /EmbeddedFile >>");
             QPDFObjectHandle filespec = parse(pdf, "<< /Type /Filespec /F (dati.txt) >>");
             QPDFObjectHandle ef = QPDFObjectHandle::newDictionary();
             ef.replaceKey("/F", file);
             filespec.replaceKey("/EF", ef);
             QPDFObjectHandle annot = parse(
                 pdf,
                 "<< /Type /Annot /Subtype /FileAttachment /Rect [72 100 92 120] /Contents (allegato) >>");
             annot.replaceKey("/FS", filespec);
             add_annot(page, annot);
             QPDFObjectHandle names =
                 QPDFObjectHandle::parse("<< /EmbeddedFiles << /Names [(dati.txt)] >> >>");
             // The /Names array of a name tree alternates keys and values. The parsed text holds
             // the key (dati.txt), and the file specification appended here becomes its value.
             names.getKey("/EmbeddedFiles").getKey("/Names").appendItem(filespec);
             pdf.getRoot().replaceKey("/Names", names);
         }},
        {"page metadata and piece info",
         [](QPDF& pdf, QPDFObjectHandle page) {
             // Both entries hang on the page itself, not on the catalog, and no viewer draws them.
             // A reader of the page's text alone would miss them.
             page.replaceKey("/Metadata",
                             stream(pdf, "<x:xmpmeta><dc:creator>Mario Rossi</dc:creator></x:xmpmeta>",
                                    "<< /Type /Metadata /Subtype /XML >>"));
             page.replaceKey("/PieceInfo",
                             QPDFObjectHandle::parse(
                                 "<< /Editor << /Private (Mario Rossi) /LastModified (D:2024) >> >>"));
         }},
        {"compressed form XObject drawn by the page",
         [](QPDF& pdf, QPDFObjectHandle page) {
             // The name is only in compressed data, so a search of the file's stored bytes does
             // not meet it. The tests that run stream replacement over every place leave this
             // entry out by its name.
             draw_form(page, "/Fm1",
                       compressed_stream(pdf, "BT /F1 12 Tf 72 600 Td (Firma: Mario Rossi) Tj ET", FORM));
         }},
        {"form XObject drawn by the page",
         [](QPDF& pdf, QPDFObjectHandle page) {
             draw_form(page, "/Fm2", stream(pdf, "BT /F1 12 Tf 72 580 Td (Visto: Mario Rossi) Tj ET", FORM));
         }},
        {"annotation dates with text after the year",
         [](QPDF& pdf, QPDFObjectHandle page) {
             // Both values start the way a date does and then go on with a name. Judging a date by
             // its first characters would let the name through; the whole string has to be a date.
             add_annot(page,
                       parse(pdf, "<< /Type /Annot /Subtype /Text /Rect [72 400 92 420] /Contents (nota) "
                                  "/M (D:2024 modificato da Mario Rossi) "
                                  "/CreationDate (2024 - Mario Rossi) >>"));
         }},
        {"document information",
         [](QPDF& pdf, QPDFObjectHandle) {
             // The information dictionary hangs on the file's trailer, not on the catalog, so a
             // walk that starts at the catalog alone does not come to it.
             pdf.getTrailer().replaceKey("/Info", parse(pdf, "<< /Author (Mario Rossi) /Title (Lettera) >>"));
         }},
        {"outline",
         [](QPDF& pdf, QPDFObjectHandle page) {
             QPDFObjectHandle outlines = parse(pdf, "<< /Type /Outlines /Count 1 >>");
             QPDFObjectHandle item = parse(pdf, "<< /Title (Pratica di Mario Rossi) >>");
             item.replaceKey("/Parent", outlines);
             QPDFObjectHandle dest = QPDFObjectHandle::newArray();
             // The destination makes the page reachable from the outline, so a walk from the
             // catalog can meet the page here before it gets to the page tree.
             // TheCheckReadsPageContentThroughItsFonts makes use of this.
             dest.appendItem(page);
             dest.appendItem(QPDFObjectHandle::newName("/Fit"));
             item.replaceKey("/Dest", dest);
             outlines.replaceKey("/First", item);
             outlines.replaceKey("/Last", item);
             pdf.getRoot().replaceKey("/Outlines", outlines);
         }},
        {"document XMP metadata",
         [](QPDF& pdf, QPDFObjectHandle) {
             pdf.getRoot().replaceKey(
                 "/Metadata",
                 compressed_stream(pdf, "<x:xmpmeta><dc:creator>Mario Rossi</dc:creator></x:xmpmeta>",
                                   "<< /Type /Metadata /Subtype /XML >>"));
         }},
    };
    return table;
}

Extra all_places(const QString& except = QString()) {
    // `except` is captured by value because the returned function outlives this call. The default
    // null string equals none of the names, so every entry is applied, in the order of the table.
    return [except](QPDF& pdf, QPDFObjectHandle page) {
        for (const auto& [name, extra] : places())
            if (except != QLatin1String(name))
                extra(pdf, page);
    };
}

// The test framework builds a new fixture for each test, so each has a folder of its own that goes
// when the test ends. That is why the tests can all use names such as in.pdf and out.pdf.
class PdfPrivacy : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
};

TEST_F(PdfPrivacy, TheCheckFindsAnOriginalInEveryPlace) {
    make_pdf(path("clean.pdf"), "Luca Bianco", nullptr);
    // The control for all that follows: a page with only the alias gives an empty list. Without
    // it, a check that reported every file would pass the whole loop below.
    EXPECT_EQ(privacy::remaining_originals(path("clean.pdf"), ROWS), QStringList());
    int n = 0;
    for (const auto& [name, extra] : places()) {
        const QString file = path(QStringLiteral("case%1.pdf").arg(n++));
        // The page text is already the alias, so whatever the check reports has to come from the
        // one place that `extra` added.
        make_pdf(file, "Luca Bianco", extra);
        EXPECT_FALSE(privacy::remaining_originals(file, ROWS).isEmpty()) << name;
    }
    // An original inside one of the aliases is the alias, not a leftover; case does not hide a string.
    make_pdf(path("alias.pdf"), "Luca Bianco", [](QPDF& pdf, QPDFObjectHandle) {
        pdf.getTrailer().replaceKey("/Info", parse(pdf, "<< /Author (Rossini) >>"));
    });
    // "Rossi" does stand in the author "Rossini", but "Rossini" is the alias of that very row, so
    // nothing is reported. The next line reads the same file with "ROSSINI" as the original, and
    // the difference in case does not hide it.
    EXPECT_EQ(privacy::remaining_originals(path("alias.pdf"), {{"PERSON", "Rossi", "Rossini"}}),
              QStringList());
    EXPECT_FALSE(privacy::remaining_originals(path("alias.pdf"), {{"PERSON", "ROSSINI", "Verdi"}}).isEmpty());
    // A file that cannot be read must give a non-empty list. An empty one would be taken as proof
    // that nothing is left.
    EXPECT_FALSE(privacy::remaining_originals(path("missing.pdf"), ROWS).isEmpty());

    // Numbers and operators of page content and the file's own dates are not text.
    make_pdf(path("dates.pdf"), "Luca Bianco", [](QPDF& pdf, QPDFObjectHandle) {
        pdf.getTrailer().replaceKey("/Info", parse(pdf, "<< /CreationDate (D:20260101120000Z) >>"));
    });
    EXPECT_EQ(privacy::remaining_originals(path("dates.pdf"), {{"DATE_TIME", "2026", "1999"}}),
              QStringList());
    // Both originals are in the page's content, in "/F1 12 Tf 72 720 Td", but as an operator and a
    // number. Only strings that the content shows are compared with the rows.
    EXPECT_EQ(privacy::remaining_originals(path("dates.pdf"), {{"X", "720", "1"}, {"X", "Tf", "1"}}),
              QStringList());
    // The same file does report a word the page shows, so the empty lists above do not come from
    // page content being skipped.
    EXPECT_FALSE(privacy::remaining_originals(path("dates.pdf"), {{"PERSON", "Bianco", "Neri"}}).isEmpty());

    // Only a whole date string is a date: any other text under a date key is checked like every string.
    const std::pair<const char*, bool> date_values[] = {{"D:2026", true},
                                                        {"2026", true},
                                                        {"D:20260131", true},
                                                        {"D:20260131235959+01'00'", true},
                                                        {"D:20260131235959Z", true},
                                                        {"D:202601312359-05'30", true},
                                                        {"D:2026 Bianco", false},
                                                        {"2026 - Bianco", false},
                                                        {"D:20260131Bianco", false},
                                                        {"D:2026013", false},
                                                        {"D:20260131235959Z Bianco", false}};
    // A value passes as a date only when all of it fits the date form, with or without "D:".
    // "D:20260131" is year, month and day. "D:2026013" ends in half a day, so it is ordinary text,
    // in which the original "2026" is then found. The rows contain both "2026" and "Bianco", so
    // every value that is not a date gives at least one find.
    for (const auto& [value, is_date] : date_values) {
        // The page shows "Luca Neri" because "Bianco" is an original in these rows and would be
        // reported whatever the date is. The value is captured with an initializer, since
        // capturing a structured binding by its bare name is not allowed before C++20.
        make_pdf(path("date.pdf"), "Luca Neri", [value = value](QPDF& pdf, QPDFObjectHandle page) {
            QPDFObjectHandle annot =
                parse(pdf, "<< /Type /Annot /Subtype /Text /Rect [72 400 92 420] /Contents (nota) >>");
            annot.replaceKey("/M", QPDFObjectHandle::newString(value));
            add_annot(page, annot);
        });
        const MappingRows rows = {{"DATE_TIME", "2026", "1999"}, {"PERSON", "Bianco", "Neri"}};
        EXPECT_EQ(privacy::remaining_originals(path("date.pdf"), rows).isEmpty(), is_date) << value;
    }
}

TEST_F(PdfPrivacy, StreamReplacementLeavesNoOriginalAnywhere) {
    // Compressed content is out of reach of byte replacement (the writer's check sends such a file to
    // another strategy, below).
    make_pdf(path("in.pdf"), "Gentile Mario Rossi", all_places("compressed form XObject drawn by the page"));
    // The input must really hold the name, or its absence from the output would prove nothing.
    ASSERT_TRUE(dump(path("in.pdf")).contains("mario rossi"));
    const auto result = velarion::write_anonymized_pdf_stream(path("in.pdf"), path("out.pdf"), ROWS);
    EXPECT_GE(result.replaced_count, 1);
    const QByteArray out = dump(path("out.pdf"));
    for (const char* original : {"rossi", "mario.rossi", "mario%2erossi"})
        EXPECT_FALSE(out.contains(original)) << original << "\n" << out.toStdString();
    EXPECT_EQ(privacy::remaining_originals(path("out.pdf"), ROWS), QStringList());
    // Strings are rewritten with the aliases, not emptied.
    EXPECT_TRUE(out.contains("(chiamare luca bianco)"));
    // The link that was written with %2E also has to match its original for this file to pass; the
    // needles above include its encoded form, in lower case as the dump gives it.
    EXPECT_TRUE(out.contains("mailto:luca.bianco@esempio.it"));
    const QString text = t::pdf_text(path("out.pdf"));
    EXPECT_TRUE(text.contains("Gentile Luca Bianco"));
    EXPECT_TRUE(text.contains("Visto: Luca Bianco"));
    EXPECT_EQ(t::pdf_page_count(path("out.pdf")), 1);
}

// The dump reads objects and decoded streams, not what a picture shows. For the strategies that
// turn pages into pictures, the pixels are read back by OCR in test_pdf_overlay_pixels.cpp.
TEST_F(PdfPrivacy, EveryStrategyWritesNoOriginalAnywhere) {
    make_pdf(path("in.pdf"), "Gentile Mario Rossi", all_places("compressed form XObject drawn by the page"));
    AnonymizedDocument doc;
    // The text shows both values, so both rows are this document's own.
    doc.plain_text = "Gentile Luca Bianco, luca.bianco@esempio.it";
    for (const QString strategy :
         {"auto", "stream-replacement", "visual-overlay", "remove-overlay", "char-scrambler"}) {
        SCOPED_TRACE(strategy.toStdString());
        const QString out = path(strategy + ".pdf");
        const auto result = velarion::write_anonymized_pdf(path("in.pdf"), doc, out, ROWS, strategy);
        EXPECT_GE(result.replaced_count, 1);
        const QByteArray bytes = dump(out);
        for (const char* original : {"rossi", "mario.rossi", "mario%2erossi"})
            EXPECT_FALSE(bytes.contains(original)) << original;
    }
}

TEST_F(PdfPrivacy, ACompressedAppearanceIsDecodedBeforeItIsSearched) {
    // A hidden annotation whose compressed appearance shows the name: no viewer draws it, so the text layer
    // never holds it, and its stored bytes do not hold the name either; read decoded, it is rewritten.
    make_pdf(path("in.pdf"), "Gentile Mario Rossi", [](QPDF& pdf, QPDFObjectHandle page) {
        QPDFObjectHandle ap = compressed_stream(
            pdf, "BT /F1 10 Tf 2 4 Td (Mario Rossi) Tj ET",
            "<< /Type /XObject /Subtype /Form /BBox [0 0 228 20] /Resources << /Font << /F1 << /Type /Font "
            "/Subtype /Type1 /BaseFont /Helvetica >> >> >> >>");
        // The value 2 of /F is the hidden flag, which keeps viewers from drawing the annotation.
        // /Contents is a neutral word, so the appearance is the only part of the annotation that
        // holds the name.
        QPDFObjectHandle annot =
            parse(pdf, "<< /Type /Annot /Subtype /FreeText /F 2 /Rect [72 300 300 320] /Contents (nota) "
                       "/DA (/Helv 10 Tf 0 g) >>");
        QPDFObjectHandle aps = QPDFObjectHandle::newDictionary();
        aps.replaceKey("/N", ap);
        annot.replaceKey("/AP", aps);
        add_annot(page, annot);
    });
    // Only the page text shows the name.
    ASSERT_EQ(t::pdf_text(path("in.pdf")).count("Mario Rossi"), 1);
    AnonymizedDocument doc;
    doc.plain_text = "Gentile Luca Bianco";
    for (const QString strategy : {"auto", "stream-replacement"}) {
        const auto result =
            velarion::write_anonymized_pdf(path("in.pdf"), doc, path("out.pdf"), ROWS, strategy);
        // Both runs have to end with this strategy. If "auto" had given up on the text and made a
        // picture of the page, the name would be gone as well, but so would the selectable text.
        EXPECT_EQ(result.strategy, "stream-replacement");
        const QByteArray bytes = dump(path("out.pdf"));
        EXPECT_FALSE(bytes.contains("rossi"));
        // The alias sits in the operator that showed the original, so the appearance was rewritten
        // and not dropped or emptied.
        EXPECT_TRUE(bytes.contains("(luca bianco) tj")) << strategy.toStdString();
    }
}

TEST_F(PdfPrivacy, ANameInPiecesInACompressedFormIsRewrittenInPlace) {
    // A compressed form drawn by the page shows the name in two pieces: the stream writer reads the form as
    // a viewer does and rewrites both pieces, so "auto" keeps the page as text.
    make_pdf(path("in.pdf"), "Gentile Mario Rossi", [](QPDF& pdf, QPDFObjectHandle page) {
        // Neither "(Mario )" nor "(Rossi)" is the original by itself. Only the two strings read as
        // one line give "Mario Rossi", so replacing string by string would not find it.
        draw_form(page, "/Fm1",
                  compressed_stream(pdf, "BT /F1 12 Tf 72 600 Td (Mario ) Tj (Rossi) Tj ET", FORM));
    });
    AnonymizedDocument doc;
    // The alias stands twice because the text of the page comes from two places, its own content
    // and the form it draws.
    doc.plain_text = "Gentile Luca Bianco Luca Bianco";
    for (const char* strategy : {"auto", "stream-replacement"}) {
        SCOPED_TRACE(strategy);
        const auto result =
            velarion::write_anonymized_pdf(path("in.pdf"), doc, path("out.pdf"), ROWS, strategy);
        EXPECT_EQ(result.strategy, "stream-replacement");
        const QByteArray content = dump(path("out.pdf"));
        EXPECT_FALSE(content.contains("rossi"));
        EXPECT_FALSE(content.contains("Rossi"));
    }
}

// A chain of `links` link actions, each an indirect object naming the next; the last one points at `uri`.
QPDFObjectHandle action_chain(QPDF& pdf, int links, const std::string& uri) {
    // The chain is built from its end: the action with `uri` comes first, and each round puts a
    // new action in front of it. With links = 2 the result is head, middle, last, so there are
    // links + 1 objects and the head is returned. As each is an indirect object, the file holds
    // references and not dictionaries nested thousands deep.
    QPDFObjectHandle next = parse(pdf, "<< /S /URI >>");
    next.replaceKey("/URI", QPDFObjectHandle::newString(uri));
    for (int i = 0; i < links; ++i) {
        QPDFObjectHandle action = parse(pdf, "<< /S /URI /URI (https://example.com/) >>");
        action.replaceKey("/Next", next);
        next = action;
    }
    return next;
}

TEST_F(PdfPrivacy, ALongChainOfObjectsIsWalkedWithoutExhaustingTheStack) {
    // Long enough that a walk calling itself once for each /Next would need 30000 nested calls.
    // The scrubber and the check have to keep their own list of objects still to visit.
    constexpr int LINKS = 30000;
    // Reached from the document catalog, not from a page: the scrubber and the check walk it to its end.
    make_pdf(path("chain.pdf"), "Luca Bianco", [](QPDF& pdf, QPDFObjectHandle) {
        pdf.getRoot().replaceKey("/OpenAction", action_chain(pdf, LINKS, "mailto:mario.rossi@example.com"));
    });
    EXPECT_FALSE(privacy::remaining_originals(path("chain.pdf"), ROWS).isEmpty());
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(QFile::encodeName(path("chain.pdf")).constData());
    EXPECT_EQ(privacy::scrub(pdf, ROWS), 1);
    t::save_pdf(pdf, path("scrubbed.pdf"));
    EXPECT_EQ(privacy::remaining_originals(path("scrubbed.pdf"), ROWS), QStringList());
}

TEST_F(PdfPrivacy, StreamReplacementRefusesAPageWhoseObjectsNestTooDeeply) {
    // The same chain as in the previous test, now hung on a link annotation and so reached from
    // the page. That is the difference that matters: there the long chain is walked to its end,
    // here the stream writer turns it down.
    const auto page_with_chain = [](int links) {
        return [links](QPDF& pdf, QPDFObjectHandle page) {
            QPDFObjectHandle annot = parse(pdf, "<< /Type /Annot /Subtype /Link /Rect [72 500 300 520] >>");
            annot.replaceKey("/A", action_chain(pdf, links, "mailto:mario.rossi@example.com"));
            add_annot(page, annot);
        };
    };
    // A chain of a few hundred links is still a document's own structure: written, and scrubbed to its end.
    make_pdf(path("short.pdf"), "Gentile Mario Rossi", page_with_chain(500));
    // At 500 links the writer goes through with it, and the address at the far end of the chain is
    // rewritten. This keeps the limit from being set so low that it would refuse ordinary
    // documents.
    velarion::write_anonymized_pdf_stream(path("short.pdf"), path("short-out.pdf"), ROWS);
    EXPECT_EQ(privacy::remaining_originals(path("short-out.pdf"), ROWS), QStringList());
    EXPECT_TRUE(dump(path("short-out.pdf")).contains("mailto:luca.bianco@esempio.it"));

    make_pdf(path("deep.pdf"), "Gentile Mario Rossi", page_with_chain(30000));
    // The writer has to throw, and the message has to begin with the path of the input, so the
    // caller can tell which file failed. Reaching ADD_FAILURE means that it returned normally.
    try {
        velarion::write_anonymized_pdf_stream(path("deep.pdf"), path("deep-out.pdf"), ROWS);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("Failed to process PDF at " + path("deep.pdf")))
            << e.what();
    }
    // A refusal leaves no output behind that could be mistaken for an anonymized copy.
    EXPECT_FALSE(QFile::exists(path("deep-out.pdf")));
}

// The decoded data of the appearance `state` ("/N", "/R") of the file's first annotation; empty when it has
// none.
std::string appearance_of(const QString& file, const char* state) {
    // `state` is the key with its slash. A missing annotation, a missing /AP and a state that is
    // not a single stream all give an empty string, so a caller that searches it for the alias
    // fails and does not pass by accident.
    QPDF pdf;
    pdf.processFile(QFile::encodeName(file).constData());
    QPDFObjectHandle page = pdf.getAllPages().front();
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (!annots.isArray() || annots.getArrayNItems() == 0)
        return {};
    QPDFObjectHandle appearance = annots.getArrayItem(0).getKey("/AP");
    if (!appearance.isDictionary() || !appearance.getKey(state).isStream())
        return {};
    // All filters are undone, so the result is the operators themselves, whether or not the writer
    // compressed the appearance.
    auto data = appearance.getKey(state).getStreamData(qpdf_dl_all);
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

TEST_F(PdfPrivacy, ANameSplitOverTextOperatorsOfAnAppearanceIsFound) {
    const std::string split = "BT /F1 10 Tf 2 4 Td (Mario ) Tj (Rossi) Tj ET";
    struct Case {
        bool hidden; // the annotation's hidden flag
        std::string normal;
        std::string rollover;
        // The state that draws the name, where it reads as one line: rewritten in place, the appearance
        // stays. Pieces drawn over one another read as the name only across them: the appearance goes, and a
        // viewer draws the annotation again from its texts.
        const char* rewritten;
    };
    // The third case draws its pieces on top of each other. "Mar" at size 10 is much wider than
    // the 3 units that Td moves, so "ioRos" starts inside it; the quote operator then goes to the
    // next line with no leading set, which puts "si" back at the start. Sorted by position these
    // are not a line, yet in the order they are shown they spell the name.
    const Case cases[] = {
        {true, split, "", "/N"},
        {false, "BT /F1 10 Tf 2 4 Td (nota) Tj ET", split, "/R"},
        {true, "BT /F1 10 Tf 2 4 Td (Mar) Tj 3 0 Td [(io) -20 (Ros)] TJ (si) ' ET", "", nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        const QString in = path(QStringLiteral("split%1.pdf").arg(n));
        // The counter goes up here, after both inputs have been named. The outputs further down
        // therefore carry the next number: case 0 reads split0.pdf and writes split-out1-auto.pdf.
        const QString clean_text = path(QStringLiteral("split-clean%1.pdf").arg(n++));
        // Capturing by reference is enough, because make_pdf calls the function before it returns
        // and both calls fall within this round of the loop.
        const Extra annotation = [&](QPDF& pdf, QPDFObjectHandle page) {
            QPDFObjectHandle annot =
                parse(pdf, std::string("<< /Type /Annot /Subtype /FreeText ") + (c.hidden ? "/F 2 " : "") +
                               "/Rect [72 300 300 320] /Contents (nota) /DA (/Helv 10 Tf 0 g) >>");
            QPDFObjectHandle aps = QPDFObjectHandle::newDictionary();
            aps.replaceKey("/N", stream(pdf, c.normal, FORM));
            if (!c.rollover.empty())
                aps.replaceKey("/R", stream(pdf, c.rollover, FORM));
            annot.replaceKey("/AP", aps);
            add_annot(page, annot);
        };
        make_pdf(in, "Gentile Mario Rossi", annotation);
        // Checked alone, on a page whose text is already anonymized.
        make_pdf(clean_text, "Gentile Luca Bianco", annotation);
        // The page text is already the alias here, so this find shows that the check itself joins
        // the pieces of the appearance, whatever the writer does.
        EXPECT_FALSE(privacy::remaining_originals(clean_text, ROWS).isEmpty());
        AnonymizedDocument doc;
        doc.plain_text = "Gentile Luca Bianco";
        for (const QString strategy : {"auto", "stream-replacement"}) {
            SCOPED_TRACE(strategy.toStdString());
            const QString out = path(QStringLiteral("split-out%1-%2.pdf").arg(n).arg(strategy));
            const auto result = velarion::write_anonymized_pdf(in, doc, out, ROWS, strategy);
            EXPECT_EQ(result.strategy, "stream-replacement");
            const QByteArray bytes = dump(out);
            EXPECT_FALSE(bytes.contains("rossi"));
            // The overlapping case never holds "rossi" as one run of bytes, so the first needle
            // could not catch it. This one looks for the piece "Ros" that the case writes on its
            // own.
            EXPECT_FALSE(bytes.contains("(ros)"));
            if (c.rewritten)
                EXPECT_NE(appearance_of(out, c.rewritten).find("Luca Bianco"), std::string::npos)
                    << appearance_of(out, c.rewritten);
            else
                EXPECT_FALSE(bytes.contains("/ap"));
            EXPECT_EQ(privacy::remaining_originals(out, ROWS), QStringList());
        }
    }
    // Text objects each showing a part of the alias, or words of other text, are not an original.
    make_pdf(path("clean.pdf"), "Gentile", [](QPDF& pdf, QPDFObjectHandle page) {
        QPDFObjectHandle annot =
            parse(pdf, "<< /Type /Annot /Subtype /FreeText /F 2 /Rect [72 300 300 320] /Contents (nota) >>");
        QPDFObjectHandle aps = QPDFObjectHandle::newDictionary();
        // The first text object shows the alias in two pieces. "Mario" and "Rossi" follow in two
        // text objects of their own, and the check must not join strings across the end of a text
        // object, or unrelated words would add up to an original.
        aps.replaceKey(
            "/N",
            stream(pdf, "BT /F1 10 Tf (Luca ) Tj (Bianco) Tj ET BT (Mario) Tj ET BT (Rossi) Tj ET", FORM));
        annot.replaceKey("/AP", aps);
        add_annot(page, annot);
    });
    EXPECT_EQ(privacy::remaining_originals(path("clean.pdf"), ROWS), QStringList());
}

TEST_F(PdfPrivacy, AnAppearanceSharedByAnnotationsGoesFromEachOfThem) {
    // Two annotations draw one appearance, whose form draws the name in pieces over one another, which the
    // rewrite cannot read as a line.
    make_pdf(path("in.pdf"), "Gentile Mario Rossi", [](QPDF& pdf, QPDFObjectHandle page) {
        QPDFObjectHandle form =
            stream(pdf, "BT /F1 10 Tf 2 4 Td (Mar) Tj 3 0 Td [(io) -20 (Ros)] TJ (si) ' ET", FORM);
        // The appearance itself shows no text; it only draws /Fx. The name is one level further
        // down, so the search has to follow the forms that an appearance draws.
        QPDFObjectHandle normal = stream(pdf, "q /Fx Do Q", FORM);
        normal.getDict().getKey("/Resources").replaceKey("/XObject", QPDFObjectHandle::newDictionary());
        normal.getDict().getKey("/Resources").getKey("/XObject").replaceKey("/Fx", form);
        QPDFObjectHandle aps = parse(pdf, "<< >>");
        aps.replaceKey("/N", normal);
        // Both annotations refer to the same /AP dictionary, but the key stands in each of them.
        // Removing it from the one that was met first would leave the shared appearance in the
        // file through the other.
        for (int i = 0; i < 2; ++i) {
            QPDFObjectHandle annot = parse(pdf, "<< /Type /Annot /Subtype /Stamp /Rect [72 300 300 320] >>");
            annot.replaceKey("/AP", aps);
            add_annot(page, annot);
        }
    });
    AnonymizedDocument doc;
    doc.plain_text = "Gentile Luca Bianco";
    const auto result = velarion::write_anonymized_pdf(path("in.pdf"), doc, path("out.pdf"), ROWS, "auto");
    EXPECT_EQ(result.strategy, "stream-replacement");
    QPDF pdf;
    pdf.processFile(QFile::encodeName(path("out.pdf")).constData());
    QPDFObjectHandle page = pdf.getAllPages().front();
    const auto annots = page.getKey("/Annots").getArrayAsVector();
    ASSERT_EQ(annots.size(), 2u);
    for (QPDFObjectHandle annot : annots)
        EXPECT_FALSE(annot.hasKey("/AP"));
}

// ---- Through the caller's detector and session
// --------------------------------------------------------------

using velarion::AliasProvider;
using velarion::AliasStyle;
using velarion::Anonymizer;
using velarion::DetectedEntity;
using velarion::Session;
using velarion::TextAnonymizer;
using velarion::testing::finds;

// What the detector made by finds() is told to recognize. "Anna Neri" is listed although only the
// switched-off layer shows that name: if the session later has an alias for it, the hidden layer
// was read.
const std::vector<std::pair<QString, QString>> KNOWN = {{"PERSON", "Mario Rossi"},
                                                        {"PERSON", "Giulia Verdi"},
                                                        {"PERSON", "Anna Neri"},
                                                        {"EMAIL_ADDRESS", "mario.rossi@example.com"},
                                                        {"EMAIL_ADDRESS", "giulia.verdi@example.com"}};

// Adds `text` to the end of the page's content.
void append_content(QPDFObjectHandle page, const std::string& text) {
    // As in draw_form, this depends on page content stored without a filter. Operators are added
    // after what is already there, so repeated calls draw in the order in which they were made.
    QPDFObjectHandle contents = page.getKey("/Contents");
    auto data = contents.getRawStreamData();
    const std::string before(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    contents.replaceStreamData(before + text + "\n", QPDFObjectHandle::newNull(),
                               QPDFObjectHandle::newNull());
}

// The returned handle refers to the dictionary inside the page, so a replaceKey on it changes the
// page itself. The page must already have /Resources; only the dictionary for `kind` is made when
// it is missing.
QPDFObjectHandle resources_of(QPDFObjectHandle page, const char* kind) {
    QPDFObjectHandle resources = page.getKey("/Resources");
    if (!resources.hasKey(kind))
        resources.replaceKey(kind, QPDFObjectHandle::newDictionary());
    return resources.getKey(kind);
}

QPDFObjectHandle gray_pixel(QPDF& pdf) {
    // One pixel of one 8-bit component takes exactly one byte of data. Every call makes a new
    // object, which lets the counting tests tell one picture drawn twice from two pictures.
    return stream(pdf, "\x80",
                  "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                  "/BitsPerComponent 8 >>");
}

// Two layers, the first switched off by the document's configuration; each shows a line of text.
void add_layers(QPDF& pdf, QPDFObjectHandle page, const std::string& configuration) {
    QPDFObjectHandle hidden = parse(pdf, "<< /Type /OCG /Name (Nascosto) >>");
    QPDFObjectHandle shown = parse(pdf, "<< /Type /OCG /Name (Visibile) >>");
    QPDFObjectHandle properties = QPDFObjectHandle::newDictionary();
    properties.replaceKey("/OCGs", QPDFObjectHandle::newArray({hidden, shown}));
    // The configuration text cannot refer to layer objects made a few lines above, so it only
    // names the lists, and the real arrays are put in here. The search includes the bracket on
    // purpose: in "<< /BaseState /OFF /ON [] >>" the word /OFF is a value and "/OFF [" does not
    // occur, so only /ON is filled. Text that names neither list is used unchanged.
    QPDFObjectHandle config = QPDFObjectHandle::parse(configuration);
    if (configuration.find("/OFF [") != std::string::npos)
        config.replaceKey("/OFF", QPDFObjectHandle::newArray({hidden}));
    if (configuration.find("/ON [") != std::string::npos)
        config.replaceKey("/ON", QPDFObjectHandle::newArray({shown}));
    properties.replaceKey("/D", config);
    pdf.getRoot().replaceKey("/OCProperties", properties);
    resources_of(page, "/Properties").replaceKey("/oc1", hidden);
    resources_of(page, "/Properties").replaceKey("/oc2", shown);
    // The baselines 650 and 630 are also written into HIDDEN_LINE and SHOWN_LINE. Moving a line
    // here without its box would make the pixel counts look at the wrong place.
    append_content(page, "/OC /oc1 BDC BT /F1 12 Tf 72 650 Td (Anna Neri) Tj ET EMC "
                         "/OC /oc2 BDC BT /F1 12 Tf 72 630 Td (Testo visibile) Tj ET EMC");
}

// One page that shows "Gentile Mario Rossi" and holds, besides, every place where a reader meets text: a
// comment (its text with the name in capitals and a doubled blank, a rich text cutting the name with its
// markup, an author only the detector finds), a mailto link, a link whose query string carries a name and an
// address, a file attached under a person's name, scripts of the document, the page and a link, a form
// field with its value drawn in a compressed appearance, a switched-off layer with a name in it beside a
// shown one, and a picture.
void make_rich_pdf(const QString& file) {
    make_pdf(file, "Gentile Mario Rossi", [](QPDF& pdf, QPDFObjectHandle page) {
        // The escaped \\n reaches the file as the PDF escape for a line feed. The rich text cuts
        // the name with a tag, "<b>Mario</b> Rossi", so it reads as the original only once the
        // markup is taken away.
        add_annot(page, parse(pdf, "<< /Type /Annot /Subtype /Text /Rect [72 400 92 420] "
                                   "/Contents (Chiamare MARIO  ROSSI\\ndomani) /T (Giulia Verdi) "
                                   "/Subj (Pratica Mario Rossi) "
                                   "/RC (<body><p>Chiamare <b>Mario</b> Rossi</p></body>) >>"));
        add_annot(page, parse(pdf, "<< /Type /Annot /Subtype /Link /Rect [72 500 300 520] /A << /S /URI /URI "
                                   "(mailto:mario.rossi@example.com?subject=Per%20Mario%20Rossi) >> >>"));
        // The query writes the blank as a plus and the @ as %40. Each value has to be decoded by
        // itself before "Mario+Rossi" and "giulia.verdi%40example.com" can be recognized.
        add_annot(page, parse(pdf, "<< /Type /Annot /Subtype /Link /Rect [72 480 300 500] /A << /S /URI /URI "
                                   "(https://example.com/modulo?utente=Mario+Rossi&mail=giulia.verdi%40"
                                   "example.com) >> >>"));
        // The first of four scripts in this file. The others are the page's opening action, the
        // catalog's /OpenAction and the "avvio" entry of the name tree; the expected warning
        // counts all four.
        add_annot(page,
                  parse(pdf, "<< /Type /Annot /Subtype /Link /Rect [72 460 300 480] /A << /S /JavaScript "
                             "/JS (app.alert\\('Mario Rossi'\\)) >> >>"));
        page.replaceKey("/AA",
                        QPDFObjectHandle::parse("<< /O << /S /JavaScript /JS (this.print\\(\\)) >> >>"));
        pdf.getRoot().replaceKey("/OpenAction",
                                 parse(pdf, "<< /S /JavaScript /JS (app.alert\\('Mario Rossi'\\)) >>"));

        QPDFObjectHandle filespec =
            parse(pdf, "<< /Type /Filespec /F (CV_Mario_Rossi.pdf) "
                       "/UF (CV_Mario_Rossi.pdf) /Desc (Curriculum di Giulia Verdi) >>");
        QPDFObjectHandle ef = QPDFObjectHandle::newDictionary();
        // The single attached file, although two ways lead to it: the attachment annotation and
        // the name tree. The expected warning therefore counts one file.
        ef.replaceKey("/F", stream(pdf, "Curriculum di Mario Rossi", "<< /Type /EmbeddedFile >>"));
        filespec.replaceKey("/EF", ef);
        QPDFObjectHandle attachment =
            parse(pdf, "<< /Type /Annot /Subtype /FileAttachment /Rect [72 100 92 120] "
                       "/Contents (Allegato di Giulia Verdi) >>");
        attachment.replaceKey("/FS", filespec);
        add_annot(page, attachment);
        QPDFObjectHandle names = QPDFObjectHandle::parse(
            "<< /EmbeddedFiles << /Names [(CV_Mario_Rossi.pdf)] >> "
            "/JavaScript << /Names [(avvio) << /S /JavaScript /JS (app.alert\\(1\\)) >>] >> >>");
        names.getKey("/EmbeddedFiles").getKey("/Names").appendItem(filespec);
        pdf.getRoot().replaceKey("/Names", names);

        QPDFObjectHandle field = parse(pdf, "<< /FT /Tx /T (nome) /V (Mario Rossi) /Kids [] >>");
        // The widget comes after the other annotations and has no strings of its own. Its name
        // comes from the field's /V and from the compressed appearance, which shows the value as
        // it was before any replacement.
        QPDFObjectHandle widget = parse(pdf, "<< /Type /Annot /Subtype /Widget /Rect [72 200 300 220] >>");
        widget.replaceKey("/Parent", field);
        QPDFObjectHandle aps = QPDFObjectHandle::newDictionary();
        aps.replaceKey("/N", compressed_stream(pdf, "BT /F1 10 Tf 2 4 Td (Mario Rossi) Tj ET", FORM));
        widget.replaceKey("/AP", aps);
        field.getKey("/Kids").appendItem(widget);
        add_annot(page, widget);
        QPDFObjectHandle acroform = QPDFObjectHandle::newDictionary();
        acroform.replaceKey("/Fields", QPDFObjectHandle::newArray({field}));
        pdf.getRoot().replaceKey("/AcroForm", acroform);

        add_layers(pdf, page, "<< /OFF [] >>");
        resources_of(page, "/XObject").replaceKey("/Im1", gray_pixel(pdf));
        // The picture lies far from the two layer lines, at 400 300 with sides of 50 points, so
        // its grey pixel cannot add to the dark pixels counted there.
        append_content(page, "q 50 0 0 50 400 300 cm /Im1 Do Q");
    });
}

// The file's text as pdftotext gives it.
QString pdftotext(const QString& file) {
    QProcess process;
    // The closing "-" sends the text to standard output, where it is read below. The encoding is
    // named so that the bytes can be decoded as UTF-8 whatever the machine's locale is.
    process.start("pdftotext", {"-enc", "UTF-8", file, "-"});
    process.waitForFinished(60000);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Where the lines of the two layers are drawn (points from the page's top-left corner).
const QRectF HIDDEN_LINE(70, 792 - 650 - 10, 130, 13);
// PDF measures from the bottom and the picture from the top. A baseline at 630 on a page 792 high
// lies 162 below the top; the box starts 10 above it, at 152, and ends at 165. The hidden line's
// box runs from 132 to 145, so the two do not overlap.
const QRectF SHOWN_LINE(70, 792 - 630 - 10, 130, 13);

// How many pixels of the first page, rendered at 72 dpi, are dark inside `box`.
int dark_pixels(const QString& file, const QRectF& box) {
    // The result for an unreadable file is -1, which fails both uses of this function: it is not
    // above 20 for the shown line and not 0 for the hidden one.
    auto document = Poppler::Document::load(file);
    if (!document)
        return -1;
    // At 72 dpi one pixel is one point, so the boxes in points can be used directly as pixel
    // coordinates.
    const QImage image = document->page(0)->renderToImage(72, 72);
    int dark = 0;
    for (int y = int(box.top()); y < int(box.bottom()); ++y)
        for (int x = int(box.left()); x < int(box.right()); ++x)
            dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
    return dark;
}

QPDFObjectHandle annotation_of(QPDF& pdf, const char* subtype, int nth = 0) {
    // `nth` is counted down only when the subtype matches, because && stops before it otherwise.
    // With nth = 2 the first two matches lower it to 0 and the third is returned. Each page needs
    // an /Annots array; a null object is returned when there are too few matches.
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages())
        for (QPDFObjectHandle annot : page.getObjectHandle().getKey("/Annots").getArrayAsVector())
            if (annot.getKey("/Subtype").getName() == subtype && nth-- == 0)
                return annot;
    return QPDFObjectHandle::newNull();
}

QString text_of(QPDFObjectHandle value) {
    // PDF text strings can be stored in more than one encoding. getUTF8Value resolves that, so an
    // alias compares equal however the writer chose to store it.
    return QString::fromStdString(value.getUTF8Value());
}

// The strings a content stream shows, each read by `decode` with the resource name of the font it is shown
// in, joined.
using Decode = std::function<QString(const std::string& font, const std::string& bytes)>;
QString shown_strings(QPDFObjectHandle stream, const Decode& decode) {
    // In content the operands come before their operator: "/F1 10 Tf" gives the name, the number
    // and then Tf. The latest name is therefore remembered and becomes the font when Tf arrives.
    // Arrays are those of TJ, where the numbers between the strings only move the pieces and are
    // skipped. Nothing is put between strings, so a name drawn in pieces reads as one.
    struct Collector : QPDFObjectHandle::ParserCallbacks {
        const Decode& decode;
        std::string last_name;
        std::string font;
        QString text;
        explicit Collector(const Decode& d) : decode(d) {}
        void handleObject(QPDFObjectHandle obj) override {
            if (obj.isName())
                last_name = obj.getName();
            else if (obj.isOperator() && obj.getOperatorValue() == "Tf")
                font = last_name;
            else if (obj.isString())
                text += decode(font, obj.getStringValue());
            else if (obj.isArray())
                for (QPDFObjectHandle item : obj.getArrayAsVector())
                    if (item.isString())
                        text += decode(font, item.getStringValue());
        }
        void handleEOF() override {}
    } collector(decode);
    QPDFObjectHandle::parseContentStream(stream, &collector);
    return collector.text;
}

QString utf16(const std::string& bytes) {
    QString text;
    // Two bytes make one character, high byte first: 00 4D gives U+004D, an M. The casts to
    // unsigned char keep bytes above 7F from turning negative and spoiling the result. A single
    // byte left at the end is ignored.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text += QChar(static_cast<char16_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                            static_cast<unsigned char>(bytes[i + 1])));
    return text;
}

// Fonts that show "Mario Rossi" with codes other than its letters' bytes, as /F1.
struct HidingFont {
    const char* name;
    // The font is made by a function because a QPDF object belongs to one document, and each test
    // builds several files.
    std::function<QPDFObjectHandle(QPDF&)> font;
    std::string shown; // "Mario Rossi" as the content writes it
    Decode decode;     // what strings read as, in the font /F1 or a standard one
};

const std::vector<HidingFont>& hiding_fonts() {
    // The static tables live as long as the returned list. The decoders copy `letters`, which
    // captures nothing and reads the static map, so they stay valid after this function has
    // returned.
    static const std::string cid_font =
        "<< /Type /Font /Subtype /Type0 /BaseFont /Sans /Encoding /Identity-H "
        "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Sans "
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 "
        ">> /DW 600 >>] >>";
    // Mario Rossi: M a r i o, a blank, R o s s i.
    static const std::map<char16_t, QChar> name_letters = {{1, 'M'}, {2, 'a'}, {3, 'r'}, {4, 'i'},
                                                           {5, 'o'}, {6, ' '}, {7, 'R'}, {8, 's'}};
    // A code without an entry passes through unchanged. The third font needs this: letters outside
    // its differences keep their ordinary bytes. For the others an unexpected code stays visible
    // in the failure message.
    const auto letters = [](const QString& codes) {
        QString text;
        for (const QChar c : codes)
            text += name_letters.count(c.unicode()) ? name_letters.at(c.unicode()) : c;
        return text;
    };
    static const std::vector<HidingFont> fonts = {
        {"Identity-H with ToUnicode",
         [](QPDF& pdf) {
             // The range maps codes 0020 to 007E to themselves, so 004D reads as M, but each
             // letter takes two bytes and the plain bytes of the name are not in the stream. The
             // font can show every letter of "Luca Bianco" as well, so the alias can go through
             // this same font.
             QPDFObjectHandle font = parse(pdf, cid_font);
             font.replaceKey("/ToUnicode", QPDFObjectHandle::newStream(
                                               &pdf, "1 beginbfrange <0020> <007E> <0020> endbfrange"));
             return font;
         },
         "<004D 0061 0072 0069 006F 0020 0052 006F 0073 0073 0069>",
         [](const std::string& font, const std::string& bytes) {
             return font == "/F1" ? utf16(bytes) : QString::fromLatin1(bytes);
         }},
        {"Identity-H whose ToUnicode has the name's letters only",
         [](QPDF& pdf) {
             // Only the eight characters of "Mario Rossi" have a code here. "Luca Bianco" also
             // needs L, u, c, B and n, so part of the alias has to be drawn in another font. The
             // decoder looks at the font name for that reason: /F1 is read through the table, any
             // other font as plain Latin-1.
             QPDFObjectHandle font = parse(pdf, cid_font);
             font.replaceKey("/ToUnicode",
                             QPDFObjectHandle::newStream(
                                 &pdf,
                                 "8 beginbfchar <0001> <004D> <0002> <0061> <0003> <0072> <0004> <0069> "
                                 "<0005> <006F> <0006> <0020> <0007> <0052> <0008> <0073> endbfchar"));
             return font;
         },
         "<0001 0002 0003 0004 0005 0006 0007 0005 0008 0008 0004>",
         [letters](const std::string& font, const std::string& bytes) {
             return font == "/F1" ? letters(utf16(bytes)) : QString::fromLatin1(bytes);
         }},
        {"WinAnsi with Differences",
         [](QPDF& pdf) {
             // The differences start at code 1, so 1 is M, 2 is a, and so on up to 8, which is s.
             // The codes 07 05 08 08 04 therefore read "Rossi". Unlike the two fonts above, each
             // code here is a single byte, and there is no /ToUnicode: the glyph names are the
             // only key to the text.
             return parse(pdf,
                          "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /BaseEncoding "
                          "/WinAnsiEncoding /Differences [1 /M /a /r /i /o /space /R /s] >> >>");
         },
         "<01 02 03 04 05 06 07 05 08 08 04>",
         [letters](const std::string& font, const std::string& bytes) {
             return font == "/F1" ? letters(QString::fromLatin1(bytes)) : QString::fromLatin1(bytes);
         }},
    };
    return fonts;
}

TEST_F(PdfPrivacy, AnOriginalAnAppearanceShowsThroughItsFontIsReplacedThroughIt) {
    // A stamp whose compressed appearance shows the name through a font whose codes are not the name's
    // bytes: the check reads it through the font, and the alias is drawn in its place through the same font
    // (or a standard one added to the appearance where the font lacks a letter); the appearance stays.
    for (const HidingFont& c : hiding_fonts()) {
        SCOPED_TRACE(c.name);
        const auto with_stamp = [&](QPDF& pdf, QPDFObjectHandle page) {
            // The stamp gets its font through its own /Resources, set below. A check that used the
            // page's /F1, which is plain Helvetica, would read the codes as other characters and
            // miss the name.
            QPDFObjectHandle ap = compressed_stream(pdf, "BT /F1 10 Tf 2 4 Td " + c.shown + " Tj ET",
                                                    "<< /Type /XObject /Subtype /Form /BBox [0 0 228 20] >>");
            QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
            fonts.replaceKey("/F1", c.font(pdf));
            QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
            resources.replaceKey("/Font", fonts);
            ap.getDict().replaceKey("/Resources", resources);
            QPDFObjectHandle annot = parse(pdf, "<< /Type /Annot /Subtype /Stamp /Rect [72 300 300 320] >>");
            QPDFObjectHandle aps = QPDFObjectHandle::newDictionary();
            aps.replaceKey("/N", ap);
            annot.replaceKey("/AP", aps);
            add_annot(page, annot);
        };
        make_pdf(path("clean.pdf"), "Gentile Luca Bianco", with_stamp);
        // The list must be exactly the key under which the appearance hangs. An additional entry
        // would mean that something other than the stamp was reported.
        EXPECT_EQ(privacy::remaining_originals(path("clean.pdf"), ROWS), QStringList{"/N"});
        make_pdf(path("in.pdf"), "Gentile Mario Rossi", with_stamp);
        {
            QPDF pdf;
            pdf.processFile(QFile::encodeName(path("in.pdf")).constData());
            // Proves that the test's own decoder reads the original from the input. If it did not,
            // comparing the output with "Luca Bianco" below would say little about the writer.
            ASSERT_EQ(shown_strings(annotation_of(pdf, "/Stamp").getKey("/AP").getKey("/N"), c.decode),
                      "Mario Rossi");
        }
        AnonymizedDocument doc;
        doc.plain_text = "Gentile Luca Bianco";
        for (const QString strategy : {"auto", "stream-replacement"}) {
            SCOPED_TRACE(strategy.toStdString());
            const QString out = path(strategy + ".pdf");
            const auto result = velarion::write_anonymized_pdf(path("in.pdf"), doc, out, ROWS, strategy);
            EXPECT_EQ(result.strategy, "stream-replacement");
            EXPECT_EQ(privacy::remaining_originals(out, ROWS), QStringList());
            QPDF pdf;
            pdf.processFile(QFile::encodeName(out).constData());
            QPDFObjectHandle stamp = annotation_of(pdf, "/Stamp");
            ASSERT_TRUE(stamp.isDictionary());
            ASSERT_TRUE(stamp.getKey("/AP").isDictionary()) << "the appearance is rewritten, not dropped";
            // The comparison is with the whole text, so leftovers of the old name, doubled letters
            // or a lost blank would fail as well, even where the alias is split over two fonts.
            EXPECT_EQ(shown_strings(stamp.getKey("/AP").getKey("/N"), c.decode), "Luca Bianco");
        }
    }
}

TEST_F(PdfPrivacy, TheCheckReadsPageContentThroughItsFonts) {
    // The page's fonts are in its page tree's resources, which the page inherits; an outline entry that
    // leads to the page comes before the page tree in the document's catalog.
    const auto outline = std::find_if(places().begin(), places().end(), [](const auto& place) {
        return std::string(place.first) == "outline";
    });
    // Stops the test if the entry has been renamed in the table; `outline` is dereferenced in the
    // loop below.
    ASSERT_NE(outline, places().end());
    for (const HidingFont& c : hiding_fonts()) {
        SCOPED_TRACE(c.name);
        make_pdf(path("in.pdf"), "", [&](QPDF& pdf, QPDFObjectHandle page) {
            // The outline is added first and leads to the page through its /Dest. The check can so
            // meet the page before the page tree, and still has to find the fonts that the page
            // inherits from there.
            outline->second(pdf, page);
            QPDFObjectHandle resources = page.getKey("/Resources");
            resources.getKey("/Font").replaceKey("/F1", c.font(pdf));
            // The dictionary moves from the page to the root of the page tree. The handle taken
            // above keeps it alive while it belongs to neither.
            page.removeKey("/Resources");
            pdf.getRoot().getKey("/Pages").replaceKey("/Resources", resources);
            page.getKey("/Contents")
                .replaceStreamData("BT /F1 10 Tf 72 700 Td " + c.shown + " Tj ET",
                                   QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        });
        // The second argument holds the rows for page content and the third those for everything
        // else. With the third empty, the name in the outline's title goes unreported and only
        // /Contents is listed; the swapped call further down lists only /Title.
        EXPECT_EQ(privacy::remaining_originals(path("in.pdf"), ROWS, {}), QStringList{"/Contents"});
        // Page content is judged with the page's rows alone.
        EXPECT_EQ(privacy::remaining_originals(path("in.pdf"), {}, ROWS), QStringList{"/Title"});
        const auto result = velarion::write_anonymized_pdf_stream(path("in.pdf"), path("out.pdf"), ROWS);
        // The count is 1 although the name stood both in the page's content and in the outline's
        // title. The check on the next line confirms that neither of them is left.
        EXPECT_EQ(result.replaced_count, 1);
        EXPECT_EQ(privacy::remaining_originals(path("out.pdf"), ROWS), QStringList());
    }
}

TEST_F(PdfPrivacy, EveryPlaceOutsideThePageTextGoesThroughTheDetectorAndTheSession) {
    make_rich_pdf(path("in.pdf"));
    Session session;
    AliasProvider provider(AliasStyle::PLAUSIBLE, 7);
    Anonymizer anonymizer(session, provider, finds(KNOWN));
    // The page text as the reader gives it (the field's value drawn by its widget included): the switched-off
    // layer is not in it, nor is the comment.
    const QString page_text = t::pdf_text(path("in.pdf"));
    ASSERT_FALSE(page_text.contains("Anna Neri"));
    ASSERT_TRUE(page_text.contains("Testo visibile"));
    AnonymizedDocument doc;
    doc.plain_text = anonymizer.anonymize(page_text);
    const MappingRows rows = session.iter_mappings();
    // Only "Mario Rossi" has been replaced so far. `rows` is a copy taken at this moment, so what
    // the detector finds outside the page text later on can reach the writer only through
    // `outside`.
    ASSERT_EQ(rows.size(), 1u);
    const TextAnonymizer outside = velarion::text_anonymizer_for(anonymizer);

    const QStringList expected_warnings = {
        "Azioni JavaScript rimosse dal PDF: 4.", "File incorporati rimossi dal PDF: 1.",
        "Livelli nascosti rimossi dal PDF: 1.",
        "Immagini non esaminate nelle pagine di testo: 1. I dati personali che mostrano restano visibili."};
    for (const QString strategy :
         {"auto", "stream-replacement", "visual-overlay", "remove-overlay", "char-scrambler"}) {
        SCOPED_TRACE(strategy.toStdString());
        const QString out = path(strategy + ".pdf");
        const auto result = velarion::write_anonymized_pdf(path("in.pdf"), doc, out, rows, strategy, outside);
        // The warnings have to be the same for every strategy, and so do the numbers: four
        // scripts, one attached file, one hidden layer and the single /Im1 picture.
        EXPECT_EQ(result.warnings, expected_warnings);
        const QByteArray bytes = dump(out);
        // The needle "/embeddedfile" also matches the plural key of the name tree, and
        // "/javascript" both the action type and the tree of scripts. So the containers have to go
        // too, not just their contents.
        for (const char* original : {"rossi", "verdi", "anna neri", "app.alert", "this.print", "/javascript",
                                     "/embeddedfile", "curriculum di mario"})
            EXPECT_FALSE(bytes.contains(original)) << original;
        const QString text = pdftotext(out);
        for (const char* original : {"Rossi", "ROSSI", "Verdi", "Anna Neri"})
            EXPECT_FALSE(text.contains(original)) << original;
        // The shown layer is still shown (as text, or in the page's picture), the other one is not.
        if (result.strategy == "stream-replacement") {
            EXPECT_TRUE(text.contains("Testo visibile")) << text.toStdString();
        }
        // A lower bound is used because the strategies draw the line differently, as text or
        // inside a picture. The hidden line's box has to hold no dark pixel at all, which also
        // rules out a cover painted over it in a dark colour.
        EXPECT_GT(dark_pixels(out, SHOWN_LINE), 20);
        EXPECT_EQ(dark_pixels(out, HIDDEN_LINE), 0);
        // Page content is judged with this document's row alone, and everything else with all that
        // the session has learnt by now, the finds from outside the page text included.
        EXPECT_EQ(privacy::remaining_originals(out, rows, session.iter_mappings()), QStringList());
    }

    // The detector found the comment's author and the second address outside the page text: the session
    // holds them, and every place holds the session's aliases.
    const QString mario = *session.get_alias("PERSON", "Mario Rossi");
    const std::optional<QString> giulia = session.get_alias("PERSON", "Giulia Verdi");
    const std::optional<QString> giulia_mail = session.get_alias("EMAIL_ADDRESS", "giulia.verdi@example.com");
    const std::optional<QString> mario_mail = session.get_alias("EMAIL_ADDRESS", "mario.rossi@example.com");
    // The optional values are dereferenced below, so the test has to stop here if the detector
    // missed one of them.
    ASSERT_TRUE(giulia && giulia_mail && mario_mail);
    EXPECT_FALSE(session.get_alias("PERSON", "Anna Neri")) << "the hidden layer is never read";
    QPDF pdf;
    pdf.processFile(QFile::encodeName(path("stream-replacement.pdf")).constData());
    QPDFObjectHandle comment = annotation_of(pdf, "/Text");
    EXPECT_EQ(text_of(comment.getKey("/Contents")), "Chiamare " + mario + "\ndomani");
    EXPECT_EQ(text_of(comment.getKey("/T")), *giulia);
    EXPECT_EQ(text_of(comment.getKey("/Subj")), "Pratica " + mario);
    EXPECT_TRUE(text_of(comment.getKey("/RC")).contains(mario))
        << text_of(comment.getKey("/RC")).toStdString();
    const auto uri_of = [&](int nth) {
        // The writer may percent-encode the blanks and the @ of an alias. The links are compared
        // after decoding, so the test fixes what they say and not how they are encoded.
        return QUrl::fromPercentEncoding(QByteArray::fromStdString(
            annotation_of(pdf, "/Link", nth).getKey("/A").getKey("/URI").getStringValue()));
    };
    EXPECT_EQ(uri_of(0), "mailto:" + *mario_mail + "?subject=Per " + mario);
    EXPECT_EQ(uri_of(1), "https://example.com/modulo?utente=" + mario + "&mail=" + *giulia_mail);
    // The third link was the one that ran a script. Its action goes as a whole, but the annotation
    // stays; the other two keep theirs with new addresses.
    EXPECT_FALSE(annotation_of(pdf, "/Link", 2).hasKey("/A"));
    QPDFObjectHandle attached = annotation_of(pdf, "/FileAttachment").getKey("/FS");
    // The underscore inside the name goes with the name, while the one after "CV" stays, since it
    // is not part of the match. The file specification remains as a label: below, /EF is gone and
    // with it the way to the data.
    EXPECT_EQ(text_of(attached.getKey("/F")), "CV_" + mario + ".pdf");
    EXPECT_EQ(text_of(attached.getKey("/Desc")), "Curriculum di " + *giulia);
    EXPECT_FALSE(attached.hasKey("/EF"));
    QPDFObjectHandle widget = annotation_of(pdf, "/Widget");
    EXPECT_EQ(text_of(widget.getKey("/Parent").getKey("/V")), mario);
    EXPECT_FALSE(widget.hasKey("/AP")) << "the old picture of the value goes";
}

TEST_F(PdfPrivacy, WithoutADetectorTheRowsAreReplacedInEveryForm) {
    // The window's save before it hands over its detector: no detection, the rows' originals found as
    // forgivingly as ever, wherever they are.
    make_rich_pdf(path("in.pdf"));
    AnonymizedDocument doc;
    doc.plain_text = "Gentile Luca Bianco";
    // The rows name every person in the file, the one on the switched-off layer included, because
    // without a detector nothing else could be found. The single spelling "Mario Rossi" has to
    // cover "MARIO  ROSSI", "Mario+Rossi" and "Mario_Rossi".
    const MappingRows rows = {{"PERSON", "Mario Rossi", "Luca Bianco"},
                              {"PERSON", "Giulia Verdi", "Anna Gialli"},
                              {"PERSON", "Anna Neri", "Rita Blu"},
                              {"EMAIL_ADDRESS", "giulia.verdi@example.com", "anna.gialli@esempio.it"},
                              {"EMAIL_ADDRESS", "mario.rossi@example.com", "luca.bianco@esempio.it"}};
    const auto result = velarion::write_anonymized_pdf(path("in.pdf"), doc, path("out.pdf"), rows, "auto");
    EXPECT_EQ(result.strategy, "stream-replacement");
    const QByteArray bytes = dump(path("out.pdf"));
    for (const char* original : {"rossi", "verdi", "anna neri"})
        EXPECT_FALSE(bytes.contains(original)) << original;
    // The backslash and n are searched for as two characters, the way a line feed is written
    // inside a PDF string. The doubled blank went with the match, while the line break after the
    // name is still there.
    EXPECT_TRUE(bytes.contains("(chiamare luca bianco\\ndomani)")) << bytes.toStdString();
    EXPECT_TRUE(bytes.contains("cv_luca bianco.pdf"));
}

TEST_F(PdfPrivacy, TheCheckReadsEveryPlaceWithTheWholeSession) {
    // Each place holds one form of a value that an earlier document of the session replaced: the rows of this
    // document (page rows) do not name it, the session's do.
    const MappingRows page_rows = {{"PERSON", "Luca Neri", "Ugo Bassi"}};
    const MappingRows session_rows = {{"PERSON", "Luca Neri", "Ugo Bassi"},
                                      {"PERSON", "Mario Rossi", "Luca Bianco"}};
    // Each text is a piece of an annotation's dictionary, pasted in before its closing brackets.
    // Where /Contents is "nota", the value stands in another key alone, so a find proves that this
    // key was read. This local list hides the function of the same name.
    const std::vector<std::pair<const char*, std::string>> places = {
        {"capitals and a doubled blank", "/Contents (MARIO  ROSSI)"},
        {"a line break", "/Contents (Mario\\nRossi)"},
        {"a query string", "/Contents (nota) /A << /S /URI /URI (https://x.it/?n=Mario+Rossi) >>"},
        {"percent-encoded", "/Contents (nota) /A << /S /URI /URI (https://x.it/?n=Mario%20Rossi) >>"},
        {"a file name", "/Contents (nota) /T (Mario_Rossi)"},
        {"rich text cut by its markup", "/Contents (nota) /RC (<p><i>Mario</i> Rossi</p>)"},
    };
    int n = 0;
    for (const auto& [name, entries] : places) {
        const QString file = path(QStringLiteral("place%1.pdf").arg(n++));
        make_pdf(file, "Luca Bianco", [entries = entries](QPDF& pdf, QPDFObjectHandle page) {
            add_annot(page,
                      parse(pdf, "<< /Type /Annot /Subtype /Text /Rect [72 400 92 420] " + entries + " >>"));
        });
        // The same file is checked twice. With the page's rows on both sides nothing is found, so
        // the find on the next line can only come from the session's additional row.
        EXPECT_EQ(privacy::remaining_originals(file, page_rows, page_rows), QStringList()) << name;
        EXPECT_FALSE(privacy::remaining_originals(file, page_rows, session_rows).isEmpty()) << name;
    }
    // Another word that holds the value's letters is not the value.
    make_pdf(path("other.pdf"), "Luca Bianco", [](QPDF& pdf, QPDFObjectHandle page) {
        // "Mario Rossini" begins with all the letters of the original but goes on with more of
        // them. A plain substring search would report it; the match has to end where the word
        // ends.
        add_annot(page, parse(pdf, "<< /Type /Annot /Subtype /Text /Rect [72 400 92 420] "
                                   "/Contents (Mario Rossini) >>"));
    });
    EXPECT_EQ(privacy::remaining_originals(path("other.pdf"), page_rows, session_rows), QStringList());
}

TEST_F(PdfPrivacy, TheWriterAsksAboutTheTextsOnceAndASnapshotAnswersLater) {
    make_rich_pdf(path("in.pdf"));
    const QStringList texts = privacy::outside_texts(path("in.pdf"));
    for (const QString expected :
         {"Chiamare MARIO  ROSSI\ndomani", "Giulia Verdi", "Pratica Mario Rossi", "Chiamare Mario Rossi",
          // A link's address and each name and value of its query, each alone.
          "mailto:mario.rossi@example.com", "subject", "Per Mario Rossi", "https://example.com/modulo",
          "utente", "Mario Rossi", "mail", "giulia.verdi@example.com", "CV_Mario_Rossi.pdf",
          "Curriculum di Giulia Verdi", "Allegato di Giulia Verdi", "nome"})
        EXPECT_TRUE(texts.contains(expected)) << expected.toStdString();
    // removeDuplicates works on a copy and returns how many entries it took out. Zero means that
    // each text is listed once, so the detector is not asked twice for the same one.
    EXPECT_EQ(QStringList(texts).removeDuplicates(), 0);
    // Scripts are not texts: they go; nor are the separators of a link.
    for (const QString& text : texts) {
        EXPECT_FALSE(text.contains("alert")) << text.toStdString();
        EXPECT_FALSE(text.contains('&') || text.contains('?')) << text.toStdString();
    }
    // Here an unreadable file gives an empty list, unlike in remaining_originals, where an empty
    // list would mean that nothing was found.
    EXPECT_EQ(privacy::outside_texts(path("missing.pdf")), QStringList());

    Session session;
    AliasProvider provider(AliasStyle::PLACEHOLDER);
    Anonymizer anonymizer(session, provider, finds(KNOWN));
    int asked = 0;
    TextAnonymizer live = velarion::text_anonymizer_for(anonymizer);
    // The function is copied out before it is replaced below. Calling live.anonymize_text from
    // inside its own replacement would recurse without end.
    const auto anonymize = live.anonymize_text;
    live.anonymize_text = [&](const QString& text) {
        ++asked;
        return anonymize(text);
    };
    const TextAnonymizer snapshot = privacy::prepare_text_anonymizer(path("in.pdf"), live);
    // Preparing the snapshot asks exactly once for each listed text. The answers are kept, so that
    // writing needs neither the detector nor the session.
    EXPECT_EQ(asked, texts.size());
    const MappingRows rows = session.iter_mappings();
    EXPECT_EQ(snapshot.session_rows(), rows);
    // Later changes to the session do not reach the snapshot, and the writer asks nothing of the live one.
    session.register_alias("PERSON", "Altro Nome", "[PERSONA_9]");
    EXPECT_EQ(snapshot.session_rows(), rows);
    EXPECT_EQ(snapshot.anonymize_text("Giulia Verdi"), *session.get_alias("PERSON", "Giulia Verdi"));
    // A text that was not asked about while preparing comes back unchanged, and no error is
    // raised.
    EXPECT_EQ(snapshot.anonymize_text("testo mai chiesto"), "testo mai chiesto");
    AnonymizedDocument doc;
    doc.plain_text = anonymizer.anonymize("Gentile Mario Rossi");
    velarion::write_anonymized_pdf(path("in.pdf"), doc, path("out.pdf"), rows, "auto", snapshot);
    // The counter has not moved since the snapshot was made, so the writer used the stored
    // answers. The page text was anonymized through the anonymizer directly, which this counter
    // does not see.
    EXPECT_EQ(asked, texts.size());
    EXPECT_FALSE(dump(path("out.pdf")).contains("verdi"));
}

TEST_F(PdfPrivacy, TheUsersExclusionsStayAndDoNotFailTheCheck) {
    make_pdf(path("in.pdf"), "Gentile Mario Rossi", [](QPDF& pdf, QPDFObjectHandle page) {
        add_annot(page, parse(pdf, "<< /Type /Annot /Subtype /Text /Rect [72 400 92 420] "
                                   "/Contents (Mario Rossi e Giulia Verdi) >>"));
    });
    Session session;
    AliasProvider provider(AliasStyle::PLACEHOLDER);
    Anonymizer anonymizer(session, provider, finds(KNOWN));
    velarion::AnonymizeOptions options;
    options.permanent_exclusions = {"Mario Rossi"};
    // The session knows an alias for the name that the user has excluded. The exclusion has to win
    // in both directions: the name is not replaced, and the check does not report it as a leftover
    // because of this row.
    session.register_alias("PERSON", "Mario Rossi", "[PERSONA_7]"); // from an earlier document
    AnonymizedDocument doc;
    doc.plain_text = anonymizer.anonymize("Gentile Mario Rossi", options);
    const TextAnonymizer outside = velarion::text_anonymizer_for(anonymizer, options);
    // No rows are passed, since the page's only name is excluded and nothing on it was replaced.
    // The comment still has a name to replace, and that comes through `outside`.
    const auto result =
        velarion::write_anonymized_pdf(path("in.pdf"), doc, path("out.pdf"), {}, "auto", outside);
    // Had the check objected to the name that is meant to stay, "auto" would have had reason to
    // leave this strategy.
    EXPECT_EQ(result.strategy, "stream-replacement");
    QPDF pdf;
    pdf.processFile(QFile::encodeName(path("out.pdf")).constData());
    EXPECT_EQ(text_of(annotation_of(pdf, "/Text").getKey("/Contents")),
              "Mario Rossi e " + *session.get_alias("PERSON", "Giulia Verdi"));
}

TEST_F(PdfPrivacy, AnErrorOfTheDetectorReachesTheCallerAndNothingIsWritten) {
    make_rich_pdf(path("in.pdf"));
    TextAnonymizer failing;
    failing.anonymize_text = [](const QString&) -> QString {
        throw std::runtime_error("Lingua 'xx' non disponibile");
    };
    AnonymizedDocument doc;
    doc.plain_text = "Gentile Luca Bianco";
    // "auto" can move on to another strategy when one does not work out. An error of the detector
    // is not such a case: it has to pass through and not be taken as a reason to try the next one.
    for (const QString strategy : {"auto", "visual-overlay"}) {
        try {
            velarion::write_anonymized_pdf(path("in.pdf"), doc, path("out.pdf"), ROWS, strategy, failing);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            // The text has to arrive exactly as it was thrown, with no prefix such as the "Failed
            // to process PDF at" that the stream writer puts before its own errors.
            EXPECT_STREQ(e.what(), "Lingua 'xx' non disponibile");
        }
        // The folder is listed with its hidden files, so a temporary file left behind by the
        // interrupted write would fail the test just as out.pdf would.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"in.pdf"});
    }
}

// ---- Layers and pictures
// -------------------------------------------------------------------------------------

// The decoded content of the first page after clean_pages.
std::string cleaned_content(const Extra& extra, privacy::PageCleanup* cleanup = nullptr) {
    // Everything happens in memory: clean_pages changes the open document, and the page is read
    // back from it with no file written in between. `cleanup` is optional, for callers that only
    // want the content.
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle page = parse(pdf, "<< /Type /Page /MediaBox [0 0 612 792] >>");
    page.replaceKey("/Resources", QPDFObjectHandle::parse("<< /Font << /F1 << /Type /Font /Subtype /Type1 "
                                                          "/BaseFont /Helvetica >> >> >>"));
    page.replaceKey("/Contents", stream(pdf, "BT /F1 12 Tf 72 720 Td (Gentile) Tj ET\n"));
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
    page = QPDFPageDocumentHelper(pdf).getAllPages().front().getObjectHandle();
    extra(pdf, page);
    const privacy::PageCleanup done = privacy::clean_pages(pdf);
    if (cleanup)
        *cleanup = done;
    // /Contents is read as one stream, which is how this function set it. The filters are undone
    // in case the content was stored compressed again.
    auto data = page.getKey("/Contents").getStreamData(qpdf_dl_all);
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

TEST(PdfLayers, WhatASwitchedOffLayerDrawsGoesAndAShownLayerStays) {
    struct Case {
        const char* name;
        std::string configuration;
        bool first_hidden;
    };
    // The second case turns every layer off and switches only the second one back on. The first
    // layer is hidden there without being listed anywhere, so looking at /OFF alone would not be
    // enough.
    const std::vector<Case> cases = {
        {"listed off", "<< /OFF [] >>", true},
        {"all off but the one listed on", "<< /BaseState /OFF /ON [] >>", true},
        {"nothing off", "<< >>", false},
    };
    for (const Case& c : cases) {
        privacy::PageCleanup cleanup;
        const std::string content = cleaned_content(
            [&](QPDF& pdf, QPDFObjectHandle page) { add_layers(pdf, page, c.configuration); }, &cleanup);
        // Compares two truth values, so the same line covers both directions: the text has to be
        // gone when the layer is hidden and still there when it is not.
        EXPECT_EQ(content.find("(Anna Neri)") == std::string::npos, c.first_hidden) << c.name;
        EXPECT_NE(content.find("(Testo visibile) Tj"), std::string::npos) << c.name;
        EXPECT_EQ(cleanup.hidden_layers, c.first_hidden ? 1 : 0) << c.name;
        // The text state of the hidden line stays: what follows it is drawn where it was.
        EXPECT_NE(content.find("72 650 Td"), std::string::npos) << c.name;
    }
    // Without optional content the page stays as it is, and nothing counts as hidden.
    privacy::PageCleanup cleanup;
    const std::string content = cleaned_content(
        [](QPDF&, QPDFObjectHandle page) {
            // The page names a layer, but the catalog has no /OCProperties and so no configuration
            // that could switch it off. The marked text has to stay.
            resources_of(page, "/Properties").replaceKey("/oc1", QPDFObjectHandle::parse("<< /Type /OCG >>"));
            append_content(page, "/OC /oc1 BDC BT (Anna Neri) Tj ET EMC");
        },
        &cleanup);
    EXPECT_NE(content.find("(Anna Neri) Tj"), std::string::npos);
    EXPECT_EQ(cleanup.hidden_layers, 0);
}

TEST(PdfLayers, MembershipsPicturesFormsAndAnnotationsOfAHiddenLayer) {
    const auto layered = [](const std::string& drawing) {
        return [drawing](QPDF& pdf, QPDFObjectHandle page) {
            add_layers(pdf, page, "<< /OFF [] >>");
            QPDFObjectHandle hidden = resources_of(page, "/Properties").getKey("/oc1");
            QPDFObjectHandle shown = resources_of(page, "/Properties").getKey("/oc2");
            // The two memberships hold the same layers and differ in their policy. With /AllOn the
            // content shows only if both are on, so one hidden layer is enough to hide it. Without
            // /P the default applies, and one layer that is on is enough to show it.
            QPDFObjectHandle all_on = parse(pdf, "<< /Type /OCMD /P /AllOn >>");
            all_on.replaceKey("/OCGs", QPDFObjectHandle::newArray({hidden, shown}));
            QPDFObjectHandle any_on = parse(pdf, "<< /Type /OCMD >>");
            any_on.replaceKey("/OCGs", QPDFObjectHandle::newArray({hidden, shown}));
            QPDFObjectHandle not_hidden = parse(pdf, "<< /Type /OCMD >>");
            // A visibility expression that negates the hidden layer: the layer is off, so the
            // result is true and the content shows. Going by the mere mention of a hidden layer
            // would remove it wrongly.
            not_hidden.replaceKey("/VE",
                                  QPDFObjectHandle::newArray({QPDFObjectHandle::newName("/Not"), hidden}));
            resources_of(page, "/Properties").replaceKey("/all", all_on);
            resources_of(page, "/Properties").replaceKey("/any", any_on);
            resources_of(page, "/Properties").replaceKey("/not", not_hidden);
            QPDFObjectHandle picture = gray_pixel(pdf);
            // This picture is bound to the layer by its own /OC, with no marked content around its
            // Do. Only the picture's dictionary tells that it is hidden.
            picture.getDict().replaceKey("/OC", hidden);
            resources_of(page, "/XObject").replaceKey("/Hid", picture);
            resources_of(page, "/XObject").replaceKey("/Im1", gray_pixel(pdf));
            QPDFObjectHandle form = stream(pdf, "/OC /oc1 BDC BT /F1 9 Tf (Firma Anna Neri) Tj ET EMC", FORM);
            // The form looks up /oc1 in its own resources, not in the page's. It shares the page's
            // dictionary, so the name leads to the same layer.
            form.getDict().getKey("/Resources").replaceKey("/Properties", resources_of(page, "/Properties"));
            resources_of(page, "/XObject").replaceKey("/Fm1", form);
            QPDFObjectHandle note =
                parse(pdf, "<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /Contents (x) >>");
            // Two annotations that differ only in this key and in their text: "x" belongs to the
            // hidden layer and has to go, "y" has to stay.
            note.replaceKey("/OC", hidden);
            add_annot(page, note);
            add_annot(page, parse(pdf, "<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /Contents (y) >>"));
            append_content(page, drawing);
        };
    };
    struct Case {
        const char* name;
        std::string drawing;
        std::string gone;
        std::string kept;
    };
    // In the fifth case the quote operators do more than show a string. They also move to the next
    // line, and the double quote sets the word and character spacing first. Without their strings,
    // 1 2 (E) " becomes "1 Tw 2 Tc T*", so that later text keeps its place. In the seventh, the
    // first EMC closes only the inner /Span: (G) is still hidden, and (H), after the second, is
    // shown.
    const std::vector<Case> cases = {
        {"all layers on: one is off", "/OC /all BDC (A) Tj EMC", "(A)", ""},
        {"any layer on", "/OC /any BDC (B) Tj EMC", "", "(B) Tj"},
        {"not the hidden layer", "/OC /not BDC (C) Tj EMC", "", "(C) Tj"},
        {"a picture of the hidden layer", "q /Hid Do Q q /Im1 Do Q", "/Hid Do", "/Im1 Do"},
        {"shown and moved on to the next line", "/OC /oc1 BDC BT 14 TL (D) ' 1 2 (E) \" 0 0 5 5 re f ET EMC",
         "(D)", "1 Tw 2 Tc T*"},
        {"an inline picture", "/OC /oc1 BDC BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI EMC", "BI", ""},
        {"marked content inside", "/OC /oc1 BDC /Span BMC (F) Tj EMC (G) Tj EMC (H) Tj", "(G)", "(H) Tj"},
        {"a form that draws a hidden line", "q /Fm1 Do Q", "", "/Fm1 Do"},
    };
    for (const Case& c : cases) {
        const std::string content = cleaned_content(layered(c.drawing));
        // An empty text means there is nothing to look for. It has to be skipped, because find
        // reports an empty string as found at position 0, which would fail this check every time.
        if (!c.gone.empty()) {
            EXPECT_EQ(content.find(c.gone), std::string::npos) << c.name << ": " << content;
        }
        if (!c.kept.empty()) {
            EXPECT_NE(content.find(c.kept), std::string::npos) << c.name << ": " << content;
        }
    }
    // The form's hidden line goes from the form, and the annotation of the hidden layer from the page.
    QPDF pdf;
    // Built again by hand, because cleaned_content gives back only the page's content, and this
    // part looks at the form and at the annotations.
    pdf.emptyPDF();
    QPDFObjectHandle page = parse(pdf, "<< /Type /Page /MediaBox [0 0 612 792] /Resources << >> >>");
    page.replaceKey("/Contents", stream(pdf, "BT /F1 12 Tf 72 720 Td (Gentile) Tj ET\n"));
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
    page = QPDFPageDocumentHelper(pdf).getAllPages().front().getObjectHandle();
    layered("q /Fm1 Do Q")(pdf, page);
    const privacy::PageCleanup cleanup = privacy::clean_pages(pdf);
    // The page's own content still draws /Fm1, as the last case above shows. The hidden line has
    // to be removed inside the form's stream instead.
    auto form = page.getKey("/Resources").getKey("/XObject").getKey("/Fm1").getStreamData(qpdf_dl_all);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(form->getBuffer()), form->getSize()).find("Anna"),
              std::string::npos);
    ASSERT_EQ(page.getKey("/Annots").getArrayNItems(), 1);
    EXPECT_EQ(text_of(page.getKey("/Annots").getArrayItem(0).getKey("/Contents")), "y");
    // The text line of the layer, the form's line and the annotation: one layer.
    EXPECT_EQ(cleanup.hidden_layers, 1);
}

TEST(PdfLayers, PicturesOnPagesOfTextAreCounted) {
    struct Case {
        const char* name;
        std::string drawing;
        bool text;
        int pictures;
    };
    // In the first case /Im1 counts once though it is drawn twice; with /Im2 and the inline
    // picture that makes three. /Fm1 is in the resources every time, but its /Im3 counts only in
    // the second case, where the form is drawn. So what the page draws decides, not what its
    // resources list.
    const std::vector<Case> cases = {
        {"one picture drawn twice, another, an inline one",
         "q /Im1 Do Q q /Im1 Do Q q /Im2 Do Q "
         "BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI",
         true, 3},
        {"a picture inside a form", "q /Fm1 Do Q", true, 1},
        {"a page of pictures alone: a scan, read by its own means", "q /Im1 Do Q", false, 0},
    };
    for (const Case& c : cases) {
        privacy::PageCleanup cleanup;
        cleaned_content(
            [&](QPDF& pdf, QPDFObjectHandle page) {
                // The sentence that cleaned_content wrote is wiped before the drawing is added
                // below. The page is then left with its picture alone, and such a page is not
                // counted.
                if (!c.text)
                    page.getKey("/Contents")
                        .replaceStreamData("", QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
                resources_of(page, "/XObject").replaceKey("/Im1", gray_pixel(pdf));
                resources_of(page, "/XObject").replaceKey("/Im2", gray_pixel(pdf));
                QPDFObjectHandle form = stream(pdf, "q /Im3 Do Q", FORM);
                // The shared form text has fonts only, so the dictionary for pictures has to be
                // made before /Im3 can be put into it.
                form.getDict().getKey("/Resources").replaceKey("/XObject", QPDFObjectHandle::newDictionary());
                form.getDict().getKey("/Resources").getKey("/XObject").replaceKey("/Im3", gray_pixel(pdf));
                resources_of(page, "/XObject").replaceKey("/Fm1", form);
                append_content(page, c.drawing);
            },
            &cleanup);
        EXPECT_EQ(cleanup.pictures, c.pictures) << c.name;
    }
}

} // namespace
