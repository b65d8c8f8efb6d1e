/*
 * Runs the DOCX reader on packages generated into a temporary folder and compares its plain,
 * Markdown and HTML texts, or its error message, with exact strings. The cell(), row() and table()
 * helpers compose body XML, the DocxReader fixture writes and loads it, and HostileDocx adds
 * packages with a replaced document part and calls with smaller limits. put_member() and
 * state_size() edit an archive that already exists, so they run after write_docx(); state_size()
 * comes last, because libzip states the true size of a member it writes.
 */
#include "core/document_readers/docx_reader.h"

#include "reader_fixtures.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>

namespace {

using readers_test::paragraph;
using readers_test::run;
using velarion::DocxReadError;
using velarion::load_docx_document;
using velarion::LoadedDocument;
using velarion::OutputMode;
using velarion::OutputModes;
namespace internal = velarion::docx_reader_internal;

constexpr std::uint64_t kMiB = 1024 * 1024;

// These styles go into each package that load() writes. "Title" and "List Bullet" are there to
// prove that they do not become headings, and the "Unknown" id used by one test is left undefined
// on purpose.
const QString kStyles = QStringLiteral(
    // A localized Word names its heading styles by id ("Titolo1") but keeps the built-in name.
    "<w:style w:type=\"paragraph\" w:styleId=\"Titolo1\"><w:name w:val=\"heading 1\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Heading2\"><w:name w:val=\"heading 2\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Heading8\"><w:name w:val=\"Heading 8\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"ListBullet\"><w:name w:val=\"List Bullet\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Title\"><w:name w:val=\"Title\"/></w:style>"
    "<w:style w:type=\"character\" w:styleId=\"Heading9Char\"><w:name w:val=\"heading 9 Char\"/></w:style>");

// An empty text still gives one empty paragraph, since a w:tc needs at least one. The properties
// are written ahead of it, where the format expects them.
QString cell(const QString& text, const QString& props = QString()) {
    return QStringLiteral("<w:tc>") +
           (props.isEmpty() ? QString() : QStringLiteral("<w:tcPr>") + props + QStringLiteral("</w:tcPr>")) +
           paragraph(QString(), text.isEmpty() ? QString() : run(text)) + QStringLiteral("</w:tc>");
}

QString row(const QStringList& cells_xml) {
    return QStringLiteral("<w:tr>") + cells_xml.join(QString()) + QStringLiteral("</w:tr>");
}

// The grid declares two columns whatever the rows hold. Tests put one, three or 63 columns in it
// and expect them to be read, so the expected columns follow from the cells and their spans.
QString table(const QStringList& rows_xml) {
    return QStringLiteral("<w:tbl><w:tblGrid><w:gridCol/><w:gridCol/></w:tblGrid>") +
           rows_xml.join(QString()) + QStringLiteral("</w:tbl>");
}

class DocxReader : public ::testing::Test {
protected:
    // The counter gives each package in a test its own file name (d1.docx, d2.docx). An exception
    // from the reader is not caught here, so googletest reports it as a failure of the test.
    LoadedDocument load(const QString& body) {
        const QString path = dir_.filePath(QStringLiteral("d%1.docx").arg(++count_));
        readers_test::write_docx(path, body, kStyles);
        return load_docx_document(path);
    }
    // A document that loads gives a marker text instead of an error, so an unexpected success
    // shows up as a plain mismatch. Exceptions of other types pass through and fail the test.
    QString error_of(const QString& path) {
        try {
            load_docx_document(path);
        } catch (const DocxReadError& e) {
            return QString::fromStdString(e.what());
        }
        return QStringLiteral("<no error>");
    }
    // googletest builds a new fixture object for each test, so each starts with an empty folder,
    // which is deleted together with the object.
    QTemporaryDir dir_;
    int count_ = 0;
};

TEST_F(DocxReader, TheContractExample) {
    // The empty paragraph leaves no trace in any of the three texts. The last row joins to "Mario
    // | ", and its final space is missing because the text is trimmed at its end. The pipe inside
    // "A|B" is escaped in Markdown only, where it would otherwise open another column.
    const LoadedDocument doc =
        load(paragraph(QStringLiteral("Heading2"), run(QStringLiteral("Contratto"))) +
             paragraph(QString(), run(QStringLiteral("Tra le parti"))) + paragraph(QString(), QString()) +
             table({row({cell(QStringLiteral("Nome")), cell(QStringLiteral("A|B"))}),
                    row({cell(QStringLiteral("Mario")), cell(QString())})}));
    EXPECT_EQ(doc.plain_text, QStringLiteral("Contratto\nTra le parti\nNome | A|B\nMario |"));
    EXPECT_EQ(doc.markdown_text,
              QStringLiteral("## Contratto\n\nTra le parti\n\n| Nome | A\\|B |\n\n| Mario |  |"));
    EXPECT_EQ(doc.rich_text_html,
              QStringLiteral("<h2>Contratto</h2><p>Tra le parti</p><table><tr><td>Nome</td>"
                             "<td>A|B</td></tr><tr><td>Mario</td><td></td></tr></table>"));
    EXPECT_EQ(doc.source_format, QStringLiteral("docx"));
    EXPECT_TRUE(doc.preserve_format_supported);
    EXPECT_TRUE(doc.warnings.isEmpty());
    EXPECT_EQ(doc.available_output_modes(),
              (OutputModes{OutputMode::PLAIN, OutputMode::MARKDOWN, OutputMode::PRESERVED}));
}

TEST_F(DocxReader, HeadingsByNameAndByLocalizedIdBulletsAndEscaping) {
    // "Titolo1" becomes level 1 through its style name "heading 1", not through its id. Heading
    // text is trimmed, and a heading of blanks disappears. "Heading 8" is capped at level 6. An
    // undefined style gives an ordinary paragraph, and so does a bullet, without a list mark.
    // Characters such as # and * stay unescaped in Markdown outside tables.
    const LoadedDocument doc =
        load(paragraph(QStringLiteral("Titolo1"), run(QStringLiteral(" Titolo "))) +
             paragraph(QStringLiteral("Titolo1"), run(QStringLiteral("   "))) +
             paragraph(QStringLiteral("Heading8"), run(QStringLiteral("Profondo"))) +
             paragraph(QStringLiteral("Title"), run(QStringLiteral("Non un titolo"))) +
             paragraph(QStringLiteral("ListBullet"), run(QStringLiteral("Primo punto"))) +
             paragraph(QStringLiteral("Unknown"), run(QStringLiteral("R&D <x> \"q\" 'a' | # *"))));
    EXPECT_EQ(doc.plain_text,
              QStringLiteral("Titolo\nProfondo\nNon un titolo\nPrimo punto\nR&D <x> \"q\" 'a' | # *"));
    EXPECT_EQ(doc.markdown_text,
              QStringLiteral("# Titolo\n\n###### Profondo\n\nNon un titolo\n\nPrimo punto\n\n"
                             "R&D <x> \"q\" 'a' | # *"));
    EXPECT_EQ(doc.rich_text_html, QStringLiteral("<h1>Titolo</h1><h6>Profondo</h6><p>Non un titolo</p>"
                                                 "<p>Primo punto</p><p>R&amp;D &lt;x&gt; &quot;q&quot; "
                                                 "&#x27;a&#x27; | # *</p>"));
}

TEST_F(DocxReader, TablesWithMergedCellsPipesAndEmptyRows) {
    // A cell spanning two columns is listed twice, so each row keeps its column count.
    const QString merged_row =
        row({cell(QStringLiteral("Totale"), QStringLiteral("<w:gridSpan w:val=\"2\"/>"))});
    const LoadedDocument doc =
        load(table({row({cell(QString()), cell(QStringLiteral("x|y"))}),
                    row({cell(QStringLiteral("Inizio"), QStringLiteral("<w:vMerge w:val=\"restart\"/>")),
                         cell(QStringLiteral("b"))}),
                    row({cell(QString(), QStringLiteral("<w:vMerge/>")), cell(QStringLiteral("c"))}),
                    row({cell(QString()), cell(QString())}), merged_row}) +
             table({row({cell(QStringLiteral("Seconda"))})}));
    // Trimming works on the whole text, not on each line. The first row joins to " | x|y" and
    // loses its leading space, while the empty row in the middle stays as " | ". The second table
    // follows like one more row here, but has its own table element in the HTML.
    EXPECT_EQ(doc.plain_text, QStringLiteral("| x|y\nInizio | b\nInizio | c\n | \nTotale | Totale\nSeconda"));
    EXPECT_EQ(doc.markdown_text,
              QStringLiteral("|  | x\\|y |\n\n| Inizio | b |\n\n| Inizio | c |\n\n|  |  |\n\n"
                             "| Totale | Totale |\n\n| Seconda |"));
    EXPECT_EQ(doc.rich_text_html,
              QStringLiteral(
                  "<table><tr><td></td><td>x|y</td></tr><tr><td>Inizio</td><td>b</td></tr>"
                  "<tr><td>Inizio</td><td>c</td></tr><tr><td></td><td></td></tr>"
                  "<tr><td>Totale</td><td>Totale</td></tr></table><table><tr><td>Seconda</td></tr></table>"));
}

TEST_F(DocxReader, RunsTabsBreaksAndHyperlinks) {
    // The hyperlink names rId9, which the package does not define; its text must be read all the
    // same. Deleted text must not appear.
    const QString runs = QStringLiteral(
        "<w:r><w:t>Nome:</w:t><w:tab/><w:t>Mario</w:t></w:r>"
        "<w:r><w:t xml:space=\"preserve\"> </w:t></w:r>"
        "<w:hyperlink r:id=\"rId9\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<w:r><w:t>mario@example.com</w:t></w:r></w:hyperlink>"
        "<w:r><w:br/><w:t>riga due</w:t><w:br w:type=\"page\"/><w:t>-</w:t><w:noBreakHyphen/><w:cr/></w:r>"
        "<w:r><w:delText>cancellato</w:delText></w:r>");
    const LoadedDocument doc = load(paragraph(QString(), runs));
    // The plain break gives a newline and the page break gives nothing, so the "-" and the
    // non-breaking hyphen follow "riga due" directly as "--". The newline of the closing w:cr is
    // trimmed off the end.
    EXPECT_EQ(doc.plain_text, QStringLiteral("Nome:\tMario mario@example.com\nriga due--"));
}

TEST_F(DocxReader, CellWithLineBreakAndSeveralParagraphs) {
    // Built by hand because cell() writes exactly one paragraph. The two are joined by a newline,
    // which stays a bare newline in the HTML cell as well.
    const QString two_paragraphs =
        QStringLiteral("<w:tc>") + paragraph(QString(), run(QStringLiteral("uno"))) +
        paragraph(QString(), run(QStringLiteral("due"))) + QStringLiteral("</w:tc>");
    const LoadedDocument doc = load(table({row({two_paragraphs, cell(QStringLiteral("z"))})}));
    EXPECT_EQ(doc.plain_text, QStringLiteral("uno\ndue | z"));
    EXPECT_EQ(doc.rich_text_html, QStringLiteral("<table><tr><td>uno\ndue</td><td>z</td></tr></table>"));
}

TEST_F(DocxReader, EmptyDocumentOffersPlainAndPreserved) {
    // The table without rows must not leave an empty table element behind. PLAIN is still offered
    // although its text is empty, while MARKDOWN is not.
    const LoadedDocument doc = load(paragraph(QString(), QString()) + QStringLiteral("<w:tbl></w:tbl>"));
    EXPECT_TRUE(doc.plain_text.isEmpty());
    EXPECT_TRUE(doc.markdown_text.isEmpty());
    EXPECT_TRUE(doc.rich_text_html.isEmpty());
    EXPECT_EQ(doc.available_output_modes(), (OutputModes{OutputMode::PLAIN, OutputMode::PRESERVED}));
}

TEST(DocxHeadingLevel, StyleNames) {
    struct Case {
        const char* name;
        int level;
    };
    // A name that begins with "heading" in any case is a heading, and others give 0. No number or
    // 0 means level 1, and anything above 6 becomes 6, even a number too long for an integer.
    // "Heading 1 Custom 2" gives 6, which fits its digits being run together as 12 rather than the
    // first or last number being taken.
    const Case cases[] = {{"heading 3", 3},
                          {"HEADING 3", 3},
                          {"Heading 3", 3},
                          {"Heading", 1},
                          {"Heading 0", 1},
                          {"Heading 8", 6},
                          {"Heading 12", 6},
                          {"Heading 1 Custom 2", 6},
                          {"Header", 0},
                          {"Title", 0},
                          {"", 0},
                          {"Titolo 1", 0},
                          {"Heading 2 (2)", 6},
                          {"heading 99999999999999999999", 6}};
    for (const Case& c : cases)
        EXPECT_EQ(internal::heading_level(QString::fromUtf8(c.name)), c.level) << c.name;
    // Each pipe is escaped by itself, including two in a row.
    EXPECT_EQ(internal::escape_markdown_table_cell(QStringLiteral("a|b||c")), QStringLiteral("a\\|b\\|\\|c"));
}

TEST_F(DocxReader, FilesThatAreNoWordDocumentGiveClearErrors) {
    // A missing file, an empty one and one that is no ZIP all give the same message, so the reader
    // tells them apart no further.
    const QString missing = dir_.filePath(QStringLiteral("missing.docx"));
    EXPECT_EQ(error_of(missing), QStringLiteral("Package not found at '%1'").arg(missing));

    const QString empty = dir_.filePath(QStringLiteral("empty.docx"));
    readers_test::write_bytes(empty, QByteArray());
    EXPECT_EQ(error_of(empty), QStringLiteral("Package not found at '%1'").arg(empty));

    const QString text = dir_.filePath(QStringLiteral("text.docx"));
    readers_test::write_bytes(text, "just text");
    EXPECT_EQ(error_of(text), QStringLiteral("Package not found at '%1'").arg(text));

    const QString other_zip = dir_.filePath(QStringLiteral("other.docx"));
    readers_test::write_zip(other_zip, {{QStringLiteral("readme.txt"), "hello"}});
    // Only the start of the message is compared; what follows it is not fixed by this test.
    EXPECT_TRUE(
        error_of(other_zip).startsWith(QStringLiteral("There is no item named '[Content_Types].xml'")))
        << error_of(other_zip).toStdString();

    const QString sheet = dir_.filePath(QStringLiteral("sheet.docx"));
    // The parts and their names stay those of a Word package, and only the declared content type
    // differs. The refusal therefore has to rest on that type, not on the file name or the folder
    // layout.
    readers_test::write_docx(
        sheet, QString(), QString(),
        QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"));
    EXPECT_EQ(error_of(sheet),
              QStringLiteral("file '%1' is not a Word file, content type is "
                             "'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml'")
                  .arg(sheet));

    const QString broken = dir_.filePath(QStringLiteral("broken.docx"));
    // write_docx() inserts the body as it is, so the unclosed w:t reaches the part and the error
    // has to name that part.
    readers_test::write_docx(broken, QStringLiteral("<w:p><w:r><w:t>unclosed</w:r></w:p>"));
    EXPECT_TRUE(error_of(broken).startsWith(QStringLiteral("XML syntax error in 'word/document.xml'")))
        << error_of(broken).toStdString();
}

// Word's "Strict Open XML Document" names its parts with the ISO namespaces; such a file is said to be one.
TEST_F(DocxReader, AStrictOpenXmlDocumentSaysSo) {
    const QString strict = dir_.filePath(QStringLiteral("strict.docx"));
    // The content type is the ordinary one for Word documents, so checking it cannot reveal the
    // strict format. What differs is the relationship type and the namespace of the document
    // element.
    const QByteArray types =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Override PartName=\"/word/document.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
        "</Types>";
    const QByteArray rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument\" "
        "Target=\"word/document.xml\"/></Relationships>";
    const QByteArray document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<w:document xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\" w:conformance=\"strict\">"
        "<w:body><w:p><w:r><w:t>Mario Rossi</w:t></w:r></w:p></w:body></w:document>";
    readers_test::write_zip(strict, {{QStringLiteral("[Content_Types].xml"), types},
                                     {QStringLiteral("_rels/.rels"), rels},
                                     {QStringLiteral("word/document.xml"), document}});
    EXPECT_EQ(
        error_of(strict),
        QStringLiteral("file '%1': è un documento Word in formato Strict Open XML, che non viene letto; "
                       "salvalo come documento Word (.docx) standard e riprova")
            .arg(strict));
}

// Hostile packages: members far larger once expanded than in the file, sizes the archive states wrongly, and
// tables whose merges would repeat cell texts without end.

// Replaces (or adds) the member `name` of the ZIP at `path`.
void put_member(const QString& path, const QString& name, const QByteArray& bytes) {
    // Flags of 0 open an archive that must already exist. libzip reads `bytes` only in
    // zip_close(), so the array has to live until then, which the caller's reference ensures.
    // Without ZIP_FL_OVERWRITE, adding a name that is already present would fail.
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), 0, &error);
    ASSERT_NE(archive, nullptr);
    zip_source_t* source =
        zip_source_buffer(archive, bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0);
    ASSERT_NE(source, nullptr);
    ASSERT_GE(zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8),
              0);
    ASSERT_EQ(zip_close(archive), 0);
}

