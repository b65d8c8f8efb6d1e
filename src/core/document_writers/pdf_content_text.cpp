/*
 * Cuts decoded content into operators with their operands, then runs them through a reader that
 * keeps the graphics and text state and works out where glyphs land. Each operand carries its byte
 * span, which lets edits replace single pieces while the bytes around them stay as they were. The
 * reader calls its visitor before an operator changes the state; with a unit attached it also
 * records glyphs, text states and painted forms. Its matrices and saved states build up from
 * operator to operator, so content must be followed from its start and in order.
 */
#include "core/document_writers/pdf_content_text.h"

#include <QByteArray>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace velarion::pdf_text {
namespace {

// Nesting of q beyond this is not a document's own structure; the stack stops growing (Q still pops).
constexpr size_t MAX_SAVED_STATES = 4096;
// Arrays and dictionaries nested deeper than this are not content: their items are dropped.
constexpr size_t MAX_NESTING = 64;
// Marked content nested deeper than this is not a document's own structure; EMC still closes it.
constexpr size_t MAX_MARKED = 4096;

// An operand of the wrong type counts as 0, so malformed content can still be followed.
double number_of(const Operand& value) {
    return value.is_number() ? value.number : 0.0;
}

// The six numbers a matrix is written with, the last six of `values`.
QTransform matrix_of(const std::vector<Operand>& values) {
    if (values.size() < 6)
        return {};
    // QTransform takes the six numbers in the order PDF writes them, with the translation last.
    // Counting from the end ignores surplus operands in front.
    const size_t at = values.size() - 6;
    return QTransform(number_of(values[at]), number_of(values[at + 1]), number_of(values[at + 2]),
                      number_of(values[at + 3]), number_of(values[at + 4]), number_of(values[at + 5]));
}

// Mapping both ends cancels the translation: with a matrix that scales by 2, the vector (0, 12)
// has length 24.
double length_of(const QTransform& m, double x, double y) {
    const QPointF a = m.map(QPointF(0, 0));
    const QPointF b = m.map(QPointF(x, y));
    return std::hypot(b.x() - a.x(), b.y() - a.y());
}

// Exact comparison of the numbers is enough: a difference only adds another entry to the unit's
// states.
bool same_state(const TextState& a, const TextState& b) {
    return a.font == b.font && a.font_name == b.font_name && a.size == b.size &&
           a.char_spacing == b.char_spacing && a.word_spacing == b.word_spacing &&
           a.horizontal_scaling == b.horizontal_scaling && a.leading == b.leading && a.rise == b.rise;
}

} // namespace

// ---- Stream data

