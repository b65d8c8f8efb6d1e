#pragma once
// PDF files as a LoadedDocument: the text layer, or, when it holds fewer than 30 characters, the text the
// OCR engine recognises on every page rendered at 144 dpi. Markdown and HTML forms are derived from the text
// alone (headings, lists and paragraphs by their look).
//
// Hostile files are kept in bounds: the structure check (pdf_structure_check.h) runs before Poppler
// extracts text and again before pages are rendered; reading the text layer has a time budget, and the OCR
// pass has a total budget for the whole document (rendering included, stopped through Poppler's abort
// callback), whose length the message names when it runs out. Pages are rendered and recognised on several
// threads at once, as many as the machine has cores, each with an engine process of its own, with the texts
// kept in page order; a page without ink (image_has_ink) is taken as empty without starting an engine.

#include "core/document_readers/document_models.h"
#include "core/document_readers/time_budget.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <vector>

namespace Poppler {
class Page;
}

namespace velarion {

// The PDF cannot be opened (damaged, not a PDF, or protected by a password, since none is given) or a page
// cannot be rendered. The message names the file.
struct PdfReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "Formato preservato PDF disponibile in modalita best-effort (A: overlay visuale, B: fallback
// riformattato)."
extern const QString PDF_PRESERVE_WARNING;
// "Il PDF è stato letto tramite riconoscimento ottico (OCR) perché non contiene testo nativo."
extern const QString PDF_OCR_READ_WARNING;

// Reads the PDF at `path`. The warnings always end with PDF_PRESERVE_WARNING. Throws FileReadError for a
// missing or unreadable file, PdfReadError, PdfLimitError for a file refused by the structure check or past
// its reading time budget, and, when the text layer is empty and OCR fails, the OCR error (OcrBudgetError
// when the OCR budget runs out).
LoadedDocument load_pdf_document(const QString& path);

// The plain text of load_pdf_document(path).
QString read_pdf(const QString& path);

namespace pdf_reader_internal {

// Reading the text layer, the structure check included: a 2000-page text PDF takes well under a minute.
constexpr std::int64_t kDefaultReadBudgetMs = 180 * 1000;
// The OCR pass of one document, rendering included: some hundred pages on an ordinary machine.
constexpr std::int64_t kDefaultOcrBudgetMs = 600 * 1000;

std::int64_t read_budget_ms();
void set_read_budget_ms(std::int64_t ms);
std::int64_t ocr_budget_ms();
void set_ocr_budget_ms(std::int64_t ms);
// Engines that recognise pages at once: the program's workers (VELARION_WORKERS, else the cores) unless set
// to a positive number.
int ocr_workers();
void set_ocr_workers(int workers);

// The page for the engine, at 144 dpi or lower for a page too large for that (render_dpi_for_page). Poppler
// stops drawing when `budget` runs out, and then OcrBudgetError is thrown instead of returning a partial
// image.
QImage render_page_for_ocr(const Poppler::Page& page, const TimeBudget& budget);

// The text-layer texts of the pages that hold more than white space, joined with "\n\n".
QString extract_direct(const QString& path);
// The recognised texts of the pages that hold more than white space, joined with "\n\n".
QString extract_via_ocr(const QString& path);

LoadedDocument build_loaded_pdf_document(const QString& text, const QString& path,
                                         const QStringList& warnings);

// "Riconoscimento ottico (OCR) non riuscito ({name}); verrà usato il testo parziale estratto."
QString ocr_failed_warning(const QString& error_kind);
// The name of an error's kind as the warning shows it ("RuntimeError", "TesseractNotFoundError", ...).
QString error_kind_name(const std::exception& error);

std::vector<QStringList> structured_blocks_from_text(const QString& text);
bool looks_like_heading(const QString& line);
bool looks_like_bullet(const QString& line);
QString structured_markdown_from_text(const QString& text);
QString structured_html_from_text(const QString& text);

} // namespace pdf_reader_internal

} // namespace velarion