// Rewrites the uncompressed size that the archive states for `name`, in its local header and in the central
// directory, leaving the data as it is.
void state_size(const QString& path, const QByteArray& name, std::uint32_t size) {
    // The archive is edited as raw bytes, because libzip would write the true size again.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray zip = f.readAll();
    f.close();
    // ZIP numbers are stored lowest byte first, so the bytes 11 00 (hex) read as 17, the length of
    // "word/document.xml".
    auto u16 = [&](qsizetype at) { return uchar(zip[at]) | uchar(zip[at + 1]) << 8; };
    // Writes `size` lowest byte first as well: 0xF0000000 becomes 00 00 00 F0.
    auto put32 = [&](qsizetype at) {
        for (int i = 0; i < 4; ++i)
            zip[at + i] = char((size >> (8 * i)) & 0xff);
    };
    int patched = 0;
    // A central directory entry has 46 fixed bytes, the longer of the two headers, so this bound
    // keeps all the fixed offsets used below inside the array.
    for (qsizetype at = 0; at + 46 <= zip.size(); ++at) {
        // In a local header the name length is at offset 26, the name at 30 and the uncompressed
        // size at 22. In a central directory entry they are at 28, 46 and 24. Comparing the name
        // as well keeps other members, and signature bytes that occur in the data by chance, from
        // being patched.
        if (zip.mid(at, 4) == QByteArray("PK\x03\x04", 4) && zip.mid(at + 30, u16(at + 26)) == name) {
            put32(at + 22);
            ++patched;
        } else if (zip.mid(at, 4) == QByteArray("PK\x01\x02", 4) && zip.mid(at + 46, u16(at + 28)) == name) {
            put32(at + 24);
            ++patched;
        }
    }
    // One local header and one central entry must have matched. The check comes before the file is
    // opened for writing, so a failed search leaves the archive untouched.
    ASSERT_EQ(patched, 2);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(zip), zip.size());
}

