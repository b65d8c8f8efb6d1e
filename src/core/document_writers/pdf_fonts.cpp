/*
 * Turns a PDF font dictionary into answers about its codes: how shown bytes split into codes, what
 * text and width a code has, whether the font can draw it, and which code writes a character. The
 * constructor reads a dictionary through read_type0 or read_simple, which take the descriptor
 * first because its flags and embedded mark steer what follows. An embedded TrueType program comes
 * last, since matching codes to glyphs needs the names and ToUnicode map already filled. The
 * queries then work on those fields, and code_for builds its reverse map on demand. FontCache
 * shares one PdfFont per dictionary, so used codes gather in one place.
 */
#include "core/document_writers/pdf_fonts.h"

#include "core/document_writers/pdf_content_text.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>

namespace velarion::pdf_text {
namespace {

#include "core/document_writers/pdf_font_tables.inc"

// A CMap or a font program from outside may claim any size; no font needs more entries than this.
constexpr std::uint32_t MAX_CMAP_ENTRIES = 1u << 17;

// A missing entry reads as null in qpdf and so gives the fallback; callers can pass the result of
// getKey unchecked.
double number_of(QPDFObjectHandle value, double fallback = 0.0) {
    return value.isNumber() ? value.getNumericValue() : fallback;
}

// The name keeps its leading slash, so callers compare with "/Type0" and the like; a missing or
// non-name value gives an empty string.
std::string name_of(QPDFObjectHandle dict, const char* key) {
    if (!dict.isDictionary())
        return {};
    QPDFObjectHandle value = dict.getKey(key);
    return value.isName() ? value.getName() : std::string();
}

// Lets the exception of decoded_data through: callers that can do without the stream catch it
// themselves.
std::string stream_bytes(QPDFObjectHandle stream) {
    return stream.isStream() ? decoded_data(stream) : std::string();
}

// ---- Tables

// The entry named `name` in a table sorted by name in byte order, whose entries give their names by `key`.
template <typename Entry, typename Key>
const Entry* find_named(const Entry* begin, const Entry* end, const std::string& name, Key key) {
    // lower_bound only finds where the name would stand, so the equality test below is what tells
    // a hit from the next entry in order.
    const Entry* found = std::lower_bound(begin, end, name, [&](const Entry& entry, const std::string& n) {
        return std::strcmp(key(entry), n.c_str()) < 0;
    });
    return found != end && name == key(*found) ? found : nullptr;
}

// The codes are UTF-16 units ended by a zero; null means the name is not in the list.
const char16_t* glyph_list_codes(const std::string& name) {
    const GlyphListEntry* found = find_named(std::begin(GLYPH_LIST), std::end(GLYPH_LIST), name,
                                             [](const GlyphListEntry& e) { return e.name; });
    return found ? found->codes : nullptr;
}

const StandardFontWidths* standard_font(const std::string& base_font) {
    return find_named(std::begin(STANDARD_FONT_WIDTHS), std::end(STANDARD_FONT_WIDTHS), base_font,
                      [](const StandardFontWidths& e) { return e.base_font; });
}

// Returns -1 for an unknown glyph because 0 is a possible width; callers test for >= 0.
int standard_width(const StandardFontWidths* font, const std::string& glyph) {
    const GlyphWidth* found = find_named(font->widths, font->widths + font->count, glyph,
                                         [](const GlyphWidth& e) { return e.name; });
    return found ? found->width : -1;
}

// The name a PDF gives a font without the subset tag ("ABCDEF+").
std::string without_subset_tag(const std::string& base_font) {
    // The length must exceed 7 so that a name remains after the tag: "ABCDEF+Arial" becomes
    // "Arial", while a bare "ABCDEF+" stays as it is.
    if (base_font.size() > 7 && base_font[6] == '+' &&
        std::all_of(base_font.begin(), base_font.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
        return base_font.substr(7);
    return base_font;
}

// The standard font a font name stands for: one of the 14 by its own name, or a usual alias of one
// (Arial for Helvetica, Times New Roman, Courier New).
const StandardFontWidths* standard_font_for(const std::string& base_font) {
    // The exact name is tried first; only then is the name cut into family and style.
    // "ABCDEF+Arial,BoldItalic" loses its tag, splits into "Arial" and "BoldItalic", and ends as
    // "Helvetica-BoldOblique".
    std::string name = without_subset_tag(base_font);
    if (const StandardFontWidths* font = standard_font(name))
        return font;
    std::string style;
    // Both usual separators are handled: "TimesNewRoman,Bold" splits at the comma and
    // "TimesNewRomanPS-BoldMT" at the dash, and both give Times-Bold.
    if (const size_t comma = name.find(','); comma != std::string::npos) {
        style = name.substr(comma + 1);
        name = name.substr(0, comma);
    } else if (const size_t dash = name.find('-'); dash != std::string::npos) {
        style = name.substr(dash + 1);
        name = name.substr(0, dash);
    }
    // The style is searched rather than compared, so that "BoldMT" and "BoldItalicMT" count as
    // well.
    const bool bold = style.find("Bold") != std::string::npos;
    const bool italic =
        style.find("Italic") != std::string::npos || style.find("Oblique") != std::string::npos;
    std::string family;
    if (name == "Arial" || name == "ArialMT" || name == "Helvetica")
        family = "Helvetica";
    else if (name == "TimesNewRoman" || name == "TimesNewRomanPS" || name == "TimesNewRomanPSMT" ||
             name == "Times")
        family = "Times";
    else if (name == "CourierNew" || name == "CourierNewPS" || name == "CourierNewPSMT" || name == "Courier")
        family = "Courier";
    else
        return nullptr;
    // Times needs its own branch: its upright face is called "Times-Roman" and its slanted ones
    // "Italic", where the other two families use the bare name and "Oblique".
    if (family == "Times")
        return standard_font(bold && italic ? "Times-BoldItalic"
                             : bold         ? "Times-Bold"
                             : italic       ? "Times-Italic"
                                            : "Times-Roman");
    return standard_font(family + (bold && italic ? "-BoldOblique"
                                   : bold         ? "-Bold"
                                   : italic       ? "-Oblique"
                                                  : ""));
}

// Gives a table of 256 glyph names indexed by code, in which an entry may be null. Null for any
// other encoding name tells read_simple to keep the base it had chosen.
const char* const* encoding_named(const std::string& name) {
    if (name == "/WinAnsiEncoding")
        return WIN_ANSI_ENCODING;
    if (name == "/MacRomanEncoding")
        return MAC_ROMAN_ENCODING;
    if (name == "/StandardEncoding")
        return STANDARD_ENCODING;
    return nullptr;
}

// ---- CMap programs

struct CMapToken {
    // Literal strings are given the kind Hex too, since both forms only carry bytes. Dictionary
    // brackets and stray delimiters become Other, which no section of parse_cmap accepts as an
    // entry.
    enum Kind { Hex, Name, Number, Keyword, Open, Close, Other } kind = Other;
    std::string text; // hex: the bytes; name: without '/'; keyword and number: as written
};

// Cuts a CMap program into tokens. It holds a reference to the program, which must outlive it. A
// call to next() that returns true has moved on by at least one byte, so loops over it come to an
// end on damaged input too.
class CMapLexer {
public:
    explicit CMapLexer(const std::string& data) : data_(data) {}

    bool next(CMapToken& token) {
        skip_blanks();
        if (at_ >= data_.size())
            return false;
        const char c = data_[at_];
        token = CMapToken();
        // The doubled brackets must be tested before the single "<": otherwise a dictionary's
        // opening would be taken for a hex string and swallow everything up to the next ">".
        if (c == '<' && at_ + 1 < data_.size() && data_[at_ + 1] == '<') {
            at_ += 2;
            token.kind = CMapToken::Other;
            return true;
        }
        if (c == '>' && at_ + 1 < data_.size() && data_[at_ + 1] == '>') {
            at_ += 2;
            token.kind = CMapToken::Other;
            return true;
        }
        if (c == '<') {
            ++at_;
            std::string digits;
            while (at_ < data_.size() && data_[at_] != '>') {
                // Anything that is not a hex digit is dropped, so blanks and line breaks inside
                // the brackets do no harm.
                if (std::isxdigit(static_cast<unsigned char>(data_[at_])))
                    digits += data_[at_];
                ++at_;
            }
            // Steps over the ">". In an unterminated string this leaves at_ one past the size,
            // which the >= test at the top of next() still takes as the end.
            ++at_;
            // A missing last digit counts as 0, as PDF strings have it: <123> gives the bytes 0x12
            // and 0x30.
            if (digits.size() % 2)
                digits += '0';
            token.kind = CMapToken::Hex;
            for (size_t i = 0; i + 1 < digits.size(); i += 2)
                token.text += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
            return true;
        }
        if (c == '(') {
            // A literal string: its bytes, escapes read.
            ++at_;
            // Balanced parentheses belong to the string, so only the one that brings the depth
            // back to 0 ends it, and that one is not added to the text.
            int depth = 1;
            token.kind = CMapToken::Hex;
            while (at_ < data_.size() && depth > 0) {
                char ch = data_[at_++];
                if (ch == '\\' && at_ < data_.size()) {
                    // The escaped character is taken here, before the tests for parentheses, so
                    // "\(" and "\)" add a character without changing the depth.
                    ch = data_[at_++];
                    if (ch >= '0' && ch <= '7') {
                        int value = ch - '0';
                        // Up to three octal digits form one byte: "\101" is 1 × 64 + 0 × 8 + 1 =
                        // 65, the letter A.
                        for (int i = 0; i < 2 && at_ < data_.size() && data_[at_] >= '0' && data_[at_] <= '7';
                             ++i)
                            value = value * 8 + (data_[at_++] - '0');
                        ch = static_cast<char>(value);
                    } else if (ch == 'n') {
                        ch = '\n';
                    } else if (ch == 'r') {
                        ch = '\r';
                    } else if (ch == 't') {
                        ch = '\t';
                    }
                } else if (ch == '(') {
                    ++depth;
                } else if (ch == ')' && --depth == 0) {
                    break;
                }
                token.text += ch;
            }
            return true;
        }
        if (c == '[' || c == ']') {
            ++at_;
            token.kind = c == '[' ? CMapToken::Open : CMapToken::Close;
            return true;
        }
        if (c == '/') {
            ++at_;
            token.kind = CMapToken::Name;
            token.text = word();
            return true;
        }
        token.text = word();
        if (token.text.empty()) {
            ++at_; // a delimiter of no use here
            token.kind = CMapToken::Other;
            return true;
        }
        // Judged by characters alone, so a lone "-" passes as a number as well; int_of answers -1
        // for it and the entry is left out.
        const bool numeric = std::all_of(token.text.begin(), token.text.end(), [](char ch) {
            return std::isdigit(static_cast<unsigned char>(ch)) || ch == '-' || ch == '+' || ch == '.';
        });
        token.kind = numeric ? CMapToken::Number : CMapToken::Keyword;
        return true;
    }

private:
    // Comments run from "%" to the end of the line, and a NUL byte counts as a blank, as in PDF
    // syntax.
    void skip_blanks() {
        while (at_ < data_.size()) {
            const char c = data_[at_];
            if (c == '%') {
                while (at_ < data_.size() && data_[at_] != '\n' && data_[at_] != '\r')
                    ++at_;
            } else if (std::isspace(static_cast<unsigned char>(c)) || c == '\0') {
                ++at_;
            } else {
                break;
            }
        }
    }
    // Empty when the next byte is itself a delimiter; next() must then step over that byte or it
    // would stay on the same spot.
    std::string word() {
        std::string out;
        while (at_ < data_.size()) {
            const char c = data_[at_];
            if (std::isspace(static_cast<unsigned char>(c)) || std::strchr("()<>[]{}/%", c) || c == '\0')
                break;
            out += c;
            ++at_;
        }
        return out;
    }

    const std::string& data_;
    size_t at_ = 0;
};

// Reads the bytes as a big-endian number, at most the first four: 0x01 0x02 gives 258. The length
// is lost, <41> and <0041> both giving 0x41, which is why code spaces store it separately.
std::uint32_t code_value(const std::string& bytes) {
    std::uint32_t value = 0;
    for (size_t i = 0; i < bytes.size() && i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

// Takes the bytes as big-endian UTF-16, so <00660069> gives "fi" and a surrogate pair passes as
// its two units. A lone byte is taken as the character of that value; an odd last byte of a longer
// string is dropped.
QString utf16_text(const std::string& bytes) {
    QString out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        out += QChar(static_cast<char16_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                           static_cast<unsigned char>(bytes[i + 1])));
    if (bytes.size() == 1)
        out += QChar(static_cast<unsigned char>(bytes[0]));
    return out;
}

// The text `base` with its last UTF-16 unit moved on by `offset` (how a bfrange with one destination
// string counts up).
QString counted_text(QString base, std::uint32_t offset) {
    // An empty destination has no last unit to move, and back() must not be called on it.
    if (base.isEmpty())
        return base;
    const char16_t last = base.back().unicode();
    // Only the last unit counts up and it stays within 16 bits: "A" with offset 2 gives "C", and
    // "xA" gives "xC".
    base.back() = QChar(static_cast<char16_t>(last + offset));
    return base;
}

// A word that is no number, or one too large, gives -1. No CID is negative, so callers need only
// test for >= 0.
long long int_of(const CMapToken& token) {
    try {
        return std::stoll(token.text);
    } catch (const std::exception&) {
        return -1;
    }
}

} // namespace

// Walks the tokens and acts only on the "begin…" keywords it knows. Each section then reads
// entries until a token does not fit, normally the "end…" keyword, which that loop has thereby
// consumed. The entry count written before a section is ignored; MAX_CMAP_ENTRIES bounds the
// result instead. On reaching it the function returns what it has so far.
CMap parse_cmap(const std::string& program) {
    CMap cmap;
    CMapLexer lexer(program);
    CMapToken token;
    size_t entries = 0;
    std::vector<CMapToken> pending;
    const auto full = [&] { return entries >= MAX_CMAP_ENTRIES; };
    while (lexer.next(token)) {
        if (token.kind != CMapToken::Keyword)
            continue;
        const std::string section = token.text;
        if (section == "begincodespacerange") {
            CMapToken low, high;
            while (lexer.next(low) && low.kind == CMapToken::Hex && lexer.next(high) &&
                   high.kind == CMapToken::Hex) {
                // split() tries codes of one to four bytes, the most code_value can hold, so other
                // lengths are left out. The length of the low end is taken as that of the codes in
                // the range.
                if (!low.text.empty() && low.text.size() <= 4)
                    cmap.codespaces.push_back(
                        {code_value(low.text), code_value(high.text), static_cast<int>(low.text.size())});
            }
        } else if (section == "beginbfchar") {
            CMapToken source, target;
            while (lexer.next(source) && source.kind == CMapToken::Hex && lexer.next(target)) {
                // A destination is normally UTF-16 text, but may also be a glyph name, which then
                // goes through the same lookup as an encoding's names.
                if (target.kind == CMapToken::Hex)
                    cmap.unicode[code_value(source.text)] = utf16_text(target.text);
                else if (target.kind == CMapToken::Name)
                    cmap.unicode[code_value(source.text)] = glyph_name_text(target.text);
                if (full())
                    return cmap;
                ++entries;
            }
        } else if (section == "beginbfrange") {
            CMapToken low, high, target;
            while (lexer.next(low) && low.kind == CMapToken::Hex && lexer.next(high) &&
                   high.kind == CMapToken::Hex && lexer.next(target)) {
                const std::uint32_t first = code_value(low.text);
                const std::uint32_t last = code_value(high.text);
                // An array gives each code of the range its own text: <01> <03> [<0041> <0042>
                // <0043>] maps 1 to A, 2 to B and 3 to C.
                if (target.kind == CMapToken::Open) {
                    std::uint32_t code = first;
                    CMapToken item;
                    while (lexer.next(item) && item.kind != CMapToken::Close) {
                        // Items beyond the range or the limit are still read, though not stored,
                        // so that the lexer gets past the closing bracket before the next range is
                        // looked for.
                        if (item.kind == CMapToken::Hex && code <= last && !full()) {
                            cmap.unicode[code] = utf16_text(item.text);
                            ++entries;
                        }
                        // Counts for items of another kind as well, which keeps the later ones
                        // aligned with their codes.
                        ++code;
                    }
                } else if (target.kind == CMapToken::Hex && last >= first) {
                    const QString base = utf16_text(target.text);
                    // With <10> <12> <0041>, code 0x10 gets A, 0x11 B and 0x12 C. The limit also
                    // ends a range up to 0xFFFFFFFF, where the test against last alone would hold
                    // for every 32-bit value.
                    for (std::uint32_t code = first; code <= last && !full(); ++code, ++entries)
                        cmap.unicode[code] = counted_text(base, code - first);
                }
                if (full())
                    return cmap;
            }
        } else if (section == "begincidchar") {
            CMapToken source, cid;
            while (lexer.next(source) && source.kind == CMapToken::Hex && lexer.next(cid) &&
                   cid.kind == CMapToken::Number) {
                if (full())
                    return cmap;
                const long long value = int_of(cid);
                if (value >= 0)
                    cmap.cid[code_value(source.text)] = static_cast<std::uint32_t>(value);
                ++entries;
            }
        } else if (section == "begincidrange") {
            CMapToken low, high, cid;
            while (lexer.next(low) && low.kind == CMapToken::Hex && lexer.next(high) &&
                   high.kind == CMapToken::Hex && lexer.next(cid) && cid.kind == CMapToken::Number) {
                const long long value = int_of(cid);
                // A range is stored whole rather than spread over its codes, so it costs one item
                // however wide it is and is limited by the size of its own list instead of by
                // entries.
                if (value >= 0 && cmap.cid_ranges.size() < MAX_CMAP_ENTRIES)
                    cmap.cid_ranges.push_back(
                        {code_value(low.text), code_value(high.text), static_cast<std::uint32_t>(value)});
            }
        }
    }
    return cmap;
}

// Finds what a glyph name stands for, trying in turn the parts of a joined name, the glyph list,
// the "uniXXXX" form and the "uXXXXXX" form. An empty result means the name tells nothing, and
// callers treat the text as unknown.
QString glyph_name_text(const std::string& raw) {
    std::string name = raw;
    // A suffix marks a variant of the same character, so "a.sc" is read as "a". The test for dot >
    // 0 keeps ".notdef" from being cut down to nothing.
    if (const size_t dot = name.find('.'); dot != std::string::npos && dot > 0)
        name = name.substr(0, dot);
    if (name.empty())
        return {};
    // "f_f_i" is read as f, f and i and joined to "ffi". A part contains no underscore, so the
    // recursion goes one level deep.
    if (name.find('_') != std::string::npos) {
        QString out;
        size_t start = 0;
        while (start <= name.size()) {
            const size_t end = std::min(name.find('_', start), name.size());
            const QString part = glyph_name_text(name.substr(start, end - start));
            // One unknown part makes the whole name unknown; text with a character silently left
            // out would be worse than none. An empty part, as in "a_", has the same effect.
            if (part.isEmpty())
                return {};
            out += part;
            start = end + 1;
        }
        return out;
    }
    if (const char16_t* codes = glyph_list_codes(name)) {
        QString out;
        for (int i = 0; codes[i] != 0; ++i)
            out += QChar(codes[i]);
        return out;
    }
    // Lowercase digits are refused because the naming convention asks for uppercase ones, which
    // keeps ordinary words from being read as code points.
    const auto hex_value = [](const std::string& digits, bool& ok) {
        ok = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) &&
                   !std::islower(static_cast<unsigned char>(c));
        });
        return ok ? std::stoul(digits, nullptr, 16) : 0ul;
    };
    // Groups of four digits, each one UTF-16 unit: "uni00410042" has 11 characters, 8 after the
    // prefix, and gives "AB". A surrogate value in any group makes the whole name unknown.
    if (name.rfind("uni", 0) == 0 && name.size() >= 7 && (name.size() - 3) % 4 == 0) {
        QString out;
        for (size_t i = 3; i < name.size(); i += 4) {
            bool ok = false;
            const unsigned long value = hex_value(name.substr(i, 4), ok);
            if (!ok || (value >= 0xD800 && value <= 0xDFFF))
                return {};
            out += QChar(static_cast<char16_t>(value));
        }
        return out;
    }
    // Four to six digits give one code point, so "u1F600" becomes a surrogate pair through
    // fromUcs4. A word such as "union" fits the length but fails the digit test and ends up
    // unknown.
    if (name.size() >= 5 && name.size() <= 7 && name[0] == 'u') {
        bool ok = false;
        const unsigned long value = hex_value(name.substr(1), ok);
        if (ok && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF)) {
            const char32_t cp = static_cast<char32_t>(value);
            return QString::fromUcs4(&cp, 1);
        }
    }
    return {};
}

