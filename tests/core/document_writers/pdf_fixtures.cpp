/*
 * Builds small PDFs for tests and reads PDFs back to check them. Pages that need real drawing are
 * painted through QPdfWriter; pages where the exact operators matter are assembled with qpdf from
 * hand-written content streams and written by save_pdf. Painted pages measure y down from the top,
 * content streams measure it up from the bottom. For checking, Poppler supplies words, boxes, text
 * and page counts, while qpdf supplies a readable dump of the file's objects.
 */
#include "pdf_fixtures.h"

#include <QColor>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <poppler-qt6.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "core/utils/paths.h"

#include <stdexcept>

namespace velarion::testing {
namespace {

// The static initialiser registers the font once per process and later calls reuse the family
// name. QFontDatabase needs a QGuiApplication to exist by then.
QString test_font_family() {
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(velarion::application_dir() +
                                                         QStringLiteral("/resources/fonts/DejaVuSans.ttf"));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        // A font file that cannot be loaded yields an empty list, so the family is then requested
        // by name from the system's fonts.
        return families.isEmpty() ? QStringLiteral("DejaVu Sans") : families.first();
    }();
    return family;
}

// Brackets and the backslash have a meaning inside a PDF literal string, so "a(b)" becomes
// "a\(b\)". Characters outside Latin-1 are not carried over by toLatin1, so callers should keep to
// that range.
std::string escape_pdf_string(const QString& s) {
    std::string out;
    for (char c : s.toLatin1().toStdString()) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace

void make_text_pdf(const QString& path, const std::vector<QStringList>& pages) {
    QPdfWriter writer(path);
    // At 72 dots per inch one painter unit is one point, so the coordinates below are points. With
    // zero margins the origin is the corner of the sheet.
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
    QPainter painter(&writer);
    QFont font(test_font_family());
    font.setPointSizeF(12);
    painter.setFont(font);
    for (size_t p = 0; p < pages.size(); ++p) {
        // The writer opens with its first page ready, so only later pages need newPage. An empty
        // list of pages still gives one blank page.
        if (p > 0)
            writer.newPage();
        double y = 72;
        for (const QString& line : pages[p]) {
            // y is the baseline: 72, 92, 112 and so on. Lines are not wrapped or moved to a new
            // page, so on A4, 842 points high, the 39th line at 832 is the last one on the sheet.
            painter.drawText(QPointF(72, y), line);
            y += 20;
        }
    }
    painter.end();
}

// The text stays readable in the raw bytes of the file, because the streams are written without
// compression.
void make_uncompressed_pdf(const QString& path, const std::vector<QStringList>& pages) {
    std::vector<std::string> contents;
    for (const QStringList& lines : pages) {
        // TL sets a line step of 14 and T* moves down by it, so baselines fall at 720, 706, 692.
        std::string content = "BT /F1 12 Tf 72 720 Td 14 TL\n";
        for (const QString& line : lines)
            content.append("(").append(escape_pdf_string(line)).append(") Tj T*\n");
        contents.push_back(content + "ET\n");
    }
    make_content_pdf(path, contents, helvetica_resources, false);
}

// Makes one page per content string, each 612 by 792 points (US Letter). An empty vector gives a
// document without pages.
void make_content_pdf(const QString& path, const std::vector<std::string>& contents,
                      const ResourcesMaker& resources, bool compress) {
    QPDF pdf;
    pdf.emptyPDF();
    // The maker receives the document because indirect objects belong to one QPDF. It is called
    // once, and every page refers to the result.
    QPDFObjectHandle shared = resources(pdf);
    QPDFPageDocumentHelper helper(pdf);
    for (const std::string& content : contents) {
        QPDFObjectHandle page =
            pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
        page.replaceKey("/Resources", shared);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
        // The false means "not first": pages are appended and keep the order of the vector.
        helper.addPage(QPDFPageObjectHelper(page), false);
    }
    save_pdf(pdf, path, compress ? qpdf_s_compress : qpdf_s_uncompress);
}

void save_pdf(QPDF& pdf, const QString& path, qpdf_stream_data_e streams) {
    // QPDFWriter keeps the name until it writes.
    const QByteArray file_name = QFile::encodeName(path);
    QPDFWriter writer(pdf, file_name.constData());
    writer.setStreamDataMode(streams);
    writer.write();
}

// Helvetica is one of the standard PDF fonts, so no font file is embedded. getKey returns a handle
// to the same dictionary, which is why the change shows up in resources.
QPDFObjectHandle helvetica_resources(QPDF& pdf) {
    QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /Font << >> >>");
    resources.getKey("/Font").replaceKey(
        "/F1", pdf.makeIndirectObject(QPDFObjectHandle::parse(
                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")));
    return pdf.makeIndirectObject(resources);
}

// The page and the form share one resources object, so /F1 is the same font in both. Because that
// object is indirect, the form can be added to it after the form already refers to it.
QPDFObjectHandle helvetica_form_resources(QPDF& pdf, const std::string& content) {
    QPDFObjectHandle resources = helvetica_resources(pdf);
    QPDFObjectHandle form = QPDFObjectHandle::newStream(&pdf, content);
    // replaceDict discards the stream's whole dictionary, so it must run before /Resources is set
    // on it.
    form.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] >>"));
    form.getDict().replaceKey("/Resources", resources);
    resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
    resources.getKey("/XObject").replaceKey("/Fm1", form);
    return resources;
}

// Puts two neighbouring words on one baseline but in different streams. The first starts at x = 72
// and is 30 points wide at size 12, ending at 102; the second starts at 108. The reader sees one
// phrase, yet neither stream holds it whole.
void make_split_value_pdf(const QString& path) {
    make_content_pdf(path, {"BT /F1 12 Tf 72 700 Td (Mario) Tj ET /Fm1 Do"}, [](QPDF& pdf) {
        return helvetica_form_resources(pdf, "BT /F1 12 Tf 108 700 Td (Rossi vive a Roma.) Tj ET");
    });
}

void make_scanned_pdf(const QString& path, const QString& text) {
    // Twice the size of A4 in points (595 by 842), so the picture lands at 144 dots per inch. The
    // 48-pixel letters come out 24 points high, and the page has no text of its own, only pixels.
    QImage image(1190, 1684, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The inner block ends this painter before the image is drawn into the PDF.
        QPainter p(&image);
        QFont font(test_font_family());
        font.setPixelSize(48);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QPointF(140, 300), text);
    }
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
    QPainter painter(&writer);
    const QSizeF a4 = QPageSize(QPageSize::A4).size(QPageSize::Point);
    painter.drawImage(QRectF(0, 0, a4.width(), a4.height()), image);
    painter.end();
}

void make_image_pdf(const QString& path, const std::vector<QRectF>& boxes, const QString& text) {
    QPDF pdf;
    pdf.emptyPDF();
    // A single grey pixel is enough, since the matrix below stretches it to any size.
    QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf, std::string("\x80", 1));
    image.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Image /Width 1 /Height 1 "
                                              "/ColorSpace /DeviceGray /BitsPerComponent 8 >>"));
    std::string content;
    // The matrix maps the unit square to the box: x 10, y 20, width 100, height 50 gives "100 0 0
    // 50 10 20 cm". q and Q restore the state, so one box's matrix does not multiply into the
    // next. Boxes are measured from the bottom left of the page.
    for (const QRectF& b : boxes)
        content += "q " + std::to_string(b.width()) + " 0 0 " + std::to_string(b.height()) + " " +
                   std::to_string(b.x()) + " " + std::to_string(b.y()) + " cm /Im1 Do Q\n";
    if (!text.isEmpty())
        content += "BT /F1 2 Tf 10 400 Td (" + escape_pdf_string(text) + ") Tj ET\n";
    QPDFObjectHandle page =
        pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
    QPDFObjectHandle resources = QPDFObjectHandle::parse(
        "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> /XObject << >> >>");
    resources.getKey("/XObject").replaceKey("/Im1", image);
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
    save_pdf(pdf, path);
}

