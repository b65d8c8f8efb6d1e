/*
 * Turns an anonymized document into a DOCX package in three stages: text to blocks, blocks to
 * WordprocessingML, and XML plus template to a zip. build_blocks uses the HTML if it yields
 * blocks, else the Markdown, else the plain text as one paragraph. build_document_xml then puts
 * those blocks into the body of the template's word/document.xml, while the other template parts
 * go into the package unchanged. write_package zips the parts in memory and hands the finished
 * bytes to write_file_atomically. The HTML parser keeps state between calls: feed gathers the text
 * and close makes the blocks, so blocks() is to be read after close.
 */
#include "core/document_writers/docx_writer.h"

#include "core/document_writers/html_tokenizer.h"
#include "core/utils/atomic_file.h"
#include "core/utils/os_error.h"
#include "core/utils/paths.h"
#include "pytext/text.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <pugixml.hpp>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace velarion {
namespace docx_writer_internal {
namespace {

// Matched against lines already stripped on both sides. "## Title" gives level 2 and "Title";
// "##Title" and seven hashes followed by text do not match and stay paragraph text. The Unicode
// option lets \s accept a no-break space as well.
const QRegularExpression HEADING_RE(QStringLiteral("^(#{1,6})\\s+(.*)$"),
                                    QRegularExpression::UseUnicodePropertiesOption);
const QRegularExpression BULLET_RE(QStringLiteral("^[-*]\\s+(.*)$"),
                                   QRegularExpression::UseUnicodePropertiesOption);
// Also matches a line without a hyphen, such as "| |", so parse_markdown_blocks tests for one
// separately before it takes a line as the separator under a table header.
const QRegularExpression TABLE_SEPARATOR_RE(QStringLiteral("^[\\s|:\\-]+$"),
                                            QRegularExpression::UseUnicodePropertiesOption);

// Takes h0 to h9, while "hr" fails on its second character; handle_starttag brings the digit into
// the range 1 to 6.
bool is_heading_tag(const QString& tag) {
    return tag.size() == 2 && tag.at(0) == u'h' && tag.at(1) >= u'0' && tag.at(1) <= u'9';
}

} // namespace

// ---- HTML ------------------------------------------------------------------------------------------------

void SimpleHtmlToBlocksParser::feed(const QString& html) {
    // A tag or a character reference may be cut in two between calls, so tokenizing waits for
    // close().
    fed_ += html;
}

void SimpleHtmlToBlocksParser::close() {
    // A self-closing tag arrives as a start and an end, so <p/> opens and closes an empty block
    // and adds nothing.
    for (const html::Token& token : html::tokenize(fed_)) {
        switch (token.kind) {
        case html::TokenKind::StartTag:
            handle_starttag(token.name);
            break;
        case html::TokenKind::EndTag:
            handle_endtag(token.name);
            break;
        case html::TokenKind::Text:
        case html::TokenKind::RawText:
            handle_data(token.text);
            break;
        case html::TokenKind::Other:
            break;
        }
    }
    // Emptied so that a later feed and close do not repeat this text; the blocks found so far
    // stay, and later ones are added after them.
    fed_.clear();
}

// Starts a fresh buffer for the text up to the matching end tag. The level stays 0 for p and li;
// the heading branch must set it after this call, which resets it.
void SimpleHtmlToBlocksParser::begin_text_block(const QString& tag) {
    current_tag_ = tag;
    current_level_ = 0;
    text_chunks_.clear();
}

void SimpleHtmlToBlocksParser::handle_starttag(const QString& raw_tag) {
    const QString tag = raw_tag.toLower();
    if (tag == QLatin1String("p") || tag == QLatin1String("li")) {
        begin_text_block(tag);
    } else if (is_heading_tag(tag)) {
        begin_text_block(tag);
        current_level_ = std::clamp(tag.at(1).digitValue(), 1, 6);
    } else if (tag == QLatin1String("table")) {
        table_rows_.clear();
    } else if (tag == QLatin1String("tr")) {
        current_row_ = QStringList();
    } else if (tag == QLatin1String("th") || tag == QLatin1String("td")) {
        current_cell_chunks_ = QStringList();
    } else if (tag == QLatin1String("br")) {
        // Within a text block a break becomes a line feed, which append_run later writes as a
        // w:br. One at the very start or end of the block is taken off by the strip in
        // handle_endtag.
        if (!current_tag_.isEmpty())
            text_chunks_ << QStringLiteral("\n");
    }
}

void SimpleHtmlToBlocksParser::handle_data(const QString& data) {
    // An open cell has priority over an open text block: in <td><p>x</p></td> the x goes to the
    // cell, and the inner p ends with no text and adds no block. Text outside both, such as the
    // line ends between tags, is dropped.
    if (current_cell_chunks_)
        *current_cell_chunks_ << data;
    else if (!current_tag_.isEmpty())
        text_chunks_ << data;
}

void SimpleHtmlToBlocksParser::handle_endtag(const QString& raw_tag) {
    const QString tag = raw_tag.toLower();
    if ((tag == QLatin1String("th") || tag == QLatin1String("td")) && current_cell_chunks_) {
        // Inline tags split a cell's text into pieces: "a<b>b</b>" arrives as "a" and "b" and is
        // joined to "ab". Stripping after the join keeps the blanks between pieces.
        const QString cell = pytext::strip(current_cell_chunks_->join(QString()));
        if (current_row_)
            *current_row_ << cell;
        // With the optional empty again, handle_data sends text to the open text block, if there
        // is one.
        current_cell_chunks_.reset();
    } else if (tag == QLatin1String("tr") && current_row_) {
        table_rows_.push_back(*current_row_);
        current_row_.reset();
    } else if (tag == QLatin1String("table")) {
        // Rows with no cells or with only empty cells are left out, and a table with no rows left
        // adds no block, so a TableBlock made here has at least one cell with text.
        TableBlock table;
        for (const QStringList& row : table_rows_)
            if (std::any_of(row.begin(), row.end(), [](const QString& c) { return !c.isEmpty(); }))
                table.rows.push_back(row);
        if (!table.rows.empty())
            blocks_.push_back(table);
        // No row or cell stays open past the table; an open cell would otherwise take the text of
        // the paragraphs that follow.
        table_rows_.clear();
        current_row_.reset();
        current_cell_chunks_.reset();
    } else if (!current_tag_.isEmpty() && tag == current_tag_) {
        // End tags of inline markup, such as </b> within a paragraph, do not match current_tag_
        // and so leave the block open until its own end tag.
        const QString text = pytext::strip(text_chunks_.join(QString()));
        if (!text.isEmpty()) {
            if (current_tag_ == QLatin1String("p"))
                blocks_.push_back(ParagraphBlock{text});
            else if (current_tag_ == QLatin1String("li"))
                blocks_.push_back(ListItemBlock{text});
            else
                blocks_.push_back(HeadingBlock{current_level_, text});
        }
        current_tag_.clear();
        current_level_ = 0;
        text_chunks_.clear();
    }
}

// ---- Markdown --------------------------------------------------------------------------------------------

bool is_escaped(const QString& text, qsizetype index) {
    // Counts the run of backslashes just before the index. The one in "a\|b" escapes the pipe; the
    // two in "a\\|b" are an escaped backslash and leave the pipe a separator.
    int backslashes = 0;
    for (qsizetype i = index - 1; i >= 0 && text.at(i) == u'\\'; --i)
        ++backslashes;
    return backslashes % 2 == 1;
}

// Splits "| a | b\|c |" into "a" and "b|c". The outer pipes are optional and come off first, since
// they would otherwise give an empty cell at each end. An empty row still gives one empty cell.
QStringList split_markdown_table_row(const QString& row_text) {
    QString row = pytext::strip(row_text);
    if (row.startsWith(u'|'))
        row.remove(0, 1);
    if (row.endsWith(u'|') && !is_escaped(row, row.size() - 1))
        row.chop(1);
    QStringList cells;
    auto add_cell = [&cells](QString cell) {
        // Unescaping has to follow the split: done earlier, it would make an escaped pipe look
        // like a separator.
        cell.replace(QStringLiteral("\\|"), QStringLiteral("|"));
        cells << pytext::strip(cell);
    };
    QString current;
    for (qsizetype i = 0; i < row.size(); ++i) {
        if (row.at(i) == u'|' && !is_escaped(row, i)) {
            add_cell(current);
            current.clear();
        } else {
            current += row.at(i);
        }
    }
    add_cell(current);
    return cells;
}

// Walks the lines once, with `pending` holding those of the paragraph being read. The order of the
// tests decides: blank, heading, bullet, table, then paragraph text, so "- a | b" is a list item
// even with a separator line below it. Whatever ends a paragraph flushes it before adding its own
// block, which keeps the blocks in source order.
Blocks parse_markdown_blocks(const QString& markdown_text) {
    Blocks blocks;
    const QStringList lines = pytext::splitlines(markdown_text);
    QStringList pending;
    auto flush_paragraph = [&] {
        if (pending.isEmpty())
            return;
        QStringList trimmed;
        for (const QString& l : pending)
            trimmed << pytext::strip(l);
        // A single line end inside a paragraph counts as a space: "one" and "two" on consecutive
        // lines become "one two".
        const QString text = pytext::strip(trimmed.join(QLatin1Char(' ')));
        if (!text.isEmpty())
            blocks.push_back(ParagraphBlock{text});
        pending.clear();
    };
    auto full_match = [](const QRegularExpression& re, const QString& s) { return re.match(s).hasMatch(); };

    qsizetype i = 0;
    while (i < lines.size()) {
        const QString line = pytext::strip(lines.at(i));
        if (line.isEmpty()) {
            flush_paragraph();
            ++i;
            continue;
        }
        if (const auto m = HEADING_RE.match(line); m.hasMatch()) {
            flush_paragraph();
            blocks.push_back(
                HeadingBlock{static_cast<int>(m.capturedLength(1)), pytext::strip(m.captured(2))});
            ++i;
            continue;
        }
        if (const auto m = BULLET_RE.match(line); m.hasMatch()) {
            flush_paragraph();
            blocks.push_back(ListItemBlock{pytext::strip(m.captured(1))});
            ++i;
            continue;
        }
        // A table needs a pipe in its header line and a separator line directly below; without the
        // second, the line stays ordinary paragraph text.
        if (line.contains(u'|') && i + 1 < lines.size()) {
            const QString separator = pytext::strip(lines.at(i + 1));
            if (full_match(TABLE_SEPARATOR_RE, separator) && separator.contains(u'-')) {
                flush_paragraph();
                TableBlock table;
                table.rows.push_back(split_markdown_table_row(line));
                i += 2;
                while (i < lines.size()) {
                    const QString body = pytext::strip(lines.at(i));
                    // A blank line has no pipe either, so it also ends the table. The index stays
                    // on the ending line, which the outer loop then classifies.
                    if (!body.contains(u'|'))
                        break;
                    // A body line made only of pipes, blanks, colons and hyphens adds no row, so a
                    // repeated separator or an entirely empty row is passed over.
                    if (!full_match(TABLE_SEPARATOR_RE, body))
                        table.rows.push_back(split_markdown_table_row(body));
                    ++i;
                }
                blocks.push_back(table);
                continue;
            }
        }
        pending << line;
        ++i;
    }
    flush_paragraph();
    return blocks;
}

Blocks build_blocks(const AnonymizedDocument& anonymized) {
    // The choice depends on what parsing yields, not only on what is present: HTML that holds bare
    // text outside p, li, heading and table tags gives no blocks and moves on to the Markdown.
    if (!anonymized.rich_text_html.isEmpty()) {
        SimpleHtmlToBlocksParser parser;
        parser.feed(anonymized.rich_text_html);
        parser.close();
        if (!parser.blocks().empty())
            return parser.blocks();
    }
    if (!anonymized.markdown_text.isEmpty()) {
        Blocks blocks = parse_markdown_blocks(anonymized.markdown_text);
        if (!blocks.empty())
            return blocks;
    }
    if (anonymized.plain_text.isEmpty())
        return {};
    // The text goes in whole; its line feeds become breaks inside this single paragraph when
    // append_run writes them.
    return {ParagraphBlock{anonymized.plain_text}};
}

} // namespace docx_writer_internal