// A well-formed main document part of at least `bytes` bytes: one paragraph repeated.
QByteArray big_document(std::uint64_t bytes) {
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\""
                            "http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
    const QByteArray tail = "</w:body></w:document>";
    const QByteArray p = "<w:p><w:r><w:t>Mario Rossi</w:t></w:r></w:p>";
    // Rounding down and adding one makes the paragraphs alone exceed `bytes`. For 1000 that is
    // 1000 / 44 + 1 = 23 paragraphs of 44 bytes, 1012 in all, before head and tail are added.
    return head + p.repeated(static_cast<qsizetype>(bytes / static_cast<std::uint64_t>(p.size()) + 1)) + tail;
}

class HostileDocx : public DocxReader {
protected:
    // write_docx() supplies the surrounding parts, and its document part is then replaced whole,
    // so `document` must be a complete XML part and not just a body. The counter is the one load()
    // uses.
    QString package_with_document(const QByteArray& document) {
        const QString path = dir_.filePath(QStringLiteral("h%1.docx").arg(++count_));
        readers_test::write_docx(path, QString());
        put_member(path, QStringLiteral("word/document.xml"), document);
        return path;
    }
    // Same as error_of(), but through the overload that takes limits, so that small packages are
    // enough to reach them.
    QString error_with(const QString& path, const internal::Limits& limits) {
        try {
            internal::load_docx_document(path, limits);
        } catch (const DocxReadError& e) {
            return QString::fromStdString(e.what());
        }
        return QStringLiteral("<no error>");
    }
    // `size` is the limit as the message prints it: "64 MB" for the default, "65536 byte" for a
    // limit that is no whole number of megabytes.
    QString too_large(const QString& path, const QString& size) {
        return QStringLiteral("file '%1': la parte 'word/document.xml' supera %2 una volta decompressa")
            .arg(path, size);
    }
};

