#pragma once
// The "stream-replacement" strategy of PDF output: an anonymized copy of a PDF whose pages keep their text
// as text, each original replaced by its alias where the page content shows it.

#include "core/document_writers/mapping_rows.h"

#include <QString>
#include <QStringList>

namespace velarion {

struct StreamReplacementResult {
    QString destination; // the output path exactly as passed
    QString strategy = QStringLiteral("stream-replacement");
    int replaced_count = 0; // places replaced in all pages (their content, forms and what else they carry)
    // Replaced places drawn in a standard font because the document's own (subset) font lacks glyphs of
    // the alias.
    int standard_font_count = 0;
    // Places of an original found in the page text that could not be rewritten (they keep the original).
    int left_count = 0;
    // What the user should know about the file (Italian).
    QStringList warnings = {};

    bool operator==(const StreamReplacementResult&) const = default;
};

// Writes the source's pages, with their content changed in memory, into a new document at `output_path`
// (created or truncated; its folder is not created). Page contents and the Form XObjects they paint are
// read as a viewer reads them: decoded through their filters, the text state followed through the graphics
// state, strings read through their fonts (encodings, Differences, ToUnicode, CID fonts). Wherever the text
// shown holds an original (ignoring case, with any blanks or line breaks between its words, however many
// operators draw it), the operators are rewritten to draw the alias in its place: in the same font when
// the font has its glyphs, else in a standard font added to the resources; fitted to the original's width
// and the room up to the next word; what follows stays where it was. Rewritten streams are written
// compressed, the others as they were. What the pages carry besides their content (annotations with their
// link targets, form fields and attachments, appearance streams, page metadata) is cleaned of the
// originals too (pdf_privacy::scrub); its replacements are counted with the rest. A page or form whose
// content cannot be read is copied as it is; every other failure throws std::runtime_error
// "Failed to process PDF at {path}: {error}". The source file is read into memory whole and never written.
StreamReplacementResult write_anonymized_pdf_stream(const QString& source_pdf_path,
                                                    const QString& output_path, const MappingRows& mappings);

} // namespace velarion
