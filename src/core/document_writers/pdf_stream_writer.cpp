#include "core/document_writers/pdf_stream_writer.h"

#include "core/document_writers/pdf_content_text.h"
#include "core/document_writers/pdf_fonts.h"
#include "core/document_writers/pdf_privacy.h"
#include "core/document_writers/pdf_text_replacement.h"
#include "core/document_writers/pdf_writer_support.h"

#include <QFile>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace velarion {
namespace {

// Deeper than this, the objects a page refers to are not a document's own structure but a chain built to
// exhaust the stack of whatever walks them (the copy of the page below walks them by recursion).
constexpr size_t MAX_PAGE_DEPTH = 1000;

// How deep the objects reachable from `page` nest, walked in the order of the copy (keys sorted, array items
// in turn, an object already reached not walked again, other pages and the page's own /Parent not walked),
// without recursion; stops once `limit` is passed. `seen` is shared by the pages of one document, as the
// copy is.
size_t page_depth(QPDFObjectHandle page, size_t limit, std::set<QPDFObjGen>& seen) {
    struct Frame {
        std::vector<QPDFObjectHandle> children;
        size_t next = 0;
    };
    std::vector<Frame> stack;
    size_t deepest = 0;
    const auto enter = [&](QPDFObjectHandle obj, bool top) {
        if (!top && obj.isDictionary() && pdf_text::has_name(obj, "/Type", "/Page"))
            return;
        if (obj.isIndirect() && !seen.insert(obj.getObjGen()).second)
            return;
        Frame frame;
        if (obj.isArray()) {
            frame.children = obj.getArrayAsVector();
        } else if (obj.isDictionary() || obj.isStream()) {
            QPDFObjectHandle dict = obj.isStream() ? obj.getDict() : obj;
            for (const std::string& key : dict.getKeys())
                if (!(top && key == "/Parent"))
                    frame.children.push_back(dict.getKey(key));
        } else {
            return;
        }
        stack.push_back(std::move(frame));
        deepest = std::max(deepest, stack.size());
    };
    enter(page, true);
    while (!stack.empty() && deepest <= limit) {
        Frame& frame = stack.back();
        if (frame.next == frame.children.size()) {
            stack.pop_back();
            continue;
        }
        QPDFObjectHandle child = frame.children[frame.next++];
        enter(child, false);
    }
    return deepest;
}

// More Form XObjects than this in one document are not drawn text worth reading one by one.
constexpr size_t MAX_FORMS = 10000;

// Read content kept for the rewrite beyond this estimate is dropped and read again when its turn comes, so
// that a long document is not held whole as glyphs.
constexpr size_t KEPT_CONTENT_BYTES = size_t(64) << 20;

// One content stream to search: a page's contents joined, or a Form XObject's own data.
struct PendingUnit {
    QPDFObjectHandle owner; // the page, or the form stream
    bool page = true;
    QPDFObjectHandle resources;
    pdf_text::TextState initial; // what a form inherits from where it is painted
    std::optional<pdf_text::ContentUnit> unit;
};

size_t estimated_size(const pdf_text::ContentUnit& unit) {
    return unit.data.size() + unit.ops.size() * 160 + unit.glyphs.size() * 200;
}

pdf_text::ContentUnit read_unit(const PendingUnit& pending, pdf_text::FontCache& fonts) {
    QPDFObjectHandle owner = pending.owner;
    return pdf_text::read_content(pending.page ? pdf_text::page_content(owner)
                                               : pdf_text::decoded_data(owner),
                                  pending.resources, fonts, pending.initial);
}

// Reads the forms `painted`, and the forms they paint, once each; keeps what was read while `kept` stays
// within KEPT_CONTENT_BYTES.
void read_forms(const std::vector<pdf_text::FormUse>& painted, QPDFObjectHandle resources,
                pdf_text::FontCache& fonts, std::set<QPDFObjGen>& seen, std::vector<PendingUnit>& units,
                size_t& kept) {
    std::vector<std::pair<pdf_text::FormUse, QPDFObjectHandle>> work;
    for (const pdf_text::FormUse& use : painted)
        work.emplace_back(use, resources);
    while (!work.empty() && units.size() < MAX_FORMS) {
        auto [use, outer] = work.back();
        work.pop_back();
        QPDFObjectHandle form = use.form;
        if (!form.isIndirect() || !seen.insert(form.getObjGen()).second)
            continue;
        try {
            QPDFObjectHandle dict = form.getDict();
            QPDFObjectHandle own = dict.getKey("/Resources");
            if (!own.isDictionary()) {
                // A form without resources of its own uses those of what paints it.
                own = outer;
                dict.replaceKey("/Resources", own);
            }
            PendingUnit pending{form, false, own, use.text, std::nullopt};
            pdf_text::ContentUnit read = read_unit(pending, fonts);
            for (const pdf_text::FormUse& inner : read.forms)
                work.emplace_back(inner, own);
            kept += estimated_size(read);
            if (kept <= KEPT_CONTENT_BYTES)
                pending.unit = std::move(read);
            units.push_back(std::move(pending));
        } catch (const std::exception&) {
            // Left as it is; the check of the written file judges what it shows.
        }
    }
}

} // namespace

