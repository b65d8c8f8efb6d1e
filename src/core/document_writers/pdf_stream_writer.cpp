#include "core/document_writers/pdf_stream_writer.h"

#include "core/document_writers/pdf_privacy.h"

#include <QFile>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <stdexcept>
#include <string>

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
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(source).getAllPages()) {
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