TEST_F(HostileDocx, StatedSizeAboveTheLimitIsRefusedBeforeAnythingIsRead) {
    // The real part is little more than 1000 bytes, far below any limit, so only the stated size
    // can cause this refusal.
    const QString path = package_with_document(big_document(1000));
    state_size(path, "word/document.xml", 0xF0000000u); // about 4 GB
    EXPECT_EQ(error_of(path), too_large(path, QStringLiteral("64 MB")));
}

TEST_F(HostileDocx, ZipBombStopsAtThePartLimit) {
    // Some 100 KB in the file, 65 MB of well-formed XML once expanded; read whole it would be a document.
    const QByteArray document = big_document(65 * kMiB);
    const QString path = package_with_document(document);
    // Shows that the size of the file gives no warning: under 1 MiB on disk for a part of 65 MiB.
    ASSERT_LT(QFileInfo(path).size(), 1024 * 1024);
    EXPECT_EQ(error_of(path), too_large(path, QStringLiteral("64 MB")));
}

TEST_F(HostileDocx, StatedSizeSmallerThanTheDataDoesNotLiftTheLimit) {
    internal::Limits limits;
    // The part really expands to over 1 MiB but is stated as 100 bytes. A reader that trusted the
    // stated size would let it through, so the limit of 65536 has to be applied to the bytes as
    // they are expanded.
    limits.part_bytes = 64 * 1024;
    const QString path = package_with_document(big_document(1024 * 1024));
    state_size(path, "word/document.xml", 100);
    EXPECT_EQ(error_with(path, limits), too_large(path, QStringLiteral("65536 byte")));

    // Below the limit a wrong stated size is a damaged member, never a silently shortened text.
    const QString small = package_with_document(big_document(10 * 1024));
    state_size(small, "word/document.xml", 100);
    EXPECT_TRUE(error_with(small, limits)
                    .startsWith(QStringLiteral("Cannot read 'word/document.xml' in '%1'").arg(small)))
        << error_with(small, limits).toStdString();
}

