#pragma once
// What a source's pages draw that the anonymized copy must not carry as it is: the content of optional
// content (layers) that the document keeps switched off, which the copy would otherwise show or keep
// readable, and the pictures on pages of text, which no step reads (counted for the user's warning).

#include <qpdf/QPDF.hh>

namespace velarion::pdf_privacy {

struct PageCleanup {
    int hidden_layers = 0; // layers (and layer memberships) whose content was taken out
    int pictures = 0; // pictures drawn on pages that show text: each image once per page, each inline one
};

// Takes what the switched-off layers of the document's default configuration draw out of every page's
// content and the forms it draws (text, paths, pictures and forms are no longer painted; the graphics and
// text state stays as it was), and drops the annotations that belong to such a layer. A document without
// optional content keeps its pages as they are. Throws std::exception when a page's content cannot be read.
PageCleanup clean_pages(QPDF& pdf);

} // namespace velarion::pdf_privacy
