/*
 * Builds small PDF files in a temporary directory and runs check_pdf_structure on them, which
 * walks a file's page tree and drawing content and either returns measured totals or throws
 * PdfLimitError. One group of tests compares the totals with hand-counted values; another expects
 * a refusal of a given kind, often with its exact Italian message. The test files are made by the
 * readers_test fixtures or by a PdfBuilder, where objects get numbers first and refer to one
 * another through ref(). Small helpers wrap the same drawing content in a pattern cell, a Type 3
 * glyph or a soft mask, so that the limits can be tried through each route. A separate test covers
 * render_dpi_for_page, which works on page sizes alone and needs no file.
 */
#include "core/document_readers/pdf_structure_check.h"

#include "pdf_builder.h"
#include "reader_fixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace {

using namespace velarion;
using readers_test::flate;
using readers_test::PdfBuilder;
using readers_test::ref;
using Kind = PdfLimitError::Kind;

// GoogleTest constructs a new fixture for each test, so every test has its own directory and names
// such as "forms.pdf" can be used again in another test without meeting the earlier file.
class PdfStructureCheck : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir_.filePath(name); }

    // The kind and message of the refusal, or nothing when the check passes.
    static std::optional<std::pair<Kind, QString>> refusal(const QString& file,
                                                           const PdfStructureLimits& limits = {}) {
        // Only PdfLimitError becomes a result. Another exception, for example for a file that
        // cannot be parsed, leaves this function and fails the calling test instead of passing for
        // a refusal or for a pass.
        try {
            check_pdf_structure(file, limits);
        } catch (const PdfLimitError& e) {
            // The messages contain letters and signs outside ASCII, such as "più" and "×", so the
            // bytes are decoded as UTF-8 before they are compared with QString literals.
            return std::make_pair(e.kind, QString::fromUtf8(e.what()));
        }
        return std::nullopt;
    }

    // QTemporaryDir deletes the directory and its content when the fixture is destroyed, so the
    // tests do no cleanup of their own.
    QTemporaryDir dir_;
};

// Forms three deep, each drawing the next four times: 1 + 4 + 16 drawings, 1 + 4 + 4 x (4 + 4 x 2)
// operators, one saved state per form level.
TEST_F(PdfStructureCheck, MeasuresWhatARendererWouldDo) {
    const QString forms = path(QStringLiteral("forms.pdf"));
    readers_test::write_nested_forms_pdf(forms, 3, 4);
    // The values stand in the order pages, form nesting, form drawings, operators, saved states,
    // bytes of the largest image. The file holds one object per form, yet the third is counted 16
    // times: the totals follow what is drawn, not what is stored.
    EXPECT_EQ(check_pdf_structure(forms), (PdfStructure{1, 3, 21, 53, 3, 0}));

    const QString image = path(QStringLiteral("image.pdf"));
    readers_test::write_declared_image_pdf(image, 2000, 1500);
    // The image size comes from the declared dimensions: 2000 x 1500 pixels at 3 bytes each are
    // 9000000 bytes. An image is not a form, so nesting and drawings stay 0.
    EXPECT_EQ(check_pdf_structure(image), (PdfStructure{1, 0, 0, 4, 1, 2000LL * 1500 * 3}));

    // The largest scan a user would have: A0 at 600 dpi in colour, 1.6 GB once decoded.
    const QString a0 = path(QStringLiteral("a0.pdf"));
    readers_test::write_declared_image_pdf(a0, 19866, 28087);
    // 19866 x 28087 x 3 is 1673929026 bytes, below the default limit of 2048 MB (2147483648
    // bytes). Lowering that default under this figure would make the check throw here. The LL
    // suffix has the product computed in 64 bits.
    EXPECT_EQ(check_pdf_structure(a0).largest_image_bytes, 19866LL * 28087 * 3);

    const QString states = path(QStringLiteral("states.pdf"));
    readers_test::write_saved_states_pdf(states, 50);
    // 50 operators that save the state and none that restores it: the count of operators and the
    // depth of saved states are the same number.
    EXPECT_EQ(check_pdf_structure(states), (PdfStructure{1, 0, 0, 50, 50, 0}));

    // What an office program writes passes: three pages of text.
    const QString text = path(QStringLiteral("text.pdf"));
    readers_test::write_text_pdf(text, {QStringLiteral("Uno"), QStringLiteral("Due"), QStringLiteral("Tre")});
    const PdfStructure measured = check_pdf_structure(text);
    EXPECT_EQ(measured.pages, 3);
    // Only a lower bound, because the exact number of operators depends on how the fixture writes
    // its text. More than one operator per page shows that the content of the pages was read.
    EXPECT_GT(measured.operators, 3);
}

