#include "core/document_writers/pdf_stream_writer.h"

#include "core/document_writers/pdf_privacy.h"

#include <QFile>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace velarion {
namespace {

std::vector<QPDFObjectHandle> iter_content_streams(QPDFObjectHandle page) {
    if (!page.hasKey("/Contents"))
        return {};
    QPDFObjectHandle contents = page.getKey("/Contents");
    if (contents.isArray())
        return contents.getArrayAsVector();
    return {contents};
}

// Adds to `total` stream by stream, so that a failure part-way keeps the counts of the streams already
// changed.
void replace_in_page(QPDFObjectHandle page, const pdf_privacy::ByteRows& rows, int& total) {
    for (QPDFObjectHandle stream : iter_content_streams(page))
        total += pdf_privacy::replace_in_stored_data(stream, rows);
}

// Deeper than this, the objects a page refers to are not a document's own structure but a chain built to
// exhaust the stack of whatever walks them (the copy of the page below walks them by recursion).
constexpr size_t MAX_PAGE_DEPTH = 1000;

bool is_page(QPDFObjectHandle obj) {
    if (!obj.isDictionary() || !obj.hasKey("/Type"))
        return false;
    QPDFObjectHandle type = obj.getKey("/Type");
    return type.isName() && type.getName() == "/Page";
}

// How deep the objects reachable from `page` nest, walked in the order of the copy (keys sorted, array items
// in turn, an object already reached not walked again, other pages and the page's own /Parent not walked),
// without recursion; stops once `limit` is passed. `seen` is shared by the pages of one document, as the
// copy is.
size_t page_depth(QPDFObjectHandle page, size_t limit, std::set<QPDFObjGen>& seen) {
    struct Frame {
        std::vector<QPDFObjectHandle> children;
        size_t next = 0;
    };
    std::vector<Frame> stack;
    size_t deepest = 0;
    const auto enter = [&](QPDFObjectHandle obj, bool top) {
        if (!top && is_page(obj))
            return;
        if (obj.isIndirect() && !seen.insert(obj.getObjGen()).second)
            return;
        Frame frame;
        if (obj.isArray()) {
            frame.children = obj.getArrayAsVector();
        } else if (obj.isDictionary() || obj.isStream()) {
            QPDFObjectHandle dict = obj.isStream() ? obj.getDict() : obj;
            for (const std::string& key : dict.getKeys())
                if (!(top && key == "/Parent"))
                    frame.children.push_back(dict.getKey(key));
        } else {
            return;
        }
        stack.push_back(std::move(frame));
        deepest = std::max(deepest, stack.size());
    };
    enter(page, true);
    while (!stack.empty() && deepest <= limit) {
        Frame& frame = stack.back();
        if (frame.next == frame.children.size()) {
            stack.pop_back();
            continue;
        }
        QPDFObjectHandle child = frame.children[frame.next++];
        enter(child, false);
    }
    return deepest;
}

} // namespace

StreamReplacementResult write_anonymized_pdf_stream(const QString& source_pdf_path,
                                                    const QString& output_path, const MappingRows& mappings) {
    // A content stream takes its length from its data when written, so an alias may be longer or shorter
    // than its original (an empty alias deletes it).
    const pdf_privacy::ByteRows rows = pdf_privacy::byte_rows(mappings);

    int total = 0;
    try {
        QFile file(source_pdf_path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(file.errorString().toStdString());
        const QByteArray bytes = file.readAll();
        file.close();

        QPDF source;
        source.setSuppressWarnings(true);
        const std::string description = QFile::encodeName(source_pdf_path).toStdString();
        source.processMemoryFile(description.c_str(), bytes.constData(), static_cast<size_t>(bytes.size()));

        QPDF output;
        output.setSuppressWarnings(true);
        output.emptyPDF();
        QPDFPageDocumentHelper output_pages(output);
        std::set<QPDFObjGen> measured;
        int page_number = 0;
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(source).getAllPages()) {
            ++page_number;
            if (page_depth(page.getObjectHandle(), MAX_PAGE_DEPTH, measured) > MAX_PAGE_DEPTH)
                throw std::runtime_error("page " + std::to_string(page_number) +
                                         " refers to objects nested too deeply");
            try {
                replace_in_page(page.getObjectHandle(), rows, total);
                output_pages.addPage(page, false);
            } catch (const std::exception&) {
                // The page goes over as it is now; what was already replaced on it stays counted.
                output_pages.addPage(page, false);
            }
        }

        // The pages carry their annotations, and what those refer to (form fields, file attachments,
        // appearance streams) and the pages' own metadata: an original there must not survive either.
        total += pdf_privacy::scrub(output, mappings);

        // QPDFWriter keeps the name until it writes.
        const QByteArray file_name = QFile::encodeName(output_path);
        QPDFWriter writer(output, file_name.constData());
        writer.setStreamDataMode(qpdf_s_preserve);
        writer.write();
    } catch (const std::exception& e) {
        throw std::runtime_error(QStringLiteral("Failed to process PDF at %1: %2")
                                     .arg(source_pdf_path, QString::fromUtf8(e.what()))
                                     .toStdString());
    }
    return StreamReplacementResult{output_path, QStringLiteral("stream-replacement"), total};
}

} // namespace velarion
