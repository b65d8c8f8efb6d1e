#pragma once
// The preserved PDF writer: the single entry point for anonymized PDF output. It prepares the replacement
// rows, runs the page writer of the requested strategy ("auto" picks one from the source and falls back),
// checks the written file, and reports which strategy produced it.

#include "core/document_readers/document_models.h"
#include "core/document_writers/mapping_rows.h"
#include "core/document_writers/pdf_strategy.h"
#include "core/document_writers/text_anonymizer.h"

#include <QHash>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace velarion {

struct PreservedPdfWriteResult {
    QString destination; // the output path exactly as the caller gave it
    QString strategy;    // pdf_strategy_value of the strategy that wrote the file (never "auto")
    int replaced_count = 0;
    // What the user should know about the file (Italian): what the output leaves out of the source or leaves
    // unexamined, that "auto" left the stream path and why, that the pages became pictures or only the text
    // was kept, that aliases were drawn in a standard font.
    QStringList warnings{};

    bool operator==(const PreservedPdfWriteResult&) const = default;
};

// Writes the anonymized PDF of `source_pdf_path` at `output_path` with `strategy` ("auto",
// "stream-replacement", "visual-overlay", "remove-overlay" or "char-scrambler"). Every attempt is written to
// its own private temporary file beside `output_path` (removed as soon as the attempt fails, and on SIGINT
// or SIGTERM while it exists) and moved into place only once it has passed its checks
// (among them: no original of the replacement rows left in its text layer or page content, and none of the
// session rows in its strings, metadata, embedded files or appearance streams, see pdf_privacy.h), so a
// failure leaves `output_path`
// as it was; the source is never written, and an `output_path` naming the source itself is refused. Failures
// the writer detects itself throw std::runtime_error with a user-facing Italian message; errors of a page
// writer on an explicit strategy pass on unchanged. REFLOW_FALLBACK cannot be asked for: it throws
// "Strategia PDF non supportata: reflow-fallback".
// Before any strategy writes, what the source holds outside its page text (see pdf_privacy.h) is cleaned
// in a private copy that every attempt writes from: its texts go through `outside`'s detector and session
// and lose every original of its session rows (of `mappings` when it has none), scripts and embedded files
// go, and so does the content of hidden layers; the result's warnings say what went and how many pictures
// were left unexamined. Errors of `outside` reach the caller unchanged.
PreservedPdfWriteResult write_anonymized_pdf(const QString& source_pdf_path,
                                             const AnonymizedDocument& anonymized, const QString& output_path,
                                             const MappingRows& mappings, PdfStrategy strategy,
                                             const TextAnonymizer& outside = {});
// The same with the strategy as its stored text; any text that names no strategy the caller can ask for
// throws std::runtime_error "Strategia PDF non supportata: <text>".
PreservedPdfWriteResult write_anonymized_pdf(const QString& source_pdf_path,
                                             const AnonymizedDocument& anonymized, const QString& output_path,
                                             const MappingRows& mappings,
                                             const QString& strategy = QStringLiteral("auto"),
                                             const TextAnonymizer& outside = {});

// The building blocks of the writer, exposed for tests and the benchmark.
namespace pdf_writer_internal {

// Replacement rows (effective mappings and shape scrambler).
MappingRows prepare_effective_mappings(const MappingRows& mappings, const AnonymizedDocument& anonymized,
                                       bool prefer_aliases_in_output = true);
QString scramble_preserving_shape(const QString& text);
MappingRows build_scrambler_mappings(const MappingRows& mappings, const AnonymizedDocument& anonymized);

// Phrase matching on page words (points, origin at the page's top-left corner, y downwards).
struct PageWord {
    QString text;
    double x0 = 0.0;
    double x1 = 0.0;
    double top = 0.0;
    double bottom = 0.0;
};

struct PhraseCandidate {
    QString alias;
    QStringList tokens;

    bool operator==(const PhraseCandidate&) const = default;
};

struct PhraseMatch {
    QString alias;
    int start = 0;
    int end = 0;
    double x0 = 0.0;
    double y0 = 0.0;
    double x1 = 0.0;
    double y1 = 0.0;

    bool operator==(const PhraseMatch&) const = default;
};

// Edge runs of non-word characters removed (word characters: letters, numeric characters, underscore),
// trimmed, lower-cased.
QString normalize_token(const QString& token);
// The normalized tokens of an original joined with single blanks; empty for an original of punctuation only.
QString normalized_key(const QString& original);
QHash<QString, std::vector<PhraseCandidate>> build_phrase_candidates(const MappingRows& mappings);
std::vector<PhraseMatch> find_phrase_matches(const std::vector<PageWord>& words, const MappingRows& mappings);

// The words of each page of a PDF, as Poppler's text layer gives them. Throws std::runtime_error when the
// file cannot be opened.
std::vector<std::vector<PageWord>> read_pdf_words(const QString& pdf_path);

// How many phrase matches of the rows' originals the text layer of `pdf_path` still holds, not counting
// those that lie inside a match of a row's third field (text the writer inserted). -1 when the file cannot
// be read.
int count_remaining_originals(const QString& pdf_path, const MappingRows& rows);

// Overlay page writer.
struct OverlayBox {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    double font_size = 0.0;
    double baseline_y = 0.0;
};
OverlayBox overlay_box_for(const PhraseMatch& match);

// Where one match is covered: one box per line its words lie on (a match over two lines does not cover
// what lies between its two parts), with the alias's words shared out over them in order.
struct OverlayPiece {
    OverlayBox box;
    QString text;
};
std::vector<OverlayPiece> overlay_pieces(const PhraseMatch& match, const std::vector<PageWord>& words);
// The font size at which `text` in `family` fits the box's width: the box's own size, or smaller.
double fitted_font_size(const QString& text, const QString& family, const OverlayBox& box);

// The threads the overlay writers make the pages of a `page_count`-page document ready on: the workers, at
// most one per page.
int overlay_page_threads(int page_count);
// Every page becomes its rendered picture with the white boxes painted into the picture's pixels (so the
// embedded image shows no covered original), the boxes drawn again on top, and the rows' third fields as
// text. The pages are rendered on overlay_page_threads() threads and written in their order: the output's
// bytes do not depend on the number of workers.
int write_overlay_pdf_core(const QString& source_pdf_path, const QString& output_path,
                           const MappingRows& mappings, bool draw_alias_text = true);
int write_overlay_pdf(const QString& source_pdf_path, const QString& output_path,
                      const MappingRows& mappings);
int write_removal_overlay_pdf(const QString& source_pdf_path, const QString& output_path,
                              const MappingRows& mappings);
bool pdf_has_visible_content(const QString& pdf_path);
// resources/fonts/DejaVuSans.ttf beside the executable, or an empty string when nothing exists there.
QString dejavu_font_path();
// The font family to draw with: the DejaVu Sans family registered with the application's font database, or
// "Helvetica" when the font file is missing. Throws std::runtime_error when the file cannot be registered.
QString add_unicode_font();
QString truncate_alias_to_width(const QString& alias, double max_width);

// Called with the path of each private output file as an attempt starts writing into it (tests only).
std::function<void(const QString&)>& attempt_observer();

// The text-only fallback: the anonymized Markdown (else plain text) reflowed on A4 pages.
void write_reflow_pdf(const AnonymizedDocument& anonymized, const QString& output_path);

} // namespace pdf_writer_internal
} // namespace velarion
