#include "core/document_readers/pdf_reader.h"

#include "core/document_readers/ocr_reader.h"
#include "core/document_readers/pdf_structure_check.h"
#include "core/document_readers/poppler_messages.h"
#include "core/document_readers/txt_reader.h"
#include "core/utils/workers.h"
#include "pytext/text.h"

#include <QFileInfo>
#include <QImage>
#include <QThread>

#include <poppler-qt6.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace velarion {

const QString PDF_PRESERVE_WARNING =
    QStringLiteral("Formato preservato PDF disponibile in modalita best-effort (A: overlay visuale, B: "
                   "fallback riformattato).");
const QString PDF_OCR_READ_WARNING = QStringLiteral(
    "Il PDF è stato letto tramite riconoscimento ottico (OCR) perché non contiene testo nativo.");

namespace {

constexpr qsizetype kMinDirectTextChars = 30;
const QString kPageJoiner = QStringLiteral("\n\n");

bool holds_text(const QString& text) {
    return !pytext::strip(text).isEmpty();
}

std::atomic<std::int64_t> g_read_budget_ms{pdf_reader_internal::kDefaultReadBudgetMs};
std::atomic<std::int64_t> g_ocr_budget_ms{pdf_reader_internal::kDefaultOcrBudgetMs};
std::atomic<int> g_ocr_workers{0};

// Opens the PDF without a password. A missing or unreadable file is the platform's file error; anything
// Poppler cannot open is a PdfReadError.
std::unique_ptr<Poppler::Document> open_pdf(const QString& path) {
    require_readable_file(path);
    route_poppler_messages();
    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document)
        throw PdfReadError(
            QStringLiteral("Cannot read PDF '%1': the file is damaged or not a PDF").arg(path).toStdString());
    if (document->isLocked())
        throw PdfReadError(
            QStringLiteral("Cannot read PDF '%1': it is protected by a password").arg(path).toStdString());
    return document;
}

// Opens the PDF and checks its structure before Poppler interprets any page. A file qpdf cannot read at
// all is as damaged as one Poppler cannot open.
std::unique_ptr<Poppler::Document> open_checked_pdf(const QString& path, const TimeBudget& budget) {
    std::unique_ptr<Poppler::Document> document = open_pdf(path);
    try {
        check_pdf_structure(path, PdfStructureLimits(), budget);
    } catch (const PdfLimitError&) {
        throw;
    } catch (const std::exception&) {
        throw PdfReadError(
            QStringLiteral("Cannot read PDF '%1': the file is damaged or not a PDF").arg(path).toStdString());
    }
    return document;
}

// The page's area in the coordinates of Page::text. Poppler's own "whole page" (a null rectangle) takes the
// crop box in the PDF's user space, while the text is laid out from the crop box's corner: on a page whose
// crop box does not start at 0 it cuts off or misses the text, and such a page went to OCR.
QRectF whole_page(const Poppler::Page& page) {
    return QRectF(QPointF(0, 0), page.pageSizeF());
}

// Rendering stops when the budget runs out: Poppler asks the callback between content-stream operators.
struct RenderAbort {
    const TimeBudget* budget;
    bool aborted = false;
};

bool render_should_abort(const QVariant& closure) {
    auto* state = reinterpret_cast<RenderAbort*>(closure.value<quintptr>());
    if (state->budget->expired())
        state->aborted = true;
    return state->aborted;
}

// One recognised page, or the error that ended it.
struct PageResult {
    QString text;
    std::exception_ptr error;
};

// The code point at `index` of `s` and its width in UTF-16 units.
char32_t code_point_at(const QString& s, qsizetype index, qsizetype* width) {
    const QChar c = s[index];
    if (c.isHighSurrogate() && index + 1 < s.size() && s[index + 1].isLowSurrogate()) {
        *width = 2;
        return QChar::surrogateToUcs4(c, s[index + 1]);
    }
    *width = 1;
    return c.unicode();
}

bool is_upper_char(char32_t c) {
    return pytext::is_upper(QString::fromUcs4(&c, 1));
}

