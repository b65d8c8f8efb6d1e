#include "core/document_readers/pdf_structure_check.h"

#include <QFile>

#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace velarion {

PdfLimitError::PdfLimitError(Kind kind_, const QString& message)
    : std::runtime_error(message.toStdString()), kind(kind_) {}

PdfLimitError pdf_time_budget_error(const TimeBudget& budget) {
    return PdfLimitError(
        PdfLimitError::Kind::TimeBudget,
        QStringLiteral("Lettura del PDF interrotta: non è terminata entro il tempo massimo di %1 secondi.")
            .arg(budget.seconds()));
}

namespace {

using Kind = PdfLimitError::Kind;

// Counts saturate here instead of overflowing: anything this large is far past every limit.
constexpr std::int64_t kSaturated = std::numeric_limits<std::int64_t>::max() / 4;

std::int64_t sat_add(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r) || r > kSaturated)
        return kSaturated;
    return r;
}

std::int64_t sat_mul(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r) || r > kSaturated)
        return kSaturated;
    return r;
}

QString number(std::int64_t n) {
    return QString::number(n);
}

QString megabytes(std::int64_t bytes) {
    return QString::number(bytes >> 20);
}

// Decoded stream data, refused past a size: a few kilobytes of Flate can decompress to gigabytes.
class CappedBuffer : public Pipeline {
public:
    CappedBuffer(std::string& out, std::int64_t cap)
        : Pipeline("content stream", nullptr), out_(out), cap_(cap) {}
    void write(unsigned char const* data, size_t len) override {
        if (overflow_)
            throw std::length_error("content stream too large");
        if (static_cast<std::int64_t>(out_.size() + len) > cap_) {
            overflow_ = true;
            throw std::length_error("content stream too large");
        }
        out_.append(reinterpret_cast<const char*>(data), len);
    }
    void finish() override {}
    bool overflowed() const { return overflow_; }

private:
    std::string& out_;
    std::int64_t cap_;
    bool overflow_ = false;
};

// What one content stream does by itself: its operators, its deepest "q" nesting, and what it has drawn by
// resource name (how often, and the deepest "q" nesting at a drawing): XObjects, patterns it fills with,
// fonts it shows glyphs of (a drawing per glyph), graphics states it sets (a soft mask drawn by each).
struct StreamSummary {
    struct Drawing {
        std::int64_t count = 0;
        int saved_states = 0;
    };
    std::int64_t operators = 0;
    int saved_states = 0;
    std::map<std::string, Drawing> drawings;
    std::map<std::string, Drawing> patterns;
    std::map<std::string, Drawing> fonts;
    std::map<std::string, Drawing> graphics_states;
    // Fonts selected, and glyphs shown before the stream selects a font: those are the caller's font's.
    std::set<std::string> selected_fonts;
    std::int64_t inherited_glyphs = 0;
    // Annotation appearances of a page, by their stream.
    std::map<QPDFObjGen, Drawing> appearances;
};

// What a stream makes a renderer do, the forms it draws included.
struct Totals {
    int nesting = 0; // levels of forms below the stream
    std::int64_t invocations = 0;
    std::int64_t operators = 0;
    int saved_states = 0;
    // Glyphs shown, the drawn forms' included, in the font of whoever draws the stream.
    std::int64_t inherited_glyphs = 0;
};

// The resources that names in a stream are looked up in, and an identity for them: the dictionary's own
// object when it is indirect, otherwise the object that holds it.
struct Context {
    QPDFObjectHandle resources;
    QPDFObjGen id;
};