// ---- Embedded font programs

// What an embedded font program holds, read only as far as telling which glyphs it has.
class FontProgram {
public:
    // TrueType ("glyf" outlines): the codes of `font` whose glyph has an outline (or is a blank).
    static void read_truetype(PdfFont& font, const std::string& data, QPDFObjectHandle cid_to_gid);
    // Type 1: the built-in encoding of the clear part and the names of the CharStrings.
    static void read_type1(PdfFont& font, const std::string& data, size_t clear_length, bool want_encoding);
};

namespace {

// Reads a big-endian number as TrueType stores them. Reaching past the data gives 0 instead of
// failing, so a cut-off table reads as zeros, which the glyph lookups take as "no glyph".
std::uint32_t be(const std::string& d, size_t at, int bytes) {
    if (at + static_cast<size_t>(bytes) > d.size())
        return 0;
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | static_cast<unsigned char>(d[at + static_cast<size_t>(i)]);
    return value;
}

// The table directory of a TrueType file: 16-byte records from byte 12 on, with the tag first, the
// offset at 8 and the length at 12. A record that points outside the data is left out, so what
// find() returns lies inside it.
struct TrueTypeTables {
    std::map<std::string, std::pair<size_t, size_t>> tables; // tag → (offset, length)

    explicit TrueTypeTables(const std::string& d) {
        const std::uint32_t count = be(d, 4, 2);
        for (std::uint32_t i = 0; i < count && i < 256; ++i) {
            const size_t record = 12 + 16 * i;
            if (record + 16 > d.size())
                break;
            const std::string tag = d.substr(record, 4);
            const size_t offset = be(d, record + 8, 4);
            const size_t length = be(d, record + 12, 4);
            // Comparing the length with what remains after the offset avoids a sum of two values
            // taken from the file.
            if (offset <= d.size() && length <= d.size() - offset)
                tables[tag] = {offset, length};
        }
    }
    std::optional<std::pair<size_t, size_t>> find(const char* tag) const {
        const auto it = tables.find(tag);
        if (it == tables.end())
            return std::nullopt;
        return it->second;
    }
};

// One cmap subtable as a lookup from character code to glyph index (formats 0, 4, 6 and 12).
struct CmapSubtable {
    // Null means the font has no such subtable, and glyph() then answers 0. Otherwise the font
    // data must outlive this view, which copies nothing.
    const std::string* data = nullptr;
    size_t at = 0;
    size_t end = 0;