StreamReplacementResult write_anonymized_pdf_stream(const QString& source_pdf_path,
                                                    const QString& output_path, const MappingRows& mappings) {
    const pdf_text::RowOriginals originals(mappings);

    StreamReplacementResult result{output_path, QStringLiteral("stream-replacement"), 0, 0, 0, {}};
    try {
        QFile file(source_pdf_path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(file.errorString().toStdString());
        const QByteArray bytes = file.readAll();
        file.close();

        QPDF source;
        source.setSuppressWarnings(true);
        const std::string description = QFile::encodeName(source_pdf_path).toStdString();
        source.processMemoryFile(description.c_str(), bytes.constData(), static_cast<size_t>(bytes.size()));

        QPDFPageDocumentHelper source_pages(source);
        source_pages.pushInheritedAttributesToPage();
        std::vector<QPDFPageObjectHelper> pages = source_pages.getAllPages();
        std::set<QPDFObjGen> measured;
        int page_number = 0;
        for (QPDFPageObjectHelper& page : pages) {
            ++page_number;
            if (page_depth(page.getObjectHandle(), MAX_PAGE_DEPTH, measured) > MAX_PAGE_DEPTH)
                throw std::runtime_error("page " + std::to_string(page_number) +
                                         " refers to objects nested too deeply");
        }

        if (!originals.empty()) {
            // Every page and form is read before any is written: a font's glyphs are known only once all
            // that it draws has been seen.
            pdf_text::FontCache fonts;
            std::vector<PendingUnit> units;
            std::set<QPDFObjGen> forms;
            size_t kept = 0;
            for (QPDFPageObjectHelper& page : pages) {
                try {
                    QPDFObjectHandle page_object = page.getObjectHandle();
                    QPDFObjectHandle resources = page_object.getKey("/Resources");
                    if (!resources.isDictionary()) {
                        resources = QPDFObjectHandle::newDictionary();
                        page_object.replaceKey("/Resources", resources);
                    }
                    PendingUnit pending{page_object, true, resources, {}, std::nullopt};
                    pdf_text::ContentUnit read = read_unit(pending, fonts);
                    kept += estimated_size(read);
                    const std::vector<pdf_text::FormUse> painted = read.forms;
                    if (kept <= KEPT_CONTENT_BYTES)
                        pending.unit = std::move(read);
                    units.push_back(std::move(pending));
                    read_forms(painted, resources, fonts, forms, units, kept);
                } catch (const std::exception&) {
                    // The page goes over as it is; the check of the written file judges what it shows.
                }
            }
            pdf_text::StandardFonts standard(source);
            for (PendingUnit& pending : units) {
                pdf_text::UnitRewrite rewrite;
                try {
                    if (!pending.unit)
                        pending.unit = read_unit(pending, fonts);
                    rewrite =
                        pdf_text::rewrite_unit(*pending.unit, originals, [&](const std::string& base_font) {
                            return standard.name_in(pending.resources, base_font);
                        });
                } catch (const std::exception&) {
                    continue; // as when it was first read
                }
                pending.unit.reset();
                result.left_count += rewrite.left;
                if (rewrite.replaced == 0)
                    continue;
                if (pending.page)
                    pending.owner.replaceKey("/Contents", QPDFObjectHandle::newStream(&source, rewrite.data));
                else
                    pdf_text::store_content(pending.owner, rewrite.data);
                result.replaced_count += rewrite.replaced;
                result.standard_font_count += rewrite.in_other_font;
            }
        }

        if (result.standard_font_count > 0)
            result.warnings << QStringLiteral(
                                   "In %1 punti l'alias è scritto in un carattere standard: il carattere "
                                   "incorporato nel documento non ne contiene tutte le lettere.")
                                   .arg(result.standard_font_count);

        QPDF output;
        output.setSuppressWarnings(true);
        output.emptyPDF();
        QPDFPageDocumentHelper output_pages(output);
        for (QPDFPageObjectHelper& page : pages)
            output_pages.addPage(page, false);

        // The pages carry their annotations, and what those refer to (form fields, file attachments,
        // appearance streams) and the pages' own metadata: an original there must not survive either.
        result.replaced_count += pdf_privacy::scrub(output, mappings);

        // Streams keep their own encoding; the rewritten ones, stored plain until now, are compressed. The
        // same input gives the same bytes, however many workers share the run.
        pdf_writer_internal::write_qpdf(output, output_path,
                                        pdf_writer_internal::StreamStorage::PlainOnesCompressed);
    } catch (const std::exception& e) {
        throw std::runtime_error(QStringLiteral("Failed to process PDF at %1: %2")
                                     .arg(source_pdf_path, QString::fromUtf8(e.what()))
                                     .toStdString());
    }
    return result;
}

} // namespace velarion
