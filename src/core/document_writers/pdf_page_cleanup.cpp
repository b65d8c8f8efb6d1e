#include "core/document_writers/pdf_page_cleanup.h"

#include "core/document_writers/pdf_content_strings.h"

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

bool has_name(QPDFObjectHandle dict, const char* key, const char* name) {
    if (!dict.isDictionary())
        return false;
    QPDFObjectHandle value = dict.getKey(key);
    return value.isName() && value.getName() == name;
}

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
        if (has_name(config, "/BaseState", "/OFF")) {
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
    bool layer_on(QPDFObjectHandle layer) const {
        return !(layer.isIndirect() && off_.count(layer.getObjGen()));
    }

    bool visible(QPDFObjectHandle membership, int depth) const {
        if (!membership.isDictionary() || depth > MAX_EXPRESSION_DEPTH)
            return true;
        if (!has_name(membership, "/Type", "/OCMD"))
            return layer_on(membership);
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
        if (has_name(membership, "/P", "/AllOn"))
            return on == total;
        if (has_name(membership, "/P", "/AnyOff"))
            return on < total;
        if (has_name(membership, "/P", "/AllOff"))
            return on == 0;
        return on > 0;
    }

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

    bool present_ = false;
    std::set<QPDFObjGen> off_;
};

// What a content stream (with the forms it draws) paints that matters here.
struct Drawn {
    bool shows_text = false;
    std::set<QPDFObjGen> images;
    int inline_images = 0;

    void add(const Drawn& other) {
        shows_text = shows_text || other.shows_text;
        images.insert(other.images.begin(), other.images.end());
        inline_images += other.inline_images;
    }
};

bool shows_something(const std::vector<QPDFObjectHandle>& operands) {
    for (QPDFObjectHandle operand : operands) {
        if (operand.isString() && !operand.getStringValue().empty())
            return true;
        if (operand.isArray())
            for (QPDFObjectHandle item : operand.getArrayAsVector())
                if (item.isString() && !item.getStringValue().empty())
                    return true;
    }
    return false;
}

bool is_painting(const std::string& op) {
    return op == "S" || op == "s" || op == "f" || op == "F" || op == "f*" || op == "B" || op == "B*" ||
           op == "b" || op == "b*";
}

class Cleaner;

// One content stream read operator by operator. Inside hidden marked content whatever paints is taken out,
// while what sets the graphics or text state stays, so that the content after it is drawn where it was.
class ContentCleaner : public QPDFObjectHandle::ParserCallbacks {
public:
    ContentCleaner(Cleaner& cleaner, QPDFObjectHandle resources, std::vector<bool>& marked, Drawn& drawn,
                   int depth)
        : cleaner_(cleaner), resources_(std::move(resources)), marked_(marked), drawn_(drawn), depth_(depth) {
    }

    void handleObject(QPDFObjectHandle obj, size_t offset, size_t length) override;
    void handleEOF() override {}

    std::vector<ContentEdit> edits;

private:
    bool hidden() const { return !marked_.empty() && marked_.back(); }
    void edit(size_t start, size_t end, const std::string& text) {
        // Blanks on both sides keep the neighbouring tokens apart.
        edits.push_back({start, end - start, " " + text + " "});
    }
    QPDFObjectHandle resource(const char* kind, QPDFObjectHandle name_or_dict) {
        if (name_or_dict.isDictionary())
            return name_or_dict;
        if (!name_or_dict.isName() || !resources_.isDictionary())
            return QPDFObjectHandle::newNull();
        QPDFObjectHandle group = resources_.getKey(kind);
        return group.isDictionary() ? group.getKey(name_or_dict.getName()) : QPDFObjectHandle::newNull();
    }
    void draw_xobject(size_t start, size_t end);

    Cleaner& cleaner_;
    QPDFObjectHandle resources_;
    std::vector<bool>& marked_;
    Drawn& drawn_;
    int depth_;
    std::vector<QPDFObjectHandle> operands_;
    size_t operands_start_ = 0;
    size_t inline_start_ = 0;
};

class Cleaner {
public:
    explicit Cleaner(QPDF& pdf) : visibility_(pdf) {}

    PageCleanup run(QPDF& pdf) {
        PageCleanup result;
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            QPDFObjectHandle page_object = page.getObjectHandle();
            QPDFObjectHandle resources = page.getAttribute("/Resources", false);
            Drawn drawn;
            // Marked content may open in one of a page's streams and close in a later one.
            std::vector<bool> marked;
            for (QPDFObjectHandle stream : items_of(page_object.getKey("/Contents")))
                if (stream.isStream())
                    clean(stream, resources, marked, drawn, 0);
            if (drawn.shows_text)
                result.pictures += static_cast<int>(drawn.images.size()) + drawn.inline_images;
            drop_hidden_annotations(page_object);
        }
        result.hidden_layers = static_cast<int>(hidden_layers_.size()) + direct_hidden_;
        return result;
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
        if (depth > MAX_FORM_DEPTH || !active_.insert(id).second)
            return {};
        QPDFObjectHandle own = xobject.getDict().getKey("/Resources");
        Drawn drawn;
        std::vector<bool> marked;
        clean(xobject, own.isDictionary() ? own : inherited, marked, drawn, depth);
        active_.erase(id);
        forms_[id] = drawn;
        return drawn;
    }

