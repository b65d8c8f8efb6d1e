#pragma once
// A content stream read the way a viewer reads it: its operators with their byte ranges, and every glyph it
// shows with its characters, its place in user space and the text state it was shown in. The text state
// (font and size, character and word spacing, horizontal scaling, leading, rise) belongs to the graphics
// state: it lasts across BT … ET and is saved and restored by q and Q.

#include "core/document_writers/pdf_fonts.h"

#include <QPointF>
#include <QString>
#include <QTransform>

#include <qpdf/QPDFObjectHandle.hh>

#include <memory>
#include <string>
#include <vector>

namespace velarion::pdf_text {

// One operand as the content's tokens give it.
struct Operand {
    enum class Kind { Number, Name, String, Array, Dictionary, Other };
    Kind kind = Kind::Other;
    double number = 0.0;
    std::string value;          // a name with its "/" (escapes read), a string's bytes
    std::vector<Operand> items; // an array's items (a dictionary's too, unread)
    size_t begin = 0;           // where it is written in the content
    size_t end = 0;

    bool is_number() const { return kind == Kind::Number; }
    bool is_name() const { return kind == Kind::Name; }
    bool is_string() const { return kind == Kind::String; }
    bool is_array() const { return kind == Kind::Array; }
};

struct ContentOp {
    std::string name; // the operator
    std::vector<Operand> operands;
    size_t begin = 0; // first byte of its first operand (of the operator when it has none)
    size_t end = 0;   // one past the operator
};

struct TextState {
    std::shared_ptr<PdfFont> font;
    std::string font_name; // the resource name Tf chose the font by; empty when it came otherwise
    double size = 0.0;
    double char_spacing = 0.0;
    double word_spacing = 0.0;
    double horizontal_scaling = 1.0; // Tz / 100
    double leading = 0.0;
    double rise = 0.0;
};

struct ShownGlyph {
    int op = 0;      // index in ContentUnit::ops of the operator that shows it
    int element = 0; // index among the operator's operands of its string (TJ: among the array's items)
    GlyphCode code;
    QString text;         // what it stands for; empty when unknown
    double advance = 0.0; // w0 × size + Tc (+ Tw): its displacement in text space before horizontal scaling
    int state = 0;        // index in ContentUnit::states of the text state it was shown in
    QPointF origin;       // on the baseline, in user space, where it starts and where the next one would
    QPointF end;
    double em = 0.0;    // the font size in user space
    double unit = 0.0;  // user-space length of one text-space unit of `advance` (horizontal scaling included)
    QPointF direction;  // unit vector of the baseline in user space
    bool placed = true; // false when something unreadable before it on its line leaves its place unknown
};

// A Form XObject the content paints, with the text state it inherits.
struct FormUse {
    QPDFObjectHandle form;
    TextState text;
};

struct ContentUnit {
    std::string data; // the decoded content
    std::vector<ContentOp> ops;
    std::vector<TextState> states;
    std::vector<ShownGlyph> glyphs; // in the order they are shown
    std::vector<FormUse> forms;     // each painted form once, in the order first painted
};

// Reads the decoded content `data` with `resources` (its resource dictionary), starting from the text state
// `initial`. Marks every code it shows as used in its font. Throws std::runtime_error when the content
// cannot be parsed.
ContentUnit read_content(std::string data, QPDFObjectHandle resources, FontCache& fonts,
                         const TextState& initial = {}, const QTransform& initial_ctm = {});

// The decoded data of every stream of a page's /Contents, joined as a viewer joins them (a line feed between
// two streams). Throws std::runtime_error when a stream cannot be decoded.
std::string page_content(QPDFObjectHandle page);

} // namespace velarion::pdf_text
