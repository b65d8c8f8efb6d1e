#pragma once
// What a PDF holds besides its page text, where an original value can survive an anonymization: strings of
// annotations (contents, titles, subjects, rich text, link targets), form fields, outlines, the document
// information, XMP metadata, embedded files, page-piece data, thumbnails and the content of form and
// appearance streams. `scrub` rewrites or drops these in a document being written; `remaining_originals`
// reads them back from a written file.

#include "core/document_writers/mapping_rows.h"

#include <QString>
#include <QStringList>

#include <string>
#include <utility>
#include <vector>

class QPDF;
class QPDFObjectHandle;

namespace velarion::pdf_privacy {

// (original, alias) as UTF-8 bytes, in the rows' order; rows with an empty original are left out.
using ByteRows = std::vector<std::pair<std::string, std::string>>;
ByteRows byte_rows(const MappingRows& rows);

// Replaces, row by row in the given order, every non-overlapping occurrence of the original in the stored
// (undecoded) data of `stream` by its alias; later rows see the data as changed by earlier ones. The data
// is written back only when something was replaced. Returns the number of occurrences replaced.
int replace_in_stored_data(QPDFObjectHandle stream, const ByteRows& rows);

// Over every object reachable from the trailer of `pdf`: each string that holds an original is rewritten
// with the aliases (a link target also after percent-decoding); form and appearance streams get the same
// replacement as page content; XMP metadata, page-piece data, thumbnails and embedded files are dropped,
// and so are the appearance streams of form widgets whose field values held an original (a viewer draws
// them again from the rewritten values). Returns the number of occurrences replaced.
int scrub(QPDF& pdf, const MappingRows& rows);

// Where the file at `pdf_path` still holds an original of `rows` outside what its text layer shows (an
// occurrence inside one of the rows' aliases does not count). Strings are compared without regard to case;
// the decoded data of content, form and appearance streams, XMP metadata and embedded files byte for byte.
// Empty when nothing is left; a file that cannot be read gives one entry saying so.
QStringList remaining_originals(const QString& pdf_path, const MappingRows& rows);

} // namespace velarion::pdf_privacy
