#pragma once
// Word documents (DOCX) as a LoadedDocument: the paragraphs and tables of the body, in body order, as plain
// text, Markdown and an HTML fragment. Headers, footers, notes, images and formatting are not read.

#include "core/document_readers/document_models.h"

#include <QString>

#include <cstdint>
#include <stdexcept>

namespace velarion {

// The file is missing or not a ZIP package, is not a Word document (a Strict Open XML document is said to be
// one, which is not read), holds XML that cannot be parsed, or
// would expand beyond the reader's limits (a part or the parts together too large once decompressed, a table
// cell wider than a Word table, merged cells repeated too often). The message names the file or the part
// concerned.
struct DocxReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads the DOCX at `path`; the document always supports the preserved mode and carries no warnings.
// Throws DocxReadError; nothing partial is returned. Reads within docx_reader_internal::default_limits().
LoadedDocument load_docx_document(const QString& path);

// The plain text of load_docx_document(path).
QString read_docx(const QString& path);

namespace docx_reader_internal {

// What one read may expand into memory. A table cell spans at most 63 grid columns, the most a Word table
// has, whatever the limits.
struct Limits {
    // Decompressed bytes of one XML part, and of all the parts read from the package together.
    std::uint64_t part_bytes = 64ull * 1024 * 1024;
    std::uint64_t package_bytes = 128ull * 1024 * 1024;
    // Cell texts that merged cells repeat beyond what the file holds: copies, and characters in them.
    qint64 copied_cells = 1 << 20;
    qint64 copied_chars = 1 << 23;
};

Limits default_limits();

// load_docx_document() within other limits.
LoadedDocument load_docx_document(const QString& path, const Limits& limits);

// 0 unless the lower-cased style name begins with "heading"; else the number formed by all its digits,
// clamped to 1..6 (no digit: 1).
int heading_level(const QString& style_name);

// Every "|" preceded by a backslash.
QString escape_markdown_table_cell(const QString& text);

} // namespace docx_reader_internal

} // namespace velarion
