#pragma once
// Text files (".txt", ".log", ".md", ".csv") as text, and the plain text of a Markdown text.

#include "core/utils/os_error.h"

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace velarion {

// A file that cannot be opened or read; the message names the system's error and the path, in the form
// "[Errno 2] No such file or directory: '/home/u/notes.txt'".
using FileReadError = OsError;

// A path that cannot be taken as a document at all: no regular file (a FIFO, a device, a socket, whose
// reading could block or never end), a file beyond the size limit, a loop of symbolic links, or a name that
// holds bytes which are not UTF-8. The message is for the user.
struct InputFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Text whose bytes show that it is not in any encoding that can be read sensibly (UTF-16 whose byte pattern
// is plain but whose decoding breaks). The message is for the user.
struct TextDecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Size limits of what is read as a document: text files are held in memory several times over while they
// are decoded and anonymized; PDF, DOCX and image files are read by their libraries.
inline constexpr qint64 MAX_TEXT_FILE_BYTES = 128LL * 1024 * 1024;
inline constexpr qint64 MAX_DOCUMENT_FILE_BYTES = 512LL * 1024 * 1024;

// Why a path leads to no file when that is not plain absence: a loop of symbolic links, or a name that held
// bytes which are not UTF-8 (they reach the program as U+FFFD, so the name as given names no file).
enum class PathProblem { None, LinkLoop, NameNotUtf8 };
// LinkLoop or NameNotUtf8 for such a path; None for a path that exists or is simply missing.
PathProblem path_problem(const QString& path);

// Looks at what the path leads to (links followed) without opening it: a folder throws FileReadError
// (EISDIR), any other file that is not regular throws InputFileError, and so do a regular file larger than
// `max_bytes`, a loop of symbolic links and a name that held bytes which are not UTF-8. A path where nothing
// exists is left to the caller's own reading.
void require_regular_file(const QString& path, qint64 max_bytes);

// Throws FileReadError unless `path` names an existing, readable file that is not a folder, and
// InputFileError when it is not a regular file, is a loop of symbolic links or has a name that held bytes
// which are not UTF-8.
void require_readable_file(const QString& path);

// The whole content of the regular file at `path` as bytes, at most `max_bytes` of them. Throws
// FileReadError, or InputFileError for something that is no regular file or is larger than the limit.
QByteArray read_file_bytes(const QString& path, qint64 max_bytes = MAX_TEXT_FILE_BYTES);

// The file's content as text, decoded by the first encoding that takes every byte: UTF-16 when the file
// starts with a UTF-16 byte-order mark or, without one, when its bytes show the zero bytes of UTF-16 text
// in either byte order and decode cleanly; else UTF-8 (an initial byte-order mark dropped), Windows-1252,
// and ISO-8859-1, which takes anything. CR LF and lone CR become LF. Throws FileReadError, InputFileError,
// and TextDecodeError for UTF-16 text that does not decode.
QString read_txt(const QString& path);

// The same decoding applied to bytes already in memory. Throws TextDecodeError.
QString decode_text_bytes(const QByteArray& bytes);

// The common Markdown markup removed (headings, code, bold, italics, links, list markers) and the result
// trimmed: the text that a Markdown file contributes to anonymization. Never fails.
QString markdown_to_plain_text(const QString& markdown_text);

} // namespace velarion
