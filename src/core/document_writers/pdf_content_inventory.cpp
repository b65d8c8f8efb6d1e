/*
 * Walks each page's operators in drawing order and tallies what they paint, descending into a form
 * XObject at the point where it is drawn. One reader per stream tracks the transformation matrix,
 * and the visitor sees an operator before the reader applies it, so a box is mapped with the
 * matrix in force at that moment. The page and its forms add to the same inventory, while the set
 * of forms being read and a depth limit end circular references.
 */
#include "core/document_writers/pdf_content_inventory.h"

#include "core/document_writers/pdf_content_text.h"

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

bool adds_segment(const std::string& op) {
    // A moveto only places the current point, so `0 0 m S` counts as no painted path.
    return op == "l" || op == "c" || op == "v" || op == "y" || op == "re";
}

// Adds what `data` (decoded content drawn with `resources` from `ctm`) paints, and the forms it paints, to
// `out`; `active` holds the forms being read, which are not read again inside themselves.
void take_inventory(const std::string& data, QPDFObjectHandle resources, const QTransform& ctm, int depth,
                    std::set<QPDFObjGen>& active, PdfPageInventory& out) {
    const std::vector<pdf_text::ContentOp> ops = pdf_text::tokenize(data);
    // Without a font cache the reader looks up no fonts; only the matrix matters here.
    pdf_text::ContentReader reader(std::move(resources), nullptr, {ctm, {}});
    bool has_segment = false;
    const auto add_unit_square = [&] {
        // An image fills the unit square of its user space: under `200 0 0 100 50 60 cm` the box
        // runs from (50, 60) to (250, 160).
        out.image_boxes.push_back(reader.state().ctm.mapRect(QRectF(0, 0, 1, 1)));
    };
    reader.follow(ops, [&](size_t, const pdf_text::ContentOp& op) {
        const std::string& name = op.name;
        if (name == "EI") {
            add_unit_square();
        } else if (adds_segment(name)) {
            has_segment = true;
        } else if (pdf_text::paints_path(name)) {
            if (has_segment)
                ++out.painted_paths;
            has_segment = false;
        } else if (name == "n") {
            // `n` ends the path without painting it, as after a clip, so its segments must not
            // count towards the next painted path.
            has_segment = false;
        } else if (name == "Do") {
            QPDFObjectHandle xobject = reader.xobject(op);
            if (pdf_text::has_name(xobject, "/Subtype", "/Image")) {
                add_unit_square();
            } else if (pdf_text::has_name(xobject, "/Subtype", "/Form") && depth < MAX_FORM_DEPTH &&
                       active.insert(xobject.getObjGen()).second) {
                QPDFObjectHandle own = xobject.getDict().getKey("/Resources");
                // A form without resources of its own resolves names in those of the content that
                // paints it. Its matrix applies before the painter's.
                take_inventory(pdf_text::decoded_data(xobject), own.isDictionary() ? own : reader.resources(),
                               pdf_text::form_matrix(xobject) * reader.state().ctm, depth + 1, active, out);
                // Only nesting is barred: a form painted twice in a row is counted twice.
                active.erase(xobject.getObjGen());
            }
        }
    });
}

} // namespace

std::vector<PdfPageInventory> read_pdf_inventory(const QString& pdf_path, int max_pages) {
    std::vector<PdfPageInventory> result;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(QFile::encodeName(pdf_path).constData());
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            // Tested before the page is read, so a limit of 0 gives an empty result.
            if (max_pages >= 0 && static_cast<int>(result.size()) >= max_pages)
                break;
            PdfPageInventory inventory;
            std::set<QPDFObjGen> active;
            take_inventory(pdf_text::page_content(page.getObjectHandle()),
                           page.getAttribute("/Resources", false), QTransform(), 0, active, inventory);
            result.push_back(std::move(inventory));
        }
    } catch (const std::exception& e) {
        throw std::runtime_error(e.what());
    }
    return result;
}

} // namespace velarion