std::string decoded_data(QPDFObjectHandle stream) {
    // This level also undoes the specialized lossless filters, but not lossy image ones. qpdf
    // throws when the stream cannot be decoded, and the callers rely on that.
    std::shared_ptr<Buffer> buffer = stream.getStreamData(qpdf_dl_specialized);
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

std::vector<QPDFObjectHandle> content_streams(QPDFObjectHandle page) {
    QPDFObjectHandle contents = page.getKey("/Contents");
    // A page without /Contents gives a null object here, which the filter below removes, so the
    // result is empty.
    std::vector<QPDFObjectHandle> streams =
        contents.isArray() ? contents.getArrayAsVector() : std::vector<QPDFObjectHandle>{contents};
    std::erase_if(streams, [](QPDFObjectHandle stream) { return !stream.isStream(); });
    return streams;
}

std::string page_content(QPDFObjectHandle page) {
    std::string joined;
    bool first = true;
    for (QPDFObjectHandle stream : content_streams(page)) {
        // The separator keeps the last token of one stream from merging with the first of the
        // next: `Q` and `q` would otherwise read as the unknown operator `Qq`.
        if (!first)
            joined += '\n';
        joined += decoded_data(stream);
        first = false;
    }
    return joined;
}

// Offsets refer to the original data, so the edits are applied in one pass from front to back.
// With "abcdef" and the edits (1, 2, "X"), (2, 1, "Y") and (4, 0, "Z"), the first consumes "bc",
// the second starts inside it and is dropped, and the third inserts without removing: "aXdZef".
std::string apply_edits(const std::string& data, std::vector<ContentEdit> edits) {
    std::sort(edits.begin(), edits.end(),
              [](const ContentEdit& a, const ContentEdit& b) { return a.offset < b.offset; });
    std::string out;
    out.reserve(data.size());
    size_t at = 0;
    for (const ContentEdit& edit : edits) {
        if (edit.offset < at || edit.offset > data.size())
            continue;
        out.append(data, at, edit.offset - at);
        out += edit.text;
        // Clamped to the end of the data, so an edit reaching past it leaves an empty tail and the
        // final append stays in range.
        at = std::min(data.size(), edit.offset + edit.length);
    }
    out.append(data, at, std::string::npos);
    return out;
}

void store_content(QPDFObjectHandle stream, const std::string& data) {
    QPDFObjectHandle dict = stream.getDict();
    // /DL states the decoded length, which the new data would make wrong.
    dict.removeKey("/DL");
    // Plain streams stay plain. Any other filter chain is replaced by Flate alone, and the old
    // decode parameters go with it, since a predictor meant for the old data would garble the new.
    if (!dict.hasKey("/Filter") || dict.getKey("/Filter").isNull()) {
        stream.replaceStreamData(data, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        return;
    }
    // qCompress puts the decoded size in front of the zlib stream; the stream's data is the zlib stream
    // alone.
    const QByteArray zlib = qCompress(QByteArray::fromStdString(data)).mid(4);
    stream.replaceStreamData(zlib.toStdString(), QPDFObjectHandle::newName("/FlateDecode"),
                             QPDFObjectHandle::newNull());
}

// ---- Operators

std::vector<ContentOp> tokenize(const std::string& data) {
    std::vector<ContentOp> ops;
    // The tokenizer only reads the buffer.
    Buffer buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(data.data())), data.size());
    auto input = std::make_shared<BufferInputSource>("content", &buffer);
    QPDFTokenizer tokenizer;
    // Makes the end of the data arrive as an ordinary token, which ends the loop.
    tokenizer.allowEOF();
    ContentOp pending;
    bool started = false;
    std::vector<Operand> open; // arrays and dictionaries not yet closed
    // Puts an operand into the innermost open array or dictionary, or else among the operands of
    // the coming operator. The first of those fixes where the operator's span begins, so the span
    // covers operands and operator word together.
    const auto add = [&](Operand operand) {
        if (!open.empty()) {
            open.back().items.push_back(std::move(operand));
            return;
        }
        if (!started) {
            pending.begin = operand.begin;
            started = true;
        }
        pending.operands.push_back(std::move(operand));
    };
    for (;;) {
        // The last argument lets bad tokens come back as tokens instead of throwing; the default
        // case skips them.
        const QPDFTokenizer::Token token = tokenizer.readToken(input, "content", true);
        const auto type = token.getType();
        if (type == QPDFTokenizer::tt_eof)
            break;
        Operand operand;
        // After a read, the last offset is where the token starts and the current position is just
        // past it.
        operand.begin = static_cast<size_t>(input->getLastOffset());
        operand.end = static_cast<size_t>(input->tell());
        switch (type) {
        case QPDFTokenizer::tt_integer:
        case QPDFTokenizer::tt_real:
            operand.kind = Operand::Kind::Number;
            operand.number = std::strtod(token.getValue().c_str(), nullptr);
            add(std::move(operand));
            break;
        case QPDFTokenizer::tt_name:
            operand.kind = Operand::Kind::Name;
            operand.value = token.getValue();
            add(std::move(operand));
            break;
        case QPDFTokenizer::tt_string:
            operand.kind = Operand::Kind::String;
            operand.value = token.getValue();
            add(std::move(operand));
            break;
        case QPDFTokenizer::tt_array_open:
        case QPDFTokenizer::tt_dict_open:
            operand.kind =
                type == QPDFTokenizer::tt_array_open ? Operand::Kind::Array : Operand::Kind::Dictionary;
            if (open.size() < MAX_NESTING)
                open.push_back(std::move(operand));
            break;
        case QPDFTokenizer::tt_array_close:
        case QPDFTokenizer::tt_dict_close:
            // A closing bracket with nothing open is ignored. Otherwise the container keeps its
            // opening offset, takes the end of the closing token, and goes to its parent or to the
            // operator.
            if (!open.empty()) {
                Operand closed = std::move(open.back());
                open.pop_back();
                closed.end = operand.end;
                add(std::move(closed));
            }
            break;
        case QPDFTokenizer::tt_bool:
        case QPDFTokenizer::tt_null:
            operand.value = token.getValue();
            add(std::move(operand));
            break;
        case QPDFTokenizer::tt_word: {
            // A word inside a container is not an operator. It stays as an item without a value,
            // so the key and value pairs of a dictionary do not shift.
            if (!open.empty()) {
                add(std::move(operand));
                break;
            }
            pending.name = token.getValue();
            pending.end = operand.end;
            if (!started)
                pending.begin = operand.begin;
            // Bytes after ID are binary and must not be read as tokens. `BI /W 8 /H 8 ID … EI`
            // gives three operators: BI without operands, ID with four, and EI with the data.
            const bool image = pending.name == "ID";
            ops.push_back(std::move(pending));
            pending = ContentOp();
            started = false;
            if (image) {
                // The image's data, up to its EI, is one operand of EI.
                tokenizer.expectInlineImage(input);
                const QPDFTokenizer::Token data_token = tokenizer.readToken(input, "content", true);
                if (data_token.getType() != QPDFTokenizer::tt_inline_image)
                    throw std::runtime_error("inline image without its end");
                // Only the span is kept, not the bytes; raw_text can fetch them from the same
                // data.
                Operand data_operand;
                data_operand.begin = static_cast<size_t>(input->getLastOffset());
                data_operand.end = static_cast<size_t>(input->tell());
                add(std::move(data_operand));
            }
            break;
        }
        default:
            break; // bad tokens, braces
        }
    }
    // Operands after the last operator belong to nothing and are dropped.
    return ops;
}

