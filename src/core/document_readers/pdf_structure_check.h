#pragma once
// A look at a PDF's structure with qpdf, before Poppler extracts its text or renders a page: a hostile file
// can make either take hours or gigabytes with a few kilobytes (forms that draw forms many times over, an
// image declared 200000 pixels wide, a million unmatched "q"). The check walks the page tree, every page's
// content streams, the chains of objects its annotations link to, what they draw like a form (form XObjects,
// annotation appearances, tiling-pattern cells, Type 3 glyph procedures, soft-mask groups), and the images
// they paint, and refuses a file that passes one of the limits below. It parses each stream once, so its own
// cost grows with the size of the file, not with what the file would make a renderer do.
//
// The default limits pass every document a user would have: they sit well above what office suites,
// scanners, print drivers and report generators write (a 2000-page text PDF, a 600-dpi A0 colour scan, a
// vector map with a few million operators all pass), and far below what hurts.
//
// The reader calls check_pdf_structure before text extraction and before rendering for OCR. The PDF
// writers do not call it: they work on a file the reader has read first. Whoever renders a page takes its
// resolution from render_dpi_for_page, which bounds the pixels of a page image.

#include "core/document_readers/time_budget.h"

#include <QString>

#include <cstdint>
#include <stdexcept>

namespace velarion {

struct PdfStructureLimits {
    // Pages in the page tree, a page reached twice counted twice.
    std::int64_t max_pages = 20000;
    // Levels of the page tree below its root.
    int max_page_tree_depth = 64;
    // Nodes of the page tree visited, pages and the nodes above them, a node reached twice counted twice:
    // a tree of shared empty nodes is walked as long as one of shared pages.
    std::int64_t max_page_tree_nodes = 80000;
    // Form XObjects inside form XObjects, counted from the page (a form the page draws is level 1); a
    // pattern cell, a Type 3 glyph or a soft-mask group is a level like a form.
    int max_form_nesting = 12;
    // Form XObjects drawn in the whole document, each drawing multiplied by the drawings of the forms
    // around it (annotation appearances, pattern cells and soft-mask groups included; a Type 3 glyph is
    // not a drawing itself, the forms it draws are).
    std::int64_t max_form_invocations = 1000000;
    // Content-stream operators run in the whole document, the operators of a form counted once per drawing.
    std::int64_t max_operators = 100000000;
    // Graphics states saved ("q") and not yet restored at any point of a page, the levels of the forms
    // around it included. Acrobat's own nesting limit has long been 28.
    int max_saved_states = 10000;
    // One content stream once decompressed: a form's, or a page's with all its parts.
    std::int64_t max_content_bytes = std::int64_t(256) << 20;
    // One image (XObject, inline image, or its soft mask) as declared: width x height x colour components
    // x bits per component, in bytes once decoded.
    std::int64_t max_image_bytes = std::int64_t(2) << 30;
    // Links followed one after the other from an annotation: its action, the actions after it (/Next), the
    // fields above it (/Parent). Forms and actions of real documents stay within a few.
    int max_link_chain = 256;
};

// What a check measured; each value is at most its limit when the check passes.
struct PdfStructure {
    std::int64_t pages = 0;
    int form_nesting = 0;
    std::int64_t form_invocations = 0;
    std::int64_t operators = 0;
    int saved_states = 0;
    std::int64_t largest_image_bytes = 0;

    bool operator==(const PdfStructure&) const = default;
};

// A PDF refused because it passes a limit of PdfStructureLimits or its time budget. The message is the
// Italian text shown to the user and names the limit.
struct PdfLimitError : std::runtime_error {
    enum class Kind {
        Pages,
        PageTreeDepth,
        PageTreeNodes,
        FormNesting,
        FormCycle,
        FormInvocations,
        Operators,
        SavedStates,
        ContentBytes,
        ImageBytes,
        LinkChain,
        TimeBudget
    };
    PdfLimitError(Kind kind, const QString& message);
    Kind kind;
};

// "Lettura del PDF interrotta: non è terminata entro il tempo massimo di N secondi."
PdfLimitError pdf_time_budget_error(const TimeBudget& budget);

// Checks the PDF at `path` against `limits` within `budget`. Returns what it measured. Throws PdfLimitError
// when a limit or the budget is passed, and std::runtime_error (qpdf's message) when qpdf cannot read the
// file at all. A content stream that cannot be decoded counts with what could be read of it.
PdfStructure check_pdf_structure(const QString& path, const PdfStructureLimits& limits = {},
                                 const TimeBudget& budget = TimeBudget::unlimited());

// The most pixels a rendered page image may have: 64 million (256 MB at four bytes a pixel).
inline constexpr double kMaxRenderPixels = 64e6;

// The resolution a page of width x height points is rendered at: 144 dpi (two pixels a point) for every
// page that stays within kMaxRenderPixels at it (A0 takes 32 million), lower beyond so that the image,
// edges rounded up, stays within. A page without a usable size gets 144.
double render_dpi_for_page(double width_pt, double height_pt);

} // namespace velarion