// ---- Writing ---------------------------------------------------------------------------------------------

namespace {

using namespace docx_writer_internal;

[[noreturn]] void fail(const QString& message) {
    throw std::runtime_error(message.toStdString());
}

// Text width of an A4 page with the template's 2 cm margins, in twentieths of a point.
constexpr int TEXT_WIDTH_TWIPS = 9638;

// Tests UTF-16 units, so both halves of a surrogate pair pass and a character beyond U+FFFF stays
// whole.
bool xml_allowed(char16_t u) {
    return u == u'\t' || u == u'\n' || u == u'\r' || (u >= 0x20 && u != 0xFFFE && u != 0xFFFF);
}

// One run holding the text; line feeds and carriage returns become breaks, tabs become tabs. Characters XML
// cannot carry (control characters) are dropped rather than producing a package Word refuses to open.
void append_run(pugi::xml_node paragraph, const QString& text) {
    pugi::xml_node run = paragraph.append_child("w:r");
    QString chunk;
    auto flush = [&] {
        if (chunk.isEmpty())
            return;
        pugi::xml_node t = run.append_child("w:t");
        // Without this attribute Word drops blanks at the ends of the text, which would show where
        // a tab or a break splits it.
        t.append_attribute("xml:space") = "preserve";
        t.text().set(chunk.toStdString().c_str());
        chunk.clear();
    };
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n' || u == u'\r') {
            flush();
            run.append_child("w:br");
        } else if (u == u'\t') {
            flush();
            run.append_child("w:tab");
        } else if (xml_allowed(u)) {
            chunk += c;
        }
    }
    flush();
}