    // Gives 0, the index of the missing-glyph shape, for a character the subtable does not map,
    // for an unknown format and for entries beyond its end.
    std::uint32_t glyph(std::uint32_t c) const {
        if (!data)
            return 0;
        const std::string& d = *data;
        const std::uint32_t format = be(d, at, 2);
        if (format == 0)
            return c < 256 && at + 6 + c < end ? static_cast<unsigned char>(d[at + 6 + c]) : 0;
        if (format == 6) {
            const std::uint32_t first = be(d, at + 6, 2);
            const std::uint32_t count = be(d, at + 8, 2);
            return c >= first && c < first + count ? be(d, at + 10 + 2 * (c - first), 2) : 0;
        }
        if (format == 4) {
            if (c > 0xFFFF)
                return 0;
            // The field holds twice the number of segments. Four parallel arrays follow, two bytes
            // per segment: ends, starts, deltas and range offsets.
            const std::uint32_t segments = be(d, at + 6, 2) / 2;
            const size_t ends = at + 14;
            // The extra 2 steps over the padding word that the format puts between the ends and
            // the starts.
            const size_t starts = ends + 2 * segments + 2;
            const size_t deltas = starts + 2 * segments;
            const size_t ranges = deltas + 2 * segments;
            for (std::uint32_t s = 0; s < segments; ++s) {
                if (ranges + 2 * s + 2 > end)
                    return 0;
                // Segments are sorted by their end, so the first one ending at or after c is the
                // only one that can hold it; if it starts after c, the character falls in a gap.
                if (c > be(d, ends + 2 * s, 2))
                    continue;
                const std::uint32_t start = be(d, starts + 2 * s, 2);
                if (c < start)
                    return 0;
                const std::uint32_t delta = be(d, deltas + 2 * s, 2);
                const std::uint32_t range = be(d, ranges + 2 * s, 2);
                // Without a range offset the glyph is the character plus the delta modulo 65536: c
                // = 65 with delta 65507 gives 65572, which wraps to 36.
                if (range == 0)
                    return (c + delta) & 0xFFFF;
                // The range offset is counted from the place where it is itself stored, hence the
                // position of that entry in the sum.
                const size_t where = ranges + 2 * s + range + 2 * (c - start);
                const std::uint32_t g = where + 2 <= end ? be(d, where, 2) : 0;
                // A 0 found in the glyph array means no glyph and must stay 0, so the delta is
                // added to other values only.
                return g == 0 ? 0 : (g + delta) & 0xFFFF;
            }
            return 0;
        }
        if (format == 12) {
            const std::uint32_t groups = be(d, at + 12, 4);
            // Groups of 12 bytes follow a 16-byte header: first character, last character, glyph
            // of the first. A group from 0x1F600 with glyph 500 gives 502 for 0x1F602. The test
            // against end stops a group count larger than the table.
            for (std::uint32_t g = 0; g < groups && at + 16 + 12 * g + 12 <= end; ++g) {
                const size_t group = at + 16 + 12 * g;
                const std::uint32_t first = be(d, group, 4);
                const std::uint32_t last = be(d, group + 4, 4);
                if (c >= first && c <= last)
                    return be(d, group + 8, 4) + (c - first);
            }
        }
        return 0;
    }
};

} // namespace