std::string raw_text(const std::string& data, const Operand& operand) {
    // The span must come from a tokenization of this same `data`. One that starts past the end or
    // is empty gives an empty string, and substr cuts off an end that lies too far.
    if (operand.begin >= data.size() || operand.end <= operand.begin)
        return {};
    return data.substr(operand.begin, operand.end - operand.begin);
}

QPDFObjectHandle object_of(const Operand& operand) {
    switch (operand.kind) {
    case Operand::Kind::Number: {
        const double n = operand.number;
        // Whole numbers below this bound are exact in a double and fit a long long. So 12.0
        // becomes the integer 12, while 0.5 stays a real with up to six decimals.
        if (std::nearbyint(n) == n && std::abs(n) < 9e15)
            return QPDFObjectHandle::newInteger(static_cast<long long>(n));
        return QPDFObjectHandle::newReal(n, 6);
    }
    case Operand::Kind::Name:
        return QPDFObjectHandle::newName(operand.value);
    case Operand::Kind::String:
        return QPDFObjectHandle::newString(operand.value);
    case Operand::Kind::Array: {
        QPDFObjectHandle array = QPDFObjectHandle::newArray();
        for (const Operand& item : operand.items)
            array.appendItem(object_of(item));
        return array;
    }
    case Operand::Kind::Dictionary: {
        QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
        // Items alternate between key and value. A last key without a value is left out, and so is
        // a pair whose key is not a name.
        for (size_t i = 0; i + 1 < operand.items.size(); i += 2)
            if (operand.items[i].is_name())
                dict.replaceKey(operand.items[i].value, object_of(operand.items[i + 1]));
        return dict;
    }
    case Operand::Kind::Other:
        if (operand.value == "true" || operand.value == "false")
            return QPDFObjectHandle::newBool(operand.value == "true");
        return QPDFObjectHandle::newNull();
    }
    return QPDFObjectHandle::newNull();
}

bool shows_text(const std::string& op) {
    return op == "Tj" || op == "TJ" || op == "'" || op == "\"";
}

bool paints_path(const std::string& op) {
    return op == "S" || op == "s" || op == "f" || op == "F" || op == "f*" || op == "B" || op == "B*" ||
           op == "b" || op == "b*";
}

// Accepts a stream or a dictionary and answers false for other objects, so callers can pass a
// failed lookup without testing it first.
bool has_name(QPDFObjectHandle object, const char* key, const char* name) {
    QPDFObjectHandle dict = object.isStream() ? object.getDict() : object;
    if (!dict.isDictionary())
        return false;
    QPDFObjectHandle value = dict.getKey(key);
    return value.isName() && value.getName() == name;
}

