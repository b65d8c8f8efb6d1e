/*
 * Takes out of a PDF's pages what its switched-off layers paint, and counts the pictures on pages
 * that show text. The layer configuration is read once into a set of switched-off object ids, and
 * each membership met later is judged against that set. Every page then has its streams tokenized
 * and followed by one reader, with edits collected as byte offsets and applied when the stream has
 * been walked. Forms are entered from the operator that draws them, and their results are kept for
 * the whole document. Annotations are judged last, page by page, by the same test.
 */
#include "core/document_writers/pdf_page_cleanup.h"

#include "core/document_writers/pdf_content_text.h"

#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace velarion::pdf_privacy {
namespace {

// Forms may nest, and a malicious file may make them draw each other or nest its visibility expressions.
constexpr int MAX_FORM_DEPTH = 12;
constexpr int MAX_EXPRESSION_DEPTH = 32;

// Lets callers loop over an entry that may be an array, a single object or absent: these give its
// items, one item or none.
std::vector<QPDFObjectHandle> items_of(QPDFObjectHandle value) {
    if (value.isArray())
        return value.getArrayAsVector();
    if (value.isNull())
        return {};
    return {value};
}

// Which layers the document's default configuration shows, and so which content a viewer draws.
class Visibility {
public:
    explicit Visibility(QPDF& pdf) {
        QPDFObjectHandle properties = pdf.getRoot().getKey("/OCProperties");
        if (!properties.isDictionary())
            return;
        present_ = true;
        QPDFObjectHandle config = properties.getKey("/D");
        if (!config.isDictionary())
            return;
        // With a base state of /OFF every listed layer starts hidden unless /ON names it;
        // otherwise all start shown and only /OFF hides. With layers A, B, C and /ON holding B,
        // off_ becomes A and C.
        if (pdf_text::has_name(config, "/BaseState", "/OFF")) {
            std::set<QPDFObjGen> on;
            for (QPDFObjectHandle group : items_of(config.getKey("/ON")))
                on.insert(group.getObjGen());
            for (QPDFObjectHandle group : items_of(properties.getKey("/OCGs")))
                if (group.isIndirect() && !on.count(group.getObjGen()))
                    off_.insert(group.getObjGen());
        } else {
            for (QPDFObjectHandle group : items_of(config.getKey("/OFF")))
                if (group.isIndirect())
                    off_.insert(group.getObjGen());
        }
    }

    bool present() const { return present_; }

    // Whether the content that `membership` (a layer, or a membership dictionary of layers) marks is hidden.
    bool hidden(QPDFObjectHandle membership) const { return present_ && !visible(membership, 0); }

private:
    // Layers are told apart by object id, so a layer written directly in place can match nothing
    // in off_ and counts as on.
    bool layer_on(QPDFObjectHandle layer) const {
        return !(layer.isIndirect() && off_.count(layer.getObjGen()));
    }

    // Anything that is not a dictionary counts as visible, so a missing or broken membership never
    // causes content to be removed.
    bool visible(QPDFObjectHandle membership, int depth) const {
        if (!membership.isDictionary() || depth > MAX_EXPRESSION_DEPTH)
            return true;
        if (!pdf_text::has_name(membership, "/Type", "/OCMD"))
            return layer_on(membership);
        // A visibility expression takes precedence: when /VE is an array, /OCGs and /P are not
        // looked at.
        QPDFObjectHandle expression = membership.getKey("/VE");
        if (expression.isArray())
            return evaluate(expression, depth + 1);
        int on = 0;
        int total = 0;
        for (QPDFObjectHandle layer : items_of(membership.getKey("/OCGs"))) {
            if (!layer.isDictionary())
                continue;
            ++total;
            on += layer_on(layer) ? 1 : 0;
        }
        if (total == 0)
            return true;
        // With two layers of which one is on (on 1, total 2), /AllOn hides the content, /AnyOff
        // shows it and /AllOff hides it. Without one of these policies, a single layer that is on
        // is enough to show it.
        if (pdf_text::has_name(membership, "/P", "/AllOn"))
            return on == total;
        if (pdf_text::has_name(membership, "/P", "/AnyOff"))
            return on < total;
        if (pdf_text::has_name(membership, "/P", "/AllOff"))
            return on == 0;
        return on > 0;
    }

    // An operand is a layer or a nested array whose first item is the operator. For example [/And
    // A [/Not B]] with A on and B off gives true and true, so the content is visible. An empty
    // array, an unknown operator or one without operands also yields visible.
    bool evaluate(QPDFObjectHandle expression, int depth) const {
        if (depth > MAX_EXPRESSION_DEPTH)
            return true;
        if (expression.isDictionary())
            return layer_on(expression);
        if (!expression.isArray() || expression.getArrayNItems() == 0)
            return true;
        QPDFObjectHandle op = expression.getArrayItem(0);
        std::vector<bool> values;
        for (int i = 1; i < expression.getArrayNItems(); ++i)
            values.push_back(evaluate(expression.getArrayItem(i), depth + 1));
        if (!op.isName() || values.empty())
            return true;
        if (op.getName() == "/Not")
            return !values.front();
        if (op.getName() == "/And")
            return std::find(values.begin(), values.end(), false) == values.end();
        if (op.getName() == "/Or")
            return std::find(values.begin(), values.end(), true) != values.end();
        return true;
    }

