#pragma once
// What the content streams of a PDF's pages paint, besides text: the boxes of the images and the number of
// painted vector paths (lines, rectangles, curves). Read with the content reader (pdf_content_text), which
// follows the graphics state, and through the Form XObjects painted, in the page's own coordinates (points,
// origin at the bottom left).

#include <QRectF>
#include <QString>

#include <vector>

namespace velarion {

struct PdfPageInventory {
    // One box per painted image (image XObjects and inline images), as the image's unit square lands on the
    // page; boxes are neither clipped nor merged.
    std::vector<QRectF> image_boxes;
    // Paths that were stroked or filled and hold at least one segment.
    int painted_paths = 0;

    bool operator==(const PdfPageInventory&) const = default;
};

// The inventory of each page of the file at `pdf_path`, in page order; at most `max_pages` pages when it is
// not negative. Throws std::runtime_error when the file cannot be opened or a page's content cannot be read.
std::vector<PdfPageInventory> read_pdf_inventory(const QString& pdf_path, int max_pages = -1);

} // namespace velarion