QTransform form_matrix(QPDFObjectHandle form) {
    QPDFObjectHandle array = form.isStream() ? form.getDict().getKey("/Matrix") : QPDFObjectHandle::newNull();
    if (!array.isArray() || array.getArrayNItems() != 6)
        return {};
    double v[6];
    for (int i = 0; i < 6; ++i) {
        QPDFObjectHandle item = array.getArrayItem(i);
        // An entry that is not a number takes its value from the identity matrix: 1 for the two
        // scales, 0 elsewhere.
        v[i] = item.isNumber() ? item.getNumericValue() : (i == 0 || i == 3 ? 1.0 : 0.0);
    }
    return QTransform(v[0], v[1], v[2], v[3], v[4], v[5]);
}

// ---- Reading

ContentReader::ContentReader(QPDFObjectHandle resources, FontCache* fonts, const GraphicsState& initial)
    : resources_(std::move(resources)), fonts_(fonts), state_(initial) {}

// The index given to the visitor is the operator's place in `ops`, the same number that recorded
// glyphs carry as `op`.
void ContentReader::follow(const std::vector<ContentOp>& ops, const Visitor& visit) {
    for (size_t i = 0; i < ops.size(); ++i) {
        if (visit)
            visit(i, ops[i]);
        step(i, ops[i]);
    }
}

// A missing dictionary on the way gives null rather than an error, so a caller has one case to
// test.
QPDFObjectHandle ContentReader::resource(const char* category, const std::string& name) const {
    QPDFObjectHandle resources = resources_;
    if (!resources.isDictionary())
        return QPDFObjectHandle::newNull();
    QPDFObjectHandle group = resources.getKey(category);
    return group.isDictionary() ? group.getKey(name) : QPDFObjectHandle::newNull();
}

QPDFObjectHandle ContentReader::xobject(const ContentOp& op) const {
    if (op.operands.empty() || !op.operands.back().is_name())
        return QPDFObjectHandle::newNull();
    QPDFObjectHandle found = resource("/XObject", op.operands.back().value);
    return found.isStream() ? found : QPDFObjectHandle::newNull();
}

// Moves from the start of the current line, not from where its last glyph ended. The offset is in
// the line's own units: after `2 0 0 2 10 10 Tm`, `5 0 Td` starts at (20, 10). The place is known
// again even if the previous string had no readable width.
void ContentReader::new_line(double tx, double ty) {
    line_ = QTransform::fromTranslate(tx, ty) * line_;
    matrix_ = line_;
    placed_ = true;
}