    // True as soon as the document has an /OCProperties dictionary, even if off_ stays empty; it
    // decides whether layer checks run at all.
    bool present_ = false;
    std::set<QPDFObjGen> off_;
};

// What a content stream (with the forms it draws) paints that matters here.
struct Drawn {
    bool shows_text = false;
    std::set<QPDFObjGen> images;
    int inline_images = 0;

    // Images merge as a set, so one drawn both by the page and by a form counts once; inline
    // images have no id and are summed for each drawing of the form.
    void add(const Drawn& other) {
        shows_text = shows_text || other.shows_text;
        images.insert(other.images.begin(), other.images.end());
        inline_images += other.inline_images;
    }
};

// A text operator may carry only empty strings, or an array of nothing but spacing numbers; such
// an operator does not make the page a page of text.
bool shows_something(const pdf_text::ContentOp& op) {
    for (const pdf_text::Operand& operand : op.operands) {
        if (operand.is_string() && !operand.value.empty())
            return true;
        if (operand.is_array())
            for (const pdf_text::Operand& item : operand.items)
                if (item.is_string() && !item.value.empty())
                    return true;
    }
    return false;
}

class Cleaner {
public:
    // Visibility is settled here, before any page is edited.
    explicit Cleaner(QPDF& pdf) : visibility_(pdf) {}

    PageCleanup run(QPDF& pdf) {
        PageCleanup result;
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            QPDFObjectHandle page_object = page.getObjectHandle();
            Drawn drawn;
            // One reader for all of a page's streams: marked content may open in one and close in a later
            // one.
            pdf_text::ContentReader reader = reader_for(page.getAttribute("/Resources", false));
            for (QPDFObjectHandle stream : pdf_text::content_streams(page_object))
                clean(stream, reader, drawn, 0);
            // Decided only after all streams are read, since the text may come after the pictures.
            // One image drawn twice plus one inline picture adds 2.
            if (drawn.shows_text)
                result.pictures += static_cast<int>(drawn.images.size()) + drawn.inline_images;
            drop_hidden_annotations(page_object);
        }
        // An indirect layer is counted once for the whole document, while a direct membership is
        // counted each time it is found hidden.
        result.hidden_layers = static_cast<int>(hidden_layers_.size()) + direct_hidden_;
        return result;
    }

private:
    pdf_text::ContentReader reader_for(QPDFObjectHandle resources) {
        pdf_text::ContentReader reader(std::move(resources), nullptr);
        // The filter goes through this object's hidden(), so layers met in marked content are
        // counted too. It captures this, so a reader must not outlive the Cleaner.
        if (visibility_.present())
            reader.set_layer_filter([this](QPDFObjectHandle membership) { return hidden(membership); });
        return reader;
    }

    bool hidden(QPDFObjectHandle membership) {
        if (!visibility_.hidden(membership))
            return false;
        if (membership.isIndirect())
            hidden_layers_.insert(membership.getObjGen());
        else
            ++direct_hidden_;
        return true;
    }

    // What the form draws, its content cleaned once however many times it is drawn.
    Drawn form(QPDFObjectHandle xobject, QPDFObjectHandle inherited, int depth) {
        const QPDFObjGen id = xobject.getObjGen();
        if (const auto found = forms_.find(id); found != forms_.end())
            return found->second;
        // The depth is tested first, so a form turned away for it leaves no id behind in active_.
        // A form met again while it is still being read adds nothing, which ends the recursion.
        if (depth > MAX_FORM_DEPTH || !active_.insert(id).second)
            return {};
        QPDFObjectHandle own = xobject.getDict().getKey("/Resources");
        Drawn drawn;
        // A form without its own resources resolves its names in those of the content that draws
        // it.
        pdf_text::ContentReader reader = reader_for(own.isDictionary() ? own : inherited);
        clean(xobject, reader, drawn, depth);
        active_.erase(id);
        forms_[id] = drawn;
        return drawn;
    }

