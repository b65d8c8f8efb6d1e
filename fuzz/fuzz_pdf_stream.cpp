// The stream writer rewrites the content streams of a PDF the user gave: damaged structure and odd content
// must give an error or an output, never a crash or a hang.

#include "core/document_writers/pdf_stream_writer.h"
#include "fuzz_support.h"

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
    return 0;
}
