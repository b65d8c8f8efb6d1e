/*
 * Tests the DOCX writer in two halves. The first feeds HTML and Markdown to the block parsers and
 * compares the headings, list items, paragraphs and tables they yield, along with the order in
 * which build_blocks tries its sources. The second writes real packages into a temporary folder,
 * unzips them with libzip, reads the body with pugixml and compares style names and text. The last
 * tests go further and open the result with the project's own DOCX reader and with LibreOffice.
 */
#include "core/document_readers/docx_reader.h"
#include "core/document_writers/docx_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <zip.h>

using velarion::AnonymizedDocument;
using velarion::write_anonymized_docx;
namespace d = velarion::docx_writer_internal;

namespace velarion::docx_writer_internal {
// Readable failure messages.
void PrintTo(const Block& block, std::ostream* os) {
    // Googletest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
    // the block types. The final else prints whatever is not a table, heading or list item, so a
    // new block type would show up as a paragraph here.
    std::visit(
        [os](const auto& b) {
            using T = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<T, TableBlock>) {
                *os << "Table[";
                for (const auto& row : b.rows)
                    *os << "(" << row.join(" | ").toStdString() << ")";
                *os << "]";
            } else if constexpr (std::is_same_v<T, HeadingBlock>) {
                *os << "H" << b.level << "(" << b.text.toStdString() << ")";
            } else if constexpr (std::is_same_v<T, ListItemBlock>) {
                *os << "Li(" << b.text.toStdString() << ")";
            } else {
                *os << "P(" << b.text.toStdString() << ")";
            }
        },
        block);
}
} // namespace velarion::docx_writer_internal