TEST_F(PdfStructureCheck, HostileFilesAreRefusedWithTheLimitNamed) {
    // One row of the table: `make` writes the file at the path it is given, and `kind` and
    // `message` are what the refusal must carry. `name` only labels a failure.
    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
        Kind kind;
        QString message;
    };
    // These cases run with the default limits, whose values the messages spell out, so changing a
    // default means changing the text here. The first file exceeds both the nesting and the
    // drawing limit, and its expected kind settles that nesting is the one reported. The second
    // stays within 12 levels but draws 1 + 8 + ... + 8^7 = 2396745 forms.
    const Case cases[] = {
        {"forms 14 deep, 8 drawings each",
         [](const QString& f) { readers_test::write_nested_forms_pdf(f, 14, 8); }, Kind::FormNesting,
         QStringLiteral(
             "PDF rifiutato: oggetti grafici (form XObject) annidati per più di 12 livelli (limite di "
             "sicurezza).")},
        {"forms 8 deep, 8 drawings each",
         [](const QString& f) { readers_test::write_nested_forms_pdf(f, 8, 8); }, Kind::FormInvocations,
         QStringLiteral(
             "PDF rifiutato: oggetti grafici (form XObject) disegnati più di 1000000 volte in tutto "
             "(limite di sicurezza).")},
        {"image of 200000 x 200000",
         [](const QString& f) { readers_test::write_declared_image_pdf(f, 200000, 200000); },
         Kind::ImageBytes,
         QStringLiteral("PDF rifiutato: un'immagine dichiara 200000 × 200000 pixel, oltre 2048 MB una volta "
                        "decodificata (limite di sicurezza).")},
        {"a million q", [](const QString& f) { readers_test::write_saved_states_pdf(f, 1000000); },
         Kind::SavedStates,
         QStringLiteral(
             "PDF rifiutato: stati grafici salvati (operatore q) annidati per più di 10000 livelli "
             "(limite di sicurezza).")},
        {"inline image of 200000 x 200000",
         [](const QString& f) {
             PdfBuilder pdf;
             // An inline image uses the short key names and has its data between ID and EI. Three
             // bytes of data stand for a declared 200000 x 200000 at one byte a pixel, so the
             // refusal has to come from the declaration. The space before EI also ends the \x03
             // escape, which would otherwise take in the E as a hex digit.
             const int page = pdf.page("BI /W 200000 /H 200000 /CS /G /BPC 8 ID \x01\x02\x03 EI");
             pdf.write(f, pdf.pages_node({page}));
         },
         Kind::ImageBytes,
         QStringLiteral("PDF rifiutato: un'immagine dichiara 200000 × 200000 pixel, oltre 2048 MB una volta "
                        "decodificata (limite di sicurezza).")},
        {"soft mask of 100000 x 100000",
         [](const QString& f) {
             PdfBuilder pdf;
             // The mask is grey, one byte a pixel: 100000 x 100000 is 10^10 bytes, well over 2048
             // MB.
             const int mask = pdf.add_stream("/Type /XObject /Subtype /Image /Width 100000 /Height 100000 "
                                             "/ColorSpace /DeviceGray /BitsPerComponent 8",
                                             "x");
             // The image itself is harmless in size, 2 x 2 x 3 = 12 bytes, and fully present. The
             // refusal must therefore come from following /SMask, and the message gives the
             // dimensions of the mask, not of the image.
             const int image = pdf.add_stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace "
                                              "/DeviceRGB /BitsPerComponent 8 /SMask " +
                                                  ref(mask),
                                              QByteArray(12, 'x'));
             const int page = pdf.page("/I Do", "<< /XObject << /I " + ref(image) + " >> >>");
             pdf.write(f, pdf.pages_node({page}));
         },
         Kind::ImageBytes,
         QStringLiteral("PDF rifiutato: un'immagine dichiara 100000 × 100000 pixel, oltre 2048 MB una volta "
                        "decodificata (limite di sicurezza).")},
        {"page tree of shared nodes standing for 10^6 pages",
         [](const QString& f) {
             PdfBuilder pdf;
             // One page object is the only leaf. Each level above names the node below ten times,
             // so seven objects stand for 10^6 pages.
             int node = pdf.add("<< /Type /Page /MediaBox [0 0 10 10] >>");
             for (int level = 0; level < 6; ++level) {
                 QByteArray kids;
                 for (int k = 0; k < 10; ++k)
                     kids += ref(node) + " ";
                 // /Count says 1 on every level although the kids stand for ten times more each
                 // time, so a check relying on the declared count would let this file pass. The
                 // pages have to be counted by walking the tree.
                 node = pdf.add("<< /Type /Pages /Kids [" + kids + "] /Count 1 >>");
             }
             pdf.write(f, node);
         },
         Kind::Pages, QStringLiteral("PDF rifiutato: più di 20000 pagine (limite di sicurezza).")},
        {"page tree of shared empty nodes, 10 kids on 30 levels",
         [](const QString& f) {
             PdfBuilder pdf;
             // The leaf is a /Pages node without kids, so the tree has no page at all and the page
             // limit can never stop the walk. With ten kids on each of 30 levels there are 10^30
             // paths to it, which leaves the count of nodes visited as the bound.
             int node = pdf.add("<< /Type /Pages /Kids [] /Count 0 >>");
             for (int level = 0; level < 30; ++level)
                 node = pdf.add("<< /Type /Pages /Kids [" + (ref(node) + " ").repeated(10) + "] /Count 0 >>");
             pdf.write(f, node);
         },
         Kind::PageTreeNodes,
         QStringLiteral(
             "PDF rifiutato: l'albero delle pagine conta più di 80000 nodi (limite di sicurezza).")},
        {"page tree 70 levels deep",
         [](const QString& f) {
             PdfBuilder pdf;
             int node = pdf.add("<< /Type /Page /MediaBox [0 0 10 10] >>");
             // A single page under 70 nested nodes: about 71 visits and one page, far from the
             // node and page limits, so only the depth limit of 64 is exceeded.
             for (int level = 0; level < 70; ++level)
                 node = pdf.add("<< /Type /Pages /Kids [" + ref(node) + "] /Count 1 >>");
             pdf.write(f, node);
         },
         Kind::PageTreeDepth,
         QStringLiteral("PDF rifiutato: l'albero delle pagine ha più di 64 livelli (limite di sicurezza).")},
        {"form drawing itself through another",
         [](const QString& f) {
             PdfBuilder pdf;
             // Both numbers are reserved before either stream is set, because each form's
             // resources have to name the other. The chain is page, a, b, then a again while a is
             // still being drawn.
             const int a = pdf.reserve();
             const int b = pdf.reserve();
             pdf.set_stream(
                 a, "/Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /B " + ref(b) + " >> >>",
                 "/B Do");
             pdf.set_stream(
                 b, "/Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /A " + ref(a) + " >> >>",
                 "/A Do");
             const int page = pdf.page("/A Do", "<< /XObject << /A " + ref(a) + " >> >>");
             pdf.write(f, pdf.pages_node({page}));
         },
         Kind::FormCycle,
         QStringLiteral("PDF rifiutato: un oggetto grafico (form XObject) disegna se stesso.")},
        {"forms without resources of their own, drawing through the page's",
         [](const QString& f) {
             // Each Xi draws X(i+1) ten times, all found in the page's resources: 10^7 drawings.
             PdfBuilder pdf;
             QByteArray names;
             std::vector<int> forms;
             // Numbers for all eight forms come first, since the page's resource dictionary, built
             // in the loop below, lists them all.
             for (int i = 0; i < 8; ++i)
                 forms.push_back(pdf.reserve());
             for (int i = 0; i < 8; ++i) {
                 QByteArray content;
                 // The test on i gives the last form, X7, empty content, so no X8 is ever named.
                 // The drawings add up to 1 + 10 + ... + 10^7 = 11111111.
                 for (int t = 0; i < 7 && t < 10; ++t)
                     content += "/X" + QByteArray::number(i + 1) + " Do ";
                 // The dictionary has no /Resources entry, so the names in the content can only be
                 // found in the resources of the page that started the drawing. A check that
                 // looked only at a form's own resources would find none of them and count a
                 // single drawing.
                 pdf.set_stream(forms[static_cast<size_t>(i)], "/Subtype /Form /BBox [0 0 1 1]", content);
                 names += "/X" + QByteArray::number(i) + " " + ref(forms[static_cast<size_t>(i)]) + " ";
             }
             const int page = pdf.page("/X0 Do", "<< /XObject << " + names + " >> >>");
             pdf.write(f, pdf.pages_node({page}));
         },
         Kind::FormInvocations,
         QStringLiteral(
             "PDF rifiutato: oggetti grafici (form XObject) disegnati più di 1000000 volte in tutto "
             "(limite di sicurezza).")},
        {"annotation appearances drawing forms",
         [](const QString& f) {
             // 100 annotations whose appearance draws F 1000 times, F drawing G 10 times: 1.1 million.
             PdfBuilder pdf;
             const int g = pdf.add_stream("/Subtype /Form /BBox [0 0 1 1]", "0 0 1 1 re f");
             const int inner = pdf.add_stream("/Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /G " +
                                                  ref(g) + " >> >>",
                                              QByteArray("/G Do ").repeated(10));
             const int appearance = pdf.add_stream(
                 "/Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /F " + ref(inner) + " >> >>",
                 QByteArray("/F Do ").repeated(1000));
             QByteArray annotations;
             // The 100 annotations are separate objects sharing one appearance. One of them
             // accounts for about 11000 drawings, far below the limit, so the file is refused only
             // if the count runs on from one annotation to the next.
             for (int a = 0; a < 100; ++a)
                 annotations += ref(pdf.add("<< /Type /Annot /Subtype /Square /Rect [0 0 1 1] /AP << /N " +
                                            ref(appearance) + " >> >>")) +
                                " ";
             const int page = pdf.page("");
             // Replaces the dictionary that page() made with one that has /Annots and no
             // /Contents, so everything drawn in this file comes from the annotations.
             pdf.set(page,
                     "<< /Type /Page /MediaBox [0 0 10 10] /Annots [" + annotations + "] /Parent PARENT >>");
             pdf.write(f, pdf.pages_node({page}));
         },
         Kind::FormInvocations,
         QStringLiteral(
             "PDF rifiutato: oggetti grafici (form XObject) disegnati più di 1000000 volte in tutto "
             "(limite di sicurezza).")},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString file = path(QStringLiteral("hostile%1.pdf").arg(++n));
        c.make(file);
        const auto refused = refusal(file);
        // ASSERT rather than EXPECT: the lines below dereference the optional, which must not
        // happen when it is empty.
        ASSERT_TRUE(refused.has_value()) << c.name;
        EXPECT_EQ(refused->first, c.kind) << c.name;
        EXPECT_EQ(refused->second, c.message) << c.name;
        // Shows that the size of the file gives no warning: every case stays under 40000 bytes,
        // even the one with a million q operators.
        EXPECT_LT(QFileInfo(file).size(), 40000) << c.name;
    }
}