int components_of(QPDFObjectHandle colour_space) {
    if (colour_space.isName()) {
        const std::string name = colour_space.getName();
        if (name == "/DeviceGray" || name == "/G" || name == "/CalGray" || name == "/Indexed" || name == "/I")
            return 1;
        if (name == "/DeviceRGB" || name == "/RGB" || name == "/CalRGB" || name == "/Lab")
            return 3;
        return 4; // CMYK, or a named colour space of the resources: the widest there is
    }
    if (colour_space.isArray() && colour_space.getArrayNItems() > 0) {
        QPDFObjectHandle family = colour_space.getArrayItem(0);
        if (!family.isName())
            return 4;
        const std::string name = family.getName();
        if (name == "/Indexed" || name == "/I" || name == "/Separation" || name == "/CalGray")
            return 1;
        if (name == "/CalRGB" || name == "/Lab")
            return 3;
        if (name == "/DeviceN" && colour_space.getArrayNItems() > 1 && colour_space.getArrayItem(1).isArray())
            return std::max(1, colour_space.getArrayItem(1).getArrayNItems());
        if (name == "/ICCBased" && colour_space.getArrayNItems() > 1) {
            QPDFObjectHandle profile = colour_space.getArrayItem(1);
            if (profile.isStream()) {
                QPDFObjectHandle n = profile.getDict().getKey("/N");
                if (n.isInteger() && n.getIntValue() > 0 && n.getIntValue() <= 32)
                    return static_cast<int>(n.getIntValue());
            }
            return 3;
        }
        return 4;
    }
    return 4;
}

// An integer token's value, negative values and overflow taken as 0 and saturated.
std::int64_t token_integer(const std::string& text, std::int64_t fallback) {
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str())
        return fallback;
    if (errno == ERANGE)
        return value > 0 ? kSaturated : 0;
    return std::clamp<long long>(value, 0, kSaturated);
}

std::int64_t positive(QPDFObjectHandle value) {
    if (value.isInteger())
        return std::max<long long>(0, value.getIntValue());
    if (value.isReal())
        return std::max<std::int64_t>(0, static_cast<std::int64_t>(std::min(value.getNumericValue(), 1e15)));
    return 0;
}

// The bytes an image declares once decoded.
std::int64_t declared_image_bytes(std::int64_t width, std::int64_t height, int components, std::int64_t bits,
                                  bool mask) {
    if (mask) {
        components = 1;
        bits = 1;
    }
    if (bits <= 0)
        bits = 8;
    const std::int64_t row_bits = sat_mul(sat_mul(width, components), bits);
    return sat_mul(sat_add(row_bits, 7) / 8, height);
}

class Checker {
public:
    Checker(const PdfStructureLimits& limits, const TimeBudget& budget) : limits_(limits), budget_(budget) {}

    PdfStructure run(const QString& path) {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(QFile::encodeName(path).constData());
        // Before qpdf expands the page tree itself: a tree whose nodes share their kids can stand for
        // millions of pages in a few objects.
        QPDFObjectHandle root_pages = pdf.getRoot().getKey("/Pages");
        std::set<QPDFObjGen> path_nodes;
        count_pages(root_pages, 0, path_nodes);

        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            check_time();
            QPDFObjectHandle page_object = page.getObjectHandle();
            QPDFObjectHandle resources = page.getAttribute("/Resources", false);
            const Context context{resources,
                                  resources.isIndirect() ? resources.getObjGen() : page_object.getObjGen()};
            StreamSummary summary = summarize(page_object.getKey("/Contents"));
            check_annotation_links(page_object);
            add_annotation_appearances(page_object, summary);
            const Totals page_totals = walk(summary, context, 0);
            result_.form_nesting = std::max(result_.form_nesting, page_totals.nesting);
            result_.saved_states = std::max(result_.saved_states, page_totals.saved_states);
            result_.form_invocations = sat_add(result_.form_invocations, page_totals.invocations);
            result_.operators = sat_add(result_.operators, page_totals.operators);
            check_document_totals();
        }
        return result_;
    }

