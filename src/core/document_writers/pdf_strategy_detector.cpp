/*
 * Picks a writing strategy from the first page alone, trying the cheap test first. Plenty of text
 * settles the choice at once; otherwise the area covered by images decides. Anything that fails on
 * the way, including an exception, ends in the visual overlay.
 */
#include "core/document_writers/pdf_strategy_detector.h"

#include "core/document_readers/poppler_messages.h"
#include "core/document_writers/pdf_content_inventory.h"
#include "pytext/text.h"

#include <poppler-qt6.h>

#include <memory>

namespace velarion {
namespace {

constexpr qsizetype TEXT_RICH_CHARACTERS = 500;
constexpr double SCANNED_IMAGE_RATIO = 0.5;

PdfStrategy detect_or_throw(const QString& pdf_path) {
    const PdfStrategy overlay = PdfStrategy::VISUAL_OVERLAY;
    const PdfStrategy stream = PdfStrategy::STREAM_REPLACEMENT;

    // Whatever the file is, the detection is silent: Poppler's complaints go to the debug log.
    route_poppler_messages();
    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(pdf_path);
    if (!document || document->isLocked() || document->numPages() <= 0)
        return overlay;
    std::unique_ptr<Poppler::Page> page = document->page(0);
    if (!page)
        return overlay;

    // An empty rectangle asks Poppler for the whole page's text. Exactly 500 characters still go
    // on to the image test.
    if (pytext::cp_len(page->text(QRectF())) > TEXT_RICH_CHARACTERS)
        return stream;

    const auto inventory = read_pdf_inventory(pdf_path, 1);
    if (inventory.empty())
        return overlay;
    // Areas are summed without regard to overlap, so the ratio can exceed 1. On a 595 by 842 page,
    // an image of 595 by 500 gives about 0.59 and selects the overlay.
    double image_area = 0.0;
    for (const QRectF& box : inventory.front().image_boxes)
        image_area += box.width() * box.height();
    const QSizeF size = page->pageSizeF();
    const double page_area = size.width() * size.height();
    const double ratio = page_area > 0.0 ? image_area / page_area : 0.0;
    return ratio > SCANNED_IMAGE_RATIO ? overlay : stream;
}

} // namespace

PdfStrategy choose_pdf_strategy(const QString& pdf_path) {
    try {
        return detect_or_throw(pdf_path);
    } catch (...) {
        return PdfStrategy::VISUAL_OVERLAY;
    }
}

QString detect_pdf_strategy(const QString& pdf_path) {
    return pdf_strategy_value(choose_pdf_strategy(pdf_path));
}

} // namespace velarion
