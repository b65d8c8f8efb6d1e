#include "core/document_readers/docx_reader.h"

#include "reader_fixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using readers_test::paragraph;
using readers_test::run;
using velarion::DocxReadError;
using velarion::load_docx_document;
using velarion::LoadedDocument;
using velarion::OutputMode;
using velarion::OutputModes;
namespace internal = velarion::docx_reader_internal;

const QString kStyles = QStringLiteral(
    // A localized Word names its heading styles by id ("Titolo1") but keeps the built-in name.
    "<w:style w:type=\"paragraph\" w:styleId=\"Titolo1\"><w:name w:val=\"heading 1\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Heading2\"><w:name w:val=\"heading 2\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Heading8\"><w:name w:val=\"Heading 8\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"ListBullet\"><w:name w:val=\"List Bullet\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Title\"><w:name w:val=\"Title\"/></w:style>"
    "<w:style w:type=\"character\" w:styleId=\"Heading9Char\"><w:name w:val=\"heading 9 Char\"/></w:style>");

QString cell(const QString& text, const QString& props = QString()) {
    return QStringLiteral("<w:tc>") +
           (props.isEmpty() ? QString() : QStringLiteral("<w:tcPr>") + props + QStringLiteral("</w:tcPr>")) +
           paragraph(QString(), text.isEmpty() ? QString() : run(text)) + QStringLiteral("</w:tc>");
}

QString row(const QStringList& cells_xml) {
    return QStringLiteral("<w:tr>") + cells_xml.join(QString()) + QStringLiteral("</w:tr>");
}

QString table(const QStringList& rows_xml) {
    return QStringLiteral("<w:tbl><w:tblGrid><w:gridCol/><w:gridCol/></w:tblGrid>") +
           rows_xml.join(QString()) + QStringLiteral("</w:tbl>");
}

class DocxReader : public ::testing::Test {
protected:
    LoadedDocument load(const QString& body) {
        const QString path = dir_.filePath(QStringLiteral("d%1.docx").arg(++count_));
        readers_test::write_docx(path, body, kStyles);
        return load_docx_document(path);
    }
    QString error_of(const QString& path) {
        try {
            load_docx_document(path);
        } catch (const DocxReadError& e) {
            return QString::fromStdString(e.what());
        }
        return QStringLiteral("<no error>");
    }
    QTemporaryDir dir_;
    int count_ = 0;
};

TEST_F(DocxReader, TheContractExample) {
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
    const QString merged_row =
        row({cell(QStringLiteral("Totale"), QStringLiteral("<w:gridSpan w:val=\"2\"/>"))});
    const LoadedDocument doc =
        load(table({row({cell(QString()), cell(QStringLiteral("x|y"))}),
                    row({cell(QStringLiteral("Inizio"), QStringLiteral("<w:vMerge w:val=\"restart\"/>")),
                         cell(QStringLiteral("b"))}),
                    row({cell(QString(), QStringLiteral("<w:vMerge/>")), cell(QStringLiteral("c"))}),
                    row({cell(QString()), cell(QString())}), merged_row}) +
             table({row({cell(QStringLiteral("Seconda"))})}));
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
    const QString runs = QStringLiteral(
        "<w:r><w:t>Nome:</w:t><w:tab/><w:t>Mario</w:t></w:r>"
        "<w:r><w:t xml:space=\"preserve\"> </w:t></w:r>"
        "<w:hyperlink r:id=\"rId9\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<w:r><w:t>mario@example.com</w:t></w:r></w:hyperlink>"
        "<w:r><w:br/><w:t>riga due</w:t><w:br w:type=\"page\"/><w:t>-</w:t><w:noBreakHyphen/><w:cr/></w:r>"
        "<w:r><w:delText>cancellato</w:delText></w:r>");
    const LoadedDocument doc = load(paragraph(QString(), runs));
    EXPECT_EQ(doc.plain_text, QStringLiteral("Nome:\tMario mario@example.com\nriga due--"));
}

TEST_F(DocxReader, CellWithLineBreakAndSeveralParagraphs) {
    const QString two_paragraphs =
        QStringLiteral("<w:tc>") + paragraph(QString(), run(QStringLiteral("uno"))) +
        paragraph(QString(), run(QStringLiteral("due"))) + QStringLiteral("</w:tc>");
    const LoadedDocument doc = load(table({row({two_paragraphs, cell(QStringLiteral("z"))})}));
    EXPECT_EQ(doc.plain_text, QStringLiteral("uno\ndue | z"));
    EXPECT_EQ(doc.rich_text_html, QStringLiteral("<table><tr><td>uno\ndue</td><td>z</td></tr></table>"));
}

TEST_F(DocxReader, EmptyDocumentOffersPlainAndPreserved) {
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
    EXPECT_EQ(internal::escape_markdown_table_cell(QStringLiteral("a|b||c")), QStringLiteral("a\\|b\\|\\|c"));
}

TEST_F(DocxReader, FilesThatAreNoWordDocumentGiveClearErrors) {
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
    EXPECT_TRUE(
        error_of(other_zip).startsWith(QStringLiteral("There is no item named '[Content_Types].xml'")))
        << error_of(other_zip).toStdString();

    const QString sheet = dir_.filePath(QStringLiteral("sheet.docx"));
    readers_test::write_docx(
        sheet, QString(), QString(),
        QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"));
    EXPECT_EQ(error_of(sheet),
              QStringLiteral("file '%1' is not a Word file, content type is "
                             "'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml'")
                  .arg(sheet));

    const QString broken = dir_.filePath(QStringLiteral("broken.docx"));
    readers_test::write_docx(broken, QStringLiteral("<w:p><w:r><w:t>unclosed</w:r></w:p>"));
    EXPECT_TRUE(error_of(broken).startsWith(QStringLiteral("XML syntax error in 'word/document.xml'")))
        << error_of(broken).toStdString();
}

} // namespace
