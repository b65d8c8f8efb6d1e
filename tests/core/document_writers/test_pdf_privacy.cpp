// Originals outside the page text: annotations, link targets, form fields, outlines, document information,
// XMP metadata, embedded files, page-piece data, form and appearance streams. The files are made here with
// qpdf; the outputs are read back whole, every stream decoded.

#include "core/document_writers/pdf_privacy.h"
#include "core/document_writers/pdf_stream_writer.h"
#include "core/document_writers/pdf_writer.h"
#include "pdf_fixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <functional>
#include <tuple>

using velarion::AnonymizedDocument;
using velarion::MappingRows;
namespace t = velarion::testing;
namespace privacy = velarion::pdf_privacy;

namespace {

using Extra = std::function<void(QPDF&, QPDFObjectHandle page)>;

QPDFObjectHandle parse(QPDF& pdf, const std::string& text) {
    return pdf.makeIndirectObject(QPDFObjectHandle::parse(text));
}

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
    const QByteArray zlib = qCompress(QByteArray::fromStdString(data)).mid(4);
    s.replaceStreamData(zlib.toStdString(), QPDFObjectHandle::newName("/FlateDecode"),
                        QPDFObjectHandle::newNull());
    return s;
}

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
    page.replaceKey("/Contents", stream(pdf, "BT /F1 12 Tf 72 720 Td (" + text + ") Tj ET\n"));
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
    if (extra)
        extra(pdf, QPDFPageDocumentHelper(pdf).getAllPages().front().getObjectHandle());
    const QByteArray name = QFile::encodeName(path);
    QPDFWriter writer(pdf, name.constData());
    writer.setStreamDataMode(qpdf_s_preserve);
    writer.setCompressStreams(false);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.write();
}

// Every object of the file with every stream decoded, lower-cased.
QByteArray dump(const QString& path) {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(QFile::encodeName(path).constData());
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.setQDFMode(true);
    writer.setDecodeLevel(qpdf_dl_all);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()),
                      static_cast<qsizetype>(buffer->getSize()))
        .toLower();
}

const std::string FORM = "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 << "
                         "/Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>";

