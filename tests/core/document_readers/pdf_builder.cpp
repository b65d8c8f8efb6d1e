/*
 * Assembles small PDF files byte by byte so that tests can control their exact structure. Object
 * bodies collect in a list whose order gives the object numbers; pages are added first, then a
 * page tree node over them, and write() appends the catalog, lays out all bodies and records their
 * offsets for the cross-reference table. The free functions below use this path to produce
 * particular shapes, such as nested forms or an image with a chosen declared size.
 */
#include "pdf_builder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace readers_test {

int PdfBuilder::reserve() {
    bodies_.emplace_back();
    // The size after the append is the new number, so numbering starts at 1; object 0 is the head
    // of the free list in a PDF.
    return static_cast<int>(bodies_.size());
}

int PdfBuilder::add(const QByteArray& body) {
    const int number = reserve();
    set(number, body);
    return number;
}

// The number must come from reserve() or add(): at() throws for 0 or for a number not yet handed
// out.
void PdfBuilder::set(int number, const QByteArray& body) {
    bodies_.at(static_cast<size_t>(number - 1)) = body;
}

int PdfBuilder::add_stream(const QByteArray& entries, const QByteArray& data) {
    const int number = reserve();
    set_stream(number, entries, data);
    return number;
}

// /Length counts the data alone, without the line breaks around it, and is taken after any
// compression the caller applied.
void PdfBuilder::set_stream(int number, const QByteArray& entries, const QByteArray& data) {
    set(number, "<< " + entries + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data +
                    "\nendstream");
}

// The parent is not known yet, so the word PARENT holds its place until pages_node() or write()
// fills it in.
int PdfBuilder::page(const QByteArray& content, const QByteArray& resources, double width, double height) {
    const int stream = add_stream(QByteArray(), content);
    const int number = reserve();
    pages_.push_back(number);
    set(number, "<< /Type /Page /MediaBox [0 0 " + QByteArray::number(width) + " " +
                    QByteArray::number(height) + "] /Contents " + ref(stream) +
                    (resources.isEmpty() ? QByteArray() : " /Resources " + resources) + " /Parent PARENT >>");
    return number;
}

int PdfBuilder::pages_node(const std::vector<int>& kids) {
    const int number = reserve();
    QByteArray list;
    for (int kid : kids) {
        list += ref(kid) + " ";
        QByteArray& body = bodies_.at(static_cast<size_t>(kid - 1));
        // The first node to claim a page wins, since no PARENT is left for a later one.
        body.replace("PARENT", ref(number));
    }
    set(number, "<< /Type /Pages /Kids [" + list + "] /Count " + QByteArray::number(kids.size()) + " >>");
    return number;
}

void PdfBuilder::write(const QString& path, int pages) {
    const int catalog = add("<< /Type /Catalog /Pages " + ref(pages) + " >>");
    QByteArray out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<qsizetype> offsets;
    for (size_t i = 0; i < bodies_.size(); ++i) {
        offsets.push_back(out.size());
        QByteArray body = bodies_[i];
        // Pages that no node claimed get the root as parent. The replacement runs on a copy and
        // over the whole body, so stream data must not contain the word PARENT.
        body.replace("PARENT", ref(pages));
        out += QByteArray::number(static_cast<int>(i + 1)) + " 0 obj\n" + body + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(static_cast<int>(bodies_.size() + 1)) + "\n0000000000 65535 f \n";
    // Each entry must be exactly 20 bytes: ten offset digits plus " 00000 n " and the newline.
    for (qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(static_cast<int>(bodies_.size() + 1)) + " /Root " +
           ref(catalog) + " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(out), out.size());
}

QByteArray flate(const QByteArray& data) {
    // qCompress puts the length in front of the zlib stream.
    return qCompress(data, 9).mid(4);
}

QByteArray ref(int number) {
    return QByteArray::number(number) + " 0 R";
}

void write_nested_forms_pdf(const QString& path, int depth, int times) {
    PdfBuilder pdf;
    std::vector<int> forms;
    // All numbers are reserved first because each form refers to the next one, whose body does not
    // exist yet.
    for (int i = 0; i < depth; ++i)
        forms.push_back(pdf.reserve());
    for (int i = 0; i < depth; ++i) {
        const bool last = i + 1 == depth;
        QByteArray content;
        if (last) {
            content = "0 0 1 1 re f";
        } else {
            // The draws multiply per level: depth 3 and times 2 reach the innermost rectangle 2 *
            // 2 = 4 times, from only three forms.
            for (int t = 0; t < times; ++t)
                content += "/X Do ";
        }
        const QByteArray resources =
            last ? QByteArray("<< >>")
                 : "<< /XObject << /X " + ref(forms[static_cast<size_t>(i + 1)]) + " >> >>";
        pdf.set_stream(forms[static_cast<size_t>(i)],
                       "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources " + resources, content);
    }
    const int page = pdf.page("/X Do", "<< /XObject << /X " + ref(forms.front()) + " >> >>");
    pdf.write(path, pdf.pages_node({page}));
}

void write_declared_image_pdf(const QString& path, long long width, long long height) {
    PdfBuilder pdf;
    // The declared size is independent of the data, which is always 300 zero bytes before
    // compression: 100 RGB pixels.
    const int image = pdf.add_stream("/Type /XObject /Subtype /Image /Width " + QByteArray::number(width) +
                                         " /Height " + QByteArray::number(height) +
                                         " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
                                     flate(QByteArray(300, '\0')));
    const int page =
        pdf.page("q 500 0 0 700 40 60 cm /Im0 Do Q", "<< /XObject << /Im0 " + ref(image) + " >> >>");
    pdf.write(path, pdf.pages_node({page}));
}

void write_saved_states_pdf(const QString& path, int q_count) {
    PdfBuilder pdf;
    QByteArray content;
    content.reserve(q_count * 2);
    for (int i = 0; i < q_count; ++i)
        content += "q\n";
    const int stream = pdf.add_stream("/Filter /FlateDecode", flate(content));
    // The page is written by hand because page() would add its content uncompressed.
    const int page =
        pdf.add("<< /Type /Page /MediaBox [0 0 595 842] /Contents " + ref(stream) + " /Parent PARENT >>");
    pdf.write(path, pdf.pages_node({page}));
}

void write_blank_pages_pdf(const QString& path, const std::vector<double>& widths) {
    PdfBuilder pdf;
    std::vector<int> pages;
    for (double width : widths)
        pages.push_back(pdf.page(QByteArray(), QByteArray(), width, 300));
    pdf.write(path, pdf.pages_node(pages));
}

void write_marked_pages_pdf(const QString& path, const std::vector<double>& widths) {
    PdfBuilder pdf;
    std::vector<int> pages;
    // The rectangle spans x 10 to 50 and y 250 to 270, so a page needs a width above 10 to show
    // any of it.
    for (double width : widths)
        pages.push_back(pdf.page("10 250 40 20 re f", QByteArray(), width, 300));
    pdf.write(path, pdf.pages_node(pages));
}

} // namespace readers_test