private:
    [[noreturn]] void refuse(Kind kind, const QString& message) const { throw PdfLimitError(kind, message); }

    void check_time() const {
        if (budget_.expired())
            throw pdf_time_budget_error(budget_);
    }

    void check_document_totals() const {
        if (result_.form_invocations > limits_.max_form_invocations)
            refuse(
                Kind::FormInvocations,
                QStringLiteral("PDF rifiutato: oggetti grafici (form XObject) disegnati più di %1 volte in "
                               "tutto (limite di sicurezza).")
                    .arg(number(limits_.max_form_invocations)));
        if (result_.operators > limits_.max_operators)
            refuse(Kind::Operators, QStringLiteral("PDF rifiutato: il contenuto delle pagine conta più di %1 "
                                                   "operazioni di disegno (limite di sicurezza).")
                                        .arg(number(limits_.max_operators)));
        if (result_.saved_states > limits_.max_saved_states)
            refuse(Kind::SavedStates, QStringLiteral("PDF rifiutato: stati grafici salvati (operatore q) "
                                                     "annidati per più di %1 livelli (limite di sicurezza).")
                                          .arg(limits_.max_saved_states));
    }

    void refuse_nesting() const {
        refuse(Kind::FormNesting, QStringLiteral("PDF rifiutato: oggetti grafici (form XObject) annidati per "
                                                 "più di %1 livelli (limite di sicurezza).")
                                      .arg(limits_.max_form_nesting));
    }

    void count_pages(QPDFObjectHandle node, int depth, std::set<QPDFObjGen>& path_nodes) {
        if (!node.isDictionary())
            return;
        if (++tree_nodes_ > limits_.max_page_tree_nodes)
            refuse(Kind::PageTreeNodes,
                   QStringLiteral("PDF rifiutato: l'albero delle pagine conta più di %1 nodi (limite di "
                                  "sicurezza).")
                       .arg(number(limits_.max_page_tree_nodes)));
        QPDFObjectHandle kids = node.getKey("/Kids");
        if (!kids.isArray()) {
            result_.pages = sat_add(result_.pages, 1);
            if (result_.pages > limits_.max_pages)
                refuse(Kind::Pages, QStringLiteral("PDF rifiutato: più di %1 pagine (limite di sicurezza).")
                                        .arg(number(limits_.max_pages)));
            return;
        }
        if (depth >= limits_.max_page_tree_depth)
            refuse(Kind::PageTreeDepth,
                   QStringLiteral("PDF rifiutato: l'albero delle pagine ha più di %1 livelli (limite di "
                                  "sicurezza).")
                       .arg(limits_.max_page_tree_depth));
        const QPDFObjGen og = node.getObjGen();
        // A node among its own ancestors is a loop, which the PDF libraries skip as well.
        if (og.isIndirect() && !path_nodes.insert(og).second)
            return;
        const int n = kids.getArrayNItems();
        for (int i = 0; i < n; ++i) {
            QPDFObjectHandle kid = kids.getArrayItem(i);
            if (kid.isIndirect() && path_nodes.count(kid.getObjGen()))
                continue;
            count_pages(kid, depth + 1, path_nodes);
        }
        if (og.isIndirect())
            path_nodes.erase(og);
    }

    // Decoded data of a stream, or of an array of streams (a page's contents), joined by line feeds.
    std::string decoded(QPDFObjectHandle contents) {
        std::string data;
        std::vector<QPDFObjectHandle> streams;
        if (contents.isStream()) {
            streams.push_back(contents);
        } else if (contents.isArray()) {
            for (int i = 0; i < contents.getArrayNItems(); ++i)
                if (contents.getArrayItem(i).isStream())
                    streams.push_back(contents.getArrayItem(i));
        }
        for (QPDFObjectHandle& stream : streams) {
            CappedBuffer sink(data, limits_.max_content_bytes);
            try {
                stream.pipeStreamData(&sink, 0, qpdf_dl_generalized, true);
            } catch (const std::exception&) {
                // What was decoded before the error is what a renderer gets too.
            }
            if (sink.overflowed())
                refuse(Kind::ContentBytes,
                       QStringLiteral("PDF rifiutato: un flusso di contenuto supera %1 MB una volta "
                                      "decompresso (limite di sicurezza).")
                           .arg(megabytes(limits_.max_content_bytes)));
            data.push_back('\n');
        }
        return data;
    }

    StreamSummary summarize(QPDFObjectHandle contents) {
        StreamSummary summary;
        const std::string data = decoded(contents);
        if (data.empty())
            return summary;
        auto input = std::make_shared<BufferInputSource>("content stream", data);
        QPDFTokenizer tokenizer;
        tokenizer.allowEOF();
        // The last and the first name among the operands of the coming operator, the bytes of its strings,
        // and the font selected last.
        std::string last_name, first_name, font;
        std::int64_t shown = 0;
        int depth = 0;
        // The pattern that fills and the one that strokes, if any, and whether a painting used it since it
        // was set (setting it counts one drawing, for the forms drawn with it too), kept by "q" and "Q".
        struct Paint {
            std::string pattern;
            bool used = false;
        };
        Paint fill, stroke;
        std::vector<std::pair<Paint, Paint>> saved_paints;
        int unsaved_paints = 0; // levels past the ones kept

        std::int64_t tokens = 0;
        for (;;) {
            if ((++tokens & 0xFFF) == 0) {
                check_time();
                if (summary.operators > limits_.max_operators)
                    break; // the document total refuses it
            }
            const QPDFTokenizer::Token token = tokenizer.readToken(input, "content stream", true);
            const auto type = token.getType();
            if (type == QPDFTokenizer::tt_eof)
                break;
            if (type == QPDFTokenizer::tt_name) {
                last_name = token.getValue();
                if (first_name.empty())
                    first_name = last_name;
                continue;
            }
            if (type == QPDFTokenizer::tt_string) {
                shown = sat_add(shown, static_cast<std::int64_t>(token.getValue().size()));
                last_name.clear();
                continue;
            }
            if (type != QPDFTokenizer::tt_word) {
                last_name.clear();
                continue;
            }
            const std::string& op = token.getValue();
            ++summary.operators;
            auto record = [&](std::map<std::string, StreamSummary::Drawing>& drawings,
                              const std::string& name, std::int64_t times) {
                if (name.empty() || times == 0)
                    return;
                StreamSummary::Drawing& drawing = drawings[name];
                drawing.count = sat_add(drawing.count, times);
                drawing.saved_states = std::max(drawing.saved_states, depth);
            };
            auto paint_with = [&](Paint& paint) {
                if (paint.pattern.empty())
                    return;
                if (paint.used)
                    record(summary.patterns, paint.pattern, 1);
                paint.used = true;
            };
            const bool fills = op == "f" || op == "F" || op == "f*" || op == "B" || op == "B*" || op == "b" ||
                               op == "b*" || op == "Tj" || op == "TJ" || op == "'" || op == "\"";
            const bool strokes = op == "S" || op == "s" || op == "B" || op == "B*" || op == "b" || op == "b*";
            if (fills)
                paint_with(fill);
            if (strokes)
                paint_with(stroke);
            if (op == "scn" || op == "sc" || op == "cs" || op == "g" || op == "rg" || op == "k")
                fill = Paint{op == "scn" ? last_name : std::string()};
            else if (op == "SCN" || op == "SC" || op == "CS" || op == "G" || op == "RG" || op == "K")
                stroke = Paint{op == "SCN" ? last_name : std::string()};
            if (op == "q") {
                summary.saved_states = std::max(summary.saved_states, ++depth);
                if (saved_paints.size() < 64)
                    saved_paints.emplace_back(fill, stroke);
                else
                    ++unsaved_paints;
            } else if (op == "Q") {
                if (depth > 0)
                    --depth;
                if (unsaved_paints > 0) {
                    --unsaved_paints;
                } else if (!saved_paints.empty()) {
                    std::tie(fill, stroke) = saved_paints.back();
                    saved_paints.pop_back();
                }
            } else if (op == "Do") {
                record(summary.drawings, last_name, 1);
            } else if (op == "scn" || op == "SCN") {
                record(summary.patterns, last_name, 1);
            } else if (op == "gs") {
                record(summary.graphics_states, last_name, 1);
            } else if (op == "Tf") {
                font = first_name;
                if (!font.empty())
                    summary.selected_fonts.insert(font);
            } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
                // A simple font draws a glyph per byte.
                if (font.empty())
                    summary.inherited_glyphs = sat_add(summary.inherited_glyphs, shown);
                else
                    record(summary.fonts, font, shown);
            } else if (op == "BI") {
                read_inline_image(tokenizer, input);
            }
            last_name.clear();
            first_name.clear();
            shown = 0;
        }
        return summary;
    }

    // From after "BI" to after the image data: the dictionary's size keys, then the data is skipped.
    void read_inline_image(QPDFTokenizer& tokenizer, const std::shared_ptr<InputSource>& input) {
        std::int64_t width = 0, height = 0, bits = 8;
        int components = 4;
        bool mask = false;
        std::string key;
        int nesting = 0;
        for (;;) {
            const QPDFTokenizer::Token token = tokenizer.readToken(input, "inline image", true);
            const auto type = token.getType();
            if (type == QPDFTokenizer::tt_eof)
                return;
            if (type == QPDFTokenizer::tt_word && token.getValue() == "ID")
                break;
            if (type == QPDFTokenizer::tt_array_open) {
                ++nesting;
                if (nesting == 1 && (key == "/CS" || key == "/ColorSpace"))
                    components = 4;
                continue;
            }
            if (type == QPDFTokenizer::tt_array_close) {
                if (nesting > 0 && --nesting == 0)
                    key.clear();
                continue;
            }
            if (nesting > 0)
                continue;
            if (key.empty()) {
                if (type == QPDFTokenizer::tt_name)
                    key = token.getValue();
                continue;
            }
            const std::string& value = token.getValue();
            if (key == "/W" || key == "/Width")
                width = type == QPDFTokenizer::tt_integer ? token_integer(value, 0) : 0;
            else if (key == "/H" || key == "/Height")
                height = type == QPDFTokenizer::tt_integer ? token_integer(value, 0) : 0;
            else if (key == "/BPC" || key == "/BitsPerComponent")
                bits = type == QPDFTokenizer::tt_integer ? token_integer(value, 8) : 8;
            else if (key == "/IM" || key == "/ImageMask")
                mask = type == QPDFTokenizer::tt_bool && value == "true";
            else if ((key == "/CS" || key == "/ColorSpace") && type == QPDFTokenizer::tt_name)
                components = components_of(QPDFObjectHandle::newName(value));
            key.clear();
        }
        check_image_size(width, height, declared_image_bytes(width, height, components, bits, mask));
        // The blank after "ID" belongs to the operator, then the data runs up to "EI".
        char blank = 0;
        input->read(&blank, 1);
        tokenizer.expectInlineImage(input);
        tokenizer.readToken(input, "inline image", true);
    }

    void check_image_size(std::int64_t width, std::int64_t height, std::int64_t bytes) {
        result_.largest_image_bytes = std::max(result_.largest_image_bytes, bytes);
        if (bytes > limits_.max_image_bytes)
            refuse(Kind::ImageBytes,
                   QStringLiteral("PDF rifiutato: un'immagine dichiara %1 × %2 pixel, oltre "
                                  "%3 MB una volta decodificata (limite di sicurezza).")
                       .arg(number(width), number(height), megabytes(limits_.max_image_bytes)));
    }

    void check_image(QPDFObjectHandle image, int depth = 0) {
        if (!image.isStream() || depth > 2)
            return;
        const QPDFObjGen og = image.getObjGen();
        if (og.isIndirect() && !checked_images_.insert(og).second)
            return;
        QPDFObjectHandle dict = image.getDict();
        const std::int64_t width = positive(dict.getKey("/Width"));
        const std::int64_t height = positive(dict.getKey("/Height"));
        QPDFObjectHandle bits = dict.getKey("/BitsPerComponent");
        QPDFObjectHandle mask = dict.getKey("/ImageMask");
        const std::int64_t bytes =
            declared_image_bytes(width, height, components_of(dict.getKey("/ColorSpace")),
                                 bits.isInteger() ? positive(bits) : 8, mask.isBool() && mask.getBoolValue());
        check_image_size(width, height, bytes);
        // Masks are decoded with the image they belong to.
        check_image(dict.getKey("/SMask"), depth + 1);
        check_image(dict.getKey("/Mask"), depth + 1);
    }

    // The objects an annotation links to one after the other: its actions (/A, /AA) and the actions after
    // them (/Next, one or an array), the fields above it (/Parent). The longest chain is measured without
    // recursion, once for an object reached twice; a link back into the chain being walked ends it.
    static std::vector<QPDFObjectHandle> links_of(QPDFObjectHandle node) {
        std::vector<QPDFObjectHandle> links;
        auto add = [&](QPDFObjectHandle link) {
            if (link.isDictionary())
                links.push_back(link);
        };
        add(node.getKey("/A"));
        add(node.getKey("/Parent"));
        QPDFObjectHandle next = node.getKey("/Next");
        if (next.isArray()) {
            for (int i = 0; i < next.getArrayNItems(); ++i)
                add(next.getArrayItem(i));
        } else {
            add(next);
        }
        QPDFObjectHandle additional = node.getKey("/AA");
        if (additional.isDictionary())
            for (const std::string& key : additional.getKeys())
                add(additional.getKey(key));
        return links;
    }

    void check_annotation_links(QPDFObjectHandle page) {
        QPDFObjectHandle annotations = page.getKey("/Annots");
        if (!annotations.isArray())
            return;
        struct Frame {
            QPDFObjectHandle node;
            std::vector<QPDFObjectHandle> links;
            size_t next = 0;
            int height = 0; // the longest chain below the node so far
        };
        const int n = annotations.getArrayNItems();
        for (int i = 0; i < n; ++i) {
            QPDFObjectHandle annotation = annotations.getArrayItem(i);
            if (!annotation.isDictionary())
                continue;
            std::vector<Frame> stack;
            std::set<QPDFObjGen> on_path;
            auto enter = [&](QPDFObjectHandle node) {
                if (node.isIndirect()) {
                    if (const auto known = link_heights_.find(node.getObjGen()); known != link_heights_.end())
                        return known->second;
                    if (!on_path.insert(node.getObjGen()).second)
                        return 0;
                }
                if (static_cast<int>(stack.size()) > limits_.max_link_chain)
                    refuse_link_chain();
                stack.push_back(Frame{node, links_of(node)});
                return -1;
            };
            std::int64_t steps = 0;
            enter(annotation);
            while (!stack.empty()) {
                if ((++steps & 0xFFF) == 0)
                    check_time();
                Frame& top = stack.back();
                if (top.next < top.links.size()) {
                    const int known = enter(top.links[top.next++]);
                    if (known >= 0)
                        stack.back().height = std::max(stack.back().height, known + 1);
                    continue;
                }
                const Frame done = std::move(top);
                stack.pop_back();
                if (done.height > limits_.max_link_chain)
                    refuse_link_chain();
                if (done.node.isIndirect()) {
                    link_heights_[done.node.getObjGen()] = done.height;
                    on_path.erase(done.node.getObjGen());
                }
                if (!stack.empty())
                    stack.back().height = std::max(stack.back().height, done.height + 1);
            }
        }
    }

    void refuse_link_chain() const {
        refuse(Kind::LinkChain,
               QStringLiteral("PDF rifiutato: una catena di oggetti collegati (azioni, campi) "
                              "supera %1 livelli (limite di sicurezza).")
                   .arg(limits_.max_link_chain));
    }

    // Annotation appearances are drawn like forms, once each, when a page is rendered with its annotations.
    void add_annotation_appearances(QPDFObjectHandle page, StreamSummary& summary) {
        QPDFObjectHandle annotations = page.getKey("/Annots");
        if (!annotations.isArray())
            return;
        const int n = annotations.getArrayNItems();
        for (int i = 0; i < n; ++i) {
            QPDFObjectHandle annotation = annotations.getArrayItem(i);
            if (!annotation.isDictionary())
                continue;
            QPDFObjectHandle appearances = annotation.getKey("/AP");
            if (!appearances.isDictionary())
                continue;
            QPDFObjectHandle normal = appearances.getKey("/N");
            std::vector<QPDFObjectHandle> streams;
            if (normal.isStream()) {
                streams.push_back(normal);
            } else if (normal.isDictionary()) {
                for (const std::string& state : normal.getKeys())
                    if (normal.getKey(state).isStream())
                        streams.push_back(normal.getKey(state));
            }
            for (QPDFObjectHandle& stream : streams) {
                StreamSummary::Drawing& drawing = summary.appearances[stream.getObjGen()];
                drawing.count = sat_add(drawing.count, 1);
                appearance_streams_.emplace(stream.getObjGen(), stream);
            }
        }
    }

    // The totals of a stream of the given summary, looked up in `context`; `level` is the stream's own form
    // level (0 for a page).
    Totals walk(const StreamSummary& summary, const Context& context, int level) {
        Totals totals;
        totals.operators = summary.operators;
        totals.saved_states = summary.saved_states;
        std::int64_t inherited = summary.inherited_glyphs;
        // A drawing of `child`, `drawing.count` times; each one counted as a form drawing itself unless it is
        // a glyph's.
        auto add_drawing = [&](const Totals& child, const StreamSummary::Drawing& drawing, bool counted) {
            if (level + 1 + child.nesting > limits_.max_form_nesting)
                refuse_nesting();
            totals.nesting = std::max(totals.nesting, 1 + child.nesting);
            inherited = sat_add(inherited, sat_mul(drawing.count, child.inherited_glyphs));
            totals.invocations = sat_add(totals.invocations,
                                         sat_mul(drawing.count, sat_add(counted ? 1 : 0, child.invocations)));
            totals.operators = sat_add(totals.operators, sat_mul(drawing.count, child.operators));
            // Drawing a form saves the graphics state once around it.
            totals.saved_states =
                std::max(totals.saved_states, drawing.saved_states + 1 + child.saved_states);
            if (totals.invocations > limits_.max_form_invocations ||
                totals.operators > limits_.max_operators || totals.saved_states > limits_.max_saved_states) {
                result_.form_invocations = sat_add(result_.form_invocations, totals.invocations);
                result_.operators = sat_add(result_.operators, totals.operators);
                result_.saved_states = std::max(result_.saved_states, totals.saved_states);
                check_document_totals();
            }
        };
        auto add_form = [&](QPDFObjectHandle form, const StreamSummary::Drawing& drawing) {
            if (level + 1 > limits_.max_form_nesting)
                refuse_nesting();
            add_drawing(form_totals(form, context, level + 1), drawing, true);
        };
        QPDFObjectHandle resources = context.resources;
        auto resource = [&](const char* category, const std::string& name) {
            QPDFObjectHandle entries =
                resources.isDictionary() ? resources.getKey(category) : QPDFObjectHandle();
            return entries.isDictionary() && entries.hasKey(name) ? entries.getKey(name) : QPDFObjectHandle();
        };
        for (const auto& [name, drawing] : summary.drawings) {
            QPDFObjectHandle xobject = resource("/XObject", name);
            if (!xobject.isStream())
                continue;
            QPDFObjectHandle subtype = xobject.getDict().getKey("/Subtype");
            if (subtype.isName() && subtype.getName() == "/Image")
                check_image(xobject);
            else if (subtype.isName() && subtype.getName() == "/Form")
                add_form(xobject, drawing);
        }
        // A tiling pattern's cell, drawn with the pattern's own resources.
        for (const auto& [name, drawing] : summary.patterns) {
            QPDFObjectHandle pattern = resource("/Pattern", name);
            if (pattern.isStream() && pattern.getDict().getKey("/PatternType").isInteger() &&
                pattern.getDict().getKey("/PatternType").getIntValue() == 1)
                add_form(pattern, drawing);
        }
        // The group of a soft mask, drawn whenever the state is set.
        for (const auto& [name, drawing] : summary.graphics_states) {
            QPDFObjectHandle state = resource("/ExtGState", name);
            QPDFObjectHandle mask = state.isDictionary() ? state.getKey("/SMask") : QPDFObjectHandle();
            QPDFObjectHandle group = mask.isDictionary() ? mask.getKey("/G") : QPDFObjectHandle();
            if (group.isStream())
                add_form(group, drawing);
        }
        // The glyph procedures of a Type 3 font, with the font's resources (the stream's when it has none);
        // each glyph shown costs what its most expensive procedure costs.
        auto add_glyphs = [&](const std::string& name, const StreamSummary::Drawing& drawing) {
            QPDFObjectHandle font = resource("/Font", name);
            if (!font.isDictionary() || !font.getKey("/Subtype").isName() ||
                font.getKey("/Subtype").getName() != "/Type3")
                return;
            QPDFObjectHandle procedures = font.getKey("/CharProcs");
            if (!procedures.isDictionary())
                return;
            QPDFObjectHandle own = font.getKey("/Resources");
            const Context font_context =
                own.isDictionary() ? Context{own, own.isIndirect() ? own.getObjGen() : font.getObjGen()}
                                   : context;
            if (level + 1 > limits_.max_form_nesting)
                refuse_nesting();
            Totals glyph;
            for (const std::string& key : procedures.getKeys()) {
                QPDFObjectHandle procedure = procedures.getKey(key);
                if (!procedure.isStream())
                    continue;
                const Totals one = form_totals(procedure, font_context, level + 1);
                glyph.nesting = std::max(glyph.nesting, one.nesting);
                glyph.invocations = std::max(glyph.invocations, one.invocations);
                glyph.operators = std::max(glyph.operators, one.operators);
                glyph.saved_states = std::max(glyph.saved_states, one.saved_states);
            }
            add_drawing(glyph, drawing, false);
        };
        for (const auto& [name, drawing] : summary.fonts)
            add_glyphs(name, drawing);
        // Glyphs the drawn streams show in this stream's font: in every font it selects, or in its caller's.
        if (inherited > 0 && summary.selected_fonts.empty()) {
            totals.inherited_glyphs = inherited;
        } else if (inherited > 0) {
            const StreamSummary::Drawing drawing{inherited, totals.saved_states};
            for (const std::string& name : summary.selected_fonts)
                add_glyphs(name, drawing);
        }
        for (const auto& [og, drawing] : summary.appearances)
            add_form(appearance_streams_.at(og), drawing);
        return totals;
    }

    Totals form_totals(QPDFObjectHandle form, const Context& parent, int level) {
        QPDFObjectHandle own = form.getDict().getKey("/Resources");
        const bool has_own = own.isDictionary();
        const Context context =
            has_own ? Context{own, own.isIndirect() ? own.getObjGen() : form.getObjGen()} : parent;
        const std::pair<QPDFObjGen, QPDFObjGen> key{form.getObjGen(), has_own ? QPDFObjGen() : parent.id};
        if (const auto found = totals_.find(key); found != totals_.end())
            return found->second;
        if (!in_progress_.insert(key).second)
            refuse(Kind::FormCycle,
                   QStringLiteral("PDF rifiutato: un oggetto grafico (form XObject) disegna se "
                                  "stesso."));
        check_time();
        auto cached = summaries_.find(form.getObjGen());
        if (cached == summaries_.end())
            cached = summaries_.emplace(form.getObjGen(), summarize(form)).first;
        const Totals totals = walk(cached->second, context, level);
        in_progress_.erase(key);
        totals_.emplace(key, totals);
        return totals;
    }

    const PdfStructureLimits& limits_;
    const TimeBudget& budget_;
    PdfStructure result_;
    std::int64_t tree_nodes_ = 0;
    std::map<QPDFObjGen, StreamSummary> summaries_;
    std::map<std::pair<QPDFObjGen, QPDFObjGen>, Totals> totals_;
    std::set<std::pair<QPDFObjGen, QPDFObjGen>> in_progress_;
    std::set<QPDFObjGen> checked_images_;
    std::map<QPDFObjGen, QPDFObjectHandle> appearance_streams_;
    std::map<QPDFObjGen, int> link_heights_;
};

} // namespace

double render_dpi_for_page(double width_pt, double height_pt) {
    constexpr double kDpi = 144.0;
    if (!std::isfinite(width_pt) || !std::isfinite(height_pt) || width_pt <= 0 || height_pt <= 0)
        return kDpi;
    // Renderers round each edge up to whole pixels.
    auto pixels = [&](double dpi) {
        return (std::ceil(width_pt * dpi / 72.0) + 1) * (std::ceil(height_pt * dpi / 72.0) + 1);
    };
    double dpi =
        std::min(kDpi, 72.0 * std::sqrt(kMaxRenderPixels) / std::sqrt(width_pt) / std::sqrt(height_pt));
    while (dpi > 0 && pixels(dpi) > kMaxRenderPixels)
        dpi *= 0.99;
    return dpi;
}

PdfStructure check_pdf_structure(const QString& path, const PdfStructureLimits& limits,
                                 const TimeBudget& budget) {
    Checker checker(limits, budget);
    return checker.run(path);
}

} // namespace velarion
