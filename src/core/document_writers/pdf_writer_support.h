#pragma once
// Helpers shared by the page writers of the preserved PDF writer (phrase matching, overlay, reflow).

#include "core/document_writers/pdf_writer.h"

#include <QByteArray>
#include <QFont>
#include <QString>

#include <poppler-qt6.h>

#include <memory>
#include <vector>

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

} // namespace velarion::pdf_writer_internal
