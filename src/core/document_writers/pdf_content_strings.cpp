/*
 * Searches content for originals and rewrites it, working both on the text that glyphs read as
 * through their fonts and on the raw bytes of strings. The search tries the shown text first, then
 * walks the operators, testing strings one by one and gathering the pieces of each text object for
 * a joint test. The rewrite has two passes: glyph text first, then strings that a font could not
 * fully decode. The second pass reads the already rewritten data again, because byte offsets from
 * the first reading no longer fit it.
 */
#include "core/document_writers/pdf_content_strings.h"

#include <QStringList>

#include <map>
#include <set>
#include <utility>

namespace velarion::pdf_privacy {
namespace {

using pdf_text::ContentOp;
using pdf_text::ContentUnit;
using pdf_text::Operand;

// Stands between two lines of the shown text when it is searched: an original is read on one line (a value
// over several lines is read from the pieces of its text object).
constexpr char16_t LINE_APART = 0xFFFC;

// Latin-1 maps each byte to one character, so a string with no replacement converts back to the
// same bytes.
QString latin1(const std::string& bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QString utf8(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The originals of a matcher as a rewrite of shown glyphs looks for them.
class MatcherOriginals : public pdf_text::Originals {
public:
    // Keeps a reference only, so the matcher must outlive this adapter.
    explicit MatcherOriginals(const OriginalMatcher& matcher) : matcher_(matcher) {}

    bool empty() const override { return matcher_.empty(); }
    std::vector<pdf_text::TextMatch> find(const QString& text) const override {
        std::vector<pdf_text::TextMatch> out;
        for (OriginalMatcher::Occurrence& found : matcher_.find(text))
            out.push_back({found.start, found.end, std::move(found.alias)});
        return out;
    }
    int replace(QString& text) const override { return matcher_.replace(text); }

private:
    const OriginalMatcher& matcher_;
};

// A shown string by its operator and its place among the operator's operands (a TJ array's items).
using PieceKey = std::pair<int, int>;

// What each shown string reads as through its font.
std::map<PieceKey, QString> piece_texts(const ContentUnit& unit) {
    // Glyphs come in the order shown, so appending them rebuilds each string. The key's second
    // number is the item's index in a TJ array, or the operand's index for the other operators;
    // content_holds looks pieces up by the same numbers.
    std::map<PieceKey, QString> texts;
    for (const pdf_text::ShownGlyph& glyph : unit.glyphs)
        texts[{glyph.op, glyph.element}] += glyph.text;
    return texts;
}

// The shown strings that hold a glyph whose characters the font does not tell (or that have no font).
std::set<PieceKey> unread_pieces(const ContentUnit& unit) {
    std::set<PieceKey> pieces;
    // One glyph without text is enough to mark its whole string, since a match could run through
    // that glyph.
    for (const pdf_text::ShownGlyph& glyph : unit.glyphs)
        if (glyph.text.isEmpty())
            pieces.insert({glyph.op, glyph.element});
    return pieces;
}

bool properties_hold(const Operand& dictionary, const OriginalMatcher& matcher) {
    QPDFObjectHandle properties = pdf_text::object_of(dictionary);
    for (const std::string& key : properties.getKeys()) {
        QPDFObjectHandle value = properties.getKey(key);
        // getUTF8Value decodes the PDF text encoding, so a UTF-16 value is compared as characters
        // and not as raw bytes.
        if (value.isString() && matcher.holds(QString::fromStdString(value.getUTF8Value())))
            return true;
    }
    return false;
}

// The pieces one text object shows: as bytes and through their fonts.
struct TextObject {
    std::vector<std::string> bytes;
    QStringList texts;

    // Tests the pieces together, because an original may be spread over several show operators:
    // `(Jo) Tj (hn) Tj` holds "John" only once joined. The variants differ in how the bytes are
    // read: raw, as Latin-1, as UTF-8, or through the fonts.
    bool holds(const OriginalMatcher& matcher) const {
        std::string joined;
        QStringList latin1_pieces;
        QStringList utf8_pieces;
        for (const std::string& piece : bytes) {
            joined += piece;
            latin1_pieces << latin1(piece);
            utf8_pieces << utf8(piece);
        }
        return matcher.holds_bytes(joined) || matcher.holds(texts.join(QString())) ||
               matcher.holds_across(latin1_pieces) || matcher.holds_across(utf8_pieces) ||
               matcher.holds_across(texts);
    }
};

} // namespace

bool content_holds(const ContentUnit& unit, const OriginalMatcher& matcher) {
    if (matcher.empty())
        return false;
    if (matcher.holds(pdf_text::shown_text(unit, QChar(LINE_APART)).written))
        return true;
    const std::map<PieceKey, QString> texts = piece_texts(unit);
    const auto text_of = [&](size_t op, size_t element) {
        // A string that produced no glyphs has no entry and reads as empty text.
        const auto found = texts.find({static_cast<int>(op), static_cast<int>(element)});
        return found != texts.end() ? found->second : QString();
    };
    bool in_text = false;
    TextObject object;
    // Tests the text object gathered so far and clears it in any case, so that pieces of one
    // object never join those of the next. Outside a text object it returns false.
    const auto end_text = [&] {
        const bool held = in_text && object.holds(matcher);
        object = TextObject();
        in_text = false;
        return held;
    };
    for (size_t i = 0; i < unit.ops.size(); ++i) {
        const ContentOp& op = unit.ops[i];
        if (op.name == "BT" || op.name == "ET") {
            // BT also closes an object that is still open, so a missing ET loses none of its
            // pieces.
            if (end_text())
                return true;
            in_text = op.name == "BT";
            continue;
        }
        for (size_t k = 0; k < op.operands.size(); ++k) {
            const Operand& operand = op.operands[k];
            if (operand.is_string()) {
                // This test also covers strings outside text objects and operators that show
                // nothing.
                if (matcher.holds_bytes(operand.value))
                    return true;
                if (in_text) {
                    object.bytes.push_back(operand.value);
                    object.texts << text_of(i, k);
                }
            } else if (operand.is_array()) {
                // Kerning numbers split words inside an array: `[(Jo) -20 (hn)] TJ` is tested as
                // "John". The numbers are skipped but still count in the index j, which keeps it
                // in step with the glyphs' element.
                std::string joined;
                for (size_t j = 0; j < operand.items.size(); ++j) {
                    const Operand& item = operand.items[j];
                    if (!item.is_string())
                        continue;
                    joined += item.value;
                    if (in_text) {
                        object.bytes.push_back(item.value);
                        object.texts << text_of(i, j);
                    }
                }
                if (matcher.holds_bytes(joined))
                    return true;
            } else if (operand.is_dictionary() && properties_hold(operand, matcher)) {
                return true;
            }
        }
    }
    // Content may end without an ET; the last object is still tested.
    return end_text();
}

ContentReplacement replace_in_content(QPDFObjectHandle stream, QPDFObjectHandle resources,
                                      pdf_text::FontCache& fonts, const OriginalMatcher& matcher,
                                      const pdf_text::StandardFontName& standard_font_name) {
    ContentReplacement result;
    if (matcher.empty())
        return result;
    const std::string data = pdf_text::decoded_data(stream);
    std::string rewritten = data;
    bool unread = false;
    {
        const ContentUnit unit = pdf_text::read_content(data, resources, fonts);
        const pdf_text::UnitRewrite rewrite =
            pdf_text::rewrite_unit(unit, MatcherOriginals(matcher), standard_font_name);
        result.replaced += rewrite.replaced;
        result.left += rewrite.left;
        // Without a replacement the original bytes stay, which lets the comparison at the end
        // leave an untouched stream alone.
        if (rewrite.replaced > 0)
            rewritten = rewrite.data;
        unread = !unread_pieces(unit).empty();
    }
    if (unread) {
        // What no font tells is replaced where it is written, its bytes read as Latin-1.
        const ContentUnit unit = pdf_text::read_content(rewritten, resources, fonts);
        // Collected again from the new reading, since operator indexes and offsets may differ
        // after the glyph rewrite.
        const std::set<PieceKey> pieces = unread_pieces(unit);
        std::vector<pdf_text::ContentEdit> edits;
        const auto replace_piece = [&](size_t op, size_t element, const Operand& string) {
            if (!string.is_string() || !pieces.count({static_cast<int>(op), static_cast<int>(element)}))
                return;
            // Working on a copy keeps the unit, whose offsets the edits use, unchanged while edits
            // are gathered.
            QString text = latin1(string.value);
            const int n = matcher.replace(text);
            if (n == 0)
                return;
            // The edit spans the whole string token with its delimiters, and unparse writes new
            // delimiters and escapes.
            result.replaced += n;
            edits.push_back({string.begin, string.end - string.begin,
                             QPDFObjectHandle::newString(text.toLatin1().toStdString()).unparse()});
        };
        for (size_t i = 0; i < unit.ops.size(); ++i) {
            const ContentOp& op = unit.ops[i];
            if (!pdf_text::shows_text(op.name) || op.operands.empty())
                continue;
            // The shown string is the last operand of each show operator; for `\"` two spacing
            // numbers come before it. Its index must equal the element the reader recorded, or the
            // piece would not be found.
            const Operand& shown = op.operands.back();
            if (shown.is_array())
                for (size_t j = 0; j < shown.items.size(); ++j)
                    replace_piece(i, j, shown.items[j]);
            else
                replace_piece(i, op.operands.size() - 1, shown);
        }
        if (!edits.empty())
            rewritten = pdf_text::apply_edits(rewritten, std::move(edits));
    }
    if (rewritten != data)
        pdf_text::store_content(stream, rewritten);
    return result;
}

} // namespace velarion::pdf_privacy
