#pragma once
// Word documents (DOCX) as a LoadedDocument: the paragraphs and tables of the body, in body order, as plain
// text, Markdown and an HTML fragment. Headers, footers, notes, images and formatting are not read.

#include "core/document_readers/document_models.h"

#include <QString>

#include <stdexcept>

namespace velarion {

// The file is missing or not a ZIP package, is not a Word document, or holds XML that cannot be parsed.
// The message names the file or the part concerned.
struct DocxReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads the DOCX at `path`; the document always supports the preserved mode and carries no warnings.
// Throws DocxReadError; nothing partial is returned.
LoadedDocument load_docx_document(const QString& path);

// The plain text of load_docx_document(path).
QString read_docx(const QString& path);

namespace docx_reader_internal {

// 0 unless the lower-cased style name begins with "heading"; else the number formed by all its digits,
// clamped to 1..6 (no digit: 1).
int heading_level(const QString& style_name);

// Every "|" preceded by a backslash.
QString escape_markdown_table_cell(const QString& text);

} // namespace docx_reader_internal

} // namespace velarion
