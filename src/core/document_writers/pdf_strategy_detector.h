#pragma once
// Chooses how an anonymized PDF is written when the save strategy is "auto", from the source's first page.

#include <QString>

namespace velarion {

// "stream-replacement" when the first page carries real text (more than 500 characters, or at most 500 with
// images covering at most half of the page), "visual-overlay" when it looks scanned. Never throws: a file
// that cannot be opened or read, or has no pages, gives "visual-overlay".
QString detect_pdf_strategy(const QString& pdf_path);

} // namespace velarion
