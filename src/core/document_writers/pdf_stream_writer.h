#pragma once
// The "stream-replacement" strategy of PDF output: an anonymized copy of a PDF made by swapping the bytes of
// each original for the bytes of its alias inside the stored data of the page content streams.

#include "core/document_writers/mapping_rows.h"

#include <QString>

namespace velarion {

struct StreamReplacementResult {
    QString destination; // the output path exactly as passed
    QString strategy = QStringLiteral("stream-replacement");
    int replaced_count = 0; // byte runs replaced in all content streams of all pages

    bool operator==(const StreamReplacementResult&) const = default;
};

// Writes the source's pages, with their content streams changed in memory, into a new document at
// `output_path` (created or truncated; its folder is not created). An original is replaced only where its
// UTF-8 bytes lie contiguously in the stored (undecoded) data of one stream, by its alias whatever the two
// byte lengths (the stream's length is rewritten). What the pages carry besides their content (annotations
// with their link targets, form fields and attachments, form and appearance streams, page metadata) is
// cleaned of the originals too (pdf_privacy::scrub); its replacements are counted with the rest. Failures
// inside one page are absorbed (the page is copied as it is); every other failure throws std::runtime_error
// "Failed to process PDF at {path}: {error}". The source file is read into memory whole and never written.
StreamReplacementResult write_anonymized_pdf_stream(const QString& source_pdf_path,
                                                    const QString& output_path, const MappingRows& mappings);

} // namespace velarion