void make_blank_pdf(const QString& path, int pages) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper helper(pdf);
    for (int i = 0; i < pages; ++i) {
        QPDFObjectHandle page = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] /Resources << >> >>"));
        // The content stream exists but draws nothing.
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, std::string("\n")));
        helper.addPage(QPDFPageObjectHelper(page), false);
    }
    save_pdf(pdf, path);
}

// QDF mode with full decoding writes the streams out unpacked, so tests can search the bytes for
// operators and text.
QByteArray pdf_dump(const QString& path) {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(QFile::encodeName(path).constData());
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.setQDFMode(true);
    writer.setDecodeLevel(qpdf_dl_all);
    writer.write();
    // The buffer exists only after write(). The QByteArray copies it, so the result outlives the
    // writer.
    auto buffer = writer.getBufferSharedPointer();
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()),
                      static_cast<qsizetype>(buffer->getSize()));
}

// Gives one entry per word, all pages in one list without page numbers. A file that cannot be
// opened gives an empty list, the same as a PDF without text.
std::vector<TextBox> text_boxes(const QString& path) {
    std::vector<TextBox> boxes;
    auto document = Poppler::Document::load(path);
    for (int i = 0; document && i < document->numPages(); ++i)
        for (const auto& box : document->page(i)->textList())
            boxes.push_back({box->text(), box->boundingBox()});
    return boxes;
}

// Returns the first exact match. Entries are single words, so a phrase with a space is not found.
std::optional<QRectF> box_of(const std::vector<TextBox>& boxes, const QString& text) {
    for (const TextBox& box : boxes)
        if (box.text == text)
            return box.rect;
    return std::nullopt;
}

// Loads the file on each call; for several lookups, take text_boxes once and use the other
// overload.
std::optional<QRectF> box_of(const QString& path, const QString& text) {
    return box_of(text_boxes(path), text);
}

// Unlike text_boxes, this throws when the file cannot be opened, so a broken file is not taken for
// an empty page. The null rectangle asks Poppler for the whole page.
QString pdf_text(const QString& path) {
    auto document = Poppler::Document::load(path);
    if (!document)
        throw std::runtime_error("cannot open " + path.toStdString());
    QStringList pages;
    for (int i = 0; i < document->numPages(); ++i)
        pages << document->page(i)->text(QRectF());
    return pages.join(QLatin1Char('\n'));
}

// Returns -1 for a file that cannot be opened, which keeps it apart from a real count.
int pdf_page_count(const QString& path) {
    auto document = Poppler::Document::load(path);
    return document ? document->numPages() : -1;
}

} // namespace velarion::testing