// Adds `form` to the page's resources under `name` and draws it after the page's own content.
void draw_form(QPDFObjectHandle page, const std::string& name, QPDFObjectHandle form) {
    QPDFObjectHandle resources = page.getKey("/Resources");
    if (!resources.hasKey("/XObject"))
        resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
    resources.getKey("/XObject").replaceKey(name, form);
    QPDFObjectHandle contents = page.getKey("/Contents");
    auto data = contents.getRawStreamData();
    const std::string before(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    contents.replaceStreamData(before + "q " + name + " Do Q\n", QPDFObjectHandle::newNull(),
                               QPDFObjectHandle::newNull());
}

const MappingRows ROWS = {{"PERSON", "Mario Rossi", "Luca Bianco"},
                          {"EMAIL_ADDRESS", "mario.rossi@example.com", "luca.bianco@esempio.it"}};

// Each place alone, on a page whose text is already anonymized.
const std::vector<std::pair<const char*, Extra>>& places() {
    static const std::vector<std::pair<const char*, Extra>> table = {
        {"comment contents, title and subject",
         [](QPDF& pdf, QPDFObjectHandle page) {
             add_annot(page,
                       parse(pdf, "<< /Type /Annot /Subtype /Text /Rect [72 400 92 420] /Contents "
                                  "(Chiamare Mario Rossi) /T (Mario Rossi) /Subj (Pratica Mario Rossi) >>"));
         }},
        {"comment rich text",
         [](QPDF& pdf, QPDFObjectHandle page) {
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
             QPDFObjectHandle field =
                 parse(pdf, "<< /FT /Tx /T (nome) /TU (Nome di Mario Rossi) /V (Mario Rossi) /Kids [] >>");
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
             names.getKey("/EmbeddedFiles").getKey("/Names").appendItem(filespec);
             pdf.getRoot().replaceKey("/Names", names);
         }},
        {"page metadata and piece info",
         [](QPDF& pdf, QPDFObjectHandle page) {
             page.replaceKey("/Metadata",
                             stream(pdf, "<x:xmpmeta><dc:creator>Mario Rossi</dc:creator></x:xmpmeta>",
                                    "<< /Type /Metadata /Subtype /XML >>"));
             page.replaceKey("/PieceInfo",
                             QPDFObjectHandle::parse(
                                 "<< /Editor << /Private (Mario Rossi) /LastModified (D:2024) >> >>"));
         }},
        {"compressed form XObject drawn by the page",
         [](QPDF& pdf, QPDFObjectHandle page) {
             draw_form(page, "/Fm1",
                       compressed_stream(pdf, "BT /F1 12 Tf 72 600 Td (Firma: Mario Rossi) Tj ET", FORM));
         }},
        {"form XObject drawn by the page",
         [](QPDF& pdf, QPDFObjectHandle page) {
             draw_form(page, "/Fm2", stream(pdf, "BT /F1 12 Tf 72 580 Td (Visto: Mario Rossi) Tj ET", FORM));
         }},
        {"annotation dates with text after the year",
         [](QPDF& pdf, QPDFObjectHandle page) {
             add_annot(page,
                       parse(pdf, "<< /Type /Annot /Subtype /Text /Rect [72 400 92 420] /Contents (nota) "
                                  "/M (D:2024 modificato da Mario Rossi) "
                                  "/CreationDate (2024 - Mario Rossi) >>"));
         }},
        {"document information",
         [](QPDF& pdf, QPDFObjectHandle) {
             pdf.getTrailer().replaceKey("/Info", parse(pdf, "<< /Author (Mario Rossi) /Title (Lettera) >>"));
         }},
        {"outline",
         [](QPDF& pdf, QPDFObjectHandle page) {
             QPDFObjectHandle outlines = parse(pdf, "<< /Type /Outlines /Count 1 >>");
             QPDFObjectHandle item = parse(pdf, "<< /Title (Pratica di Mario Rossi) >>");
             item.replaceKey("/Parent", outlines);
             QPDFObjectHandle dest = QPDFObjectHandle::newArray();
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
    return [except](QPDF& pdf, QPDFObjectHandle page) {
        for (const auto& [name, extra] : places())
            if (except != QLatin1String(name))
                extra(pdf, page);
    };
}

class PdfPrivacy : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
};

TEST_F(PdfPrivacy, TheCheckFindsAnOriginalInEveryPlace) {
    make_pdf(path("clean.pdf"), "Luca Bianco", nullptr);
    EXPECT_EQ(privacy::remaining_originals(path("clean.pdf"), ROWS), QStringList());
    int n = 0;
    for (const auto& [name, extra] : places()) {
        const QString file = path(QStringLiteral("case%1.pdf").arg(n++));
        make_pdf(file, "Luca Bianco", extra);
        EXPECT_FALSE(privacy::remaining_originals(file, ROWS).isEmpty()) << name;
    }
    // An original inside one of the aliases is the alias, not a leftover; case does not hide a string.
    make_pdf(path("alias.pdf"), "Luca Bianco", [](QPDF& pdf, QPDFObjectHandle) {
        pdf.getTrailer().replaceKey("/Info", parse(pdf, "<< /Author (Rossini) >>"));
    });
    EXPECT_EQ(privacy::remaining_originals(path("alias.pdf"), {{"PERSON", "Rossi", "Rossini"}}),
              QStringList());
    EXPECT_FALSE(privacy::remaining_originals(path("alias.pdf"), {{"PERSON", "ROSSINI", "Verdi"}}).isEmpty());
    EXPECT_FALSE(privacy::remaining_originals(path("missing.pdf"), ROWS).isEmpty());

    // Numbers and operators of page content and the file's own dates are not text.
    make_pdf(path("dates.pdf"), "Luca Bianco", [](QPDF& pdf, QPDFObjectHandle) {
        pdf.getTrailer().replaceKey("/Info", parse(pdf, "<< /CreationDate (D:20260101120000Z) >>"));
    });
    EXPECT_EQ(privacy::remaining_originals(path("dates.pdf"), {{"DATE_TIME", "2026", "1999"}}),
              QStringList());
    EXPECT_EQ(privacy::remaining_originals(path("dates.pdf"), {{"X", "720", "1"}, {"X", "Tf", "1"}}),
              QStringList());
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
    for (const auto& [value, is_date] : date_values) {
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
    ASSERT_TRUE(dump(path("in.pdf")).contains("mario rossi"));
    const auto result = velarion::write_anonymized_pdf_stream(path("in.pdf"), path("out.pdf"), ROWS);
    EXPECT_GE(result.replaced_count, 1);
    const QByteArray out = dump(path("out.pdf"));
    for (const char* original : {"rossi", "mario.rossi", "mario%2erossi"})
        EXPECT_FALSE(out.contains(original)) << original << "\n" << out.toStdString();
    EXPECT_EQ(privacy::remaining_originals(path("out.pdf"), ROWS), QStringList());
    // Strings are rewritten with the aliases, not emptied.
    EXPECT_TRUE(out.contains("(chiamare luca bianco)"));
    EXPECT_TRUE(out.contains("mailto:luca.bianco@esempio.it"));
    const QString text = t::pdf_text(path("out.pdf"));
    EXPECT_TRUE(text.contains("Gentile Luca Bianco"));
    EXPECT_TRUE(text.contains("Visto: Luca Bianco"));
    EXPECT_EQ(t::pdf_page_count(path("out.pdf")), 1);
}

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
        EXPECT_EQ(result.strategy, "stream-replacement");
        const QByteArray bytes = dump(path("out.pdf"));
        EXPECT_FALSE(bytes.contains("rossi"));
        EXPECT_TRUE(bytes.contains("(luca bianco) tj")) << strategy.toStdString();
    }
}

TEST_F(PdfPrivacy, AStreamAttemptThatLeavesAnOriginalInAFormFallsBack) {
    // A compressed form drawn by the page shows the name in two pieces: the stream attempt cannot rewrite it
    // and the check sees it, so "auto" goes on to the overlay.
    make_pdf(path("in.pdf"), "Gentile Mario Rossi", [](QPDF& pdf, QPDFObjectHandle page) {
        draw_form(page, "/Fm1",
                  compressed_stream(pdf, "BT /F1 12 Tf 72 600 Td (Mario ) Tj (Rossi) Tj ET", FORM));
    });
    AnonymizedDocument doc;
    doc.plain_text = "Gentile Luca Bianco Luca Bianco";
    const auto result = velarion::write_anonymized_pdf(path("in.pdf"), doc, path("out.pdf"), ROWS, "auto");
    EXPECT_EQ(result.strategy, "visual-overlay");
    EXPECT_FALSE(dump(path("out.pdf")).contains("rossi"));
    // The same file asked for explicitly is refused.
    try {
        velarion::write_anonymized_pdf(path("in.pdf"), doc, path("explicit.pdf"), ROWS, "stream-replacement");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  "Stream replacement non ha sostituito tutti i dati originali. Prova con 'Visual Overlay' o "
                  "'Character Scrambler'.");
    }
}

// A chain of `links` link actions, each an indirect object naming the next; the last one points at `uri`.
QPDFObjectHandle action_chain(QPDF& pdf, int links, const std::string& uri) {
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
    {
        // QPDFWriter keeps the name until it writes.
        const QByteArray name = QFile::encodeName(path("scrubbed.pdf"));
        QPDFWriter writer(pdf, name.constData());
        writer.write();
    }
    EXPECT_EQ(privacy::remaining_originals(path("scrubbed.pdf"), ROWS), QStringList());
}

TEST_F(PdfPrivacy, StreamReplacementRefusesAPageWhoseObjectsNestTooDeeply) {
    const auto page_with_chain = [](int links) {
        return [links](QPDF& pdf, QPDFObjectHandle page) {
            QPDFObjectHandle annot = parse(pdf, "<< /Type /Annot /Subtype /Link /Rect [72 500 300 520] >>");
            annot.replaceKey("/A", action_chain(pdf, links, "mailto:mario.rossi@example.com"));
            add_annot(page, annot);
        };
    };
    // A chain of a few hundred links is still a document's own structure: written, and scrubbed to its end.
    make_pdf(path("short.pdf"), "Gentile Mario Rossi", page_with_chain(500));
    velarion::write_anonymized_pdf_stream(path("short.pdf"), path("short-out.pdf"), ROWS);
    EXPECT_EQ(privacy::remaining_originals(path("short-out.pdf"), ROWS), QStringList());
    EXPECT_TRUE(dump(path("short-out.pdf")).contains("mailto:luca.bianco@esempio.it"));

    make_pdf(path("deep.pdf"), "Gentile Mario Rossi", page_with_chain(30000));
    try {
        velarion::write_anonymized_pdf_stream(path("deep.pdf"), path("deep-out.pdf"), ROWS);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("Failed to process PDF at " + path("deep.pdf")))
            << e.what();
    }
    EXPECT_FALSE(QFile::exists(path("deep-out.pdf")));
}