enum class BlockKind { Heading, Bullets, Paragraph };

BlockKind kind_of(const QStringList& block) {
    using pdf_reader_internal::looks_like_bullet;
    using pdf_reader_internal::looks_like_heading;
    if (block.size() == 1 && looks_like_heading(block.front()))
        return BlockKind::Heading;
    for (const QString& line : block)
        if (!looks_like_bullet(line))
            return BlockKind::Paragraph;
    return BlockKind::Bullets;
}

} // namespace

namespace pdf_reader_internal {

std::int64_t read_budget_ms() {
    return g_read_budget_ms.load();
}
void set_read_budget_ms(std::int64_t ms) {
    g_read_budget_ms.store(ms);
}
std::int64_t ocr_budget_ms() {
    return g_ocr_budget_ms.load();
}
void set_ocr_budget_ms(std::int64_t ms) {
    g_ocr_budget_ms.store(ms);
}
int ocr_workers() {
    const int chosen = g_ocr_workers.load();
    return chosen > 0 ? chosen : workers();
}
void set_ocr_workers(int workers) {
    g_ocr_workers.store(workers);
}

QImage render_page_for_ocr(const Poppler::Page& page, const TimeBudget& budget) {
    RenderAbort state{&budget};
    const QSizeF size = page.pageSizeF();
    const double dpi = render_dpi_for_page(size.width(), size.height());
    QImage image =
        page.renderToImage(dpi, dpi, -1, -1, -1, -1, Poppler::Page::Rotate0, nullptr, nullptr,
                           render_should_abort, QVariant::fromValue(reinterpret_cast<quintptr>(&state)));
    // An aborted rendering returns what was drawn so far: not a page to recognise.
    if (state.aborted)
        throw OcrBudgetError(budget.seconds());
    return image;
}

QString extract_direct(const QString& path) {
    const TimeBudget budget = TimeBudget::of_ms(read_budget_ms());
    const std::unique_ptr<Poppler::Document> document = open_checked_pdf(path, budget);
    QStringList kept;
    for (int i = 0; i < document->numPages(); ++i) {
        if (budget.expired())
            throw pdf_time_budget_error(budget);
        const std::unique_ptr<Poppler::Page> page = document->page(i);
        if (!page)
            continue;
        const QString text = page->text(whole_page(*page));
        if (holds_text(text))
            kept.append(text);
    }
    return kept.join(kPageJoiner);
}

QString extract_via_ocr(const QString& path) {
    const TimeBudget budget = TimeBudget::of_ms(ocr_budget_ms());
    const TimeBudget check_budget = TimeBudget::of_ms(std::min(read_budget_ms(), ocr_budget_ms()));
    const std::unique_ptr<Poppler::Document> document = open_checked_pdf(path, check_budget);
    const int pages = document->numPages();
    if (pages <= 0)
        return QString();
    const QString languages = ocr_reader_internal::prepare_recognition();

    // Up to `workers` threads take the pages in order, each rendering its page (on a document of its own:
    // one Poppler document is not drawn from two threads), looking for ink and recognising it. A scan of
    // blank sheets is then as fast as rendering on every core; a page image lives only while its page is
    // worked on. After a failure no thread takes another page.
    const int workers = std::min(ocr_workers(), pages);
    std::vector<PageResult> results(static_cast<size_t>(pages));
    std::atomic<int> next_page{0};
    std::atomic<bool> failed{false};
    const auto work_on_pages = [&](Poppler::Document& pdf) {
        pdf.setRenderHint(Poppler::Document::Antialiasing);
        pdf.setRenderHint(Poppler::Document::TextAntialiasing);
        for (int i = next_page++; i < pages && !failed; i = next_page++) {
            PageResult& result = results[static_cast<size_t>(i)];
            try {
                if (budget.expired())
                    throw OcrBudgetError(budget.seconds());
                const std::unique_ptr<Poppler::Page> page = pdf.page(i);
                if (!page)
                    throw PdfReadError(
                        QStringLiteral("Cannot read page %1 of PDF '%2'").arg(i + 1).arg(path).toStdString());
                const QImage image = render_page_for_ocr(*page, budget);
                if (image.isNull())
                    throw PdfReadError(QStringLiteral("Cannot render page %1 of PDF '%2'")
                                           .arg(i + 1)
                                           .arg(path)
                                           .toStdString());
                // A page without ink (a blank sheet of a scan) has nothing for the engine to read, and
                // starting one costs far more than looking at its pixels.
                if (image_has_ink(image))
                    result.text =
                        ocr_reader_internal::run_tesseract(image, QStringLiteral("PNG"), languages, budget);
            } catch (...) {
                result.error = std::current_exception();
                failed = true;
            }
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(static_cast<size_t>(workers - 1));
    for (int w = 1; w < workers; ++w) {
        helpers.emplace_back([&] {
            // A document that cannot be opened again leaves its pages to the other threads.
            std::unique_ptr<Poppler::Document> own;
            try {
                own = open_pdf(path);
            } catch (...) {
                return;
            }
            work_on_pages(*own);
        });
    }
    work_on_pages(*document);
    for (std::thread& helper : helpers)
        helper.join();

    // The texts in page order; the error of the first page that failed ends the pass.
    QStringList kept;
    for (const PageResult& result : results) {
        if (result.error)
            std::rethrow_exception(result.error);
        if (holds_text(result.text))
            kept.append(result.text);
    }
    return kept.join(kPageJoiner);
}

LoadedDocument build_loaded_pdf_document(const QString& text, const QString& path,
                                         const QStringList& warnings) {
    LoadedDocument loaded;
    loaded.plain_text = pytext::strip(text);
    loaded.markdown_text = structured_markdown_from_text(text);
    loaded.rich_text_html = structured_html_from_text(text);
    loaded.source_format = QStringLiteral("pdf");
    loaded.source_path = path;
    loaded.preserve_format_supported = true;
    loaded.warnings = warnings;
    return loaded;
}

QString ocr_failed_warning(const QString& error_kind) {
    return QStringLiteral(
               "Riconoscimento ottico (OCR) non riuscito (%1); verrà usato il testo parziale estratto.")
        .arg(error_kind);
}

QString error_kind_name(const std::exception& error) {
    if (dynamic_cast<const TesseractNotFoundError*>(&error))
        return QStringLiteral("TesseractNotFoundError");
    if (dynamic_cast<const TesseractError*>(&error))
        return QStringLiteral("TesseractError");
    if (dynamic_cast<const ImageTypeError*>(&error))
        return QStringLiteral("TypeError");
    if (dynamic_cast<const FileReadError*>(&error) ||
        dynamic_cast<const std::filesystem::filesystem_error*>(&error))
        return QStringLiteral("OSError");
    if (dynamic_cast<const std::invalid_argument*>(&error))
        return QStringLiteral("ValueError");
    if (dynamic_cast<const std::bad_alloc*>(&error))
        return QStringLiteral("MemoryError");
    if (dynamic_cast<const std::runtime_error*>(&error))
        return QStringLiteral("RuntimeError");
    return QStringLiteral("Exception");
}

std::vector<QStringList> structured_blocks_from_text(const QString& text) {
    std::vector<QStringList> blocks;
    for (const QString& piece : text.split(kPageJoiner)) {
        QStringList lines;
        for (const QString& raw : pytext::splitlines(piece)) {
            const QString line = pytext::strip(raw);
            if (!line.isEmpty())
                lines.append(line);
        }
        if (!lines.isEmpty())
            blocks.push_back(lines);
    }
    return blocks;
}

bool looks_like_heading(const QString& line) {
    const QString candidate = pytext::strip(line);
    const qsizetype length = pytext::cp_len(candidate);
    if (length < 4 || length > 70)
        return false;
    const QChar last = candidate.back();
    if (last == QLatin1Char('.') || last == QLatin1Char(',') || last == QLatin1Char(';') ||
        last == QLatin1Char(':'))
        return false;
    const QStringList words = pytext::split(candidate);
    if (words.size() > 10)
        return false;
    qsizetype letters = 0;
    qsizetype upper = 0;
    for (qsizetype i = 0, w = 0; i < candidate.size(); i += w) {
        const char32_t c = code_point_at(candidate, i, &w);
        if (!QChar::isLetter(c))
            continue;
        ++letters;
        if (is_upper_char(c))
            ++upper;
    }
    if (letters == 0)
        return false;
    if (static_cast<double>(upper) / static_cast<double>(letters) >= 0.6)
        return true;
    qsizetype title_case_words = 0;
    for (const QString& word : words) {
        qsizetype w = 0;
        if (is_upper_char(code_point_at(word, 0, &w)))
            ++title_case_words;
    }
    return title_case_words >= std::max<qsizetype>(1, words.size() - 1);
}

bool looks_like_bullet(const QString& line) {
    qsizetype i = 0;
    if (line.isEmpty())
        return false;
    const QChar first = line[0];
    if (first == QLatin1Char('*') || first == QLatin1Char('-') || first == QChar(0x2022)) {
        i = 1;
    } else {
        while (i < line.size() && line[i].isDigit())
            ++i;
        if (i == 0 || i >= line.size() || (line[i] != QLatin1Char('.') && line[i] != QLatin1Char(')')))
            return false;
        ++i;
    }
    if (i >= line.size())
        return false;
    qsizetype w = 0;
    return pytext::is_space(code_point_at(line, i, &w));
}

QString structured_markdown_from_text(const QString& text) {
    QStringList parts;
    for (const QStringList& block : structured_blocks_from_text(text)) {
        switch (kind_of(block)) {
        case BlockKind::Heading:
            parts.append(QStringLiteral("# ") + block.front());
            break;
        case BlockKind::Bullets:
            parts.append(block.join(QLatin1Char('\n')));
            break;
        case BlockKind::Paragraph:
            parts.append(block.join(QStringLiteral("  \n")));
            break;
        }
    }
    return pytext::strip(parts.join(QStringLiteral("\n\n")));
}

QString structured_html_from_text(const QString& text) {
    QString html;
    for (const QStringList& block : structured_blocks_from_text(text)) {
        switch (kind_of(block)) {
        case BlockKind::Heading:
            html += QStringLiteral("<h1>") + escape_html(block.front()) + QStringLiteral("</h1>");
            break;
        case BlockKind::Bullets:
            html += QStringLiteral("<ul>");
            for (const QString& line : block)
                html += QStringLiteral("<li>") + escape_html(line) + QStringLiteral("</li>");
            html += QStringLiteral("</ul>");
            break;
        case BlockKind::Paragraph: {
            QStringList escaped;
            for (const QString& line : block)
                escaped.append(escape_html(line));
            html += QStringLiteral("<p>") + escaped.join(QStringLiteral("<br/>")) + QStringLiteral("</p>");
            break;
        }
        }
    }
    return html;
}

} // namespace pdf_reader_internal

LoadedDocument load_pdf_document(const QString& path) {
    using namespace pdf_reader_internal;
    const QString direct = extract_direct(path);
    const QString direct_stripped = pytext::strip(direct);
    if (pytext::cp_len(direct_stripped) >= kMinDirectTextChars)
        return build_loaded_pdf_document(direct, path, {PDF_PRESERVE_WARNING});
    QString ocr_text;
    try {
        ocr_text = extract_via_ocr(path);
    } catch (const std::exception& error) {
        if (direct_stripped.isEmpty())
            throw;
        return build_loaded_pdf_document(direct, path,
                                         {ocr_failed_warning(error_kind_name(error)), PDF_PRESERVE_WARNING});
    }
    return build_loaded_pdf_document(ocr_text, path, {PDF_OCR_READ_WARNING, PDF_PRESERVE_WARNING});
}

QString read_pdf(const QString& path) {
    return load_pdf_document(path).plain_text;
}

} // namespace velarion
