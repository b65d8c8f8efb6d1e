// DOCX packages come from anyone: a damaged or hostile package must give an error or a document, never a
// crash, a hang or an allocation beyond the reader's limits.

#include "core/document_readers/docx_reader.h"
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString path = velarion::fuzzing::write_input(QStringLiteral("input.docx"), data, size);
    try {
        (void)velarion::load_docx_document(path);
    } catch (const std::exception&) {
    }
    return 0;
}
