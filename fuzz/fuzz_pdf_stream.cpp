// Everything that reads the content streams of a PDF the user gave through the one content reader: the
// stream writer rewrites them, the privacy pass cleans the places outside the page text (layers, forms,
// appearances), the check reads them back, the strategy detector takes their inventory. Damaged structure
// and odd content must give an error or an output, never a crash or a hang.

#include "core/document_writers/pdf_content_inventory.h"
#include "core/document_writers/pdf_privacy.h"
#include "core/document_writers/pdf_stream_writer.h"
#include "fuzz_support.h"

#include <qpdf/QPDF.hh>

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString source = velarion::fuzzing::write_input(QStringLiteral("input.pdf"), data, size);
    const QString output = velarion::fuzzing::work_dir() + QStringLiteral("/output.pdf");
    static const velarion::MappingRows rows = {
        {QStringLiteral("PERSON"), QStringLiteral("Mario Rossi"), QStringLiteral("Luca Bianchi")},
        {QStringLiteral("EMAIL_ADDRESS"), QStringLiteral("mario@example.com"), QStringLiteral("[EMAIL_1]")},
    };
    try {
        (void)velarion::write_anonymized_pdf_stream(source, output, rows);
    } catch (const std::exception&) {
    }
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("input.pdf", reinterpret_cast<const char*>(data), size);
        (void)velarion::pdf_privacy::clean_source(pdf, velarion::TextAnonymizer{}, rows);
    } catch (const std::exception&) {
    }
    (void)velarion::pdf_privacy::remaining_originals(source, rows);
    try {
        (void)velarion::read_pdf_inventory(source);
    } catch (const std::exception&) {
    }
    return 0;
}