// Each limit holds at the measured value and refuses one below it.
TEST_F(PdfStructureCheck, LimitsAreInclusive) {
    const QString forms = path(QStringLiteral("forms.pdf"));
    readers_test::write_nested_forms_pdf(forms, 3, 4);
    const QString image = path(QStringLiteral("image.pdf"));
    readers_test::write_declared_image_pdf(image, 2000, 1500);
    // `set` writes a value into one field of the limits, `measured` is the value the check finds
    // in `file`. The setters take 64 bits for all rows and narrow to int where the field is an
    // int.
    struct Case {
        const char* name;
        QString file;
        std::function<void(PdfStructureLimits&, std::int64_t)> set;
        std::int64_t measured;
        Kind kind;
    };
    const Case cases[] = {
        {"pages", forms, [](PdfStructureLimits& l, std::int64_t v) { l.max_pages = v; }, 1, Kind::Pages},
        // The root and its one page.
        {"page tree nodes", forms, [](PdfStructureLimits& l, std::int64_t v) { l.max_page_tree_nodes = v; },
         2, Kind::PageTreeNodes},
        {"nesting", forms, [](PdfStructureLimits& l, std::int64_t v) { l.max_form_nesting = int(v); }, 3,
         Kind::FormNesting},
        {"drawings", forms, [](PdfStructureLimits& l, std::int64_t v) { l.max_form_invocations = v; }, 21,
         Kind::FormInvocations},
        {"operators", forms, [](PdfStructureLimits& l, std::int64_t v) { l.max_operators = v; }, 53,
         Kind::Operators},
        {"saved states", forms, [](PdfStructureLimits& l, std::int64_t v) { l.max_saved_states = int(v); }, 3,
         Kind::SavedStates},
        // The largest stream is a form's "/X Do " four times.
        {"content bytes", forms, [](PdfStructureLimits& l, std::int64_t v) { l.max_content_bytes = v; }, 24,
         Kind::ContentBytes},
        {"image bytes", image, [](PdfStructureLimits& l, std::int64_t v) { l.max_image_bytes = v; },
         2000LL * 1500 * 3, Kind::ImageBytes},
    };
    for (const Case& c : cases) {
        // A fresh set of limits for each half keeps the other fields at their defaults, so a
        // refusal can only come from the field under test. For the drawings, 21 must pass and 20
        // must be refused.
        PdfStructureLimits at;
        c.set(at, c.measured);
        EXPECT_FALSE(refusal(c.file, at).has_value()) << c.name;
        PdfStructureLimits below;
        c.set(below, c.measured - 1);
        const auto refused = refusal(c.file, below);
        ASSERT_TRUE(refused.has_value()) << c.name;
        EXPECT_EQ(refused->first, c.kind) << c.name;
    }
}