    // Reads one content stream with `reader`. Inside hidden marked content whatever paints is taken out,
    // while what sets the graphics or text state stays, so that the content after it is drawn where it was.
    void clean(QPDFObjectHandle stream, pdf_text::ContentReader& reader, Drawn& drawn, int depth) {
        std::string data;
        std::vector<pdf_text::ContentOp> ops;
        try {
            data = pdf_text::decoded_data(stream);
            // Without layers and pictures there is nothing to take out or to count: the content is not
            // read (an inline picture begins with "BI").
            QPDFObjectHandle xobjects = reader.resources().isDictionary()
                                            ? reader.resources().getKey("/XObject")
                                            : QPDFObjectHandle::newNull();
            if (!visibility_.present() && !(xobjects.isDictionary() && !xobjects.getKeys().empty()) &&
                data.find("BI") == std::string::npos)
                return;
            ops = pdf_text::tokenize(data);
        } catch (const std::exception&) {
            // Content no viewer can read draws nothing: it stays as it is.
            return;
        }
        std::vector<pdf_text::ContentEdit> edits;
        // The offsets refer to data as decoded, so data must stay unchanged until all edits are
        // applied together at the end.
        const auto edit = [&](const pdf_text::ContentOp& op, size_t begin, const std::string& text) {
            // Blanks on both sides keep the neighbouring tokens apart.
            edits.push_back({begin, op.end - begin, " " + text + " "});
        };
        size_t inline_begin = 0;
        reader.follow(ops, [&](size_t, const pdf_text::ContentOp& op) {
            const std::string& name = op.name;
            const bool hide = reader.hidden();
            if (name == "BI") {
                inline_begin = op.begin;
            } else if (name == "EI") {
                // The cut runs from the remembered BI to the end of EI, taking dictionary and
                // picture bytes together. With BI at 100 and EI ending at 180, 80 bytes give way
                // to two blanks.
                if (hide)
                    edit(op, inline_begin, "");
                else
                    ++drawn.inline_images;
            } else if (pdf_text::shows_text(name)) {
                if (!hide) {
                    drawn.shows_text = drawn.shows_text || shows_something(op);
                } else if (name == "\"" && op.operands.size() == 3) {
                    // The spacing it sets and the line it moves to stay; the string is not shown.
                    edit(op, op.begin,
                         pdf_text::raw_text(data, op.operands[0]) + " Tw " +
                             pdf_text::raw_text(data, op.operands[1]) + " Tc T*");
                } else {
                    // The ' operator moves to the next line before it shows its string, so that
                    // move is kept as T*; Tj and TJ leave nothing behind.
                    edit(op, op.begin, name == "'" || name == "\"" ? "T*" : "");
                }
            } else if (pdf_text::paints_path(name)) {
                if (hide)
                    edit(op, op.begin, "n");
            } else if (name == "sh") {
                if (hide)
                    edit(op, op.begin, "");
            } else if (name == "Do") {
                // Called for hidden content too, because draws() both gives the verdict and adds
                // to the page's tally.
                if (!draws(op, reader, drawn, depth))
                    edit(op, op.begin, "");
            }
        });
        // A stream with nothing to take out is not stored again and keeps its original bytes.
        if (!edits.empty())
            pdf_text::store_content(stream, pdf_text::apply_edits(data, std::move(edits)));
    }

    // Whether the XObject that the Do operator `op` paints stays (it is not hidden), and what it draws.
    bool draws(const pdf_text::ContentOp& op, const pdf_text::ContentReader& reader, Drawn& drawn,
               int depth) {
        if (reader.hidden())
            return false;
        QPDFObjectHandle xobject = reader.xobject(op);
        // A name that leads to no stream is left in place and adds nothing to the tally.
        if (!xobject.isStream())
            return true;
        QPDFObjectHandle dict = xobject.getDict();
        // An XObject can belong to a layer by its own /OC entry, even when the content around the
        // operator is visible.
        if (dict.hasKey("/OC") && hidden(dict.getKey("/OC")))
            return false;
        if (pdf_text::has_name(dict, "/Subtype", "/Image"))
            drawn.images.insert(xobject.getObjGen());
        else if (pdf_text::has_name(dict, "/Subtype", "/Form"))
            drawn.add(form(xobject, reader.resources(), depth + 1));
        return true;
    }

    void drop_hidden_annotations(QPDFObjectHandle page) {
        QPDFObjectHandle annotations = page.getKey("/Annots");
        if (!annotations.isArray() || !visibility_.present())
            return;
        // Runs backwards because erasing shifts the later items down: after item 2 goes, items 1
        // and 0 keep their places.
        for (int i = annotations.getArrayNItems() - 1; i >= 0; --i) {
            QPDFObjectHandle annotation = annotations.getArrayItem(i);
            // An annotation without /OC passes a null here, which counts as visible, so it stays.
            if (annotation.isDictionary() && hidden(annotation.getKey("/OC")))
                annotations.eraseItem(i);
        }
    }

    Visibility visibility_;
    std::set<QPDFObjGen> hidden_layers_;
    int direct_hidden_ = 0;
    // Results of forms already cleaned, by object id, so that a form drawn on many pages is
    // rewritten once and still adds its pictures to each page.
    std::map<QPDFObjGen, Drawn> forms_;
    // The forms being read at this moment, from the page down to the innermost one.
    std::set<QPDFObjGen> active_;
};

} // namespace

PageCleanup clean_pages(QPDF& pdf) {
    // The object ids held by a Cleaner mean something only within one document, so each call makes
    // its own.
    return Cleaner(pdf).run(pdf);
}

} // namespace velarion::pdf_privacy