void ContentReader::step(size_t index, const ContentOp& op) {
    const std::string& name = op.name;
    const std::vector<Operand>& operands = op.operands;
    // Counts operands from the end, 1 being the last, and gives 0 for a missing one; `9 5 7 Td`
    // moves by (5, 7).
    const auto arg = [&](size_t from_end) {
        return operands.size() >= from_end ? number_of(operands[operands.size() - from_end]) : 0.0;
    };
    const int at = static_cast<int>(index);
    TextState& text = state_.text;
    if (name == "q") {
        if (saved_.size() < MAX_SAVED_STATES)
            saved_.push_back(state_);
    } else if (name == "Q") {
        // Restores the transformation and text state together. The text and line matrices live
        // outside the saved state, so Q leaves them as they are. A Q without a matching q is
        // ignored.
        if (!saved_.empty()) {
            state_ = saved_.back();
            saved_.pop_back();
        }
    } else if (name == "cm") {
        // The new matrix applies before the current one: after `2 0 0 2 0 0 cm`, `1 0 0 1 10 0 cm`
        // moves the origin to (20, 0).
        if (operands.size() >= 6)
            state_.ctm = matrix_of(operands) * state_.ctm;
    } else if (name == "BT") {
        line_ = matrix_ = QTransform();
        placed_ = true;
    } else if (name == "Tf") {
        // A malformed font name leaves the previous font in place, while the size is still taken.
        if (operands.size() >= 2 && operands[operands.size() - 2].is_name()) {
            text.font_name = operands[operands.size() - 2].value;
            text.font = fonts_ ? fonts_->font(resources_, text.font_name) : nullptr;
        }
        text.size = arg(1);
    } else if (name == "Tc") {
        text.char_spacing = arg(1);
    } else if (name == "Tw") {
        text.word_spacing = arg(1);
    } else if (name == "Tz") {
        // The operand is a percentage: `50 Tz` stores 0.5.
        text.horizontal_scaling = arg(1) / 100.0;
    } else if (name == "TL") {
        text.leading = arg(1);
    } else if (name == "Ts") {
        text.rise = arg(1);
    } else if (name == "Td") {
        new_line(arg(2), arg(1));
    } else if (name == "TD") {
        // Leading is positive downwards: `0 -14 TD` stores 14, and a following T* moves down by 14
        // again.
        text.leading = -arg(1);
        new_line(arg(2), arg(1));
    } else if (name == "Tm") {
        // Tm replaces the matrices instead of adding to them.
        if (operands.size() >= 6)
            line_ = matrix_ = matrix_of(operands);
        placed_ = true;
    } else if (name == "T*") {
        new_line(0, -text.leading);
    } else if (name == "Tj") {
        if (!operands.empty())
            show(at, static_cast<int>(operands.size()) - 1, operands.back());
    } else if (name == "'") {
        new_line(0, -text.leading);
        if (!operands.empty())
            show(at, static_cast<int>(operands.size()) - 1, operands.back());
    } else if (name == "\"") {
        // The operands are word spacing, character spacing and string. Both spacings must be set
        // before the string is shown, and they stay in force afterwards.
        if (operands.size() >= 3) {
            text.word_spacing = arg(3);
            text.char_spacing = arg(2);
        }
        new_line(0, -text.leading);
        if (!operands.empty())
            show(at, static_cast<int>(operands.size()) - 1, operands.back());
    } else if (name == "TJ") {
        if (!operands.empty() && operands.back().is_array()) {
            const std::vector<Operand>& items = operands.back().items;
            for (size_t i = 0; i < items.size(); ++i) {
                // Numbers are thousandths of the font size and are subtracted: at size 10 with
                // normal scaling, -120 moves right by 1.2. The index counts the numbers too, so a
                // string's element is its true place in the array.
                if (items[i].is_number())
                    matrix_ = QTransform::fromTranslate(
                                  -items[i].number / 1000.0 * text.size * text.horizontal_scaling, 0) *
                              matrix_;
                else
                    show(at, static_cast<int>(i), items[i]);
            }
        }
    } else if (name == "gs") {
        graphics_state(operands);
    } else if (name == "Do") {
        record_form(op);
    } else if (name == "BMC") {
        begin_marked(op, false);
    } else if (name == "BDC") {
        begin_marked(op, true);
    } else if (name == "EMC") {
        if (!marked_.empty())
            marked_.pop_back();
    }
}

void ContentReader::begin_marked(const ContentOp& op, bool with_properties) {
    // Starts from the enclosing content's state: a visible layer inside a hidden one stays hidden.
    bool hide = hidden();
    const std::vector<Operand>& operands = op.operands;
    if (with_properties && layer_filter_ && operands.size() >= 2 && operands[operands.size() - 2].is_name() &&
        operands[operands.size() - 2].value == "/OC") {
        // The layer is either named in the page's or form's /Properties or written inline as a
        // dictionary; anything else reaches the filter as null.
        const Operand& properties = operands.back();
        QPDFObjectHandle membership = properties.is_name()         ? resource("/Properties", properties.value)
                                      : properties.is_dictionary() ? object_of(properties)
                                                                   : QPDFObjectHandle::newNull();
        hide = layer_filter_(membership) || hide;
    }
    // Pushed for BMC as well as BDC, because EMC closes either kind and must pop the matching
    // entry.
    if (marked_.size() < MAX_MARKED)
        marked_.push_back(hide);
}

void ContentReader::graphics_state(const std::vector<Operand>& operands) {
    if (!fonts_ || operands.empty() || !operands.back().is_name())
        return;
    QPDFObjectHandle dict = resource("/ExtGState", operands.back().value);
    if (!dict.isDictionary())
        return;
    QPDFObjectHandle font = dict.getKey("/Font");
    if (font.isArray() && font.getArrayNItems() >= 2) {
        // A font set this way comes straight from the dictionary and has no resource name, so the
        // old name is cleared rather than left to point at a different font.
        state_.text.font = fonts_->font(font.getArrayItem(0));
        state_.text.font_name.clear();
        QPDFObjectHandle size = font.getArrayItem(1);
        state_.text.size = size.isNumber() ? size.getNumericValue() : 0.0;
    }
}