TEST_F(HostileDocx, PartsTogetherAreBoundedToo) {
    internal::Limits limits;
    // The document and the styles come to about 60 KiB each, below the 65536 allowed for one part.
    // Together they make some 120 KiB, above the first package limit of 102400 and below the later
    // one of 204800. The padding sits in an XML comment, so it adds size without adding styles.
    limits.part_bytes = 64 * 1024;
    limits.package_bytes = 100 * 1024;
    const QString path = package_with_document(big_document(60 * 1024));
    // The styles part is read after the document: each part alone is within its limit.
    const QByteArray styles = "<?xml version=\"1.0\"?><w:styles xmlns:w=\"http://schemas.openxmlformats.org/"
                              "wordprocessingml/2006/main\"><!--" +
                              QByteArray(60 * 1024, 'x') + "--></w:styles>";
    put_member(path, QStringLiteral("word/styles.xml"), styles);
    EXPECT_EQ(error_with(path, limits),
              QStringLiteral("file '%1': le parti lette superano in tutto 102400 byte una volta decompresse")
                  .arg(path));
    limits.package_bytes = 200 * 1024;
    EXPECT_EQ(error_with(path, limits), QStringLiteral("<no error>"));
}

TEST_F(HostileDocx, CellSpansAreBoundedByTheWidestWordTable) {
    struct Case {
        const char* row_props;
        const char* cell_props;
        const char* error; // empty: read, with the cell listed once per spanned column
        int listed;
    };
    // 63 columns pass and 64 do not; a negative span counts as one column. Skipped columns and a
    // cell's span are checked separately, so 63 skipped and 63 spanned are accepted together. In
    // the last case the sum of 2147483647 and 2 would not fit a 32-bit integer, and the skip has
    // to be refused by itself.
    const Case cases[] = {
        {"", "<w:gridSpan w:val=\"63\"/>", "", 63},
        {"", "<w:gridSpan w:val=\"-5\"/>", "", 1},
        {"", "<w:gridSpan w:val=\"99999999999999999999999\"/>", "", 1}, // no number: no span
        {"<w:gridBefore w:val=\"63\"/>", "<w:gridSpan w:val=\"63\"/>", "", 63},
        {"", "<w:gridSpan w:val=\"64\"/>", "una cella di tabella si estende su 64 colonne", 0},
        {"", "<w:gridSpan w:val=\"2000000000\"/>", "una cella di tabella si estende su 2000000000 colonne",
         0},
        {"<w:gridBefore w:val=\"2147483647\"/>", "<w:gridSpan w:val=\"2\"/>",
         "una riga di tabella salta 2147483647 colonne", 0},
    };
    for (const Case& c : cases) {
        // Written out here because row() has no place for row properties.
        const QString row_xml = QStringLiteral("<w:tr><w:trPr>%1</w:trPr>").arg(QLatin1String(c.row_props)) +
                                cell(QStringLiteral("X"), QLatin1String(c.cell_props)) +
                                QStringLiteral("</w:tr>");
        const QString path = dir_.filePath(QStringLiteral("span%1.docx").arg(++count_));
        readers_test::write_docx(path, table({row_xml}), kStyles);
        if (*c.error) {
            EXPECT_EQ(error_of(path), QStringLiteral("file '%1': %2, più delle 63 di una tabella di Word")
                                          .arg(path, QLatin1String(c.error)))
                << c.cell_props;
        } else {
            // A span of 3 would be expected as "X | X | X"; columns skipped before the cell add
            // nothing.
            QStringList expected;
            for (int i = 0; i < c.listed; ++i)
                expected << QStringLiteral("X");
            EXPECT_EQ(load_docx_document(path).plain_text, expected.join(QStringLiteral(" | ")))
                << c.cell_props;
        }
    }
}