// Sets program_codes_ to the codes that lead to a glyph that can be drawn. Needs the names, flags
// and ToUnicode map of the font to be read already. When a needed table is absent it returns
// without setting anything, and has_glyph then judges by other evidence; an empty set, by
// contrast, means that no code was found drawable.
void FontProgram::read_truetype(PdfFont& font, const std::string& d, QPDFObjectHandle cid_to_gid) {
    const TrueTypeTables tables(d);
    const auto head = tables.find("head");
    const auto maxp = tables.find("maxp");
    const auto loca = tables.find("loca");
    const auto glyf = tables.find("glyf");
    if (!head || !maxp || !loca || !glyf)
        return;
    // This field of "head" tells how "loca" is written: 1 means four-byte offsets, otherwise
    // two-byte ones.
    const bool long_offsets = be(d, head->first + 50, 2) == 1;
    const std::uint32_t glyph_count = be(d, maxp->first + 4, 2);
    // The data of a glyph runs from its own "loca" entry to the next one, so equal entries mean an
    // empty glyph, as subsets leave for the characters they drop. Two-byte entries hold half the
    // offset, which makes no difference to the comparison.
    const auto outline = [&](std::uint32_t gid) {
        if (gid == 0 || gid >= glyph_count)
            return false;
        const size_t step = long_offsets ? 4 : 2;
        // Both the entry of the glyph and the one after it must lie inside the table.
        if ((gid + 2) * step > loca->second)
            return false;
        const std::uint32_t a = be(d, loca->first + gid * step, static_cast<int>(step));
        const std::uint32_t b = be(d, loca->first + (gid + 1) * step, static_cast<int>(step));
        return (long_offsets ? b > a : b > a);
    };
    // A space properly has no outline, so an empty glyph is accepted when its text is nothing but
    // white space. Glyph 0 is the missing-glyph shape and does not count.
    const auto present = [&](std::uint32_t gid, const QString& text) {
        if (gid == 0 || gid >= glyph_count)
            return false;
        return outline(gid) || (!text.isEmpty() && text.trimmed().isEmpty());
    };

    std::set<std::uint32_t> codes;
    if (font.kind_ == PdfFont::Kind::Cid) {
        std::string map;
        if (cid_to_gid.isStream())
            map = stream_bytes(cid_to_gid);
        // For a CID font the codes to test are taken from the ToUnicode map; without one there is
        // no list to go through and program_codes_ stays unset.
        if (!font.to_unicode_)
            return;
        for (const auto& [code, text] : font.to_unicode_->unicode) {
            const std::uint32_t cid = font.cid_of(code);
            // The map holds two bytes per CID, so CID 5 is read at byte 10, and a CID beyond its
            // end gives glyph 0. Without a stream the CID is itself the glyph index.
            const std::uint32_t gid = cid_to_gid.isStream() ? be(map, 2 * static_cast<size_t>(cid), 2) : cid;
            if (present(gid, text))
                codes.insert(code);
        }
        font.program_codes_ = std::move(codes);
        return;
    }

    // Sorted by platform and encoding: 3/1 is Windows Unicode, 3/0 Windows symbol and 1/0 Mac
    // Roman. Others are passed over.
    CmapSubtable unicode, symbol, mac;
    if (const auto cmap = tables.find("cmap")) {
        const std::uint32_t count = be(d, cmap->first + 2, 2);
        for (std::uint32_t i = 0; i < count && i < 64; ++i) {
            const size_t record = cmap->first + 4 + 8 * i;
            const std::uint32_t platform = be(d, record, 2);
            const std::uint32_t encoding = be(d, record + 2, 2);
            // Subtable offsets count from the start of the "cmap" table, not from the start of the
            // file.
            const size_t at = cmap->first + be(d, record + 4, 4);
            if (at >= d.size())
                continue;
            const CmapSubtable table{&d, at, std::min(d.size(), cmap->first + cmap->second)};
            if (platform == 3 && encoding == 1)
                unicode = table;
            else if (platform == 3 && encoding == 0)
                symbol = table;
            else if (platform == 1 && encoding == 0)
                mac = table;
        }
    }
    const bool symbolic = (font.flags_ & 4) != 0;
    // The ways from code to glyph are tried in turn until one gives a glyph other than 0: the
    // Unicode value of the code's name in a nonsymbolic font, the symbol subtable, the Mac
    // subtable with the bare code, and last the Unicode value of the text in a symbolic font.
    for (std::uint32_t code = 0; code < 256; ++code) {
        const QString text = font.text(code);
        std::uint32_t gid = 0;
        const std::string& name = font.names_[code];
        if (!symbolic && !name.empty() && unicode.data) {
            const QString from_name = glyph_name_text(name);
            if (from_name.size() == 1)
                gid = unicode.glyph(from_name.at(0).unicode());
        }
        if (gid == 0 && symbol.data) {
            // Symbol fonts often place their codes in a private-use page: 0x41 is looked up as
            // 0x0041, 0xF041, 0xF141 and 0xF241.
            for (std::uint32_t page : {0x0000u, 0xF000u, 0xF100u, 0xF200u})
                if ((gid = symbol.glyph(page + code)) != 0)
                    break;
        }
        if (gid == 0 && mac.data)
            gid = mac.glyph(code);
        if (gid == 0 && unicode.data && symbolic && text.size() == 1)
            gid = unicode.glyph(text.at(0).unicode());
        if (present(gid, text))
            codes.insert(code);
    }
    font.program_codes_ = std::move(codes);
}

