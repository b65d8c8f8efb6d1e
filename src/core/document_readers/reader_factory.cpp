/*
 * Turns a path into a LoadedDocument by matching its lower-cased suffix against four sets.
 * load_document checks the file's kind and size first, then dispatches: text and image results are
 * assembled here, while the DOCX and PDF readers return theirs complete. read_document and
 * is_supported build on the same suffix logic.
 */
#include "core/document_readers/reader_factory.h"

#include "core/document_readers/docx_reader.h"
#include "core/document_readers/ocr_reader.h"
#include "core/document_readers/pdf_reader.h"
#include "core/document_readers/txt_reader.h"
#include "pytext/text.h"

#include <stdexcept>

namespace velarion {

// Lookups are exact against file_suffix's output, so an upper-case entry would never match.
const QSet<QString> SUPPORTED_TEXT_EXTS = {QStringLiteral(".txt"), QStringLiteral(".log"),
                                           QStringLiteral(".md"), QStringLiteral(".csv")};
const QSet<QString> SUPPORTED_DOCX_EXTS = {QStringLiteral(".docx")};
const QSet<QString> SUPPORTED_PDF_EXTS = {QStringLiteral(".pdf")};
const QSet<QString> SUPPORTED_IMAGE_EXTS = {QStringLiteral(".png"),  QStringLiteral(".jpg"),
                                            QStringLiteral(".jpeg"), QStringLiteral(".tif"),
                                            QStringLiteral(".tiff"), QStringLiteral(".bmp")};

QString file_suffix(const QString& path) {
    // Cutting after the last slash keeps a folder's dot out: "/a.b/README" is examined as
    // "README". Without a slash, lastIndexOf gives -1 and the slice starts at 0.
    return pytext::file_suffix(QStringView(path).sliced(path.lastIndexOf(QLatin1Char('/')) + 1)).toLower();
}

LoadedDocument load_document(const QString& path) {
    const QString suffix = file_suffix(path);
    // Every reader starts here: what is not a regular file (a FIFO would block the first open, a device
    // never ends) or is too large is refused before any reader opens it.
    if (SUPPORTED_TEXT_EXTS.contains(suffix))
        require_regular_file(path, MAX_TEXT_FILE_BYTES);
    else if (is_supported(path))
        require_regular_file(path, MAX_DOCUMENT_FILE_BYTES);
    if (SUPPORTED_TEXT_EXTS.contains(suffix)) {
        const QString raw = read_txt(path);
        const bool markdown = suffix == QLatin1String(".md");
        LoadedDocument loaded;
        loaded.plain_text = markdown ? markdown_to_plain_text(raw) : raw;
        // Only ".md" keeps its source here; the other text suffixes leave this null.
        loaded.markdown_text = markdown ? raw : QString();
        // Drops the dot: ".csv" becomes "csv".
        loaded.source_format = suffix.mid(1);
        loaded.source_path = path;
        loaded.preserve_format_supported = false;
        return loaded;
    }
    if (SUPPORTED_DOCX_EXTS.contains(suffix))
        return load_docx_document(path);
    if (SUPPORTED_PDF_EXTS.contains(suffix))
        return load_pdf_document(path);
    if (SUPPORTED_IMAGE_EXTS.contains(suffix)) {
        const QString text = ocr_image(path);
        LoadedDocument loaded;
        loaded.plain_text = text;
        loaded.markdown_text = text;
        loaded.source_format = suffix.mid(1);
        loaded.source_path = path;
        loaded.preserve_format_supported = false;
        return loaded;
    }
    // A name without a suffix also ends here, with nothing after the colon.
    throw UnsupportedFormatError((QStringLiteral("Estensione non supportata: ") + suffix).toStdString());
}

QString read_document(const QString& path) {
    return load_document(path).plain_text;
}

bool is_supported(const QString& path) {
    const QString suffix = file_suffix(path);
    // A new set must be added here too, since load_document applies the document size limit only
    // when this returns true.
    return SUPPORTED_TEXT_EXTS.contains(suffix) || SUPPORTED_DOCX_EXTS.contains(suffix) ||
           SUPPORTED_PDF_EXTS.contains(suffix) || SUPPORTED_IMAGE_EXTS.contains(suffix);
}

} // namespace velarion
