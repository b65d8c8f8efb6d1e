#pragma once
// Content streams (a page's, a form's, an appearance's) read the way a viewer reads them, for everything that
// reads or edits them: a stream's decoded data and how it is stored again, its operators with their byte
// ranges, and a reader that follows them with the graphics state, marked content and what Do paints, giving
// every glyph shown with its characters, its place in user space and the text state it was shown in. The
// text state (font and size, character and word spacing, horizontal scaling, leading, rise) belongs to the
// graphics state: it lasts across BT … ET and is saved and restored by q and Q.

#include "core/document_writers/pdf_fonts.h"

#include <QPointF>
#include <QString>
#include <QTransform>

#include <qpdf/QPDFObjectHandle.hh>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace velarion::pdf_text {

// ---- Stream data

// The stream's data decoded through every filter that loses nothing (Flate, LZW, ASCII85, ASCIIHex,
// RunLength). Throws std::exception when it cannot be decoded.
std::string decoded_data(QPDFObjectHandle stream);

// The streams of a page's /Contents, in order.
std::vector<QPDFObjectHandle> content_streams(QPDFObjectHandle page);

// The decoded data of every stream of a page's /Contents, joined as a viewer joins them (a line feed between
// two streams). Throws std::exception when a stream cannot be decoded.
std::string page_content(QPDFObjectHandle page);

// One change to decoded content: `length` bytes at `offset` become `text`.
struct ContentEdit {
    size_t offset = 0;
    size_t length = 0;
    std::string text;
};

// `data` with the edits made (they must not overlap; any order).
std::string apply_edits(const std::string& data, std::vector<ContentEdit> edits);

// Stores `data` as the stream's decoded data: Flate-compressed, unless the stream was stored without a
// filter.
void store_content(QPDFObjectHandle stream, const std::string& data);

// ---- Operators

// One operand as the content's tokens give it.
struct Operand {
    enum class Kind { Number, Name, String, Array, Dictionary, Other };
    Kind kind = Kind::Other;
    double number = 0.0;
    std::string value;          // a name with its "/" (escapes read), a string's bytes, "true", "false"
    std::vector<Operand> items; // an array's items (a dictionary's too, unread)
    size_t begin = 0;           // where it is written in the content
    size_t end = 0;

    bool is_number() const { return kind == Kind::Number; }
    bool is_name() const { return kind == Kind::Name; }
    bool is_string() const { return kind == Kind::String; }
    bool is_array() const { return kind == Kind::Array; }
    bool is_dictionary() const { return kind == Kind::Dictionary; }
};

struct ContentOp {
    std::string name; // the operator
    std::vector<Operand> operands;
    size_t begin = 0; // first byte of its first operand (of the operator when it has none)
    size_t end = 0;   // one past the operator
};

// The operators of decoded content with their operands, from qpdf's tokenizer; an inline image is the three
// operators BI, ID and EI, the image's data the one operand of EI. What cannot be read as a token is skipped,
// as viewers skip it. Throws std::runtime_error for an inline image without its end.
std::vector<ContentOp> tokenize(const std::string& data);

// An operand as `data` (the content it was read from) writes it.
std::string raw_text(const std::string& data, const Operand& operand);
// An operand as an object (a marked-content property list as a dictionary); null for what has no object.
QPDFObjectHandle object_of(const Operand& operand);

// Whether the operator shows a string: Tj, TJ, ' or ".
bool shows_text(const std::string& op);
// Whether the operator strokes or fills the current path.
bool paints_path(const std::string& op);

// Whether `object` (a dictionary, or a stream's dictionary) has the name `name` under `key`.
bool has_name(QPDFObjectHandle object, const char* key, const char* name);

// The /Matrix of a Form XObject (the identity when it has none).
QTransform form_matrix(QPDFObjectHandle form);

// ---- Reading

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

struct GraphicsState {
    QTransform ctm;
    TextState text;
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

// Follows content operator by operator as a viewer draws it: the graphics state (q, Q, cm, the text state
// operators and gs), the text and line matrices, marked content (BMC, BDC, EMC) with the optional content it
// belongs to, and the XObjects Do paints. What it follows may come in several calls (the streams of a page,
// one after another): the state goes on.
class ContentReader {
public:
    // `resources` is the content's resource dictionary. Without `fonts` no font is read and no glyph is
    // given; with them, every code shown is marked as used in its font.
    ContentReader(QPDFObjectHandle resources, FontCache* fonts, const GraphicsState& initial = {});

    // Whether the content that an optional-content membership (a layer, or a membership dictionary) marks
    // is hidden. Without one, no marked content is.
    using LayerFilter = std::function<bool(QPDFObjectHandle membership)>;
    void set_layer_filter(LayerFilter hidden) { layer_filter_ = std::move(hidden); }

    // The glyphs shown, their text states and the forms painted go to `unit`, whose ops must be the ones
    // followed (in one call).
    void collect_into(ContentUnit& unit) { unit_ = &unit; }

    // Called with each operator and its index before it is followed: state() and hidden() are those it is
    // drawn in.
    using Visitor = std::function<void(size_t index, const ContentOp& op)>;
    void follow(const std::vector<ContentOp>& ops, const Visitor& visit = {});

    const GraphicsState& state() const { return state_; }
    // Whether what is drawn now lies inside marked content of a hidden layer.
    bool hidden() const { return !marked_.empty() && marked_.back(); }
    QPDFObjectHandle resources() const { return resources_; }
    // The resource `name` of the category `category` ("/XObject", "/Properties" …), or null.
    QPDFObjectHandle resource(const char* category, const std::string& name) const;
    // The XObject that the Do operator `op` paints, or null.
    QPDFObjectHandle xobject(const ContentOp& op) const;

private:
    void step(size_t index, const ContentOp& op);
    void new_line(double tx, double ty);
    void begin_marked(const ContentOp& op, bool optional_content);
    void graphics_state(const std::vector<Operand>& operands);
    void record_form(const ContentOp& op);
    void show(int index, int element, const Operand& string);

    QPDFObjectHandle resources_;
    FontCache* fonts_;
    ContentUnit* unit_ = nullptr;
    LayerFilter layer_filter_;
    GraphicsState state_;
    std::vector<GraphicsState> saved_;
    std::vector<bool> marked_; // per open marked content: whether it is hidden
    QTransform line_;
    QTransform matrix_;
    bool placed_ = true;
    std::set<QPDFObjGen> painted_;
};

// Reads the decoded content `data` with `resources` (its resource dictionary), starting from the text state
// `initial`: its operators, and every glyph it shows with the text states and the forms it paints. Marks
// every code it shows as used in its font. Throws std::runtime_error when the content cannot be read.
ContentUnit read_content(std::string data, QPDFObjectHandle resources, FontCache& fonts,
                         const TextState& initial = {}, const QTransform& initial_ctm = {});

} // namespace velarion::pdf_text
