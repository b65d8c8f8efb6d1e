#pragma once
// The input that loading files makes: each file read with the reader factory, then one document for all of
// them (several files, or files added to typed text, become one combined document).

#include "core/document_readers/document_models.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace velarion {

// One file of a load: its document, or the line that tells the user why it was not read.
struct FileRead {
    QString path;
    std::optional<LoadedDocument> document;
    QString error; // "<file name>: <reason>" when there is no document
};

// Reads `paths` in order; a path of an unsupported type or one whose reader fails becomes an error line.
// `progress`, when given, hears (files done, files in all) after each file. A set `cancel` stops before the
// next file: the files not reached are left out.
std::vector<FileRead> read_files(const QStringList& paths, const std::atomic<bool>* cancel = nullptr,
                                 const std::function<void(int done, int total)>& progress = {});

// What a load gives the input.
struct CombinedInput {
    std::optional<LoadedDocument> document; // none when no file gave any plain text
    QList<LoadedDocument> documents;        // the documents read, in order (for the source banner)
    QStringList paths;                      // their paths
    QStringList errors;                     // one line per file not read, in order
};

// The input document of the files read: a single file read with no `existing_text` is that file's own
// document; otherwise a "mixed" document (no HTML, no source path, no preserved form) whose plain text is
// `existing_text`, a blank line and the files' sections "# --- <name> ---\n<text>", and whose Markdown is
// the sections "## <name>\n\n<markdown>" (its plain text when no file has Markdown). Every file's warnings
// stay with it. `existing_text` is the typed text kept in front of the files: empty when a document is
// current.
CombinedInput combine_documents(const std::vector<FileRead>& reads, const QString& existing_text);

} // namespace velarion