TEST_F(PdfStructureCheck, ACompressedContentBombStopsAtTheContentLimit) {
    // 8 MB of "0 0 m " decompressed from a few kilobytes.
    PdfBuilder pdf;
    // 8388608 / 6 gives 1398101 repetitions, or 8388606 bytes once decompressed. Repeating one
    // short text is what lets Deflate shrink it so far.
    const QByteArray content = QByteArray("0 0 m ").repeated((8 << 20) / 6);
    const int stream = pdf.add_stream("/Filter /FlateDecode", flate(content));
    const int page =
        pdf.add("<< /Type /Page /MediaBox [0 0 10 10] /Contents " + ref(stream) + " /Parent PARENT >>");
    const QString file = path(QStringLiteral("bomb.pdf"));
    pdf.write(file, pdf.pages_node({page}));
    PdfStructureLimits limits;
    // 1048576 bytes, about an eighth of the content. The message asserted below says 1 MB, so its
    // figure has to be derived from the limit passed in.
    limits.max_content_bytes = 1 << 20;
    const auto refused = refusal(file, limits);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->first, Kind::ContentBytes);
    EXPECT_EQ(refused->second, QStringLiteral("PDF rifiutato: un flusso di contenuto supera 1 MB una volta "
                                              "decompresso (limite di sicurezza)."));
}

TEST_F(PdfStructureCheck, AnExhaustedBudgetStopsTheCheck) {
    const QString file = path(QStringLiteral("forms.pdf"));
    readers_test::write_nested_forms_pdf(file, 3, 4);
    try {
        // The same file passes with default limits in the first test, so the budget of 0 ms is the
        // only possible reason for a refusal here.
        check_pdf_structure(file, {}, TimeBudget::of_ms(0));
        // Reached only when nothing was thrown. Without it the test would pass silently if the
        // budget were ignored.
        FAIL() << "no error";
    } catch (const PdfLimitError& e) {
        EXPECT_EQ(e.kind, Kind::TimeBudget);
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral(
                      "Lettura del PDF interrotta: non è terminata entro il tempo massimo di 0 secondi."));
    }
    // The message gives whole seconds rounded up: 180001 ms becomes 181, where truncation would
    // give 180.
    EXPECT_EQ(
        pdf_time_budget_error(TimeBudget::of_ms(180001)).what(),
        QStringLiteral("Lettura del PDF interrotta: non è terminata entro il tempo massimo di 181 secondi.")
            .toStdString());
}

// Forms `depth` deep, each drawing the next `times` times, the last painting a square; the outermost's
// number.
int nested_forms(PdfBuilder& pdf, int depth, int times) {
    // Depth must be at least 1, because front() at the end needs an element. Drawn once, the
    // result stands for 1 + times + ... + times^(depth - 1) drawings: with depth 8 and times 8
    // that is 2396745, past the limit of 1000000.
    std::vector<int> forms;
    // All numbers are reserved before any stream is set, because each form names the one that
    // follows it.
    for (int i = 0; i < depth; ++i)
        forms.push_back(pdf.reserve());
    for (int i = 0; i < depth; ++i) {
        const bool last = i + 1 == depth;
        const QByteArray content = last ? QByteArray("0 0 1 1 re f") : QByteArray("/X Do ").repeated(times);
        // The conditional also guards the index: forms[i + 1] is evaluated only when the form is
        // not the last one.
        const QByteArray resources =
            last ? QByteArray("<< >>") : "<< /XObject << /X " + ref(forms[size_t(i + 1)]) + " >> >>";
        pdf.set_stream(forms[size_t(i)],
                       "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources " + resources, content);
    }
    return forms.front();
}

