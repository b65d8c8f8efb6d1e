#pragma once
// Writes an anonymized document as a new DOCX rebuilt from its text: headings, paragraphs, bulleted items and
// tables taken from its HTML, else its Markdown, else its plain text, laid out by our own template
// (resources/docx_template beside the executable).

#include "core/document_readers/document_models.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>
#include <vector>

namespace velarion {

// Writes the DOCX at `output_path` (its missing parent folders created, an existing file replaced; the file
// appears only once complete) and returns `output_path` unchanged. Throws std::runtime_error when the folder,
// the template or the file cannot be handled.
QString write_anonymized_docx(const AnonymizedDocument& anonymized, const QString& output_path);

// The blocks a DOCX is built from, exposed for tests.
namespace docx_writer_internal {

struct HeadingBlock {
    int level = 1;
    QString text;
    bool operator==(const HeadingBlock&) const = default;
};
struct ParagraphBlock {
    QString text;
    bool operator==(const ParagraphBlock&) const = default;
};
struct ListItemBlock {
    QString text;
    bool operator==(const ListItemBlock&) const = default;
};
struct TableBlock {
    std::vector<QStringList> rows;
    bool operator==(const TableBlock&) const = default;
};
using Block = std::variant<HeadingBlock, ParagraphBlock, ListItemBlock, TableBlock>;
using Blocks = std::vector<Block>;

// Turns the readers' rich-text HTML into blocks; tolerant of any input. Feed the whole text, then close.
class SimpleHtmlToBlocksParser {
public:
    void feed(const QString& html);
    void close();
    const Blocks& blocks() const { return blocks_; }

    void handle_starttag(const QString& tag);
    void handle_data(const QString& data);
    void handle_endtag(const QString& tag);

private:
    void begin_text_block(const QString& tag);

    Blocks blocks_;
    QString current_tag_; // empty: no text block open
    int current_level_ = 0;
    QStringList text_chunks_;
    std::vector<QStringList> table_rows_;
    std::optional<QStringList> current_row_;
    std::optional<QStringList> current_cell_chunks_;
    QString fed_;
};

Blocks parse_markdown_blocks(const QString& markdown_text);
QStringList split_markdown_table_row(const QString& row_text);
bool is_escaped(const QString& text, qsizetype index);
Blocks build_blocks(const AnonymizedDocument& anonymized);

} // namespace docx_writer_internal
} // namespace velarion