void append_paragraph(pugi::xml_node parent, pugi::xml_node before, const QString& text,
                      const QString& style) {
    pugi::xml_node p = before ? parent.insert_child_before("w:p", before) : parent.append_child("w:p");
    // The format wants w:pPr as the first child of the paragraph, so the style is written before
    // the run.
    if (!style.isEmpty())
        p.append_child("w:pPr").append_child("w:pStyle").append_attribute("w:val") =
            style.toStdString().c_str();
    if (!text.isEmpty())
        append_run(p, text);
}

void write_table(pugi::xml_node body, pugi::xml_node before, const TableBlock& table_block) {
    // The widest row sets the number of columns; shorter rows are filled up with empty cells
    // below.
    qsizetype columns = 0;
    for (const QStringList& row : table_block.rows)
        columns = std::max(columns, row.size());
    if (columns <= 0)
        return;
    // Integer division: three columns get 3212 twips each, 9636 of the 9638 available.
    const int width = TEXT_WIDTH_TWIPS / static_cast<int>(columns);
    // pugixml inserts nothing before a null node, so `before` has to be an existing child of the
    // body.
    pugi::xml_node table = body.insert_child_before("w:tbl", before);
    pugi::xml_node properties = table.append_child("w:tblPr");
    pugi::xml_node table_width = properties.append_child("w:tblW");
    table_width.append_attribute("w:w") = "0";
    table_width.append_attribute("w:type") = "auto";
    properties.append_child("w:tblLook").append_attribute("w:val") = "04A0";
    pugi::xml_node grid = table.append_child("w:tblGrid");
    for (qsizetype c = 0; c < columns; ++c)
        grid.append_child("w:gridCol").append_attribute("w:w") = width;
    for (const QStringList& row : table_block.rows) {
        pugi::xml_node tr = table.append_child("w:tr");
        for (qsizetype c = 0; c < columns; ++c) {
            pugi::xml_node tc = tr.append_child("w:tc");
            pugi::xml_node tc_width = tc.append_child("w:tcPr").append_child("w:tcW");
            tc_width.append_attribute("w:w") = width;
            tc_width.append_attribute("w:type") = "dxa";
            // Word requires a paragraph in each cell, so a missing or empty cell gets an empty
            // one. The null `before` makes append_paragraph append within the cell.
            append_paragraph(tc, pugi::xml_node(), c < row.size() ? row.at(c) : QString(), QString());
        }
    }
}

