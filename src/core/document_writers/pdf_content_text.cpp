#include "core/document_writers/pdf_content_text.h"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <cmath>
#include <cstdlib>
#include <set>
#include <stdexcept>

namespace velarion::pdf_text {
namespace {

// Nesting of q beyond this is not a document's own structure; the stack stops growing (Q still pops).
constexpr size_t MAX_SAVED_STATES = 4096;
// Arrays and dictionaries nested deeper than this are not content: their items are dropped.
constexpr size_t MAX_NESTING = 64;

double number_of(const Operand& value) {
    return value.is_number() ? value.number : 0.0;
}

QTransform matrix_of(const std::vector<Operand>& operands) {
    if (operands.size() < 6)
        return {};
    const size_t at = operands.size() - 6;
    return QTransform(number_of(operands[at]), number_of(operands[at + 1]), number_of(operands[at + 2]),
                      number_of(operands[at + 3]), number_of(operands[at + 4]), number_of(operands[at + 5]));
}

double length_of(const QTransform& m, double x, double y) {
    const QPointF a = m.map(QPointF(0, 0));
    const QPointF b = m.map(QPointF(x, y));
    return std::hypot(b.x() - a.x(), b.y() - a.y());
}

// The content's operators with their operands, from qpdf's tokenizer. What cannot be read as a token is
// skipped, as viewers skip it.
std::vector<ContentOp> tokenize(std::string& data) {
    std::vector<ContentOp> ops;
    Buffer buffer(reinterpret_cast<unsigned char*>(data.data()), data.size());
    auto input = std::make_shared<BufferInputSource>("content", &buffer);
    QPDFTokenizer tokenizer;
    tokenizer.allowEOF();
    ContentOp pending;
    bool started = false;
    std::vector<Operand> open; // arrays and dictionaries not yet closed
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
        const QPDFTokenizer::Token token = tokenizer.readToken(input, "content", true);
        const auto type = token.getType();
        if (type == QPDFTokenizer::tt_eof)
            break;
        Operand operand;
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
            if (!open.empty()) {
                Operand closed = std::move(open.back());
                open.pop_back();
                closed.end = operand.end;
                add(std::move(closed));
            }
            break;
        case QPDFTokenizer::tt_bool:
        case QPDFTokenizer::tt_null:
            add(std::move(operand));
            break;
        case QPDFTokenizer::tt_word: {
            if (!open.empty()) {
                add(std::move(operand));
                break;
            }
            pending.name = token.getValue();
            pending.end = operand.end;
            if (!started)
                pending.begin = operand.begin;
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
    return ops;
}

class Reader {
public:
    Reader(ContentUnit& unit, QPDFObjectHandle resources, FontCache& fonts, const TextState& initial,
           const QTransform& ctm)
        : unit_(unit), resources_(std::move(resources)), fonts_(fonts) {
        state_.text = initial;
        state_.ctm = ctm;
    }

    void run() {
        for (size_t i = 0; i < unit_.ops.size(); ++i)
            step(static_cast<int>(i));
    }

private:
    struct GraphicsState {
        QTransform ctm;
        TextState text;
    };

    void new_line(double tx, double ty) {
        line_ = QTransform::fromTranslate(tx, ty) * line_;
        matrix_ = line_;
        placed_ = true;
    }

    void step(int index) {
        const ContentOp& op = unit_.ops[static_cast<size_t>(index)];
        const std::string& name = op.name;
        const std::vector<Operand>& operands = op.operands;
        const auto arg = [&](size_t from_end) {
            return operands.size() >= from_end ? number_of(operands[operands.size() - from_end]) : 0.0;
        };
        TextState& text = state_.text;
        if (name == "q") {
            if (saved_.size() < MAX_SAVED_STATES)
                saved_.push_back(state_);
        } else if (name == "Q") {
            if (!saved_.empty()) {
                state_ = saved_.back();
                saved_.pop_back();
            }
        } else if (name == "cm") {
            if (operands.size() >= 6)
                state_.ctm = matrix_of(operands) * state_.ctm;
        } else if (name == "BT") {
            line_ = matrix_ = QTransform();
            placed_ = true;
        } else if (name == "Tf") {
            if (operands.size() >= 2 && operands[operands.size() - 2].is_name()) {
                text.font_name = operands[operands.size() - 2].value;
                text.font = fonts_.font(resources_, text.font_name);
            }
            text.size = arg(1);
        } else if (name == "Tc") {
            text.char_spacing = arg(1);
        } else if (name == "Tw") {
            text.word_spacing = arg(1);
        } else if (name == "Tz") {
            text.horizontal_scaling = arg(1) / 100.0;
        } else if (name == "TL") {
            text.leading = arg(1);
        } else if (name == "Ts") {
            text.rise = arg(1);
        } else if (name == "Td") {
            new_line(arg(2), arg(1));
        } else if (name == "TD") {
            text.leading = -arg(1);
            new_line(arg(2), arg(1));
        } else if (name == "Tm") {
            if (operands.size() >= 6)
                line_ = matrix_ = matrix_of(operands);
            placed_ = true;
        } else if (name == "T*") {
            new_line(0, -text.leading);
        } else if (name == "Tj") {
            if (!operands.empty())
                show(index, static_cast<int>(operands.size()) - 1, operands.back());
        } else if (name == "'") {
            new_line(0, -text.leading);
            if (!operands.empty())
                show(index, static_cast<int>(operands.size()) - 1, operands.back());
        } else if (name == "\"") {
            if (operands.size() >= 3) {
                text.word_spacing = arg(3);
                text.char_spacing = arg(2);
            }
            new_line(0, -text.leading);
            if (!operands.empty())
                show(index, static_cast<int>(operands.size()) - 1, operands.back());
        } else if (name == "TJ") {
            if (!operands.empty() && operands.back().is_array()) {
                const std::vector<Operand>& items = operands.back().items;
                for (size_t i = 0; i < items.size(); ++i) {
                    if (items[i].is_number())
                        matrix_ = QTransform::fromTranslate(
                                      -items[i].number / 1000.0 * text.size * text.horizontal_scaling, 0) *
                                  matrix_;
                    else
                        show(index, static_cast<int>(i), items[i]);
                }
            }
        } else if (name == "gs") {
            graphics_state(operands);
        } else if (name == "Do") {
            if (!operands.empty() && operands.back().is_name())
                paint(operands.back().value);
        }
    }

    void graphics_state(const std::vector<Operand>& operands) {
        if (operands.empty() || !operands.back().is_name() || !resources_.isDictionary())
            return;
        QPDFObjectHandle states = resources_.getKey("/ExtGState");
        if (!states.isDictionary())
            return;
        QPDFObjectHandle dict = states.getKey(operands.back().value);
        if (!dict.isDictionary())
            return;
        QPDFObjectHandle font = dict.getKey("/Font");
        if (font.isArray() && font.getArrayNItems() >= 2) {
            state_.text.font = fonts_.font(font.getArrayItem(0));
            state_.text.font_name.clear();
            QPDFObjectHandle size = font.getArrayItem(1);
            state_.text.size = size.isNumber() ? size.getNumericValue() : 0.0;
        }
    }

    void paint(const std::string& name) {
        if (!resources_.isDictionary())
            return;
        QPDFObjectHandle xobjects = resources_.getKey("/XObject");
        if (!xobjects.isDictionary())
            return;
        QPDFObjectHandle xobject = xobjects.getKey(name);
        if (!xobject.isStream())
            return;
        QPDFObjectHandle subtype = xobject.getDict().getKey("/Subtype");
        if (!subtype.isName() || subtype.getName() != "/Form")
            return;
        if (xobject.isIndirect() && !painted_.insert(xobject.getObjGen()).second)
            return;
        unit_.forms.push_back({xobject, state_.text});
    }

    void show(int index, int element, const Operand& string) {
        if (!string.is_string())
            return;
        const std::string& bytes = string.value;
        TextState& text = state_.text;
        if (unit_.states.empty() || !same_state(unit_.states.back(), text))
            unit_.states.push_back(text);
        const int state_index = static_cast<int>(unit_.states.size()) - 1;
        PdfFont* font = text.font.get();
        const bool readable = font && font->readable() && !font->vertical();
        std::vector<GlyphCode> codes;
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
                advance = font->width(code.code) * text.size + text.char_spacing +
                          (PdfFont::takes_word_spacing(code) ? text.word_spacing : 0.0);
            }
            glyph.advance = advance;
            const QTransform m = matrix_ * state_.ctm;
            glyph.origin = m.map(QPointF(0, text.rise));
            glyph.end = m.map(QPointF(advance * th, text.rise));
            glyph.em = length_of(m, 0, text.size);
            glyph.unit = length_of(m, th, 0);
            const QPointF along = m.map(QPointF(1, 0)) - m.map(QPointF(0, 0));
            const double along_length = std::hypot(along.x(), along.y());
            glyph.direction = along_length > 0 ? along / along_length : QPointF(1, 0);
            glyph.placed = placed_ && readable;
            unit_.glyphs.push_back(std::move(glyph));
            matrix_ = QTransform::fromTranslate(advance * th, 0) * matrix_;
        }
    }