TEST_F(PdfPrivacy, ANameSplitOverTextOperatorsOfAnAppearanceIsFound) {
    const std::string split = "BT /F1 10 Tf 2 4 Td (Mario ) Tj (Rossi) Tj ET";
    // (hidden annotation?, normal appearance, rollover appearance)
    const std::tuple<bool, std::string, std::string> cases[] = {
        {true, split, ""},
        {false, "BT /F1 10 Tf 2 4 Td (nota) Tj ET", split},
        {true, "BT /F1 10 Tf 2 4 Td (Mar) Tj 3 0 Td [(io) -20 (Ros)] TJ (si) ' ET", ""},
    };
    int n = 0;
    for (const auto& [hidden, normal, rollover] : cases) {
        SCOPED_TRACE(n);
        const QString in = path(QStringLiteral("split%1.pdf").arg(n));
        const QString clean_text = path(QStringLiteral("split-clean%1.pdf").arg(n++));
        const Extra annotation = [&](QPDF& pdf, QPDFObjectHandle page) {
            QPDFObjectHandle annot =
                parse(pdf, std::string("<< /Type /Annot /Subtype /FreeText ") + (hidden ? "/F 2 " : "") +
                               "/Rect [72 300 300 320] /Contents (nota) /DA (/Helv 10 Tf 0 g) >>");
            QPDFObjectHandle aps = QPDFObjectHandle::newDictionary();
            aps.replaceKey("/N", stream(pdf, normal, FORM));
            if (!rollover.empty())
                aps.replaceKey("/R", stream(pdf, rollover, FORM));
            annot.replaceKey("/AP", aps);
            add_annot(page, annot);
        };
        make_pdf(in, "Gentile Mario Rossi", annotation);
        // Checked alone, on a page whose text is already anonymized.
        make_pdf(clean_text, "Gentile Luca Bianco", annotation);
        EXPECT_FALSE(privacy::remaining_originals(clean_text, ROWS).isEmpty());
        AnonymizedDocument doc;
        doc.plain_text = "Gentile Luca Bianco";
        // An appearance that still shows the name once its strings are rewritten goes: a viewer draws the
        // annotation again from its texts.
        for (const QString strategy : {"auto", "stream-replacement"}) {
            const QString out = path(QStringLiteral("split-out%1-%2.pdf").arg(n).arg(strategy));
            const auto result = velarion::write_anonymized_pdf(in, doc, out, ROWS, strategy);
            EXPECT_EQ(result.strategy, "stream-replacement");
            const QByteArray bytes = dump(out);
            EXPECT_FALSE(bytes.contains("(mario ) tj (rossi) tj"));
            EXPECT_FALSE(bytes.contains("(ros)"));
            EXPECT_FALSE(bytes.contains("/ap")) << strategy.toStdString();
            EXPECT_EQ(privacy::remaining_originals(out, ROWS), QStringList());
        }
    }
    // Text objects each showing a part of the alias, or words of other text, are not an original.
    make_pdf(path("clean.pdf"), "Gentile", [](QPDF& pdf, QPDFObjectHandle page) {
        QPDFObjectHandle annot =
            parse(pdf, "<< /Type /Annot /Subtype /FreeText /F 2 /Rect [72 300 300 320] /Contents (nota) >>");
        QPDFObjectHandle aps = QPDFObjectHandle::newDictionary();
        aps.replaceKey(
            "/N",
            stream(pdf, "BT /F1 10 Tf (Luca ) Tj (Bianco) Tj ET BT (Mario) Tj ET BT (Rossi) Tj ET", FORM));
        annot.replaceKey("/AP", aps);
        add_annot(page, annot);
    });
    EXPECT_EQ(privacy::remaining_originals(path("clean.pdf"), ROWS), QStringList());
}

} // namespace
