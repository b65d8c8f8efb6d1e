#pragma once
// How a writer has the texts it finds outside a document's main text (the comments, link targets, attachment
// names and form values of a PDF) anonymized by its caller: through the caller's detector and mapping
// session, so that a value gets the alias it has everywhere else, and a new finding a new alias from the same
// session.

#include "core/document_writers/mapping_rows.h"

#include <QString>

#include <functional>

namespace velarion {

struct TextAnonymizer {
    // `text` with what the caller's detector finds in it replaced by the session's aliases (a new finding is
    // recorded in the session). Absent: nothing is detected; only the rows' originals are replaced.
    std::function<QString(const QString& text)> anonymize_text;
    // Every row of the caller's session that the output must not show the original of (the user's
    // exclusions left out), read after the anonymize_text calls. Absent: the rows given to the writer.
    std::function<MappingRows()> session_rows;
};

} // namespace velarion