TEST_F(DocxReader, VerticalMergesFindTheCellAboveByGridColumn) {
    // Above: A spans columns 0-1, B column 2, C columns 3-5. Below, after one skipped column: a cell at
    // column 1 (nothing starts there above), then merges at columns 2 and 3 continuing B and C.
    const QString restart = QStringLiteral("<w:vMerge w:val=\"restart\"/>");
    const QString merge = QStringLiteral("<w:vMerge/>");
    const QString top =
        row({cell(QStringLiteral("A"), QStringLiteral("<w:gridSpan w:val=\"2\"/>")),
             cell(QStringLiteral("B"), restart),
             cell(QStringLiteral("C"), QStringLiteral("<w:gridSpan w:val=\"3\"/>") + restart)});
    // The first cell is marked as merged, but no cell above starts at column 1, so it keeps its
    // own text. The last has no span of its own and is still listed three times, because it takes
    // over the three columns of C.
    const QString below = QStringLiteral("<w:tr><w:trPr><w:gridBefore w:val=\"1\"/></w:trPr>") +
                          cell(QStringLiteral("own"), merge) + cell(QString(), merge) +
                          cell(QString(), merge) + QStringLiteral("</w:tr>");
    const LoadedDocument doc = load(table({top, below}));
    EXPECT_EQ(doc.plain_text, QStringLiteral("A | A | B | C | C | C\nown | B | C | C | C"));
}

