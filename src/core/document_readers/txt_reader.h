#pragma once
// Text files (".txt", ".log", ".md", ".csv") as text, and the plain text of a Markdown text.

#include <QByteArray>
#include "core/utils/os_error.h"

#include <QString>

#include <stdexcept>

namespace velarion {

// A file that cannot be opened or read; the message names the system's error and the path, in the form
// "[Errno 2] No such file or directory: '/home/u/notes.txt'".
using FileReadError = OsError;

// Throws FileReadError unless `path` names an existing, readable file that is not a folder.
void require_readable_file(const QString& path);

// The whole content of the file at `path` as bytes. Throws FileReadError.
QByteArray read_file_bytes(const QString& path);

// The file's content as text, decoded by the first encoding that takes every byte: UTF-16 when the file
// starts with a UTF-16 byte-order mark, else UTF-8 (an initial byte-order mark dropped), Windows-1252, and
// ISO-8859-1, which takes anything. CR LF and lone CR become LF. Throws FileReadError only.
QString read_txt(const QString& path);

// The same decoding applied to bytes already in memory.
QString decode_text_bytes(const QByteArray& bytes);

// The common Markdown markup removed (headings, code, bold, italics, links, list markers) and the result
// trimmed: the text that a Markdown file contributes to anonymization. Never fails.
QString markdown_to_plain_text(const QString& markdown_text);

} // namespace velarion