// Fills names_ from the program's built-in encoding when that is wanted, and program_names_ with
// the glyphs it defines. Runs before /Differences is applied, so that those can replace built-in
// names. It may throw on odd numbers; read_simple catches that and keeps what was filled.
void FontProgram::read_type1(PdfFont& font, const std::string& d, size_t clear_length, bool want_encoding) {
    size_t clear_end = clear_length > 0 && clear_length <= d.size() ? clear_length : d.find("eexec");
    if (clear_end == std::string::npos)
        return;
    if (want_encoding) {
        const std::string clear = d.substr(0, clear_end);
        const size_t encoding = clear.find("/Encoding");
        if (encoding != std::string::npos && clear.compare(encoding, 27, "/Encoding StandardEncoding") != 0) {
            size_t at = encoding;
            // An entry reads "dup 65 /A put": the digits are the code, and the name after the
            // slash runs to the next blank. A "dup " without digits, one blank and a slash after
            // it is no entry.
            while ((at = clear.find("dup ", at)) != std::string::npos) {
                size_t p = at + 4;
                size_t code_end = p;
                while (code_end < clear.size() && std::isdigit(static_cast<unsigned char>(clear[code_end])))
                    ++code_end;
                if (code_end == p || code_end + 2 > clear.size() || clear[code_end] != ' ' ||
                    clear[code_end + 1] != '/') {
                    at = p;
                    if (clear.compare(at, 8, "readonly") == 0 || clear.compare(at, 3, "def") == 0)
                        break;
                    continue;
                }
                const int code = std::stoi(clear.substr(p, code_end - p));
                size_t name_end = code_end + 2;
                while (name_end < clear.size() && !std::isspace(static_cast<unsigned char>(clear[name_end])))
                    ++name_end;
                if (code >= 0 && code < 256)
                    font.names_[static_cast<size_t>(code)] =
                        clear.substr(code_end + 2, name_end - code_end - 2);
                at = name_end;
            }
        }
    }
    // Names already taken from the descriptor's /CharSet stand, which spares decrypting the
    // program. The encoding above is read in either case.
    if (font.program_names_)
        return;
    // The private part, eexec-encrypted, holds the CharStrings.
    size_t start = clear_end;
    if (clear_length == 0)
        start += 5;
    // The line end before the encrypted part is not cipher data; the Type 1 format does not let
    // the cipher begin with a blank.
    while (start < d.size() && std::isspace(static_cast<unsigned char>(d[start])))
        ++start;
    std::string cipher = d.substr(start);
    // The encrypted part may be binary or hex digits. The format guarantees that a binary one has
    // a byte among its first four that is not a hex digit, so four are enough to tell.
    const bool hex = cipher.size() >= 4 && std::all_of(cipher.begin(), cipher.begin() + 4, [](char c) {
                         return std::isxdigit(static_cast<unsigned char>(c));
                     });
    if (hex) {
        std::string bytes;
        int half = -1;
        // Joins the digits in pairs across line breaks: half holds the first digit of a pair, or
        // -1 when none is waiting.
        for (char c : cipher) {
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                continue;
            const int v =
                std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
            if (half < 0) {
                half = v;
            } else {
                bytes += static_cast<char>(half * 16 + v);
                half = -1;
            }
        }
        cipher = std::move(bytes);
    }
    std::string plain;
    plain.reserve(cipher.size());
    // The starting key of eexec encryption as the Type 1 format defines it. The next key depends
    // on the cipher byte just read, so decryption has to run from the first byte without gaps. The
    // filler bytes it yields at the start do not matter, as the search below looks for a word.
    std::uint16_t r = 55665;
    for (char ch : cipher) {
        const auto c = static_cast<unsigned char>(ch);
        plain += static_cast<char>(c ^ (r >> 8));
        r = static_cast<std::uint16_t>((c + r) * 52845u + 22719u);
    }
    size_t at = plain.find("/CharStrings");
    if (at == std::string::npos)
        return;
    at = plain.find("begin", at);
    if (at == std::string::npos)
        return;
    at += 5;
    std::set<std::string> names;
    // An entry reads "/A 120 RD", one blank, 120 binary bytes, then "ND". The length has to be
    // used to get past the bytes, since they may contain slashes and blanks that look like the
    // next entry. Anything that does not fit this shape ends the list.
    while (at < plain.size()) {
        while (at < plain.size() && std::isspace(static_cast<unsigned char>(plain[at])))
            ++at;
        if (at >= plain.size() || plain[at] != '/')
            break;
        size_t end = at + 1;
        while (end < plain.size() && !std::isspace(static_cast<unsigned char>(plain[end])))
            ++end;
        const std::string name = plain.substr(at + 1, end - at - 1);
        at = end;
        while (at < plain.size() && std::isspace(static_cast<unsigned char>(plain[at])))
            ++at;
        size_t digits = at;
        while (digits < plain.size() && std::isdigit(static_cast<unsigned char>(plain[digits])))
            ++digits;
        if (digits == at)
            break;
        // At most nine digits are converted, so neither the conversion nor the addition to the
        // position can overflow.
        const size_t length = std::stoul(plain.substr(at, std::min<size_t>(digits - at, 9)));
        at = digits + 1;
        while (at < plain.size() && !std::isspace(static_cast<unsigned char>(plain[at])))
            ++at; // RD or -|
        // One blank separates the operator from the binary data. A length beyond the end puts the
        // position past the text, and the loop conditions then end the reading.
        at += 1 + length;
        // ND, |- or "noaccess def"
        while (at < plain.size() && plain[at] != '/' && plain.compare(at, 3, "end") != 0)
            ++at;
        names.insert(name);
        if (names.size() > MAX_CMAP_ENTRIES)
            break;
    }
    // Finding no names is taken as not knowing them: an empty set would make has_glyph deny the
    // glyphs of the font.
    if (!names.empty())
        font.program_names_ = std::move(names);
}

