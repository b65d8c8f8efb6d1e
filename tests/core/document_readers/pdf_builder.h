#pragma once
// PDFs written object by object, for files no PDF library would make: forms that draw forms, images that
// declare huge sizes, page trees that share their nodes. The cross-reference table is right, so every
// reader takes the file as it is written.

#include <QByteArray>
#include <QString>

#include <vector>

namespace readers_test {

class PdfBuilder {
public:
    // A new object number, its body given later with set().
    int reserve();
    // An object whose body is `body` (a dictionary, an array, ...); returns its number.
    int add(const QByteArray& body);
    void set(int number, const QByteArray& body);
    // A stream object: `entries` go inside its dictionary (without /Length), `data` is stored as it is.
    int add_stream(const QByteArray& entries, const QByteArray& data);
    void set_stream(int number, const QByteArray& entries, const QByteArray& data);

    // Writes the file with a catalog whose /Pages is object `pages`.
    void write(const QString& path, int pages);

    // One page tree: a Pages object over `page_numbers` (page objects made with page()).
    int pages_node(const std::vector<int>& kids);
    // A page of the given size drawing `content` with `resources` (a dictionary body, may be empty); its
    // /Parent is set when the tree is made by pages_node.
    int page(const QByteArray& content, const QByteArray& resources = QByteArray(), double width = 595,
             double height = 842);

private:
    std::vector<QByteArray> bodies_;
    std::vector<int> pages_;
};

// zlib data for /FlateDecode.
QByteArray flate(const QByteArray& data);

// "/R<n> <n> 0 R" entries.
QByteArray ref(int number);

// Hostile and plain files of the structure tests, each a few kilobytes at most.
// Forms nested `depth` deep, each drawing the next `times` times; the last one paints a small square.
void write_nested_forms_pdf(const QString& path, int depth, int times);
// One page drawing one image XObject that declares width x height in DeviceRGB at 8 bits.
void write_declared_image_pdf(const QString& path, long long width, long long height);
// One page whose content is `q_count` "q" operators, compressed.
void write_saved_states_pdf(const QString& path, int q_count);
// `pages` empty pages of the given widths (points), no text.
void write_blank_pages_pdf(const QString& path, const std::vector<double>& widths);
// Pages of the given widths (points), 300 high, each with a black bar near its top left and no text: ink
// for the engine, which a blank page does not get.
void write_marked_pages_pdf(const QString& path, const std::vector<double>& widths);

} // namespace readers_test