int huge_image(PdfBuilder& pdf) {
    // 200000 x 200000 x 3 is 1.2 x 10^11 bytes against one byte of real data, so wherever this
    // image is reached, its declared size alone exceeds the limit.
    return pdf.add_stream(
        "/Type /XObject /Subtype /Image /Width 200000 /Height 200000 /ColorSpace /DeviceRGB "
        "/BitsPerComponent 8",
        "x");
}

// A page filling a square with tiling pattern /P whose cell is `cell` drawn with `cell_resources`.
void write_pattern_pdf(const QString& file, PdfBuilder& pdf, const QByteArray& cell_resources,
                       const QByteArray& cell) {
    // `pdf` comes in already holding the objects that `cell_resources` refers to by number; this
    // function adds the pattern and the page and writes the file. The helpers for fonts and soft
    // masks work the same way.
    const int pattern =
        pdf.add_stream("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] "
                       "/XStep 10 /YStep 10 /Resources " +
                           cell_resources,
                       cell);
    const int page =
        pdf.page("/Pattern cs /P scn 0 0 20 20 re f", "<< /Pattern << /P " + ref(pattern) + " >> >>");
    pdf.write(file, pdf.pages_node({page}));
}

// A page showing `text` in a Type 3 font whose glyph "a" is drawn by `glyph` with `font_resources`.
void write_type3_pdf(const QString& file, PdfBuilder& pdf, const QByteArray& font_resources,
                     const QByteArray& glyph, const QByteArray& text) {
    const int procedure = pdf.add_stream(QByteArray(), glyph);
    // Code 97 is the character "a" in the shown string. /Differences maps it to the glyph name /a,
    // and /CharProcs maps that name to the stream that draws it, so a glyph is reached from text
    // only through both steps.
    const int font =
        pdf.add("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 "
                "0.001 0 0] /CharProcs << /a " +
                ref(procedure) +
                " >> /Encoding << /Type /Encoding /Differences [97 /a] >> /FirstChar 97 /LastChar 97 "
                "/Widths [1000] /Resources " +
                font_resources + " >>");
    const int page =
        pdf.page("BT /T3 12 Tf 72 700 Td " + text + " ET", "<< /Font << /T3 " + ref(font) + " >> >>");
    pdf.write(file, pdf.pages_node({page}));
}

// A page filling a square through graphics state /G, whose soft mask is the group `group` draws.
void write_soft_mask_pdf(const QString& file, PdfBuilder& pdf, const QByteArray& group_resources,
                         const QByteArray& group) {
    // The group is reached from the page only through /G gs, then /ExtGState, /SMask and its /G
    // entry. The page content has no Do operator that could lead to it.
    const int form =
        pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 595 842] /Group << /S /Transparency "
                       "/CS /DeviceGray >> /Resources " +
                           group_resources,
                       group);
    const int page =
        pdf.page("/G gs 0 0 100 100 re f",
                 "<< /ExtGState << /G << /SMask << /S /Luminosity /G " + ref(form) + " >> >> >> >>");
    pdf.write(file, pdf.pages_node({page}));
}