// ---- Fonts

PdfFont::PdfFont(QPDFObjectHandle font) {
    // Nothing thrown while reading gets out of the constructor: the font is marked unreadable
    // instead, and code_for then offers no codes.
    try {
        base_font_ = name_of(font, "/BaseFont");
        if (!base_font_.empty())
            base_font_.erase(0, 1);
        QPDFObjectHandle to_unicode = font.getKey("/ToUnicode");
        if (to_unicode.isStream()) {
            try {
                CMap cmap = parse_cmap(stream_bytes(to_unicode));
                // An empty or damaged ToUnicode map is treated as absent, so text() falls back to
                // glyph names and the font stays readable.
                if (!cmap.unicode.empty())
                    to_unicode_ = std::move(cmap);
            } catch (const std::exception&) {
            }
        }
        const std::string subtype = name_of(font, "/Subtype");
        if (subtype == "/Type0")
            read_type0(font);
        else
            read_simple(font);
    } catch (const std::exception&) {
        readable_ = false;
    }
}

// The name is written straight into PDF syntax, so it must be a plain name without its slash. The
// dictionary has neither /Widths nor a descriptor, so widths come from the built-in metrics when
// the name is a standard one.
std::shared_ptr<PdfFont> PdfFont::standard(const std::string& base_font) {
    return std::make_shared<PdfFont>(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /" +
                                                             base_font + " /Encoding /WinAnsiEncoding >>"));
}

// Serves both simple fonts and the descendant of a Type0 font. Missing numbers become 0.
void PdfFont::read_descriptor(QPDFObjectHandle descriptor) {
    if (!descriptor.isDictionary())
        return;
    flags_ = static_cast<int>(number_of(descriptor.getKey("/Flags")));
    italic_angle_ = number_of(descriptor.getKey("/ItalicAngle"));
    weight_ = static_cast<int>(number_of(descriptor.getKey("/FontWeight")));
    // Kept as written here; read_simple scales it once it knows whether the font is a Type 3 one.
    missing_width_ = number_of(descriptor.getKey("/MissingWidth"));
    for (const char* key : {"/FontFile", "/FontFile2", "/FontFile3"})
        if (descriptor.getKey(key).isStream())
            embedded_ = true;
    QPDFObjectHandle charset = descriptor.getKey("/CharSet");
    if (charset.isString()) {
        std::set<std::string> names;
        const std::string text = charset.getStringValue();
        size_t at = 0;
        // The names stand one after another, each with its slash: "/A/B/space" gives A, B and
        // space. They become the list of glyphs the subset holds.
        while ((at = text.find('/', at)) != std::string::npos) {
            size_t end = at + 1;
            while (end < text.size() && text[end] != '/' &&
                   !std::isspace(static_cast<unsigned char>(text[end])))
                ++end;
            names.insert(text.substr(at + 1, end - at - 1));
            at = end;
        }
        if (!names.empty())
            program_names_ = std::move(names);
    }
}

// The order matters: descriptor, base encoding, the Type 1 program's own encoding, /Differences,
// then widths, which may be looked up by the final names, and last the TrueType program, which
// needs names and flags.
void PdfFont::read_simple(QPDFObjectHandle font) {
    const std::string subtype = name_of(font, "/Subtype");
    kind_ = subtype == "/Type3" ? Kind::Type3 : Kind::Simple;
    QPDFObjectHandle descriptor = font.getKey("/FontDescriptor");
    read_descriptor(descriptor);
    // Built-in metrics are used only for a font that is not embedded; an embedded one may differ
    // from the standard font whose name it bears.
    const StandardFontWidths* metrics = embedded_ ? nullptr : standard_font_for(base_font_);
    standard_metrics_ = metrics;

    if (kind_ == Kind::Type3) {
        // Type 3 widths are in the font's own glyph space, so the first number of /FontMatrix
        // scales them: with 0.01, a width of 50 becomes 0.5.
        QPDFObjectHandle matrix = font.getKey("/FontMatrix");
        if (matrix.isArray() && matrix.getArrayNItems() >= 1)
            type3_scale_ = number_of(matrix.getArrayItem(0), 0.001);
    }

    // The base encoding: the font's own for Symbol and ZapfDingbats and embedded Type 1 programs, none for
    // a symbolic TrueType font, Standard otherwise.
    const char* const* base = STANDARD_ENCODING;
    const std::string plain_name = without_subset_tag(base_font_);
    // Whether the embedded Type 1 program is to supply the encoding; a known encoding named in the
    // dictionary takes its place and clears this.
    bool program_encoding = false;
    if (metrics && plain_name == "Symbol")
        base = SYMBOL_ENCODING;
    else if (metrics && plain_name == "ZapfDingbats")
        base = ZAPF_DINGBATS_ENCODING;
    else if (subtype == "/TrueType" && (flags_ & 4))
        base = nullptr;
    else if (kind_ == Kind::Type3)
        base = nullptr;
    else if (descriptor.isDictionary() && descriptor.getKey("/FontFile").isStream())
        program_encoding = true;

    QPDFObjectHandle encoding = font.getKey("/Encoding");
    QPDFObjectHandle differences;
    if (encoding.isName()) {
        if (const char* const* named = encoding_named(encoding.getName())) {
            base = named;
            program_encoding = false;
        }
    } else if (encoding.isDictionary()) {
        if (const char* const* named = encoding_named(name_of(encoding, "/BaseEncoding"))) {
            base = named;
            program_encoding = false;
        }
        differences = encoding.getKey("/Differences");
    }
    // With no base the names stay as they are until /Differences. Null table entries become empty
    // strings, because a std::string must not be made from null.
    if (base)
        for (int code = 0; code < 256; ++code)
            names_[static_cast<size_t>(code)] = base[code] ? base[code] : "";
    if (descriptor.isDictionary() && descriptor.getKey("/FontFile").isStream()) {
        try {
            QPDFObjectHandle program = descriptor.getKey("/FontFile");
            // A missing or negative length becomes 0, which makes read_type1 look for the word
            // "eexec" instead.
            const size_t clear =
                static_cast<size_t>(std::max(0.0, number_of(program.getDict().getKey("/Length1"))));
            FontProgram::read_type1(*this, stream_bytes(program), clear, program_encoding);
        } catch (const std::exception&) {
        }
    }
    // A number sets the code and each name after it takes the next one: [65 /A /B 97 /a] names 65
    // A, 66 B and 97 a. Codes outside 0 to 255 are counted but not stored.
    if (differences.isArray()) {
        int code = 0;
        for (QPDFObjectHandle item : differences.getArrayAsVector()) {
            if (item.isNumber()) {
                code = static_cast<int>(item.getNumericValue());
            } else if (item.isName()) {
                if (code >= 0 && code < 256)
                    names_[static_cast<size_t>(code)] = item.getName().substr(1);
                ++code;
            }
        }
    }

    const double scale = kind_ == Kind::Type3 ? type3_scale_ : 0.001;
    QPDFObjectHandle widths = font.getKey("/Widths");
    if (widths.isArray()) {
        const int first = static_cast<int>(number_of(font.getKey("/FirstChar")));
        const int count = widths.getArrayNItems();
        for (int i = 0; i < count; ++i) {
            // Widths are listed from /FirstChar on: with 32, the item at index 3 belongs to code
            // 35.
            const int code = first + i;
            if (code >= 0 && code < 256)
                widths_[static_cast<size_t>(code)] = number_of(widths.getArrayItem(i)) * scale;
        }
    } else if (metrics) {
        // Without /Widths the metrics are looked up by glyph name. A name they lack leaves its
        // code without a width of its own.
        for (int code = 0; code < 256; ++code) {
            const int w = standard_width(metrics, names_[static_cast<size_t>(code)]);
            if (w >= 0)
                widths_[static_cast<size_t>(code)] = w * 0.001;
        }
    }
    missing_width_ *= scale;

    if (descriptor.isDictionary() && descriptor.getKey("/FontFile2").isStream()) {
        // A program that cannot be read costs only the knowledge of its glyphs; the encoding and
        // widths already read stay valid.
        try {
            FontProgram::read_truetype(*this, stream_bytes(descriptor.getKey("/FontFile2")),
                                       QPDFObjectHandle::newNull());
        } catch (const std::exception&) {
        }
    }
}

