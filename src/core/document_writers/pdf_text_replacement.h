#pragma once
// Replacing originals where a content stream shows them: matched on the text the glyphs read as (a value may
// be drawn in pieces by several operators, with kerning, or over lines), then the operators that draw it
// rewritten so that each alias is drawn where its original began, fitted to the room it has, and everything
// else stays exactly where it was. Stream replacement looks for the mapping rows (RowOriginals), the privacy
// pass for its forgiving matcher's originals.

#include "core/document_writers/mapping_rows.h"
#include "core/document_writers/pdf_content_text.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace velarion::pdf_text {

// The text a unit shows, as originals are looked for in it: each glyph's characters (ligatures spelled out),
// one blank for every gap between words, `line_break` for every break between lines (or where the next
// glyph's place is not known), U+FFFC for a glyph whose characters are not known.
struct ShownText {
    QString written;
    std::vector<int> glyph;         // per character: its glyph, -1 for a gap
    std::vector<bool> break_before; // per glyph: a new line starts with it
};
ShownText shown_text(const ContentUnit& unit, QChar line_break = u' ');

// A place in a unit's shown text where an original is: characters [start, end), drawn instead as `alias`.
struct TextMatch {
    qsizetype start = 0;
    qsizetype end = 0;
    QString alias;
};

// What a rewrite looks for, and what it puts in its place.
class Originals {
public:
    virtual ~Originals() = default;
    virtual bool empty() const = 0;
    // The originals in `text` (a ShownText's), in the order they are taken: one overlapping a place taken
    // before it is left out.
    virtual std::vector<TextMatch> find(const QString& text) const = 0;
    // Replaces the originals in `text`, a text a viewer reads instead of glyphs (a marked-content
    // /ActualText, say). Returns the number replaced.
    virtual int replace(QString& text) const = 0;
};

// Mapping rows as stream replacement looks for them in page text: longest original first (rows of equal
// length in their given order), letter case ignored, any blanks or line breaks between its words; written in
// the original's own case it is found wherever it shows, in another case only as a word of its own.
class RowOriginals : public Originals {
public:
    explicit RowOriginals(const MappingRows& rows);
    bool empty() const override { return rows_.empty(); }
    std::vector<TextMatch> find(const QString& text) const override;
    int replace(QString& text) const override;

private:
    struct Row {
        QString key;              // the original trimmed, its blanks made single blanks, in lower case
        QString written;          // the same in the original's own case
        QString alias;            // drawn as it is
        QRegularExpression loose; // the original with any run of blanks between its words, case ignored
    };
    std::vector<Row> rows_;
};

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

// Finds the originals in the text `unit` shows and in the strings of its marked-content properties
// (ActualText, Alt, E …), and rewrites them. `standard_font_name` gives an empty name where no standard font
// may be added: the place is then left.
UnitRewrite rewrite_unit(const ContentUnit& unit, const Originals& originals,
                         const StandardFontName& standard_font_name);

// The standard fonts aliases are drawn in where a document's font lacks their glyphs: one font object each in
// the document, added to the resources of the content that draws with it.
class StandardFonts {
public:
    explicit StandardFonts(QPDF& pdf);
    // The resource name of the standard font `base_font` in `resources`, added there when it is not.
    std::string name_in(QPDFObjectHandle resources, const std::string& base_font);

private:
    QPDFObjectHandle font_for(const std::string& base_font);

    QPDF& pdf_;
    std::map<std::string, QPDFObjectHandle> fonts_;
};

} // namespace velarion::pdf_text