// What tiling patterns, Type 3 glyphs and soft masks draw is drawn like a form, and counts like one.
TEST_F(PdfStructureCheck, PatternsGlyphsAndSoftMasksCountLikeForms) {
    // Without a message field, unlike the table of the earlier refusal test: here it matters that
    // the known limits also apply through these routes.
    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
        Kind kind;
    };
    const Case cases[] = {
        {"forms 8 x 8 in a pattern cell",
         [](const QString& f) {
             PdfBuilder pdf;
             const int forms = nested_forms(pdf, 8, 8);
             write_pattern_pdf(f, pdf, "<< /XObject << /X " + ref(forms) + " >> >>", "/X Do");
         },
         Kind::FormInvocations},
        {"forms 7 x 8 in a pattern cell, filled four times",
         [](const QString& f) {
             PdfBuilder pdf;
             // One fill counts the cell and its forms, 299594 drawings. Three fills give 898782
             // and still pass, four give 1198376 and do not, so the file is refused only if the
             // cell is counted again for each use.
             const int forms = nested_forms(pdf, 7, 8); // 299593 drawings for one fill
             const int pattern =
                 pdf.add_stream("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 "
                                "10 10] /XStep 10 /YStep 10 /Resources << /XObject << /X " +
                                    ref(forms) + " >> >>",
                                "/X Do");
             // The fill between q and Q relies on the pattern set before q. The S strokes with the
             // stroking colour, which is not yet a pattern there; the final b follows after /P has
             // been set for stroking too.
             const int page =
                 pdf.page("/Pattern cs /P scn 0 0 1 1 re f 2 2 1 1 re f q 4 4 1 1 re f Q 6 6 1 1 re S "
                          "/Pattern CS /P SCN 8 8 1 1 re b",
                          "<< /Pattern << /P " + ref(pattern) + " >> >>");
             pdf.write(f, pdf.pages_node({page}));
         },
         Kind::FormInvocations},
        {"forms 12 deep in a pattern cell",
         [](const QString& f) {
             PdfBuilder pdf;
             // Twelve levels alone would still be allowed. The cell adds one above them, making
             // 13. Each form draws the next just once, so the number of drawings stays small and
             // only the nesting is exceeded.
             const int forms = nested_forms(pdf, 12, 1);
             write_pattern_pdf(f, pdf, "<< /XObject << /X " + ref(forms) + " >> >>", "/X Do");
         },
         Kind::FormNesting},
        {"huge image in a pattern cell",
         [](const QString& f) {
             PdfBuilder pdf;
             const int image = huge_image(pdf);
             write_pattern_pdf(f, pdf, "<< /XObject << /I " + ref(image) + " >> >>",
                               "10 0 0 10 0 0 cm /I Do");
         },
         Kind::ImageBytes},
        {"pattern cell filled with its own pattern",
         [](const QString& f) {
             PdfBuilder pdf;
             // Reserved first, because the pattern's own resources name it. Filling its cell with
             // itself must be reported as a cycle, in the same way as a form that draws itself.
             const int pattern = pdf.reserve();
             pdf.set_stream(
                 pattern,
                 "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 "
                 "/YStep 10 /Resources << /Pattern << /P " +
                     ref(pattern) + " >> >>",
                 "/Pattern cs /P scn 0 0 5 5 re f");
             const int page = pdf.page("/Pattern cs /P scn 0 0 20 20 re f",
                                       "<< /Pattern << /P " + ref(pattern) + " >> >>");
             pdf.write(f, pdf.pages_node({page}));
         },
         Kind::FormCycle},
        {"huge image in a Type 3 glyph",
         [](const QString& f) {
             PdfBuilder pdf;
             const int image = huge_image(pdf);
             write_type3_pdf(f, pdf, "<< /XObject << /I " + ref(image) + " >> >>",
                             "1000 0 d0 1000 0 0 1000 0 0 cm /I Do", "(aaaa) Tj");
         },
         Kind::ImageBytes},
        {"forms 8 x 8 in a Type 3 glyph",
         [](const QString& f) {
             PdfBuilder pdf;
             const int forms = nested_forms(pdf, 8, 8);
             write_type3_pdf(f, pdf, "<< /XObject << /X " + ref(forms) + " >> >>", "1000 0 d0 /X Do",
                             "(a) Tj");
         },
         Kind::FormInvocations},
        {"huge image in a Type 3 glyph shown by a form with the page's font",
         [](const QString& f) {
             PdfBuilder pdf;
             const int image = huge_image(pdf);
             const int procedure = pdf.add_stream(QByteArray(), "1000 0 d0 /I Do");
             const int font =
                 pdf.add("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix "
                         "[0.001 0 0 0.001 0 0] /CharProcs << /a " +
                         ref(procedure) +
                         " >> /Encoding << /Type /Encoding /Differences [97 /a] >> /FirstChar 97 "
                         "/LastChar 97 /Widths [1000] /Resources << /XObject << /I " +
                         ref(image) + " >> >> >>");
             // The form shows text without a Tf operator and without resources of its own. The
             // font is the one the page selected before /F Do, so the glyph, and the image in it,
             // is found only if the current font is carried into the form.
             const int form =
                 pdf.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "BT 0 0 Td (a) Tj ET");
             const int page =
                 pdf.page("BT /T3 12 Tf ET /F Do",
                          "<< /Font << /T3 " + ref(font) + " >> /XObject << /F " + ref(form) + " >> >>");
             pdf.write(f, pdf.pages_node({page}));
         },
         Kind::ImageBytes},
        {"forms 8 x 8 in a soft mask",
         [](const QString& f) {
             PdfBuilder pdf;
             const int forms = nested_forms(pdf, 8, 8);
             write_soft_mask_pdf(f, pdf, "<< /XObject << /X " + ref(forms) + " >> >>", "/X Do");
         },
         Kind::FormInvocations},
        {"huge image in a soft mask",
         [](const QString& f) {
             PdfBuilder pdf;
             const int image = huge_image(pdf);
             write_soft_mask_pdf(f, pdf, "<< /XObject << /I " + ref(image) + " >> >>", "/I Do");
         },
         Kind::ImageBytes},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString file = path(QStringLiteral("drawn%1.pdf").arg(++n));
        c.make(file);
        const auto refused = refusal(file);
        ASSERT_TRUE(refused.has_value()) << c.name;
        EXPECT_EQ(refused->first, c.kind) << c.name;
        EXPECT_LT(QFileInfo(file).size(), 40000) << c.name;
    }
}