namespace {

using Blocks = d::Blocks;
using d::HeadingBlock;
using d::ListItemBlock;
using d::ParagraphBlock;
using d::TableBlock;

// Gives the parser the whole text in one piece and closes it before the blocks are read. Elements
// still open at that point yield nothing, as the unfinished cases show.
Blocks html_blocks(const QString& html) {
    d::SimpleHtmlToBlocksParser parser;
    parser.feed(html);
    parser.close();
    return parser.blocks();
}

// The braces value-initialise the fields that are not set below, so each document differs from the
// next only in its three texts.
AnonymizedDocument document(const QString& plain, const QString& markdown, const QString& html) {
    AnonymizedDocument doc{};
    doc.plain_text = plain;
    doc.markdown_text = markdown;
    doc.rich_text_html = html;
    return doc;
}

TEST(HtmlBlocks, RecognisedElements) {
    struct Case {
        const char* name;
        QString html;
        Blocks expected;
    };
    // Text counts only inside a recognised element, and an element only once its end tag arrives.
    // Heading levels are clamped, so h0 gives level 1 and h9 level 6, but h10 is no heading at all
    // and its text is dropped. A nested table replaces the outer one being built: cell "a" is
    // lost, "in" forms one table, and the outer row that follows becomes another.
    const std::vector<Case> cases = {
        {"docx reader form",
         "<h1>Titolo</h1><p>Caro &amp; gentile &quot;Luca&quot; &#x27;B&#x27;</p><table><tr><td>a</td><td> b "
         "</td></tr></table>",
         {HeadingBlock{1, "Titolo"}, ParagraphBlock{"Caro & gentile \"Luca\" 'B'"},
          TableBlock{{{"a", "b"}}}}},
        {"pdf reader form",
         "<h1>Pagina 1</h1><ul><li>uno</li><li>due</li></ul><p>riga<br>altra<br/>fine</p>",
         {HeadingBlock{1, "Pagina 1"}, ListItemBlock{"uno"}, ListItemBlock{"due"},
          ParagraphBlock{"riga\naltra\nfine"}}},
        {"inline elements are transparent",
         "<P>un <b>bel</b> <a href='x'>link</a></P>",
         {ParagraphBlock{"un bel link"}}},
        {"text outside blocks is lost", "<div>perso</div>fuori<ul>anche</ul>", {}},
        {"unfinished paragraph", "<p>mai chiuso", {}},
        {"next block discards the open one", "<p>primo<p>secondo</p>", {ParagraphBlock{"secondo"}}},
        {"empty paragraphs", "<p>  <br> </p><p></p>", {}},
        {"heading levels are limited",
         "<h0>zero</h0><h9>nove</h9><h10>dieci</h10>",
         {HeadingBlock{1, "zero"}, HeadingBlock{6, "nove"}}},
        {"mismatched heading end keeps it open", "<h2>a</h3>b</h2>", {HeadingBlock{2, "ab"}}},
        {"empty rows dropped",
         "<table><tr><td></td></tr><tr><th>x</th><td></td><td>y</td></tr></table>",
         {TableBlock{{{"x", "", "y"}}}}},
        {"table of empty rows", "<table><tr><td> </td></tr></table>", {}},
        {"unfinished table", "<table><tr><td>x</td></tr>", {}},
        {"paragraph inside a cell",
         "<table><tr><td><p>dentro</p></td></tr></table>",
         {TableBlock{{{"dentro"}}}}},
        {"nested table",
         "<table><tr><td>a</td></tr><tr><td><table><tr><td>in</td></tr></table></td></tr><tr><td>b</td></"
         "tr></table>",
         {TableBlock{{{"in"}}}, TableBlock{{{"b"}}}}},
        {"comments and declarations", "<!DOCTYPE html><!-- <p>no</p> --><p>si</p>", {ParagraphBlock{"si"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(html_blocks(c.html), c.expected) << c.name;
}

TEST(MarkdownBlocks, LinesBecomeBlocks) {
    struct Case {
        const char* name;
        QString markdown;
        Blocks expected;
    };
    // A table needs a header line with a bar and then a separator line with at least one hyphen;
    // otherwise the lines join into a paragraph with single spaces. Rows without any text are
    // dropped, and uneven rows keep their own lengths at this stage. The vertical tab literal is
    // split in two because "d" is a hexadecimal digit and would otherwise be read as part of the
    // escape.
    const std::vector<Case> cases = {
        {"headings bullets paragraphs",
         "# Uno\n\n## Due  \n- voce\n* altra\ntesto\n  continua\n\nnuovo",
         {HeadingBlock{1, "Uno"}, HeadingBlock{2, "Due"}, ListItemBlock{"voce"}, ListItemBlock{"altra"},
          ParagraphBlock{"testo continua"}, ParagraphBlock{"nuovo"}}},
        {"not headings or bullets",
         "####### sette\n#attaccato\n-no\n+ piu\n1. uno",
         {ParagraphBlock{"####### sette #attaccato -no + piu 1. uno"}}},
        {"table",
         "| A | B |\n|---|:-:|\n| 1 | 2 |\n|  |  |\n| 3 \\| 4 | 5 |\nfine",
         {TableBlock{{{"A", "B"}, {"1", "2"}, {"3 | 4", "5"}}}, ParagraphBlock{"fine"}}},
        {"bar on the last line", "a | b", {ParagraphBlock{"a | b"}}},
        {"separator without hyphen", "a | b\n| : |\nc", {ParagraphBlock{"a | b | : | c"}}},
        {"blank line ends a table",
         "a|b\n-|-\n1|2\n\n3|4",
         {TableBlock{{{"a", "b"}, {"1", "2"}}}, ParagraphBlock{"3|4"}}},
        {"uneven rows",
         "a|b|c\n-|-|-\n1|\n|x|y|z|w|",
         {TableBlock{{{"a", "b", "c"}, {"1"}, {"x", "y", "z", "w"}}}}},
        {"escaped bar at row end", "a|b\n-|-\n1|2\\|", {TableBlock{{{"a", "b"}, {"1", "2|"}}}}},
        {"only blank lines", "\n  \n\r\n", {}},
        {"other line boundaries",
         "uno\x0b"
         "due\u2028- tre",
         {ParagraphBlock{"uno due"}, ListItemBlock{"tre"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(d::parse_markdown_blocks(c.markdown), c.expected) << c.name;
}

// An odd number of backslashes before a bar escapes it and an even number does not. So a\|b is one
// cell holding a|b, while two backslashes before the bar leave it a separator and both stay in the
// cell. An empty row still gives one empty cell.
TEST(MarkdownBlocks, RowsAndEscapes) {
    const std::vector<std::pair<QString, QStringList>> rows = {
        {"| a | b |", {"a", "b"}},      {"", {""}}, {"|", {""}}, {"a\\|b|c", {"a|b", "c"}},
        {"x \\\\| y", {"x \\\\", "y"}},
    };
    for (const auto& [row, cells] : rows)
        EXPECT_EQ(d::split_markdown_table_row(row), cells) << row.toStdString();
    // The second argument is the position of the bar itself; the backslashes are counted backwards
    // from there, and position 0 has nothing before it.
    EXPECT_TRUE(d::is_escaped("a\\|", 2));
    EXPECT_FALSE(d::is_escaped("a\\\\|", 3));
    EXPECT_FALSE(d::is_escaped("|", 0));
}

// Each source is used only if the one before it gives no blocks: HTML, then Markdown, then plain
// text. A non-empty HTML text made only of unrecognised elements therefore falls through to
// Markdown.
TEST(DocxBlocks, SourceFallsThroughHtmlMarkdownPlain) {
    EXPECT_EQ(d::build_blocks(document("p", "# m", "<p>h</p>")), (Blocks{ParagraphBlock{"h"}}));
    EXPECT_EQ(d::build_blocks(document("p", "# m", "<div>none</div>")), (Blocks{HeadingBlock{1, "m"}}));
    // Plain text is not split at blank lines: it becomes a single paragraph with its line feeds
    // kept, the leading and trailing ones too.
    EXPECT_EQ(d::build_blocks(document("\nuno\n\ndue\n", "\n\n", "<div>none</div>")),
              (Blocks{ParagraphBlock{"\nuno\n\ndue\n"}}));
    EXPECT_TRUE(d::build_blocks(document("", "", "")).empty());
}

// ---- Written packages -------------------------------------------------------------------------------------

QByteArray read_part(const QString& docx, const char* name) {
    // Returns empty bytes both when the archive cannot be opened and when it has no such part, so
    // a missing part fails the caller's checks on its content.
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(docx).constData(), ZIP_RDONLY, &error);
    if (!archive)
        return {};
    QByteArray data;
    zip_stat_t stat;
    // The size reported here is the uncompressed one, which is what zip_fread delivers, so the
    // buffer can be sized before reading.
    if (zip_stat(archive, name, 0, &stat) == 0) {
        zip_file_t* file = zip_fopen(archive, name, 0);
        data.resize(static_cast<qsizetype>(stat.size));
        zip_fread(file, data.data(), stat.size);
        zip_fclose(file);
    }
    zip_close(archive);
    return data;
}

// Comparable as a whole, so a test can hold a complete body against one expected list and order
// counts too.
struct WrittenParagraph {
    QString style;
    QString text; // breaks as "\n", tabs as "\t"
    bool operator==(const WrittenParagraph&) const = default;
};

// Looks only at runs that are direct children of the paragraph. Elements other than text, breaks
// and tabs add nothing, so run properties do not disturb the comparison.
QString paragraph_text(pugi::xml_node p) {
    QString text;
    for (pugi::xml_node r : p.children("w:r"))
        for (pugi::xml_node c : r.children()) {
            const std::string_view name = c.name();
            if (name == "w:t")
                text += QString::fromUtf8(c.text().get());
            else if (name == "w:br")
                text += '\n';
            else if (name == "w:tab")
                text += '\t';
        }
    return text;
}

// The body in order: paragraphs, and tables as one entry per cell with style "cell r,c".
std::vector<WrittenParagraph> body_of(const QString& docx) {
    const QByteArray xml = read_part(docx, "word/document.xml");
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_buffer(xml.constData(), static_cast<size_t>(xml.size())));
    std::vector<WrittenParagraph> out;
    for (pugi::xml_node child : doc.child("w:document").child("w:body").children()) {
        const std::string_view name = child.name();
        if (name == "w:p") {
            // In pugixml a missing child or attribute is a null handle whose value is an empty
            // string, so a paragraph without a style comes out with style "".
            out.push_back(
                {QString::fromUtf8(child.child("w:pPr").child("w:pStyle").attribute("w:val").value()),
                 paragraph_text(child)});
        } else if (name == "w:tbl") {
            int r = 0;
            for (pugi::xml_node tr : child.children("w:tr")) {
                int c = 0;
                // Takes the first paragraph of each cell. The numbers start at 0, so the third
                // cell of the second row is "cell 1,2".
                for (pugi::xml_node tc : tr.children("w:tc"))
                    out.push_back(
                        {QStringLiteral("cell %1,%2").arg(r).arg(c++), paragraph_text(tc.child("w:p"))});
                ++r;
            }
        }
    }
    return out;
}

// Googletest builds a new fixture for each test, so each one gets an empty folder of its own,
// which QTemporaryDir removes afterwards.
class DocxFiles : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
};

TEST_F(DocxFiles, WritesHeadingsBulletsParagraphsAndTables) {
    const QString html =
        "<h1>Contratto</h1><h3>Parti</h3><p>Tra Luca Bianco\ne &lt;Alfa&gt;</p><ul><li>voce</li></ul>"
        "<table><tr><td>Nome</td></tr><tr><td>Luca</td><td>Bianco</td><td>Pisa</td></tr>"
        "<tr><td>x</td><td>y</td></tr></table>";
    // Neither folder exists yet, so the writer has to create both before it can save.
    const QString out = path("nested/folders/out.docx");
    EXPECT_EQ(write_anonymized_docx(document("", "", html), out), out);
    // The widest row has three cells, so the shorter ones are filled up to three: the first row
    // gets two empty cells and the last row one.
    const std::vector<WrittenParagraph> expected = {
        {"Heading1", "Contratto"}, {"Heading3", "Parti"}, {"", "Tra Luca Bianco\ne <Alfa>"},
        {"ListBullet", "voce"},    {"cell 0,0", "Nome"},  {"cell 0,1", ""},
        {"cell 0,2", ""},          {"cell 1,0", "Luca"},  {"cell 1,1", "Bianco"},
        {"cell 1,2", "Pisa"},      {"cell 2,0", "x"},     {"cell 2,1", "y"},
        {"cell 2,2", ""},
    };
    EXPECT_EQ(body_of(out), expected);

    // The styles the paragraphs name, and the bullet numbering, come with the package.
    const QByteArray styles = read_part(out, "word/styles.xml");
    for (const char* id : {"Normal", "Heading1", "Heading6", "ListBullet", "TableNormal"})
        EXPECT_TRUE(styles.contains(QByteArray("w:styleId=\"") + id + "\"")) << id;
    EXPECT_TRUE(read_part(out, "word/numbering.xml").contains("w:numFmt w:val=\"bullet\""));
    EXPECT_TRUE(read_part(out, "[Content_Types].xml").contains("/word/document.xml"));
}

// A w:p is written even for a document without any text, so the body is never left without a
// paragraph.
TEST_F(DocxFiles, PlainTextIsOneParagraphWithBreaksAndEmptyDocumentsOneEmptyParagraph) {
    write_anonymized_docx(document("\nuno\n\ndue\tbis\n", "", ""), path("plain.docx"));
    EXPECT_EQ(body_of(path("plain.docx")), (std::vector<WrittenParagraph>{{"", "\nuno\n\ndue\tbis\n"}}));

    write_anonymized_docx(document("", "", ""), path("empty.docx"));
    EXPECT_EQ(body_of(path("empty.docx")), (std::vector<WrittenParagraph>{{"", ""}}));
}

TEST_F(DocxFiles, MarkdownHeadingsAreLimitedAndControlCharactersDropped) {
    // U+0001 is not allowed in XML 1.0 and would make document.xml unreadable, so it has to go
    // while the space after it stays.
    write_anonymized_docx(document("", "###### sei\n\ntesto\x01 pulito", ""), path("md.docx"));
    EXPECT_EQ(body_of(path("md.docx")),
              (std::vector<WrittenParagraph>{{"Heading6", "sei"}, {"", "testo pulito"}}));
}

TEST_F(DocxFiles, ReplacesAnExistingFile) {
    QFile old(path("out.docx"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old content");
    old.close();
    write_anonymized_docx(document("nuovo", "", ""), path("out.docx"));
    EXPECT_EQ(body_of(path("out.docx")), (std::vector<WrittenParagraph>{{"", "nuovo"}}));
    // Hidden files are listed as well, so a temporary file left beside the output would fail this
    // check.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"out.docx"});
}

TEST_F(DocxFiles, OurDocxReaderGetsTheBlocksBackWithoutOriginals) {
    // The HTML a DOCX read gives, with the aliases put in; the originals were Mario Rossi, Roma and ACME.
    const QString html = "<h1>Contratto Luca Bianco</h1><h2>Parti</h2><p>Tra Luca Bianco &amp; Beta Srl</p>"
                         "<ul><li>sede a Pisa</li></ul><table><tr><td>Nome</td><td>Citt&#x27;a</td></tr>"
                         "<tr><td>Luca Bianco</td><td>Pisa</td></tr></table>";
    write_anonymized_docx(document("", "", html), path("round.docx"));
    const velarion::LoadedDocument back = velarion::load_docx_document(path("round.docx"));

    // Heading levels, the escaped ampersand and apostrophe, and the table cells must all survive
    // the way through the package and back.
    const Blocks expected = {HeadingBlock{1, "Contratto Luca Bianco"}, HeadingBlock{2, "Parti"},
                             ParagraphBlock{"Tra Luca Bianco & Beta Srl"}, ParagraphBlock{"sede a Pisa"},
                             TableBlock{{{"Nome", "Citt'a"}, {"Luca Bianco", "Pisa"}}}};
    // The reader shows bullets as paragraphs; their style is checked on the package itself above.
    EXPECT_EQ(html_blocks(back.rich_text_html), expected);
    for (const QString original : {"Mario", "Rossi", "Roma", "ACME"})
        EXPECT_FALSE(back.plain_text.contains(original) || back.markdown_text.contains(original))
            << original.toStdString();
    EXPECT_TRUE(back.markdown_text.startsWith("# Contratto Luca Bianco\n\n## Parti"));
}

TEST_F(DocxFiles, LibreOfficeConvertsTheOutput) {
    // The conversion depends on a program that may not be there, so its absence skips the test and
    // does not fail it.
    const QString office = QStandardPaths::findExecutable("libreoffice");
    if (office.isEmpty())
        GTEST_SKIP() << "libreoffice is not installed";
    write_anonymized_docx(document("", "", "<h1>T</h1><ul><li>v</li></ul><table><tr><td>a</td></tr></table>"),
                          path("lo.docx"));
    QProcess process;
    process.start(office, {"--headless", "--convert-to", "pdf", "--outdir", dir.path(), path("lo.docx")});
    // Allows two minutes, because a first start of LibreOffice also has to set up its profile.
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // QFileInfo gives size 0 for a file that does not exist, so this catches a missing PDF as well
    // as an empty one.
    EXPECT_TRUE(QFileInfo(path("lo.pdf")).size() > 0);
}

} // namespace