    static bool same_state(const TextState& a, const TextState& b) {
        return a.font == b.font && a.font_name == b.font_name && a.size == b.size &&
               a.char_spacing == b.char_spacing && a.word_spacing == b.word_spacing &&
               a.horizontal_scaling == b.horizontal_scaling && a.leading == b.leading && a.rise == b.rise;
    }

    ContentUnit& unit_;
    QPDFObjectHandle resources_;
    FontCache& fonts_;
    GraphicsState state_;
    std::vector<GraphicsState> saved_;
    QTransform line_;
    QTransform matrix_;
    bool placed_ = true;
    std::set<QPDFObjGen> painted_;
};

} // namespace

ContentUnit read_content(std::string data, QPDFObjectHandle resources, FontCache& fonts,
                         const TextState& initial, const QTransform& initial_ctm) {
    ContentUnit unit;
    unit.data = std::move(data);
    unit.ops = tokenize(unit.data);
    Reader(unit, std::move(resources), fonts, initial, initial_ctm).run();
    return unit;
}

std::string page_content(QPDFObjectHandle page) {
    QPDFObjectHandle contents = page.getKey("/Contents");
    std::vector<QPDFObjectHandle> streams;
    if (contents.isArray())
        streams = contents.getArrayAsVector();
    else if (contents.isStream())
        streams.push_back(contents);
    std::string joined;
    bool first = true;
    for (QPDFObjectHandle stream : streams) {
        if (!stream.isStream())
            continue;
        std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_generalized);
        if (!first)
            joined += '\n';
        joined.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        first = false;
    }
    return joined;
}

} // namespace velarion::pdf_text
