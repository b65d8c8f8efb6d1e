#pragma once
// The text of a content stream (a page's, a form's, an appearance's) as the privacy pass searches and
// rewrites it, read with the content reader: the glyphs through their fonts (encodings and Differences,
// ToUnicode, CID fonts), and every string besides as its bytes, so that neither a text extractor nor a search
// of the decoded stream finds an original that was missed.

#include "core/document_writers/pdf_content_text.h"
#include "core/document_writers/pdf_original_matcher.h"
#include "core/document_writers/pdf_text_replacement.h"

#include <qpdf/QPDFObjectHandle.hh>

namespace velarion::pdf_privacy {

// Whether `unit` holds an original of `matcher`: in the text its glyphs show, line by line; in each string
// it holds, read as Latin-1 and as UTF-8 (a TJ array's pieces joined, the strings of a marked-content
// property list one by one); in the pieces one text object (BT … ET) shows, joined, or running across two of
// them.
bool content_holds(const pdf_text::ContentUnit& unit, const OriginalMatcher& matcher);

struct ContentReplacement {
    int replaced = 0; // places replaced
    int left = 0;     // places found in the glyphs' text that could not be rewritten
};

// Replaces the originals of `matcher` in the content of `stream`, read with `resources` and `fonts`: where
// the glyphs show one, the alias is drawn in its place through the same font (rewrite_unit), or in a
// standard font that `standard_font_name` adds; in a string shown without a font that tells its characters,
// on the bytes read as Latin-1; in marked-content property lists. Stores the stream again when something
// changed. Throws std::exception when the stream cannot be decoded or read.
ContentReplacement replace_in_content(QPDFObjectHandle stream, QPDFObjectHandle resources,
                                      pdf_text::FontCache& fonts, const OriginalMatcher& matcher,
                                      const pdf_text::StandardFontName& standard_font_name);

} // namespace velarion::pdf_privacy