// Reads the encoding, which turns bytes into codes and CIDs, and then the descendant font, which
// holds widths and program by CID. When it cannot tell how codes are cut it clears readable_ but
// goes on, so widths and descriptor are still filled.
void PdfFont::read_type0(QPDFObjectHandle font) {
    kind_ = Kind::Cid;
    QPDFObjectHandle encoding = font.getKey("/Encoding");
    if (encoding.isName()) {
        const std::string name = encoding.getName();
        if (name == "/Identity-H" || name == "/Identity-V") {
            vertical_ = name == "/Identity-V";
        } else {
            // A predefined CMap: its code lengths are not known here.
            readable_ = false;
        }
    } else if (encoding.isStream()) {
        identity_ = false;
        encoding_ = parse_cmap(stream_bytes(encoding));
        vertical_ = number_of(encoding.getDict().getKey("/WMode")) == 1;
        // Without code space ranges there is no telling how many bytes a code takes.
        if (encoding_.codespaces.empty())
            readable_ = false;
    } else {
        readable_ = false;
    }
    QPDFObjectHandle descendants = font.getKey("/DescendantFonts");
    QPDFObjectHandle cid_font = descendants.isArray() && descendants.getArrayNItems() > 0
                                    ? descendants.getArrayItem(0)
                                    : QPDFObjectHandle::newNull();
    if (!cid_font.isDictionary()) {
        readable_ = false;
        return;
    }
    QPDFObjectHandle descriptor = cid_font.getKey("/FontDescriptor");
    read_descriptor(descriptor);
    // /DW is 1000 when absent, which is a width of 1.0 at font size 1.
    default_width_ = number_of(cid_font.getKey("/DW"), 1000.0) * 0.001;
    QPDFObjectHandle w = cid_font.getKey("/W");
    // Two forms may be mixed: "10 [500 600]" gives CID 10 the width 0.5 and CID 11 0.6, while "20
    // 30 250" gives CIDs 20 to 30 the width 0.25. Reading stops at the first item that fits
    // neither, keeping the widths before it.
    if (w.isArray()) {
        const int n = w.getArrayNItems();
        for (int i = 0; i + 1 < n;) {
            QPDFObjectHandle first = w.getArrayItem(i);
            QPDFObjectHandle next = w.getArrayItem(i + 1);
            if (!first.isNumber())
                break;
            const auto cid = static_cast<std::uint32_t>(std::max(0.0, first.getNumericValue()));
            if (next.isArray()) {
                const int count = next.getArrayNItems();
                for (int k = 0; k < count && cid_widths_.size() < MAX_CMAP_ENTRIES; ++k)
                    cid_widths_[cid + static_cast<std::uint32_t>(k)] =
                        number_of(next.getArrayItem(k)) * 0.001;
                i += 2;
            } else if (i + 2 < n) {
                const auto last = static_cast<std::uint32_t>(std::max(0.0, next.getNumericValue()));
                const double width = number_of(w.getArrayItem(i + 2)) * 0.001;
                // The size limit ends a range that claims far more CIDs than a font can have.
                for (std::uint32_t c = cid; c <= last && cid_widths_.size() < MAX_CMAP_ENTRIES; ++c)
                    cid_widths_[c] = width;
                i += 3;
            } else {
                break;
            }
        }
    }
    if (descriptor.isDictionary() && descriptor.getKey("/FontFile2").isStream()) {
        try {
            FontProgram::read_truetype(*this, stream_bytes(descriptor.getKey("/FontFile2")),
                                       cid_font.getKey("/CIDToGIDMap"));
        } catch (const std::exception&) {
        }
    }
}

// Single mappings come before ranges, and the first range holding the code wins: with low 0x20 and
// first CID 1, code 0x23 gives CID 4. An unmapped code gives 0, the CID of the missing glyph.
std::uint32_t PdfFont::cid_of(std::uint32_t code) const {
    if (identity_)
        return code;
    if (const auto it = encoding_.cid.find(code); it != encoding_.cid.end())
        return it->second;
    for (const CMap::CidRange& range : encoding_.cid_ranges)
        if (code >= range.low && code <= range.high)
            return range.first + (code - range.low);
    return 0;
}

// Cuts a shown string into codes, each with its offset and length in the string. Simple fonts use
// one byte per code and Identity encodings two; an embedded CMap decides by its code space ranges.
std::vector<GlyphCode> PdfFont::split(const std::string& bytes) const {
    std::vector<GlyphCode> codes;
    const int size = static_cast<int>(bytes.size());
    if (kind_ != Kind::Cid) {
        codes.reserve(bytes.size());
        for (int i = 0; i < size; ++i)
            codes.push_back({static_cast<unsigned char>(bytes[static_cast<size_t>(i)]), i, 1});
        return codes;
    }
    int at = 0;
    while (at < size) {
        int length = 2;
        if (!identity_ && !encoding_.codespaces.empty()) {
            length = 1;
            bool found = false;
            // The shortest length with a matching range wins. With ranges <00>–<7F> and
            // <8140>–<FEFE>, the bytes 41 82 A0 give 41 and 82A0. When nothing matches, one byte
            // is taken, so the loop moves on.
            for (int n = 1; n <= 4 && at + n <= size && !found; ++n) {
                const std::uint32_t value =
                    code_value(bytes.substr(static_cast<size_t>(at), static_cast<size_t>(n)));
                for (const CMap::Range& range : encoding_.codespaces)
                    if (range.length == n && value >= range.low && value <= range.high) {
                        length = n;
                        found = true;
                        break;
                    }
            }
        }
        // A last code cut short by the end of the string keeps the bytes that are there.
        length = std::min(length, size - at);
        codes.push_back(
            {code_value(bytes.substr(static_cast<size_t>(at), static_cast<size_t>(length))), at, length});
        at += length;
    }
    return codes;
}

