#pragma once
// The one entry for reading a file into the document model, chosen by the file's suffix.

#include "core/document_readers/document_models.h"

#include <QSet>
#include <QString>

#include <stdexcept>

namespace velarion {

// A file whose suffix no reader handles. An invalid-argument error, the kind callers (batch mode among them)
// tell apart from a failed read.
struct UnsupportedFormatError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// Lower case, with the leading dot.
extern const QSet<QString> SUPPORTED_TEXT_EXTS;  // ".txt", ".log", ".md", ".csv"
extern const QSet<QString> SUPPORTED_DOCX_EXTS;  // ".docx"
extern const QSet<QString> SUPPORTED_PDF_EXTS;   // ".pdf"
extern const QSet<QString> SUPPORTED_IMAGE_EXTS; // ".png", ".jpg", ".jpeg", ".tif", ".tiff", ".bmp"

// The lower-cased suffix of the path's file name: from its last dot to the end, when that dot is neither
// the first nor the last character of the name; otherwise empty.
QString file_suffix(const QString& path);

// Reads the file by its suffix: text files and images (through OCR) are built here, DOCX and PDF go to
// their readers. Throws UnsupportedFormatError "Estensione non supportata: <suffix>" for any other suffix
// (no file is opened). Before any reader opens the file, a folder throws FileReadError and anything else
// that is not a regular file, or a file above MAX_TEXT_FILE_BYTES (text) or MAX_DOCUMENT_FILE_BYTES (PDF,
// DOCX, images), throws InputFileError. The readers' errors pass through unchanged.
LoadedDocument load_document(const QString& path);

// The plain text of load_document(path), with the same failures.
QString read_document(const QString& path);

// Whether the suffix is supported; looks at the name only.
bool is_supported(const QString& path);

} // namespace velarion
