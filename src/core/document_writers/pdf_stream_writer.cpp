#include "core/document_writers/pdf_stream_writer.h"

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

// Non-overlapping occurrences from left to right; returns how many were replaced.
int replace_all(std::string& data, const std::string& from, const std::string& to) {
    int count = 0;
    size_t pos = 0;
    while ((pos = data.find(from, pos)) != std::string::npos) {
        data.replace(pos, from.size(), to);
        pos += to.size();
        ++count;
    }
    return count;
}

struct EncodedRow {
    std::string original;
    std::string alias;
};

// Adds to `total` stream by stream, so that a failure part-way keeps the counts of the streams already
// changed.
void replace_in_page(QPDFObjectHandle page, const std::vector<EncodedRow>& rows, int& total) {
    for (QPDFObjectHandle stream : iter_content_streams(page)) {
        if (!stream.isStream())
            continue;
        auto buffer = stream.getRawStreamData();
        if (!buffer)
            continue;
        std::string data(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
        int count = 0;
        for (const EncodedRow& row : rows) {
            // A content stream takes its length from its data when written, so the alias may be longer or
            // shorter than the original (an empty alias deletes it).
            if (row.original.empty())
                continue;
            count += replace_all(data, row.original, row.alias);
        }
        if (count > 0) {
            // The data stays in its stored form, so it keeps the stream's own filters.
            QPDFObjectHandle dict = stream.getDict();
            stream.replaceStreamData(data, dict.getKey("/Filter"), dict.getKey("/DecodeParms"));
            total += count;
        }
    }
}

} // namespace

StreamReplacementResult write_anonymized_pdf_stream(const QString& source_pdf_path,
                                                    const QString& output_path, const MappingRows& mappings) {
    std::vector<EncodedRow> rows;
    rows.reserve(mappings.size());
    for (const MappingRow& row : mappings)
        rows.push_back({row.original.toStdString(), row.alias.toStdString()});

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
