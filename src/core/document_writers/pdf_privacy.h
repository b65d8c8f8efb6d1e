#pragma once
// What a PDF holds besides its page text, where an original value can survive an anonymization: strings of
// annotations (contents, titles, subjects, rich text, link targets), form fields, file attachments, outlines,
// the document information, XMP metadata, embedded files, scripts, page-piece data, thumbnails, the content
// of form and appearance streams, and layers that the document keeps switched off.
//
// `CleanedSource` makes, before any strategy writes, a private copy of the source in which these places went
// through the caller's detector and session (TextAnonymizer); `scrub` cleans a document being written of the
// rows' originals alone; `remaining_originals` reads them all back from a written file.

#include "core/document_writers/mapping_rows.h"
#include "core/document_writers/text_anonymizer.h"

#include <QString>
#include <QStringList>

#include <memory>

class QPDF;
class QPDFObjectHandle;

namespace velarion {

class StagingFolder;

namespace pdf_privacy {

// Over every object reachable from the trailer of `pdf`: each string that holds an original is rewritten
// with the aliases (a link target also after percent-decoding); form and appearance streams are decoded and
// read through their fonts, and the originals they show are drawn as aliases (replace_in_content); XMP
// metadata, page-piece data, thumbnails and embedded files are dropped, and so are the appearance streams of
// annotations whose texts held an original (a viewer draws them again from the rewritten texts) or that still
// show one. Originals are found as OriginalMatcher finds them. Returns the number of occurrences replaced.
int scrub(QPDF& pdf, const MappingRows& rows);

// What `clean_source` did to a document.
struct SourceCleanup {
    int replaced = 0;         // occurrences of originals and findings replaced
    int scripts = 0;          // JavaScript actions removed
    int embedded_files = 0;   // embedded files removed
    int hidden_layers = 0;    // switched-off layers whose content was removed
    int pictures = 0;         // pictures on pages of text, which nothing here reads
    MappingRows outside_rows; // the rows whose originals the places outside the page text must not show
};

// Cleans a whole document in memory, on every place outside its page text: the texts of annotations,
// links, attachments, form fields, outlines and the document information go through `anonymizer`'s detector
// (anonymize_text) and then have every original of its session's rows (session_rows, or `rows` when that is
// absent) replaced; appearance streams are decoded and rewritten, or dropped where they still show an
// original; JavaScript actions and embedded files are removed; switched-off layers lose their content (see
// clean_pages); pictures on text pages are counted. Page text is left to the page writers. Errors of
// anonymize_text reach the caller; so do those of qpdf.
SourceCleanup clean_source(QPDF& pdf, const TextAnonymizer& anonymizer, const MappingRows& rows);

// The texts `clean_source` passes to anonymize_text for the file at `pdf_path`, each once, in the order it
// passes them. Empty when the file cannot be read.
QStringList outside_texts(const QString& pdf_path);

// A TextAnonymizer that answers from what `live` answered, now, for each of `texts` (a text not among them
// comes back as it is), with `live`'s session rows as they are after those calls: a value that can be used
// later, on another thread, while the session goes on changing.
TextAnonymizer snapshot_text_anonymizer(const QStringList& texts, const TextAnonymizer& live);

// snapshot_text_anonymizer of outside_texts(pdf_path): what the PDF writer will ask about this source,
// answered now by the caller's detector and session.
TextAnonymizer prepare_text_anonymizer(const QString& pdf_path, const TextAnonymizer& live);

// The private, cleaned copy of a source that the PDF writer's strategies write from (in a private folder
// beside `output_path`, else in the temporary folder; removed with this object and when a signal ends the
// process). A source that qpdf cannot read is used as it is.
class CleanedSource {
public:
    CleanedSource(const QString& source_pdf_path, const QString& output_path,
                  const TextAnonymizer& anonymizer, const MappingRows& rows);
    ~CleanedSource();
    CleanedSource(const CleanedSource&) = delete;
    CleanedSource& operator=(const CleanedSource&) = delete;

    // The file to write from: the cleaned copy, or the source itself when it could not be cleaned.
    const QString& path() const { return path_; }
    const MappingRows& outside_rows() const { return cleanup_.outside_rows; }
    // The user's warnings on what the output leaves out or leaves unexamined, for the strategy that wrote it.
    QStringList warnings(const QString& strategy) const;

private:
    std::unique_ptr<StagingFolder> folder_;
    QString path_;
    bool cleaned_ = false;
    SourceCleanup cleanup_;
};

// Where the file at `pdf_path` still holds an original outside what its text layer shows: the page content
// streams and the forms they draw are read with `page_rows`; every other place (strings, appearance streams,
// rich text, scripts, metadata, embedded files) with `outside_rows`. Strings are read decoded (a link target
// also percent-decoded), streams decoded through their filters, content through its fonts and as bytes
// (content_holds); originals are found as OriginalMatcher finds them. Empty when nothing is left; a file that
// cannot be read gives one entry saying so.
QStringList remaining_originals(const QString& pdf_path, const MappingRows& page_rows,
                                const MappingRows& outside_rows);
QStringList remaining_originals(const QString& pdf_path, const MappingRows& rows);

} // namespace pdf_privacy
} // namespace velarion
