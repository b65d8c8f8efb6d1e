#pragma once
// How a PDF font turns the bytes of a shown string into character codes, characters and widths, and
// characters back into codes: the 14 standard fonts with their built-in encodings and metrics, simple fonts
// (Type 1, TrueType, Type 3) with their base encodings and Differences, Type 0 fonts with Identity-H/V or an
// embedded CMap, and ToUnicode CMaps over all of them. A font never throws for what it cannot read: codes
// it cannot tell are left without text.

#include <QList>
#include <QString>

#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velarion::pdf_text {

// One character code of a shown string.
struct GlyphCode {
    std::uint32_t code = 0;
    int offset = 0; // first byte in the string
    int length = 1; // bytes of the code

    bool operator==(const GlyphCode&) const = default;
};

// A CMap's mappings from codes to UTF-16 texts (ToUnicode) or to CIDs (a Type 0 font's encoding), with the
// byte lengths its codespace ranges give the codes.
struct CMap {
    struct Range {
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        int length = 1;
    };
    std::vector<Range> codespaces;
    std::map<std::uint32_t, QString> unicode;   // bfchar, bfrange
    std::map<std::uint32_t, std::uint32_t> cid; // cidchar, cidrange (ranges expanded up to a limit)
    struct CidRange {
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        std::uint32_t first = 0;
    };
    std::vector<CidRange> cid_ranges;
};
// Reads the bfchar/bfrange, cidchar/cidrange and codespace sections of a CMap program; what it cannot read
// is skipped.
CMap parse_cmap(const std::string& program);

// The Unicode text of a glyph name: the Adobe Glyph List, "uniXXXX…", "uXXXX[XX]", components joined by "_",
// a suffix after "." dropped. Empty when unknown.
QString glyph_name_text(const std::string& name);

class PdfFont {
public:
    // Reads the font dictionary `font`.
    explicit PdfFont(QPDFObjectHandle font);
    // A standard font without embedded program (one of the 14: "Helvetica", "Times-Bold" …) in
    // WinAnsiEncoding: the font aliases are written in when the document's own font lacks a glyph.
    static std::shared_ptr<PdfFont> standard(const std::string& base_font);

    // The codes of `bytes`, in order; a trailing partial code is taken as it is.
    std::vector<GlyphCode> split(const std::string& bytes) const;
    // The characters the code stands for (a ligature gives several); empty when the font does not say.
    QString text(std::uint32_t code) const;
    // The horizontal displacement of the code in text space for a font size of 1.
    double width(std::uint32_t code) const;
    // Whether the word spacing applies to the code: the single-byte code 32.
    static bool takes_word_spacing(const GlyphCode& code) { return code.length == 1 && code.code == 32; }
    bool vertical() const { return vertical_; }
    // Whether codes, widths and texts of the font could be read at all; a font that could not be read makes
    // the positions of what follows it on a line unknown.
    bool readable() const { return readable_; }

    // The document draws `code` in this font, so its glyph is there (subset fonts hold only some glyphs).
    void mark_used(std::uint32_t code) {
        if (used_.insert(code).second)
            reverse_.reset();
    }
    // The code that draws the character `c` in this font, if the font has a glyph for it; a code the
    // document draws is preferred. Call after the document's codes were marked.
    std::optional<std::uint32_t> code_for(char32_t c) const;
    // The bytes of `code` in a shown string.
    std::string bytes(std::uint32_t code) const;

    // The standard font closest in look (serif, fixed pitch, bold, italic) to this one.
    std::string standard_look_alike() const;
    const std::string& base_font() const { return base_font_; }

private:
    PdfFont() = default;
    void read_simple(QPDFObjectHandle font);
    void read_type0(QPDFObjectHandle font);
    void read_descriptor(QPDFObjectHandle descriptor);
    bool has_glyph(std::uint32_t code) const;

    enum class Kind { Simple, Type3, Cid };
    Kind kind_ = Kind::Simple;
    std::string base_font_;
    bool readable_ = true;
    bool vertical_ = false;
    bool embedded_ = false;
    int flags_ = 0;
    double italic_angle_ = 0;
    int weight_ = 0;

    // Simple fonts: a glyph name per code, widths per code.
    std::vector<std::string> names_ = std::vector<std::string>(256);
    std::vector<double> widths_ = std::vector<double>(256, -1.0);
    double missing_width_ = 0.0;
    double type3_scale_ = 0.001;
    const void* standard_metrics_ = nullptr; // the widths of a standard font by glyph name
    // Type 0 fonts: how codes are read and which CIDs they stand for, and the widths per CID.
    bool identity_ = true;
    CMap encoding_;
    std::map<std::uint32_t, double> cid_widths_;
    double default_width_ = 1.0;

    std::optional<CMap> to_unicode_;
    // The glyphs an embedded program holds, where it could be read (by glyph name or by code).
    std::optional<std::set<std::string>> program_names_;
    std::optional<std::set<std::uint32_t>> program_codes_;
    std::set<std::uint32_t> used_;
    // code_for's answers, made on first use after the last newly used code.
    mutable std::optional<std::map<char32_t, std::uint32_t>> reverse_;
    void build_reverse() const;

    std::uint32_t cid_of(std::uint32_t code) const;
    friend class FontProgram;
};

// The fonts of one document, read once each and shared by the pages that use them.
class FontCache {
public:
    // The font `name` of `resources` (a resource dictionary), or null when there is none.
    std::shared_ptr<PdfFont> font(QPDFObjectHandle resources, const std::string& name);
    // A font dictionary met elsewhere (a graphics-state parameter dictionary).
    std::shared_ptr<PdfFont> font(QPDFObjectHandle font_dictionary);

private:
    std::map<QPDFObjGen, std::shared_ptr<PdfFont>> indirect_;
    std::vector<std::pair<QPDFObjectHandle, std::shared_ptr<PdfFont>>> direct_;
};

} // namespace velarion::pdf_text