private:
    void clean(QPDFObjectHandle stream, QPDFObjectHandle resources, std::vector<bool>& marked, Drawn& drawn,
               int depth) {
        std::string data;
        ContentCleaner cleaner(*this, resources, marked, drawn, depth);
        try {
            data = decoded_data(stream);
            // Without layers and pictures there is nothing to take out or to count: the content is not
            // parsed (an inline picture begins with "BI").
            QPDFObjectHandle xobjects =
                resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
            if (!visibility_.present() && !(xobjects.isDictionary() && !xobjects.getKeys().empty()) &&
                data.find("BI") == std::string::npos)
                return;
            parse_content(stream, data, cleaner);
        } catch (const std::exception&) {
            // Content no viewer can read draws nothing: it stays as it is.
            return;
        }
        if (!cleaner.edits.empty())
            store_content(stream, apply_edits(data, std::move(cleaner.edits)));
    }

    void drop_hidden_annotations(QPDFObjectHandle page) {
        QPDFObjectHandle annotations = page.getKey("/Annots");
        if (!annotations.isArray() || !visibility_.present())
            return;
        for (int i = annotations.getArrayNItems() - 1; i >= 0; --i) {
            QPDFObjectHandle annotation = annotations.getArrayItem(i);
            if (annotation.isDictionary() && hidden(annotation.getKey("/OC")))
                annotations.eraseItem(i);
        }
    }

    Visibility visibility_;
    std::set<QPDFObjGen> hidden_layers_;
    int direct_hidden_ = 0;
    std::map<QPDFObjGen, Drawn> forms_;
    std::set<QPDFObjGen> active_;
};

void ContentCleaner::handleObject(QPDFObjectHandle obj, size_t offset, size_t length) {
    if (obj.isInlineImage())
        return;
    if (!obj.isOperator()) {
        if (operands_.empty())
            operands_start_ = offset;
        operands_.push_back(obj);
        return;
    }
    const std::string op = obj.getOperatorValue();
    const size_t start = operands_.empty() ? offset : operands_start_;
    const size_t end = offset + length;
    if (op == "BMC") {
        marked_.push_back(hidden());
    } else if (op == "BDC") {
        bool hide = hidden();
        if (operands_.size() >= 2 && operands_[0].isName() && operands_[0].getName() == "/OC")
            hide = cleaner_.hidden(resource("/Properties", operands_[1])) || hide;
        marked_.push_back(hide);
    } else if (op == "EMC") {
        if (!marked_.empty())
            marked_.pop_back();
    } else if (op == "BI") {
        inline_start_ = start;
    } else if (op == "EI") {
        if (hidden())
            edit(inline_start_, end, "");
        else
            ++drawn_.inline_images;
    } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
        if (!hidden()) {
            drawn_.shows_text = drawn_.shows_text || shows_something(operands_);
        } else if (op == "'") {
            edit(start, end, "T*");
        } else if (op == "\"" && operands_.size() == 3) {
            // The spacing it sets and the line it moves to stay; the string is not shown.
            edit(start, end, operands_[0].unparse() + " Tw " + operands_[1].unparse() + " Tc T*");
        } else {
            edit(start, end, op == "\"" ? "T*" : "");
        }
    } else if (is_painting(op)) {
        if (hidden())
            edit(start, end, "n");
    } else if (op == "sh") {
        if (hidden())
            edit(start, end, "");
    } else if (op == "Do") {
        draw_xobject(start, end);
    }
    operands_.clear();
}

void ContentCleaner::draw_xobject(size_t start, size_t end) {
    if (hidden()) {
        edit(start, end, "");
        return;
    }
    if (operands_.empty())
        return;
    QPDFObjectHandle xobject = resource("/XObject", operands_.back());
    if (!xobject.isStream())
        return;
    QPDFObjectHandle dict = xobject.getDict();
    if (dict.hasKey("/OC") && cleaner_.hidden(dict.getKey("/OC"))) {
        edit(start, end, "");
        return;
    }
    if (has_name(dict, "/Subtype", "/Image"))
        drawn_.images.insert(xobject.getObjGen());
    else if (has_name(dict, "/Subtype", "/Form"))
        drawn_.add(cleaner_.form(xobject, resources_, depth_ + 1));
}

} // namespace

PageCleanup clean_pages(QPDF& pdf) {
    return Cleaner(pdf).run(pdf);
}

} // namespace velarion::pdf_privacy
