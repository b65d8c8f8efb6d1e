#pragma once
// Replacing the originals of the mapping rows where a content stream shows them: matched on the text the
// glyphs read as (a value may be drawn in pieces by several operators, with kerning, or over lines), then
// the operators that draw it rewritten so that each alias is drawn where its original began, fitted to the
// room it has, and everything else stays exactly where it was.

#include "core/document_writers/mapping_rows.h"
#include "core/document_writers/pdf_content_text.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

namespace velarion::pdf_text {

// The rows as the matcher uses them, longest original first (rows of equal length in their given order).
struct MatchRow {
    QString key;              // the original trimmed, its blanks made single blanks, in lower case
    QString written;          // the same in the original's own case
    QString alias;            // drawn as it is
    QRegularExpression loose; // the original with any run of blanks between its words, case ignored
};
std::vector<MatchRow> match_rows(const MappingRows& rows);

struct UnitRewrite {
    std::string data; // the new content; empty when nothing changed
    int replaced = 0; // places where an original was replaced
    int left = 0;     // places found that could not be rewritten (they keep their original)
    int in_other_font =
        0; // replaced places drawn in a standard font because the document's font lacks glyphs
};

// `text` over `parts` lines: its words shared out in order, as many to each line as fall to it (the first
// lines get one word each when there are fewer words than lines). One part is `text` as it is.
QStringList share_words(const QString& text, int parts);

// The resource name under which the standard font `base_font` (WinAnsi) is added to the content's
// resources; called only for the fonts the rewrite draws with.
using StandardFontName = std::function<std::string(const std::string& base_font)>;

// Finds the rows' originals in the text `unit` shows and in the strings of its marked-content properties
// (ActualText, Alt, E), and rewrites them.
UnitRewrite rewrite_unit(const ContentUnit& unit, const std::vector<MatchRow>& rows,
                         const StandardFontName& standard_font_name);

} // namespace velarion::pdf_text