// An entry in the ToUnicode map wins over the glyph name, even when its text is empty. A CID font
// has no names to fall back on, so its other codes give empty text.
QString PdfFont::text(std::uint32_t code) const {
    if (to_unicode_) {
        if (const auto it = to_unicode_->unicode.find(code); it != to_unicode_->unicode.end())
            return it->second;
    }
    if (kind_ != Kind::Cid && code < 256)
        return glyph_name_text(names_[code]);
    return {};
}

// Widths are for font size 1, so a glyph of 500 thousandths gives 0.5. CID fonts list them by CID
// and not by code, hence the step through cid_of. A negative entry means that the dictionary gave
// none.
double PdfFont::width(std::uint32_t code) const {
    if (kind_ == Kind::Cid) {
        const auto it = cid_widths_.find(cid_of(code));
        return it != cid_widths_.end() ? it->second : default_width_;
    }
    if (code < 256 && widths_[code] >= 0)
        return widths_[code];
    return missing_width_;
}

// Goes from the strongest evidence to the weakest: a code the document already draws, the glyphs
// found in the program, its list of names, then the metrics of a standard font. An embedded or
// Type 3 font without such evidence is denied, as its glyphs are unknown; a font that is not
// embedded is assumed to have the glyph.
bool PdfFont::has_glyph(std::uint32_t code) const {
    if (used_.count(code))
        return true;
    const QString chars = text(code);
    // White space is exempt from the width test below, as it may rightly have no width.
    const bool blank = !chars.isEmpty() && chars.trimmed().isEmpty();
    if (kind_ != Kind::Cid && code < 256 && widths_[code] == 0.0 && !blank)
        return false; // a subset's unused codes are often left at width 0
    if (program_codes_)
        return program_codes_->count(code) > 0;
    if (program_names_ && kind_ != Kind::Cid)
        return code < 256 && program_names_->count(names_[code]) > 0;
    if (embedded_ || kind_ == Kind::Type3)
        return false;
    if (standard_metrics_ && kind_ != Kind::Cid)
        return code < 256 &&
               standard_width(static_cast<const StandardFontWidths*>(standard_metrics_), names_[code]) >= 0;
    return true;
}

// Maps characters to codes for code_for. The first code entered for a character stays, since
// try_emplace does not replace, so the order of the calls to consider sets the preference. A code
// standing for several characters, such as an "ffi" ligature, is left out; a surrogate pair counts
// as one character.
void PdfFont::build_reverse() const {
    std::map<char32_t, std::uint32_t> reverse;
    // The codes the document draws come first (the lowest of them for a character), then the others.
    const auto consider = [&](std::uint32_t code) {
        const QList<uint> chars = text(code).toUcs4();
        if (chars.size() == 1 && has_glyph(code))
            reverse.try_emplace(static_cast<char32_t>(chars.front()), code);
    };
    for (std::uint32_t code : used_)
        consider(code);
    if (kind_ == Kind::Cid) {
        if (to_unicode_)
            for (const auto& entry : to_unicode_->unicode)
                consider(entry.first);
    } else {
        for (std::uint32_t code = 0; code < 256; ++code)
            consider(code);
    }
    reverse_ = std::move(reverse);
}

// Gives nothing for an unreadable font, or when no code both stands for the character and has a
// glyph. The reverse map is built at the first request.
std::optional<std::uint32_t> PdfFont::code_for(char32_t c) const {
    if (!readable_)
        return std::nullopt;
    if (!reverse_)
        build_reverse();
    const auto it = reverse_->find(c);
    if (it == reverse_->end())
        return std::nullopt;
    return it->second;
}

// The inverse of split(): writes the code with its high byte first, so 0x0041 in an Identity font
// becomes 00 41.
std::string PdfFont::bytes(std::uint32_t code) const {
    int length = 1;
    if (kind_ == Kind::Cid) {
        length = 2;
        if (!identity_) {
            length = 0;
            // The shortest range holding the value is taken because split() also tries short codes
            // first. A code in no range is written with two bytes.
            for (const CMap::Range& range : encoding_.codespaces)
                if (code >= range.low && code <= range.high && (length == 0 || range.length < length))
                    length = range.length;
            if (length == 0)
                length = 2;
        }
    }
    std::string out;
    for (int i = length - 1; i >= 0; --i)
        out += static_cast<char>((code >> (8 * i)) & 0xFF);
    return out;
}

// Picks one of the standard text fonts by the descriptor's flags and by words in the name. Fixed
// pitch is decided first and rules out serif, and "Sans" in the name overrules the serif signs.
// "ABCDEF+Georgia-Bold" gives "Times-Bold"; a name without any sign, and no flags, gives
// "Helvetica".
std::string PdfFont::standard_look_alike() const {
    const std::string name = without_subset_tag(base_font_);
    const auto has = [&](const char* part) { return name.find(part) != std::string::npos; };
    const bool fixed = (flags_ & 1) || has("Courier") || has("Mono") || has("Typewriter") || has("CMTT");
    const bool serif = !fixed &&
                       ((flags_ & 2) || has("Times") || has("Roman") || has("Serif") || has("Georgia") ||
                        has("Garamond") || has("CMR") || has("Nimbus Rom")) &&
                       !has("Sans");
    // Besides the name, a weight of 600 or more or the descriptor's ForceBold flag makes the font
    // count as bold.
    const bool bold = has("Bold") || has("Black") || has("Heavy") || has("Semibold") || has("Demi") ||
                      weight_ >= 600 || (flags_ & (1 << 18));
    const bool italic = has("Italic") || has("Oblique") || (flags_ & (1 << 6)) || italic_angle_ != 0.0;
    if (serif)
        return bold && italic ? "Times-BoldItalic"
               : bold         ? "Times-Bold"
               : italic       ? "Times-Italic"
                              : "Times-Roman";
    const std::string family = fixed ? "Courier" : "Helvetica";
    return family + (bold && italic ? "-BoldOblique" : bold ? "-Bold" : italic ? "-Oblique" : "");
}

// The name carries its slash, as the keys of the /Font dictionary do. Null when the resources have
// no such font.
std::shared_ptr<PdfFont> FontCache::font(QPDFObjectHandle resources, const std::string& name) {
    if (!resources.isDictionary())
        return nullptr;
    QPDFObjectHandle fonts = resources.getKey("/Font");
    if (!fonts.isDictionary() || !fonts.hasKey(name))
        return nullptr;
    return font(fonts.getKey(name));
}

// Gives the same PdfFont each time the same dictionary is asked for, so the codes marked as used
// are seen by all who hold the font. Null for anything but a dictionary.
std::shared_ptr<PdfFont> FontCache::font(QPDFObjectHandle dict) {
    if (!dict.isDictionary())
        return nullptr;
    if (dict.isIndirect()) {
        // Indirect fonts are known by object number and generation. The slot is a reference into
        // the map, so filling it stores the new font for later calls.
        std::shared_ptr<PdfFont>& slot = indirect_[dict.getObjGen()];
        if (!slot)
            slot = std::make_shared<PdfFont>(dict);
        return slot;
    }
    // A direct dictionary has no object number and is recognised by being the same object in
    // memory. Its handle is stored next to the font so that this comparison stays possible.
    for (const auto& [handle, font] : direct_)
        if (handle.isSameObjectAs(dict))
            return font;
    direct_.emplace_back(dict, std::make_shared<PdfFont>(dict));
    return direct_.back().second;
}

} // namespace velarion::pdf_text