TEST_F(HostileDocx, VerticalMergesCannotMultiplyTextWithoutEnd) {
    // One wide cell of 10,000 characters continued over 2,000 rows would come to more than a billion
    // characters in each of the three texts.
    const QString wide = QStringLiteral("<w:gridSpan w:val=\"63\"/>");
    // Each row would repeat the text 63 times, 630,000 characters, so the limit of 8388608 (8 x
    // 1024 x 1024) is passed at about the fourteenth row, long before the 2,001 rows are done.
    QStringList rows{row(
        {cell(QString(10000, QLatin1Char('a')), wide + QStringLiteral("<w:vMerge w:val=\"restart\"/>"))})};
    for (int i = 0; i < 2000; ++i)
        rows << row({cell(QString(), wide + QStringLiteral("<w:vMerge/>"))});
    const QString path = dir_.filePath(QStringLiteral("merge.docx"));
    readers_test::write_docx(path, table(rows), kStyles);
    EXPECT_EQ(
        error_of(path),
        QStringLiteral("file '%1': le celle unite delle tabelle ripetono più di 8388608 caratteri di testo")
            .arg(path));

    // Copies of empty cells count as well.
    internal::Limits limits;
    // The first row makes 62 copies beside the original cell, and a continued row makes 63, since
    // all of its cells are copies. Two rows therefore reach exactly 125, which is still allowed.
    limits.copied_cells = 62 + 63;
    QStringList empty_rows{row({cell(QString(), wide + QStringLiteral("<w:vMerge w:val=\"restart\"/>"))})};
    empty_rows << row({cell(QString(), wide + QStringLiteral("<w:vMerge/>"))});
    const QString within = dir_.filePath(QStringLiteral("within.docx"));
    readers_test::write_docx(within, table(empty_rows), kStyles);
    EXPECT_EQ(error_with(within, limits), QStringLiteral("<no error>"));
    // A third row brings the copies to 188, above the limit, although none of the cells holds any
    // text.
    empty_rows << row({cell(QString(), wide + QStringLiteral("<w:vMerge/>"))});
    const QString beyond = dir_.filePath(QStringLiteral("beyond.docx"));
    readers_test::write_docx(beyond, table(empty_rows), kStyles);
    EXPECT_EQ(
        error_with(beyond, limits),
        QStringLiteral("file '%1': le celle unite delle tabelle si ripetono più di 125 volte").arg(beyond));
}

} // namespace