// A glyph's drawing runs once per glyph shown; a cell or a mask is one form level like any other.
TEST_F(PdfStructureCheck, PatternsGlyphsAndSoftMasksAreMeasured) {
    {
        PdfBuilder pdf;
        const int forms = nested_forms(pdf, 2, 3);
        write_pattern_pdf(path(QStringLiteral("cell.pdf")), pdf, "<< /XObject << /X " + ref(forms) + " >> >>",
                          "q /X Do Q");
        // Page: cs scn re f (4); cell: q Do Q (3); form: 3 Do (3); last form: re f (2) x 3.
        EXPECT_EQ(check_pdf_structure(path(QStringLiteral("cell.pdf"))), (PdfStructure{1, 3, 5, 16, 4, 0}));
    }
    {
        // The cell is drawn for each fill with the pattern, the stroke in another colour not.
        PdfBuilder pdf;
        const int pattern =
            pdf.add_stream("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] "
                           "/XStep 10 /YStep 10 /Resources << >>",
                           "0 0 5 5 re f");
        const int page =
            pdf.page("/Pattern cs /P scn 0 0 1 1 re f 0 0 2 2 re f* q 0 g 0 0 3 3 re f Q 0 0 4 4 re S "
                     "0 0 5 5 re B 0 g 0 0 6 6 re f",
                     "<< /Pattern << /P " + ref(pattern) + " >> >>");
        pdf.write(path(QStringLiteral("fills.pdf")), pdf.pages_node({page}));
        // Page: 18 operators; three fills with the pattern, each the cell's 2 operators.
        EXPECT_EQ(check_pdf_structure(path(QStringLiteral("fills.pdf"))),
                  (PdfStructure{1, 1, 3, 18 + 3 * 2, 1, 0}));
    }
    {
        PdfBuilder pdf;
        // Six glyphs: "aaa" then "a" and "aa" of an array; each glyph's d0 re f counted for each.
        write_type3_pdf(path(QStringLiteral("type3.pdf")), pdf, "<< >>", "1000 0 d0 0 0 10 10 re f",
                        "(aaa) Tj [(a) -20 (aa)] TJ");
        const PdfStructure measured = check_pdf_structure(path(QStringLiteral("type3.pdf")));
        // Page: BT Tf Td Tj TJ ET (6), glyphs 6 x 3.
        EXPECT_EQ(measured.operators, 6 + 6 * 3);
        // A glyph counts as a level of nesting but, unlike a cell or a soft mask, not as a
        // drawing: six glyphs leave form_invocations at 0.
        EXPECT_EQ(measured.form_nesting, 1);
        EXPECT_EQ(measured.form_invocations, 0);
    }
    {
        PdfBuilder pdf;
        write_soft_mask_pdf(path(QStringLiteral("mask.pdf")), pdf, "<< >>", "0 0 1 1 re f");
        // The page has gs, re and f, the group re and f, together 5 operators. The group counts as
        // one drawing and one level.
        EXPECT_EQ(check_pdf_structure(path(QStringLiteral("mask.pdf"))), (PdfStructure{1, 1, 1, 5, 1, 0}));
    }
}

// Ordinary pages up to A0 keep two pixels a point; a larger page is rendered at the resolution that keeps
// its image, edges rounded up, within the pixel cap, and close to it.
TEST(RenderDpiForPage, OrdinaryPagesKeep144AndLargePagesStayWithinThePixelCap) {
    // A0 in points, 72 to the inch. At 144 dpi it is 4768 x 6740 pixels, about 32 million. The
    // list below contains a page of twice that area that must be reduced, so the cap has to lie
    // between about 32 and 64 million pixels for both lists to hold.
    const double a0_width = 2384, a0_height = 3370;
    // The 14400 x 100 page shows that one long edge alone does not lower the resolution, since its
    // 28800 x 200 pixels are few. What counts is the product of the edges.
    for (const auto& [width, height] : std::vector<std::pair<double, double>>{{595, 842},
                                                                              {842, 595},
                                                                              {612, 792},
                                                                              {a0_width, a0_height},
                                                                              {a0_height, a0_width},
                                                                              {14400, 100},
                                                                              {1, 1}})
        EXPECT_EQ(render_dpi_for_page(width, height), 144.0) << width << " x " << height;
    // The 1e9 x 0.5 page is the case where rounding decides. Its short edge comes to at least 2
    // pixels after rounding and the added one, so a resolution derived from the area alone would
    // overshoot the cap many times. With 1e300 x 1e300 the area overflows to infinity, and the
    // result must still be a usable number above 0.
    for (const auto& [width, height] : std::vector<std::pair<double, double>>{{5000, 5000},
                                                                              {14400, 14400},
                                                                              {2 * a0_width, a0_height},
                                                                              {200000, 200000},
                                                                              {1e9, 0.5},
                                                                              {1e300, 1e300}}) {
        const double dpi = render_dpi_for_page(width, height);
        EXPECT_GT(dpi, 0) << width << " x " << height;
        EXPECT_LT(dpi, 144.0) << width << " x " << height;
        // Rounds each edge up and adds one more pixel, so the cap holds even for a renderer that
        // touches an extra row and column.
        const double pixels = (std::ceil(width * dpi / 72) + 1) * (std::ceil(height * dpi / 72) + 1);
        EXPECT_LE(pixels, kMaxRenderPixels) << width << " x " << height;
        // The lower bound rejects a result that respects the cap merely by being far too coarse.
        // It is skipped for the 1e300 page, where width * height is infinite.
        if (width * height < 1e12) {
            EXPECT_GT(pixels, 0.9 * kMaxRenderPixels) << width << " x " << height;
        }
    }
    // Zero, negative, NaN and infinite sizes give no meaningful area and fall back to 144. The
    // comparison would also fail on a NaN result, since NaN equals nothing.
    for (const auto& [width, height] : std::vector<std::pair<double, double>>{
             {0, 842}, {595, -1}, {std::nan(""), 842}, {595, std::numeric_limits<double>::infinity()}})
        EXPECT_EQ(render_dpi_for_page(width, height), 144.0);
}

// One page with one annotation whose link chain is made by `make` (it returns the annotation's extra
// entries).
void write_annotation_pdf(const QString& file, PdfBuilder& pdf, const QByteArray& entries) {
    // The annotation is a form field at the same time (/FT, /T), so `entries` can hang chains on
    // it both as actions through /A or /AA and as fields through /Parent.
    const int annotation =
        pdf.add("<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /FT /Btn /T (b) " + entries + " >>");
    const int page =
        pdf.add("<< /Type /Page /MediaBox [0 0 100 100] /Annots [" + ref(annotation) + "] /Parent PARENT >>");
    pdf.write(file, pdf.pages_node({page}));
}

