#pragma once
// Small PDFs made by the tests themselves.

#include <QByteArray>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/Constants.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace velarion::testing {

// One page per entry, each line of the entry drawn with DejaVu Sans 12 pt by QPdfWriter (A4, 72 pt margins,
// lines 20 pt apart). The text layer is glyph-encoded, so originals never appear as bytes in its streams.
void make_text_pdf(const QString& path, const std::vector<QStringList>& pages);

// One US-letter page per entry whose content stream, stored without compression, shows each line with a
// Helvetica text operator: "(line) Tj".
void make_uncompressed_pdf(const QString& path, const std::vector<QStringList>& pages);

// One A4 page that is a single image covering the page, with `text` painted into its pixels; no text layer.
void make_scanned_pdf(const QString& path, const QString& text);

// One US-letter page (612 x 792 pt) painting a tiny image XObject into each box (PDF coordinates), and
// showing `text` in one line of 2 pt Helvetica when it is not empty.
void make_image_pdf(const QString& path, const std::vector<QRectF>& boxes, const QString& text = QString());

// One US-letter page per entry of `contents`, each drawn by that content stream (Flate-compressed unless
// `compress` is false), with the resource dictionary `resources` makes in the document (fonts, forms).
using ResourcesMaker = std::function<QPDFObjectHandle(QPDF&)>;
void make_content_pdf(const QString& path, const std::vector<std::string>& contents,
                      const ResourcesMaker& resources, bool compress = true);
// Resources with Helvetica in WinAnsiEncoding as /F1 (no embedded program).
QPDFObjectHandle helvetica_resources(QPDF& pdf);
// The same with a Form XObject /Fm1 that draws `content` with them.
QPDFObjectHandle helvetica_form_resources(QPDF& pdf, const std::string& content);

// One US-letter page reading "Mario Rossi vive a Roma." in Helvetica, whose "Mario" the page content draws
// and the rest a Form XObject it paints: the name is split between two content streams.
void make_split_value_pdf(const QString& path);

// Writes `pdf` to `path` with qpdf, its streams as `streams` says (compressed, uncompressed, or as stored).
void save_pdf(QPDF& pdf, const QString& path, qpdf_stream_data_e streams = qpdf_s_compress);

// A PDF with pages but no content at all (a blank page).
void make_blank_pdf(const QString& path, int pages = 1);

// Every object of the file as qpdf writes it in its QDF form, with every stream decoded.
QByteArray pdf_dump(const QString& path);
// The words of every page's text layer with their boxes (Poppler), and the box of the first word `text`.
struct TextBox {
    QString text;
    QRectF rect;
};
std::vector<TextBox> text_boxes(const QString& path);
std::optional<QRectF> box_of(const std::vector<TextBox>& boxes, const QString& text);
std::optional<QRectF> box_of(const QString& path, const QString& text);

// The text layer of every page joined with line feeds (Poppler).
QString pdf_text(const QString& path);
// Number of pages Poppler sees; -1 when it cannot open the file.
int pdf_page_count(const QString& path);

} // namespace velarion::testing