void ContentReader::record_form(const ContentOp& op) {
    if (!unit_)
        return;
    QPDFObjectHandle form = xobject(op);
    if (!has_name(form, "/Subtype", "/Form"))
        return;
    // A form painted again is listed once, with the text state of its first painting.
    if (form.isIndirect() && !painted_.insert(form.getObjGen()).second)
        return;
    // A form starts with the text state of its painter, so that state is kept beside it for
    // whoever reads the form later.
    unit_->forms.push_back({form, state_.text});
}

void ContentReader::show(int index, int element, const Operand& string) {
    if (!unit_ || !string.is_string())
        return;
    const std::string& bytes = string.value;
    TextState& text = state_.text;
    // Consecutive glyphs in the same state share one entry. They refer to it by index, which stays
    // valid when the vector grows.
    if (unit_->states.empty() || !same_state(unit_->states.back(), text))
        unit_->states.push_back(text);
    const int state_index = static_cast<int>(unit_->states.size()) - 1;
    PdfFont* font = text.font.get();
    // Vertical fonts count as unreadable, since the advance below runs only along the line's x
    // axis.
    const bool readable = font && font->readable() && !font->vertical();
    std::vector<GlyphCode> codes;
    // Without a font each byte becomes a code of length 1, so the glyphs still cover the string's
    // bytes.
    if (font)
        codes = font->split(bytes);
    else
        for (int i = 0; i < static_cast<int>(bytes.size()); ++i)
            codes.push_back({static_cast<unsigned char>(bytes[static_cast<size_t>(i)]), i, 1});
    if (!readable) {
        // Where the string ends is not known: what follows on the line has no known place.
        placed_ = false;
    }
    const double th = text.horizontal_scaling;
    for (const GlyphCode& code : codes) {
        ShownGlyph glyph;
        glyph.op = index;
        glyph.element = element;
        glyph.code = code;
        glyph.state = state_index;
        double advance = 0.0;
        if (readable) {
            font->mark_used(code.code);
            glyph.text = font->text(code.code);
            // The width is in units of the font size: width 0.5 at size 12 with character spacing
            // 1 gives 7. Horizontal scaling is left out of the stored advance and applied where
            // positions are computed, so at 50% the glyph ends 3.5 further on.
            advance = font->width(code.code) * text.size + text.char_spacing +
                      (PdfFont::takes_word_spacing(code) ? text.word_spacing : 0.0);
        }
        glyph.advance = advance;
        // The text matrix applies first, then the transformation matrix, which takes the points
        // into the coordinates of the initial matrix.
        const QTransform m = matrix_ * state_.ctm;
        glyph.origin = m.map(QPointF(0, text.rise));
        glyph.end = m.map(QPointF(advance * th, text.rise));
        glyph.em = length_of(m, 0, text.size);
        glyph.unit = length_of(m, th, 0);
        const QPointF along = m.map(QPointF(1, 0)) - m.map(QPointF(0, 0));
        const double along_length = std::hypot(along.x(), along.y());
        // A degenerate matrix has no direction; the x axis stands in and avoids a division by
        // zero.
        glyph.direction = along_length > 0 ? along / along_length : QPointF(1, 0);
        glyph.placed = placed_ && readable;
        unit_->glyphs.push_back(std::move(glyph));
        // Moves on only after the glyph is recorded. In an unreadable string the advance is 0, so
        // its glyphs share one origin and are marked as not placed.
        matrix_ = QTransform::fromTranslate(advance * th, 0) * matrix_;
    }
}

ContentUnit read_content(std::string data, QPDFObjectHandle resources, FontCache& fonts,
                         const TextState& initial, const QTransform& initial_ctm) {
    ContentUnit unit;
    // The data moves into the unit before it is tokenized, so the operand spans refer to the bytes
    // the unit itself keeps.
    unit.data = std::move(data);
    unit.ops = tokenize(unit.data);
    ContentReader reader(std::move(resources), &fonts, {initial_ctm, initial});
    // Must come before follow: without a unit, show and record_form return at once and nothing
    // would be recorded.
    reader.collect_into(unit);
    reader.follow(unit.ops);
    return unit;
}

} // namespace velarion::pdf_text