// An action chain `length` long through /Next (each action naming the next `fan` times); the first's entry.
QByteArray action_chain(PdfBuilder& pdf, int length, int fan = 1) {
    // 0 stands for "no next action yet". The chain is built from its end, so each action can name
    // one that already exists: for length 3 the last action is added first, without /Next, and the
    // number left over is that of the first. Length must be at least 1.
    int next = 0;
    for (int i = 0; i < length; ++i) {
        QByteArray links;
        // With a fan of 2 the array names the same object twice. The chain gets no longer, but the
        // number of paths through it doubles with each link.
        for (int f = 0; f < fan && next; ++f)
            links += ref(next) + " ";
        next = pdf.add("<< /Type /Action /S /JavaScript /JS (1) " +
                       (next ? "/Next [" + links + "]" : QByteArray()) + " >>");
    }
    return "/A " + ref(next);
}

// A field hierarchy `length` deep above the annotation; the annotation's entry.
QByteArray parent_chain(PdfBuilder& pdf, int length) {
    // Built from the root down: f0 has no /Parent, and each later field names the one before it.
    // The annotation hangs under the last, so following /Parent passes all of them; length must be
    // at least 1.
    int parent = 0;
    for (int i = 0; i < length; ++i)
        parent = pdf.add("<< /T (f" + QByteArray::number(i) + ") " +
                         (parent ? "/Parent " + ref(parent) : QByteArray()) + " >>");
    return "/Parent " + ref(parent);
}

// Chains of objects linked from an annotation, which writers follow one link at a time, are measured
// without recursion and refused past their limit; shared and looping links cost nothing more.
TEST_F(PdfStructureCheck, LongLinkChainsFromAnnotationsAreRefused) {
    struct Case {
        const char* name;
        std::function<QByteArray(PdfBuilder&)> entries;
        // An empty value means that the file must pass.
        std::optional<Kind> kind;
    };
    // The limit is on length, not on paths or on the number of chains: 60 links pass however often
    // they are shared, and 20 actions beside 20 fields pass too. The case with 20000 links would
    // also exhaust the stack of a check that used one deep call per link.
    const Case cases[] = {
        {"20000 actions through /Next", [](PdfBuilder& pdf) { return action_chain(pdf, 20000); },
         Kind::LinkChain},
        {"300 actions through /Next", [](PdfBuilder& pdf) { return action_chain(pdf, 300); },
         Kind::LinkChain},
        {"300 fields through /Parent", [](PdfBuilder& pdf) { return parent_chain(pdf, 300); },
         Kind::LinkChain},
        {"300 actions, each naming the next twice", [](PdfBuilder& pdf) { return action_chain(pdf, 300, 2); },
         Kind::LinkChain},
        {"60 actions, each naming the next twice (2^60 paths)",
         [](PdfBuilder& pdf) { return action_chain(pdf, 60, 2); }, std::nullopt},
        {"20 actions and 20 fields",
         [](PdfBuilder& pdf) { return action_chain(pdf, 20) + " " + parent_chain(pdf, 20); }, std::nullopt},
        {"two actions naming each other",
         [](PdfBuilder& pdf) {
             // The first action is reserved because the two name each other. The chain has no end,
             // but only two distinct objects, so following it must stop at the one already seen.
             // /AA gives a second way into the same loop.
             const int a = pdf.reserve();
             const int b = pdf.add("<< /S /JavaScript /JS (2) /Next " + ref(a) + " >>");
             pdf.set(a, "<< /S /JavaScript /JS (1) /Next " + ref(b) + " >>");
             return "/A " + ref(a) + " /AA << /D " + ref(b) + " >>";
         },
         std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString file = path(QStringLiteral("links%1.pdf").arg(++n));
        PdfBuilder pdf;
        write_annotation_pdf(file, pdf, c.entries(pdf));
        const auto refused = refusal(file);
        EXPECT_EQ(refused.has_value(), c.kind.has_value()) << c.name;
        // The EXPECT above does not end the test on a mismatch, so both optionals are tested
        // before they are dereferenced.
        if (refused && c.kind) {
            EXPECT_EQ(refused->first, *c.kind) << c.name;
            EXPECT_EQ(refused->second,
                      QStringLiteral("PDF rifiutato: una catena di oggetti collegati (azioni, "
                                     "campi) supera 256 livelli (limite di sicurezza)."))
                << c.name;
        }
    }

    // The limit holds at the length of the chain: the annotation's /A and 30 actions after it.
    const QString file = path(QStringLiteral("links_limit.pdf"));
    PdfBuilder pdf;
    // The first action, named by /A, counts as a link itself: 31 actions pass with a limit of 31
    // and are refused with 30.
    write_annotation_pdf(file, pdf, action_chain(pdf, 31));
    PdfStructureLimits limits;
    limits.max_link_chain = 31;
    EXPECT_FALSE(refusal(file, limits).has_value());
    limits.max_link_chain = 30;
    ASSERT_TRUE(refusal(file, limits).has_value());
    EXPECT_EQ(refusal(file, limits)->first, Kind::LinkChain);
}

TEST_F(PdfStructureCheck, AFileQpdfCannotReadIsNotALimit) {
    const QString file = path(QStringLiteral("garbage.pdf"));
    // 2048 bytes of the letter x have no PDF header, no cross-reference table and no objects, so
    // there is nothing to measure.
    readers_test::write_bytes(file, QByteArray(2048, 'x'));
    EXPECT_THROW(
        {
            try {
                // A PdfLimitError is caught here, inside the statement, and turned into a failure.
                // Left to EXPECT_THROW, it would be accepted as the expected error if its type
                // derives from std::runtime_error, and a damaged file could not be told from a
                // refused one.
                check_pdf_structure(file);
            } catch (const PdfLimitError&) {
                FAIL() << "a damaged file is not refused by a limit";
            }
        },
        std::runtime_error);
}

} // namespace