QString template_dir() {
    return QDir(application_dir()).filePath(QStringLiteral("resources/docx_template"));
}

struct PackagePart {
    QString name;
    QByteArray data;
};

std::list<PackagePart> read_template_parts() {
    const QString root = template_dir();
    if (!QFileInfo(root).isDir())
        fail(QStringLiteral("Modello DOCX non trovato: %1").arg(root));
    std::list<PackagePart> parts;
    // QDir::Hidden matters on Unix-like systems, where the name of _rels/.rels makes it a hidden
    // file; without that part a reader cannot find the package's main document.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            fail(QStringLiteral("Modello DOCX non leggibile: %1").arg(path));
        // Relative paths with forward slashes, such as word/document.xml, are the form that zip
        // entries need.
        parts.push_back({QDir(root).relativeFilePath(path), file.readAll()});
    }
    // The content types part first, as packages conventionally have it.
    parts.sort([](const PackagePart& a, const PackagePart& b) {
        const bool a_first = a.name == QLatin1String("[Content_Types].xml");
        const bool b_first = b.name == QLatin1String("[Content_Types].xml");
        if (a_first != b_first)
            return a_first;
        // Sorting by name makes the order independent of how the file system lists the folder.
        return a.name < b.name;
    });
    return parts;
}

QByteArray build_document_xml(const QByteArray& template_xml, const Blocks& blocks) {
    pugi::xml_document document;
    if (!document.load_buffer(template_xml.constData(), static_cast<size_t>(template_xml.size()),
                              pugi::parse_default | pugi::parse_declaration))
        fail(QStringLiteral("Modello DOCX non valido: word/document.xml"));
    pugi::xml_node body = document.child("w:document").child("w:body");
    if (!body)
        fail(QStringLiteral("Modello DOCX non valido: word/document.xml"));
    // The template's own paragraphs go; its section properties (page size, margins) stay last.
    for (pugi::xml_node child = body.first_child(); child;) {
        // Fetched before the removal, which destroys the node together with its link to the next
        // sibling.
        pugi::xml_node next = child.next_sibling();
        if (std::string_view(child.name()) != "w:sectPr")
            body.remove_child(child);
        child = next;
    }
    pugi::xml_node section = body.child("w:sectPr");
    // Captures `section` by reference, so once the table branch below has created one, later
    // paragraphs go before it too.
    auto add = [&](const QString& text, const QString& style) {
        if (section)
            append_paragraph(body, section, text, style);
        else
            append_paragraph(body, pugi::xml_node(), text, style);
    };
    for (const Block& block : blocks) {
        // w:pStyle refers to style ids, so the template's styles have to define Heading1 to
        // Heading6 and ListBullet for these blocks to look different from body text.
        if (const auto* heading = std::get_if<HeadingBlock>(&block))
            add(heading->text, QStringLiteral("Heading%1").arg(std::clamp(heading->level, 1, 6)));
        else if (const auto* item = std::get_if<ListItemBlock>(&block))
            add(item->text, QStringLiteral("ListBullet"));
        else if (const auto* paragraph = std::get_if<ParagraphBlock>(&block))
            add(paragraph->text, QString());
        else if (const auto* table = std::get_if<TableBlock>(&block)) {
            // write_table needs a node to insert before, so a template without section properties
            // gets an empty one here. Blocks that follow are inserted ahead of it, which keeps it
            // last in the body, where the format wants it.
            if (!section)
                section = body.append_child("w:sectPr");
            write_table(body, section, *table);
        }
    }
    // Keeps the body from being left without a paragraph when the document has no text.
    if (blocks.empty())
        add(QString(), QString());
    std::ostringstream out;
    // The template's own declaration (standalone="yes") is kept as it was parsed.
    document.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return QByteArray::fromStdString(out.str());
}

