#pragma once
// Helpers shared by the page writers of the preserved PDF writer (phrase matching, overlay, reflow, stream
// replacement) and the privacy pass.

#include "core/document_writers/pdf_writer.h"

#include <QByteArray>
#include <QFont>
#include <QString>

#include <poppler-qt6.h>

#include <memory>
#include <vector>

class QPDF;

namespace velarion::pdf_writer_internal {

// The document at `pdf_path`. Throws std::runtime_error "Cannot open PDF at <path>" or "PDF at <path> is
// encrypted".
std::unique_ptr<Poppler::Document> open_poppler(const QString& pdf_path);
// The words of the page's text layer, in points from its top-left corner.
std::vector<PageWord> page_words(const Poppler::Page& page);
// Creates or truncates `path` with `bytes`. Throws std::runtime_error "Cannot write <path>: <reason>".
void write_file(const QString& path, const QByteArray& bytes);
// The font text is drawn with, at `size` points, without shaping.
QFont drawing_font(const QString& family, double size);

// How write_qpdf stores a document's streams.
enum class StreamStorage {
    AsStored,            // every stream as it is stored
    PlainOnesCompressed, // the streams stored without a filter compressed, the others as they are stored
};
// Writes `pdf` to `path` (created or truncated), unencrypted, with an identifier made from its content rather
// than from the clock and the file's name: the same document gives the same bytes wherever and whenever it is
// written. Throws what qpdf throws.
void write_qpdf(QPDF& pdf, const QString& path, StreamStorage storage);

} // namespace velarion::pdf_writer_internal
