#include "core/document_writers/pdf_content_inventory.h"

#include <QFile>
#include <QTransform>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <set>
#include <stdexcept>

namespace velarion {
namespace {

// Form XObjects may nest; a malicious file may also make them refer to each other.
constexpr int MAX_FORM_DEPTH = 12;

QTransform matrix_from_operands(const std::vector<QPDFObjectHandle>& operands) {
    double v[6] = {1, 0, 0, 1, 0, 0};
    for (size_t i = 0; i < 6; ++i) {
        QPDFObjectHandle o = operands[operands.size() - 6 + i];
        v[i] = o.isNumber() ? o.getNumericValue() : 0.0;
    }
    return QTransform(v[0], v[1], v[2], v[3], v[4], v[5]);
}

QTransform matrix_from_array(QPDFObjectHandle array) {
    if (!array.isArray() || array.getArrayNItems() != 6)
        return {};
    double v[6];
    for (int i = 0; i < 6; ++i) {
        auto item = array.getArrayItem(i);
        v[i] = item.isNumber() ? item.getNumericValue() : (i == 0 || i == 3 ? 1.0 : 0.0);
    }
    return QTransform(v[0], v[1], v[2], v[3], v[4], v[5]);
}

class InventoryCollector : public QPDFObjectHandle::ParserCallbacks {
public:
    InventoryCollector(PdfPageInventory& out, QPDFObjectHandle resources, QTransform ctm, int depth,
                       std::set<QPDFObjGen>& active_forms)
        : out_(out), resources_(std::move(resources)), ctm_(ctm), depth_(depth), active_forms_(active_forms) {
    }

    void handleObject(QPDFObjectHandle obj) override {
        if (obj.isInlineImage()) {
            add_unit_square();
            operands_.clear();
            return;
        }
        if (!obj.isOperator()) {
            operands_.push_back(obj);
            return;
        }
        const std::string op = obj.getOperatorValue();
        handle_operator(op);
        operands_.clear();
    }

    void handleEOF() override {}

private:
    void handle_operator(const std::string& op) {
        if (op == "q") {
            stack_.push_back(ctm_);
        } else if (op == "Q") {
            if (!stack_.empty()) {
                ctm_ = stack_.back();
                stack_.pop_back();
            }
        } else if (op == "cm") {
            if (operands_.size() >= 6)
                ctm_ = matrix_from_operands(operands_) * ctm_;
        } else if (op == "l" || op == "c" || op == "v" || op == "y" || op == "re") {
            path_has_segment_ = true;
        } else if (op == "m" || op == "h") {
            // Subpath bookkeeping only; nothing is painted yet.
        } else if (op == "S" || op == "s" || op == "f" || op == "F" || op == "f*" || op == "B" ||
                   op == "B*" || op == "b" || op == "b*") {
            if (path_has_segment_)
                ++out_.painted_paths;
            path_has_segment_ = false;
        } else if (op == "n") {
            path_has_segment_ = false;
        } else if (op == "Do") {
            if (!operands_.empty() && operands_.back().isName())
                paint_xobject(operands_.back().getName());
        }
    }

    void add_unit_square() { out_.image_boxes.push_back(ctm_.mapRect(QRectF(0, 0, 1, 1))); }

    void paint_xobject(const std::string& name) {
        if (!resources_.isDictionary())
            return;
        auto xobjects = resources_.getKey("/XObject");
        if (!xobjects.isDictionary() || !xobjects.hasKey(name))
            return;
        auto xobject = xobjects.getKey(name);
        if (!xobject.isStream())
            return;
        auto dict = xobject.getDict();
        auto subtype = dict.getKey("/Subtype");
        if (!subtype.isName())
            return;
        if (subtype.getName() == "/Image") {
            add_unit_square();
        } else if (subtype.getName() == "/Form" && depth_ < MAX_FORM_DEPTH) {
            const QPDFObjGen og = xobject.getObjGen();
            if (active_forms_.count(og))
                return;
            active_forms_.insert(og);
            auto form_resources = dict.getKey("/Resources");
            InventoryCollector inner(out_, form_resources.isDictionary() ? form_resources : resources_,
                                     matrix_from_array(dict.getKey("/Matrix")) * ctm_, depth_ + 1,
                                     active_forms_);
            QPDFObjectHandle::parseContentStream(xobject, &inner);
            active_forms_.erase(og);
        }
    }

    PdfPageInventory& out_;
    QPDFObjectHandle resources_;
    QTransform ctm_;
    int depth_;
    std::set<QPDFObjGen>& active_forms_;
    std::vector<QTransform> stack_;
    std::vector<QPDFObjectHandle> operands_;
    bool path_has_segment_ = false;
};

} // namespace

std::vector<PdfPageInventory> read_pdf_inventory(const QString& pdf_path, int max_pages) {
    std::vector<PdfPageInventory> result;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(QFile::encodeName(pdf_path).constData());
        auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
        for (auto& page : pages) {
            if (max_pages >= 0 && static_cast<int>(result.size()) >= max_pages)
                break;
            PdfPageInventory inventory;
            std::set<QPDFObjGen> active_forms;
            InventoryCollector collector(inventory, page.getAttribute("/Resources", false), QTransform(), 0,
                                         active_forms);
            page.parseContents(&collector);
            result.push_back(std::move(inventory));
        }
    } catch (const std::exception& e) {
        throw std::runtime_error(e.what());
    }
    return result;
}

} // namespace velarion
