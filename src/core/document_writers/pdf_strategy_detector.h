#pragma once
// Chooses how an anonymized PDF is written when the save strategy is "auto", from the source's first page.

#include "core/document_writers/pdf_strategy.h"

#include <QString>

namespace velarion {

// STREAM_REPLACEMENT when the first page carries real text (more than 500 characters, or at most 500 with
// images covering at most half of the page), VISUAL_OVERLAY when it looks scanned. Never throws: a file
// that cannot be opened or read, or has no pages, gives VISUAL_OVERLAY.
PdfStrategy choose_pdf_strategy(const QString& pdf_path);

// The text of choose_pdf_strategy: "stream-replacement" when the first page carries real text (more than 500
// characters, or at most 500 with images covering at most half of the page), "visual-overlay" when it looks
// scanned. Never throws: a file that cannot be opened or read, or has no pages, gives "visual-overlay".
QString detect_pdf_strategy(const QString& pdf_path);

} // namespace velarion