// `owned` errors were initialised here and are finished; a source's own error belongs to the source.
[[noreturn]] void fail_zip(const QString& destination, zip_error_t* error, bool owned = true) {
    // Copied before zip_error_fini, since the string may belong to the error object.
    const QString message = QString::fromUtf8(zip_error_strerror(error));
    if (owned)
        zip_error_fini(error);
    fail(QStringLiteral("Impossibile scrivere il file %1: %2").arg(destination, message));
}

// The package is assembled in memory, then written beside the destination and renamed over it: a
// failure or an interruption never leaves a partial file at the destination, and a symbolic link standing
// there is replaced, not written through.
void write_package(const QString& destination, std::list<PackagePart>& parts) {
    zip_error_t error;
    zip_error_init(&error);
    // An empty source that grows as it is written; libzip treats it as it would an archive file on
    // disk.
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer)
        fail_zip(destination, &error);
    // Releases our own reference on each way out, including when a failure below throws.
    std::unique_ptr<zip_source_t, decltype(&zip_source_free)> buffer_owner(buffer, &zip_source_free);
    zip_source_keep(buffer); // the archive's close must leave the written bytes to us
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_source_free(buffer); // the reference taken for the archive
        fail_zip(destination, &error);
    }
    for (PackagePart& part : parts) {
        // The final 0 tells libzip not to free the data. It does not copy it either and reads it
        // during zip_close, so `parts` must stay alive and unchanged until then.
        zip_source_t* source =
            zip_source_buffer(archive, part.data.constData(), static_cast<zip_uint64_t>(part.data.size()), 0);
        if (!source || zip_file_add(archive, part.name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
            // A successful zip_file_add hands the source to the archive; after a failed one it is
            // still ours to free.
            if (source)
                zip_source_free(source);
            // Taken before zip_discard, because the error string belongs to the archive.
            const QString message = QString::fromUtf8(zip_strerror(archive));
            zip_discard(archive);
            fail(QStringLiteral("Impossibile scrivere il file %1: %2").arg(destination, message));
        }
    }
    // Here the parts are read, compressed and written into the buffer. A failed close leaves the
    // archive open, so it has to be discarded.
    if (zip_close(archive) != 0) {
        const QString message = QString::fromUtf8(zip_strerror(archive));
        zip_discard(archive);
        fail(QStringLiteral("Impossibile scrivere il file %1: %2").arg(destination, message));
    }

    QByteArray bytes;
    // The archive is gone by now; the buffer lives on through our own reference and is reopened to
    // read back the finished package.
    if (zip_source_open(buffer) != 0)
        fail_zip(destination, zip_source_error(buffer), false);
    for (char chunk[64 * 1024];;) {
        const zip_int64_t got = zip_source_read(buffer, chunk, sizeof chunk);
        if (got < 0) {
            zip_source_close(buffer);
            fail_zip(destination, zip_source_error(buffer), false);
        }
        // Zero means the end of the data; a read may return fewer bytes than asked for, so only
        // `got` bytes are appended.
        if (got == 0)
            break;
        bytes.append(chunk, static_cast<qsizetype>(got));
    }
    zip_source_close(buffer);
    // Turns the system error into the std::runtime_error that callers of write_anonymized_docx are
    // told to expect.
    try {
        write_file_atomically(destination, bytes);
    } catch (const OsError& e) {
        fail(QStringLiteral("Impossibile scrivere il file %1: %2")
                 .arg(destination, QString::fromLocal8Bit(std::strerror(e.error_number))));
    }
}

} // namespace

QString write_anonymized_docx(const AnonymizedDocument& anonymized, const QString& output_path) {
    const QFileInfo info(output_path);
    // mkpath also succeeds when the folder is already there.
    if (!QDir().mkpath(info.absolutePath()))
        fail(QStringLiteral("Impossibile creare la cartella %1").arg(info.absolutePath()));

    // The template is read and the XML built before the destination is touched, so a failure in
    // either leaves an existing file as it was.
    std::list<PackagePart> parts = read_template_parts();
    auto document = std::find_if(parts.begin(), parts.end(), [](const PackagePart& p) {
        return p.name == QLatin1String("word/document.xml");
    });
    if (document == parts.end())
        fail(QStringLiteral("Modello DOCX non valido: word/document.xml"));
    document->data = build_document_xml(document->data, build_blocks(anonymized));
    write_package(output_path, parts);
    return output_path;
}

} // namespace velarion
