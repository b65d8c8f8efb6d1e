/*
 * Exercises the PDF writer in layers: pure functions for tokens, rows and box geometry first, then
 * the page writers on PDFs made in a temporary folder, then write_anonymized_pdf with its
 * strategies. Mapping rows become phrase matches over page words, matches become overlay boxes,
 * and the written file is read back with Poppler. In "auto" mode a failed stream replacement leads
 * to the visual overlay and a failed overlay to a text-only reflow, while a strategy asked for by
 * name reports its failure as an exception. Two pieces of process-wide state, the VELARION_WORKERS
 * variable and the attempt_observer hook, are put back by the tests that change them.
 */
#include "core/document_writers/pdf_strategy_detector.h"
#include "core/document_writers/pdf_writer.h"
#include "core/utils/paths.h"
#include "core/utils/termination_cleanup.h"
#include "pdf_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <poppler-qt6.h>

using velarion::AnonymizedDocument;
using velarion::MappingRows;
using velarion::PreservedPdfWriteResult;
using velarion::write_anonymized_pdf;
namespace w = velarion::pdf_writer_internal;
namespace t = velarion::testing;

namespace {

// The rich-text field stays empty here; a test that needs HTML sets it on the returned document.
AnonymizedDocument anonymized(const QString& plain, const QString& markdown = QString()) {
    AnonymizedDocument doc{};
    doc.plain_text = plain;
    doc.markdown_text = markdown;
    return doc;
}

// The coordinates default to zero for tests that look only at text. The order is x0, x1, top,
// bottom, which differs from the x0, top, x1, bottom order of a PhraseMatch.
w::PageWord word(const QString& text, double x0 = 0, double x1 = 0, double top = 0, double bottom = 0) {
    return {text, x0, x1, top, bottom};
}

// Lays the texts out on a single line, each word 10 wide with a gap of 2, so word i spans 12i to
// 12i + 10: the third word runs from 24 to 34.
std::vector<w::PageWord> words(const QStringList& texts) {
    std::vector<w::PageWord> out;
    double x = 0;
    for (const QString& text : texts) {
        out.push_back(word(text, x, x + 10, 0, 10));
        x += 12;
    }
    return out;
}

using t::box_of;
using t::text_boxes;

// ---- Token normalization and phrase matching --------------------------------------------------------------

TEST(PhraseMatching, NormalizeToken) {
    // Punctuation goes only at the edges, so the apostrophe in "l'Aquila" and the hyphen in
    // "Alfa-Beta" stay, and an underscore counts as part of the word. A token of nothing but
    // punctuation becomes empty, which the matching and the row selection below both have to cope
    // with.
    const std::vector<std::pair<QString, QString>> cases = {
        {"(Alfa),", "alfa"},
        {"ALFA.", "alfa"},
        {"l'Aquila", "l'aquila"},
        {"Alfa-Beta", "alfa-beta"},
        {"--", ""},
        {"&", ""},
        {"  Ciao!  ", "ciao"},
        {"_x_", "_x_"},
        {"«Città»", "città"},
        {"²", "²"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(w::normalize_token(input), expected) << input.toStdString();
}

// Each phrase and each page word is compared in normalized form. At every position the phrase with
// the most tokens is tried first, and a match uses up its words, so a later match can't start
// inside it.
TEST(PhraseMatching, FindsPhrasesLongestFirstWithoutOverlap) {
    struct Case {
        const char* name;
        QStringList page;
        MappingRows rows;
        // Start and end are word indices with the end left out: {"A", 0, 3} covers words 0, 1 and
        // 2.
        std::vector<std::tuple<QString, int, int>> expected; // alias, start, end
    };
    // Two cases need care. In "greedy left to right", "a b" takes words 0 and 1, so "b c d" has
    // lost its first word and finds nothing from word 2 on. With "Alfa - Beta", the phrase drops
    // its own dash and becomes alfa, beta; a dash standing as a word on the page is not skipped,
    // so alfa, "", beta doesn't match, while a page with just the two words does.
    const std::vector<Case> cases = {
        {"punctuation at the edges",
         {"ALFA,", "(alfa)", "Alfa's"},
         {{"P", "Alfa", "X"}},
         {{"X", 0, 1}, {"X", 1, 2}}},
        {"longest phrase wins",
         {"Via", "Alfa", "1"},
         {{"L", "Via Alfa", "B"}, {"L", "Via Alfa 1", "A"}},
         {{"A", 0, 3}}},
        {"shorter phrase when the longer fails",
         {"Via", "Alfa", "2"},
         {{"L", "Via Alfa 1", "A"}, {"L", "Via Alfa", "B"}},
         {{"B", 0, 2}}},
        {"first row wins among equal tokens",
         {"alfa", "ALFA"},
         {{"P", "Alfa", "X"}, {"P", "ALFA", "Y"}},
         {{"X", 0, 1}, {"X", 1, 2}}},
        {"greedy left to right",
         {"a", "b", "c", "d"},
         {{"P", "a b", "X"}, {"P", "b c d", "Y"}},
         {{"X", 0, 2}}},
        {"phrase past the end",
         {"x", "Alfa", "Beta"},
         {{"P", "Alfa Beta Gamma", "X"}, {"P", "Alfa", "Y"}},
         {{"Y", 1, 2}}},
        {"empty token inside the span", {"Alfa", "-", "Beta"}, {{"P", "Alfa - Beta", "X"}}, {}},
        {"dash-free page", {"Alfa", "Beta"}, {{"P", "Alfa - Beta", "X"}}, {{"X", 0, 2}}},
        {"three occurrences",
         {"Rossi", "e", "Rossi", "e", "Rossi"},
         {{"P", "Rossi", "R"}},
         {{"R", 0, 1}, {"R", 2, 3}, {"R", 4, 5}}},
        {"punctuation-only originals", {"--", "&"}, {{"P", "--", "X"}, {"P", " & ", "Y"}}, {}},
        {"no rows", {"Alfa"}, {}, {}},
    };
    for (const Case& c : cases) {
        // The whole list is compared at once, so an extra match, a missing one or a wrong order
        // fails the case named in the message.
        const auto matches = w::find_phrase_matches(words(c.page), c.rows);
        std::vector<std::tuple<QString, int, int>> got;
        for (const auto& m : matches)
            got.emplace_back(m.alias, m.start, m.end);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(PhraseMatching, BoxEnclosesAPhraseSplitOverTwoLines) {
    const std::vector<w::PageWord> page = {word("fine", 10, 40, 100, 110), word("Mario", 300, 340, 100, 111),
                                           word("Rossi", 20, 60, 120, 131)};
    const auto matches = w::find_phrase_matches(page, {{"PERSON", "Mario Rossi", "Luca Bianco"}});
    ASSERT_EQ(matches.size(), 1u);
    // The box is the union of both words: left 20 and bottom 131 come from "Rossi", top 100 and
    // right 340 from "Mario". It is wider than either line's part, which is why drawing goes
    // through overlay_pieces instead.
    EXPECT_EQ(matches[0], (w::PhraseMatch{"Luca Bianco", 1, 3, 20, 100, 340, 131}));
}

// ---- Replacement rows -------------------------------------------------------------------------------------

TEST(EffectiveMappings, KeepsRowsWhoseAliasShowsAndDropsDuplicatePhrases) {
    // The first three rows normalize to the same tokens, mario and rossi, so at most one of them
    // can survive. The last has no tokens at all and can never match a word.
    const MappingRows rows = {{"PERSON", "Mario Rossi", "A"},
                              {"PERSON", "MARIO  ROSSI,", "B"},
                              {"PERSON", "(Mario) Rossi", "C"},
                              {"MISC", "--", "D"}};
    // Rows A, B and D have their alias in the text. B falls away as a duplicate of A, the earlier
    // row, and D because its original normalizes to nothing.
    EXPECT_EQ(w::prepare_effective_mappings(rows, anonymized("A and B and D")), (MappingRows{rows[0]}));
    // Rows are filtered by alias before duplicates are dropped. In the other order, row A would
    // push out B and then be dropped itself, leaving nothing.
    EXPECT_EQ(w::prepare_effective_mappings(rows, anonymized("only B")), (MappingRows{rows[1]}));
    // The markdown is searched as well as the plain text. The small letters "a" in "markdown" and
    // "has" don't count as the alias "A", or the first row would have won.
    EXPECT_EQ(w::prepare_effective_mappings(rows, anonymized("", "markdown has C")), (MappingRows{rows[2]}));
    // No alias present: every row, deduplicated.
    EXPECT_EQ(w::prepare_effective_mappings(rows, anonymized("nothing")), (MappingRows{rows[0]}));
    EXPECT_TRUE(w::prepare_effective_mappings({}, anonymized("A")).empty());

    // The HTML is not searched for aliases: "B" shows only there, yet both rows come back, as they
    // do when no alias is found. Had the HTML counted, only the row for Anna would be left.
    AnonymizedDocument html_only = anonymized("nothing");
    html_only.rich_text_html = "<p>B</p>";
    EXPECT_EQ(w::prepare_effective_mappings({rows[0], {"PERSON", "Anna", "B"}}, html_only),
              (MappingRows{rows[0], {"PERSON", "Anna", "B"}}));
    // With the third argument false, a row with an empty alias is kept.
    EXPECT_EQ(w::prepare_effective_mappings({{"PERSON", "Anna", ""}}, anonymized("x"), false),
              (MappingRows{{"PERSON", "Anna", ""}}));
}

TEST(EffectiveMappings, ScramblePreservesShape) {
    // Capitals, small letters and digits are each replaced by one of their own kind, while the
    // hyphen and the space stay where they are.
    const QRegularExpression shape("^[A-Z]{2}-[0-9]{2} [a-z]{2}$");
    EXPECT_TRUE(shape.match(w::scramble_preserving_shape("AB-12 cd")).hasMatch());
    // An accented capital gives a plain A to Z letter: the scramble keeps case and length, not the
    // alphabet of the original.
    EXPECT_TRUE(
        QRegularExpression("^[A-Z][a-z]{5}$").match(w::scramble_preserving_shape("Élodie")).hasMatch());
    EXPECT_EQ(w::scramble_preserving_shape(""), "");
    // The edge cases of the character classes: "½" is left as it is, "²" counts as a digit, and a
    // letter without case, such as "漢", gives a small letter.
    EXPECT_EQ(w::scramble_preserving_shape("½"), "½");
    EXPECT_TRUE(QRegularExpression("^[0-9]$").match(w::scramble_preserving_shape("²")).hasMatch());
    EXPECT_TRUE(QRegularExpression("^[a-z]$").match(w::scramble_preserving_shape("漢")).hasMatch());
    // Independent draws: twenty letters coincide by chance once in 26^20.
    EXPECT_NE(w::scramble_preserving_shape(QString(20, u'a')),
              w::scramble_preserving_shape(QString(20, u'a')));

    // The second row repeats "Mario" once normalized, so two rows remain. The given aliases are
    // thrown away: "Luca" becomes five scrambled letters in the shape of "Mario", and Anna's row
    // is kept although its alias was empty.
    const auto scrambled = w::build_scrambler_mappings(
        {{"P", "Mario", "Luca"}, {"P", "mario,", "Ugo"}, {"P", "Anna", ""}}, anonymized("unrelated"));
    ASSERT_EQ(scrambled.size(), 2u);
    EXPECT_EQ(scrambled[0].original, "Mario");
    EXPECT_TRUE(QRegularExpression("^[A-Z][a-z]{4}$").match(scrambled[0].alias).hasMatch());
    EXPECT_EQ(scrambled[1].original, "Anna");
}

// ---- Overlay geometry -------------------------------------------------------------------------------------

TEST(OverlayGeometry, BoxesFontSizesAndBaselines) {
    // The numbers in a match after its word range are x0, top, x1 and bottom, in points from the
    // top left corner of the page.
    struct Case {
        w::PhraseMatch match;
        double x, y, width, height, font_size, baseline;
    };
    // A box is the match grown by one point on each side: 100 to 150 gives x 99 and width 52. The
    // font size is 0.8 of the box height, held between 6 and 14, and the baseline is y + (height +
    // 0.35 * size) / 2. First row: 12 * 0.8 = 9.6, and 199 + (12 + 3.36) / 2 = 206.68. In the
    // third row the height 1 + 2 = 3 is raised to the minimum of 4, and the size 3.2 to 6.
    const std::vector<Case> cases = {
        {{"", 0, 1, 100, 200, 150, 210}, 99, 199, 52, 12, 9.6, 206.68},    // the worked example
        {{"", 0, 1, 0.5, 0.3, 10.5, 8.3}, 0, 0, 12, 10, 8.0, 6.4},         // held at the page's corner
        {{"", 0, 1, 10, 10, 20, 11}, 9, 9, 12, 4, 6.0, 9 + (4 + 2.1) / 2}, // one point high
        {{"", 0, 1, 10, 10, 20, 40}, 9, 9, 12, 32, 14.0, 9 + (32 + 4.9) / 2},
    };
    for (const Case& c : cases) {
        const w::OverlayBox box = w::overlay_box_for(c.match);
        EXPECT_DOUBLE_EQ(box.x, c.x);
        EXPECT_DOUBLE_EQ(box.y, c.y);
        EXPECT_DOUBLE_EQ(box.width, c.width);
        EXPECT_DOUBLE_EQ(box.height, c.height);
        EXPECT_NEAR(box.font_size, c.font_size, 1e-9);
        EXPECT_NEAR(box.baseline_y, c.baseline, 1e-9);
    }
    // An empty alias or a zero width gives an empty string, but a width of 4 returns the long
    // alias whole. Fitting a long alias into its box is done by drawing it smaller, as
    // OverlayAliasesStayInsideTheirBoxes checks.
    EXPECT_EQ(w::truncate_alias_to_width("", 10), "");
    EXPECT_EQ(w::truncate_alias_to_width("Luca", 0), "");
    EXPECT_EQ(w::truncate_alias_to_width("a very long alias", 4), "a very long alias");
}

// ---- Page writers on real files ---------------------------------------------------------------------------

class PdfFiles : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so every test has its own empty folder, which
    // is deleted with the fixture.
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
    // Everything but the files a test made itself: leftovers of a writer.
    QStringList leftovers(const QStringList& expected) const {
        // Hidden files are listed too, so that a temporary file with a leading dot is found. The
        // listing holds bare names, so the expected entries must be names without a folder.
        QStringList found = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        for (const QString& e : expected)
            found.removeAll(e);
        return found;
    }
};

// The originals on the page carry punctuation ("Rossi," and "Roma."), so this also shows the
// normalized matching at work on words extracted from a real page.
TEST_F(PdfFiles, OverlayDrawsAliasesWhereTheWordsWereAndNoOriginal) {
    const QString source = path("in.pdf");
    t::make_text_pdf(source, {{"Gentile Mario Rossi,", "abita a Roma."}, {"Firmato: Mario Rossi"}});
    const auto mario = box_of(source, "Mario");
    ASSERT_TRUE(mario);
    const MappingRows rows = {{"PERSON", "Mario Rossi", "Luca Bianco"}, {"LOCATION", "Roma", "Pisa"}};

    const int n = w::write_overlay_pdf(source, path("out.pdf"), rows);
    // Two occurrences of the name, one on each page, and one of the city.
    EXPECT_EQ(n, 3);
    EXPECT_EQ(t::pdf_page_count(path("out.pdf")), 2);
    const QString text = t::pdf_text(path("out.pdf"));
    // The output page is a picture of the source with the aliases drawn over it as text. Text
    // extraction therefore sees the aliases alone, and not even the unchanged words of the source.
    EXPECT_FALSE(text.contains("Mario"));
    EXPECT_FALSE(text.contains("Rossi"));
    EXPECT_FALSE(text.contains("Roma"));
    EXPECT_EQ(text.count("Luca Bianco"), 2);
    EXPECT_TRUE(text.contains("Pisa"));
    const auto luca = box_of(path("out.pdf"), "Luca");
    ASSERT_TRUE(luca);
    // The overlay box starts one point left of the word it covers, and the alias starts at the
    // left edge of the box. The tolerance leaves room for the side bearings of the glyphs.
    EXPECT_NEAR(luca->left(), mario->left() - 1.0, 1.5);
    EXPECT_TRUE(luca->intersects(*mario));

    // Removal finds and counts the same matches but draws no alias, so the output holds no text at
    // all.
    const int removed = w::write_removal_overlay_pdf(source, path("removed.pdf"), rows);
    EXPECT_EQ(removed, n);
    EXPECT_TRUE(text_boxes(path("removed.pdf")).empty());
    EXPECT_TRUE(leftovers({"in.pdf", "out.pdf", "removed.pdf"}).isEmpty());
}

TEST(OverlayGeometry, AMatchOverTwoLinesIsCoveredLineByLine) {
    const std::vector<w::PageWord> page = {word("fine", 10, 40, 100, 110), word("Mario", 300, 340, 100, 111),
                                           word("Rossi", 20, 60, 120, 131)};
    const auto matches = w::find_phrase_matches(page, {{"PERSON", "Mario Rossi", "Luca Bianco"}});
    ASSERT_EQ(matches.size(), 1u);
    // A single box around the match would run from x 19 to 341 and y 99 to 132, over most of
    // "fine" at 10 to 40. One piece for each line avoids that, with the words of the alias shared
    // out among the pieces.
    const auto pieces = w::overlay_pieces(matches[0], page);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].text, "Luca");
    // Each piece has the same one-point margin as a whole box: "Mario" from 300 to 340 gives x 299
    // and width 42, and "Rossi" at 20, 120 gives x 19 and y 119.
    EXPECT_DOUBLE_EQ(pieces[0].box.x, 299);
    EXPECT_DOUBLE_EQ(pieces[0].box.width, 42);
    EXPECT_EQ(pieces[1].text, "Bianco");
    EXPECT_DOUBLE_EQ(pieces[1].box.x, 19);
    EXPECT_DOUBLE_EQ(pieces[1].box.y, 119);
    // One line: one box, the alias whole.
    const auto single = w::overlay_pieces(w::PhraseMatch{"Luca Bianco", 0, 1, 10, 10, 60, 22}, page);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].text, "Luca Bianco");
}

TEST_F(PdfFiles, OverlayAliasesStayInsideTheirBoxes) {
    // One page of three lines. The first has a short original with a much longer alias, and the
    // other two hold a name broken at the end of a line.
    t::make_text_pdf(path("in.pdf"),
                     {{"Gentile Ugo Bo, abita qui.", "in fondo alla riga Mario", "Rossi abita qui."}});
    const MappingRows rows = {{"PERSON", "Ugo Bo", "Massimiliano Ferraresi"},
                              {"PERSON", "Mario Rossi", "Luca Bianco"}};
    ASSERT_EQ(w::write_overlay_pdf(path("in.pdf"), path("out.pdf"), rows), 2);
    // Poppler gives the word with its comma, so it must be looked up as "Bo,". Its right edge,
    // comma included, is the limit for the alias.
    const auto bo = box_of(path("in.pdf"), "Bo,");
    const auto abita = box_of(path("in.pdf"), "abita");
    const auto ferraresi = box_of(path("out.pdf"), "Ferraresi");
    ASSERT_TRUE(bo && abita && ferraresi);
    // Drawn smaller: the long alias ends inside the box of the short original, before the next word.
    EXPECT_LE(ferraresi->right(), bo->right() + 1.5);
    EXPECT_LT(ferraresi->right(), abita->left());
    // simplified() turns the line breaks into single spaces, so the aliases can be compared as one
    // string in reading order.
    EXPECT_EQ(t::pdf_text(path("out.pdf")).simplified(), "Massimiliano Ferraresi Luca Bianco");
    // The name over two lines is covered in two boxes: "riga", between its parts, still shows.
    const auto riga = box_of(path("in.pdf"), "riga");
    ASSERT_TRUE(riga);
    auto out = Poppler::Document::load(path("out.pdf"));
    ASSERT_TRUE(out);
    // At 72 dots per inch one pixel is one point, so the word's box can be used directly as pixel
    // coordinates.
    const QImage picture = out->page(0)->renderToImage(72, 72);
    int dark = 0;
    for (int y = static_cast<int>(riga->top()); y < static_cast<int>(riga->bottom()); ++y)
        for (int x = static_cast<int>(riga->left()); x < static_cast<int>(riga->right()); ++x)
            dark += qGray(picture.pixel(x, y)) < 128;
    // The text of the page can't prove this, since "riga" is only part of the picture; dark pixels
    // inside its box show that its letters are still there.
    EXPECT_GT(dark, 10);
    EXPECT_TRUE(box_of(path("out.pdf"), "Luca")->intersects(*box_of(path("in.pdf"), "Mario")));
    EXPECT_NEAR(box_of(path("out.pdf"), "Bianco")->left(), box_of(path("in.pdf"), "Rossi")->left() - 1, 1.5);
}

TEST_F(PdfFiles, OverlayPagesMadeInParallelGiveTheSameBytes) {
    std::vector<QStringList> pages;
    // Pages 0, 3, 6, 9 and 12 get "nessun dato." and the other nine mention Roma. This uneven
    // pattern makes a page that ends up in the wrong place visible later on.
    for (int i = 0; i < 14; ++i)
        pages.push_back(
            {QStringLiteral("Pagina %1: gentile Mario Rossi,").arg(i + 1),
             i % 3 ? QStringLiteral("abita a Roma dal %1.").arg(1990 + i) : QStringLiteral("nessun dato."),
             QStringLiteral("Firmato: Anna Neri %1").arg(i)});
    const QString source = path("in.pdf");
    t::make_text_pdf(source, pages);
    const MappingRows rows = {{"PERSON", "Mario Rossi", "Luca Bianco"},
                              {"LOCATION", "Roma", "Pisa"},
                              {"PERSON", "Anna Neri", "Carla Blu"}};
    // Both the value and its presence are saved, because qgetenv returns an empty array for a
    // variable that is unset as well as for one that is set but empty.
    const QByteArray saved = qgetenv("VELARION_WORKERS");
    const bool had = qEnvironmentVariableIsSet("VELARION_WORKERS");
    // Only the creation date may differ between two writes.
    auto bytes_of = [&](const char* workers, const QString& name, int& replaced) {
        // The variable is set before each write, as the number of workers is looked up again on
        // every call and not once per process.
        qputenv("VELARION_WORKERS", workers);
        replaced = w::write_overlay_pdf(source, path(name), rows);
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        QByteArray b = f.readAll();
        // Cuts from the key up to and including the next closing bracket. The dates have to go
        // before the comparison, since the three files are written one after the other.
        const qsizetype at = b.indexOf("/CreationDate (");
        if (at >= 0)
            b.remove(at, b.indexOf(')', at) + 1 - at);
        return b;
    };
    // The threads the pages are made on follow the workers: one, three (pages left over at the end), eight.
    int one_count = 0, three_count = 0, eight_count = 0;
    qputenv("VELARION_WORKERS", "1");
    const int one_threads = w::overlay_page_threads(14);
    const QByteArray one = bytes_of("1", "one.pdf", one_count);
    qputenv("VELARION_WORKERS", "3");
    const int three_threads = w::overlay_page_threads(14);
    const QByteArray three = bytes_of("3", "three.pdf", three_count);
    qputenv("VELARION_WORKERS", "8");
    const int eight_threads = w::overlay_page_threads(14);
    // The number of threads is also limited by the pages: with eight workers, two pages get two
    // threads.
    const int few_pages_threads = w::overlay_page_threads(2);
    const QByteArray eight = bytes_of("8", "eight.pdf", eight_count);
    // The environment is restored before the checks below, among them an ASSERT that could leave
    // the test early and pass the changed value on to later tests.
    if (had)
        qputenv("VELARION_WORKERS", saved);
    else
        qunsetenv("VELARION_WORKERS");
    EXPECT_EQ(one_threads, 1);
    EXPECT_EQ(three_threads, 3);
    EXPECT_EQ(eight_threads, 8);
    EXPECT_EQ(few_pages_threads, 2);
    // Each of the 14 pages has both names, and nine have the city: 28 + 9 = 37.
    EXPECT_EQ(one_count, 14 * 2 + 9);
    EXPECT_EQ(three_count, one_count);
    EXPECT_EQ(eight_count, one_count);
    EXPECT_EQ(t::pdf_page_count(path("eight.pdf")), 14);
    EXPECT_FALSE(t::pdf_text(path("eight.pdf")).contains("Mario"));
    // The pages keep their order: only the pages that said Roma carry its alias.
    auto document = Poppler::Document::load(path("eight.pdf"));
    // The loop below asks for the text of an empty rectangle, which Poppler takes to mean the
    // whole page.
    ASSERT_TRUE(document);
    for (int i = 0; i < document->numPages(); ++i)
        EXPECT_EQ(document->page(i)->text(QRectF()).contains("Pisa"), i % 3 != 0) << i;
    // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print the bytes of both
    // files.
    EXPECT_TRUE(three == one);
    EXPECT_TRUE(eight == one);
}

TEST_F(PdfFiles, DrawnTextKeepsItsCharacters) {
    // The alias contains "ffi", which a font may draw as one ligature glyph. The text read back
    // must still have the separate letters, or searching and copying the alias would fail.
    t::make_text_pdf(path("in.pdf"), {{"Mario"}});
    EXPECT_EQ(
        w::write_overlay_pdf(path("in.pdf"), path("out.pdf"), {{"PERSON", "Mario", "Filippo affiatato"}}), 1);
    EXPECT_EQ(t::pdf_text(path("out.pdf")).trimmed(), "Filippo affiatato");
}

// A scanned page has no words to match, so the count is 0 and the picture goes through unchanged,
// name included. The page writer doesn't treat this as an error; write_anonymized_pdf has to judge
// the count.
TEST_F(PdfFiles, OverlayOfAScanCopiesThePictureAndCountsNothing) {
    t::make_scanned_pdf(path("scan.pdf"), "Mario Rossi");
    EXPECT_EQ(w::write_overlay_pdf(path("scan.pdf"), path("out.pdf"), {{"PERSON", "Mario Rossi", "Luca"}}),
              0);
    EXPECT_TRUE(w::pdf_has_visible_content(path("out.pdf")));
    EXPECT_TRUE(t::pdf_text(path("out.pdf")).trimmed().isEmpty());
}

TEST_F(PdfFiles, OverlayOfAPagelessPdfIsOneBlankA4Page) {
    // The second argument is the number of pages. A PDF needs at least one page to be useful to a
    // reader, so the writer adds an empty one instead of failing.
    t::make_blank_pdf(path("none.pdf"), 0);
    EXPECT_EQ(w::write_overlay_pdf(path("none.pdf"), path("out.pdf"), {{"PERSON", "Mario", "Luca"}}), 0);
    auto document = Poppler::Document::load(path("out.pdf"));
    ASSERT_TRUE(document);
    ASSERT_EQ(document->numPages(), 1);
    const QSizeF size = document->page(0)->pageSizeF();
    // Sizes are in points: 210 mm / 25.4 * 72 = 595.3 and 297 mm / 25.4 * 72 = 841.9.
    EXPECT_NEAR(size.width(), 595.3, 0.5);
    EXPECT_NEAR(size.height(), 841.9, 0.5);
}

TEST_F(PdfFiles, OverlayFailureLeavesNoOutput) {
    QFile junk(path("junk.pdf"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("no pdf here");
    junk.close();
    // Even with no rows to apply, the source has to open. The failure must leave neither an output
    // nor a temporary file in the folder.
    EXPECT_THROW(w::write_overlay_pdf(path("junk.pdf"), path("out.pdf"), {}), std::runtime_error);
    EXPECT_FALSE(QFileInfo::exists(path("out.pdf")));
    EXPECT_TRUE(leftovers({"junk.pdf"}).isEmpty());
}

TEST_F(PdfFiles, VisibleContent) {
    t::make_uncompressed_pdf(path("blank-text.pdf"), {{"   "}});
    t::make_image_pdf(path("image.pdf"), {QRectF(10, 10, 20, 20)});
    t::make_blank_pdf(path("blank.pdf"), 2);
    t::make_text_pdf(path("text.pdf"), {{"hello"}});
    // Drawing spaces doesn't count as visible content, while an image without any text does. A
    // file that isn't there gives false and no exception, so callers can't tell it from a blank
    // one by this function.
    EXPECT_FALSE(w::pdf_has_visible_content(path("blank-text.pdf")));
    EXPECT_TRUE(w::pdf_has_visible_content(path("image.pdf")));
    EXPECT_FALSE(w::pdf_has_visible_content(path("blank.pdf")));
    EXPECT_TRUE(w::pdf_has_visible_content(path("text.pdf")));
    EXPECT_FALSE(w::pdf_has_visible_content(path("missing.pdf")));
}

TEST_F(PdfFiles, ReflowWritesTheAnonymizedText) {
    // Empty text still gives a valid file of one page, which has no visible content.
    w::write_reflow_pdf(anonymized("", ""), path("empty.pdf"));
    EXPECT_EQ(t::pdf_page_count(path("empty.pdf")), 1);
    EXPECT_FALSE(w::pdf_has_visible_content(path("empty.pdf")));

    // Markdown made only of white space counts as missing, and the plain text is used in its
    // place.
    w::write_reflow_pdf(anonymized("Testo semplice", "  \n "), path("plain.pdf"));
    EXPECT_TRUE(t::pdf_text(path("plain.pdf")).contains("Testo semplice"));

    QStringList lines;
    for (int i = 1; i <= 200; ++i)
        lines << QStringLiteral("Riga %1").arg(i);
    w::write_reflow_pdf(anonymized("", "# Titolo\n" + lines.join('\n')), path("long.pdf"));
    // The heading and the 200 lines make 201 lines; at 48 to a page that is 4 full pages and 9
    // lines on a fifth.
    const int pages = t::pdf_page_count(path("long.pdf"));
    // 201 lines of 16 pt on pages of (841.89 - 28.35 - 36) / 16 = 48 lines.
    EXPECT_EQ(pages, 5);
    // The heading mark is written as it stands, not turned into a style. Finding the last line
    // shows that the text isn't cut off at a page end.
    const QString text = t::pdf_text(path("long.pdf"));
    EXPECT_TRUE(text.contains("# Titolo"));
    EXPECT_TRUE(text.contains("Riga 200"));
}

TEST_F(PdfFiles, UnicodeFontComesFromTheResources) {
    // The font is looked up next to the application, so the test program needs the resources
    // folder beside it.
    EXPECT_EQ(w::dejavu_font_path(),
              QDir(velarion::application_dir()).filePath("resources/fonts/DejaVuSans.ttf"));
    // The return value is a font family name that can be given to QFont, as the mixed
    // picture-and-text test below does.
    EXPECT_EQ(w::add_unicode_font(), "DejaVu Sans");
}

// ---- The writer and its strategies ------------------------------------------------------------------------

class PdfWriter : public PdfFiles {
protected:
    // Source names are relative to the test's folder, and the result is always out.pdf there, so a
    // second call in one test replaces the file of the first.
    PreservedPdfWriteResult write(const QString& source, const AnonymizedDocument& doc,
                                  const MappingRows& rows, const QString& strategy) {
        return write_anonymized_pdf(path(source), doc, path("out.pdf"), rows, strategy);
    }
    // Returns the message of a std::runtime_error so that it can be compared as text. Any other
    // exception passes through and fails the test, and a write that succeeds gives a marker that
    // equals none of the expected messages.
    QString error_of(const QString& source, const AnonymizedDocument& doc, const MappingRows& rows,
                     const QString& strategy) {
        try {
            write(source, doc, rows, strategy);
        } catch (const std::runtime_error& e) {
            return QString::fromUtf8(e.what());
        }
        return QStringLiteral("<no error>");
    }
};

TEST_F(PdfWriter, RejectsUnknownStrategiesBeforeTouchingAnything) {
    t::make_uncompressed_pdf(path("in.pdf"), {{"alpha"}});
    // Names are compared exactly, capitals included. "reflow-fallback" is reported as a result but
    // can't be asked for.
    for (const QString name : {"Auto", "", "reflow-fallback", "Visual-Overlay"}) {
        EXPECT_EQ(error_of("in.pdf", anonymized("omega"), {{"X", "alpha", "omega"}}, name),
                  "Strategia PDF non supportata: " + name);
        EXPECT_FALSE(QFileInfo::exists(path("out.pdf")));
    }
}

TEST_F(PdfWriter, AutoUsesStreamReplacementWhenItRemovesEverything) {
    t::make_uncompressed_pdf(path("in.pdf"), {{"Mario Rossi vive a Roma.", "Mario Rossi"}});
    const auto result =
        write("in.pdf", anonymized("Luca Bianco vive a Pisa."),
              {{"PERSON", "Mario Rossi", "Luca Bianco"}, {"LOCATION", "Roma", "Pisa"}}, "auto");
    // The count goes by occurrences and not by rows: the name twice and the city once.
    EXPECT_EQ(result, (PreservedPdfWriteResult{path("out.pdf"), "stream-replacement", 3}));
    const QString text = t::pdf_text(path("out.pdf"));
    EXPECT_FALSE(text.contains("Mario"));
    EXPECT_FALSE(text.contains("Roma"));
    // The alias starts exactly where the original did, because the text is changed in place. The
    // overlay tests have to allow a small shift here.
    EXPECT_EQ(box_of(path("out.pdf"), "Luca")->left(), box_of(path("in.pdf"), "Mario")->left());
    EXPECT_TRUE(leftovers({"in.pdf", "out.pdf"}).isEmpty());
}

TEST_F(PdfWriter, AutoKeepsTextAsTextWhereverTheValuesAreDrawn) {
    // A name over two lines (two show operators), and glyph-encoded text in a compressed stream through a
    // subset font: both stay text.
    t::make_uncompressed_pdf(path("lines.pdf"), {{"Mario", "Rossi vive a Roma."}});
    t::make_text_pdf(path("qt.pdf"), {{"Mario Rossi vive a Roma."}});
    const AnonymizedDocument doc = anonymized("Ugo Bassi vive a Pisa.");
    const MappingRows rows = {{"PERSON", "Mario Rossi", "Ugo Bassi"}, {"LOCATION", "Roma", "Pisa"}};
    // The second source is written over the result of the first, so this also covers a destination
    // that already exists.
    for (const QString source : {"lines.pdf", "qt.pdf"}) {
        SCOPED_TRACE(source.toStdString());
        const auto result = write(source, doc, rows, "auto");
        EXPECT_EQ(result.strategy, "stream-replacement");
        // The name counts once although it is drawn by two show operators in the first file.
        EXPECT_EQ(result.replaced_count, 2);
        EXPECT_EQ(t::pdf_text(path("out.pdf")).simplified(), "Ugo Bassi vive a Pisa.");
    }
    EXPECT_TRUE(leftovers({"lines.pdf", "qt.pdf", "out.pdf"}).isEmpty());
}

TEST_F(PdfWriter, AutoFallsBackToTheOverlayWhenStreamReplacementLeavesOriginals) {
    // "Roma" shows in one content stream, "Mario Rossi" across two (the page's and a form's): the stream
    // attempt replaces one original but not the other, so it must not count as done.
    t::make_split_value_pdf(path("partial.pdf"));
    const AnonymizedDocument doc = anonymized("Ugo Bassi vive a Pisa.");
    const MappingRows rows = {{"PERSON", "Mario Rossi", "Ugo Bassi"}, {"LOCATION", "Roma", "Pisa"}};
    const auto result = write("partial.pdf", doc, rows, "auto");
    EXPECT_EQ(result.strategy, "visual-overlay");
    // The overlay starts again from the source and covers both values, so the count is its own and
    // includes nothing from the failed stream attempt.
    EXPECT_EQ(result.replaced_count, 2);
    ASSERT_EQ(result.warnings.size(), 1);
    // The reason given by the failed attempt is placed in brackets inside the warning, so a change
    // to that message changes this text too.
    EXPECT_EQ(
        result.warnings[0],
        "La sostituzione nel testo delle pagine non è riuscita (Stream replacement non ha sostituito tutti i "
        "dati originali.); le pagine sono state salvate come immagini (Visual Overlay): il loro testo non è "
        "più selezionabile.");
    // The page is now a picture, but the alias was drawn over it as text and can still be read
    // back.
    const QString text = t::pdf_text(path("out.pdf"));
    EXPECT_FALSE(text.contains("Mario"));
    EXPECT_TRUE(text.contains("Ugo Bassi"));
    EXPECT_TRUE(leftovers({"partial.pdf", "out.pdf"}).isEmpty());
}

TEST_F(PdfWriter, AutoOnAScanFallsBackToTheReflow) {
    t::make_scanned_pdf(path("scan.pdf"), "Mario Rossi");
    // The first page has no text, so "auto" skips stream replacement and goes to the overlay,
    // which finds no words to cover. The reflow is left, and it uses only the anonymized text.
    const auto result = write("scan.pdf", anonymized("Lettera di Luca Bianco"),
                              {{"PERSON", "Mario Rossi", "Luca Bianco"}}, "auto");
    EXPECT_EQ(result.strategy, "reflow-fallback");
    EXPECT_EQ(result.replaced_count, 0);
    // The string pieces join into a single warning that tells the whole path: why the overlay was
    // chosen, why it failed, and what the reflow loses.
    EXPECT_EQ(
        result.warnings,
        QStringList{
            "La prima pagina non ha testo da sostituire (scansione o file illeggibile); Visual Overlay "
            "non è riuscito (Nessuna sostituzione applicata nel PDF preservato.); il PDF contiene solo il "
            "testo anonimizzato: impaginazione, immagini e caratteri dell'originale non sono "
            "conservati."});
    EXPECT_TRUE(t::pdf_text(path("out.pdf")).contains("Lettera di Luca Bianco"));
}

TEST_F(PdfWriter, AutoRejectsAnOverlayThatCoveredNothingAfterAFailedStreamAttempt) {
    // A text-rich first page whose original shows only in a picture: the stream attempt and the overlay
    // find nothing, so the text-only fallback is written instead of a copy that still shows the name.
    t::make_scanned_pdf(path("picture.pdf"), "Mario Rossi");
    // Twelve full lines give the page enough text for the detector to choose stream replacement,
    // although the name itself is only in the picture.
    QStringList filler;
    for (int i = 0; i < 12; ++i)
        filler << QStringLiteral("Questo documento contiene testo di riempimento, riga numero %1.").arg(i);
    t::make_text_pdf(path("filler.pdf"), {filler});
    // Combine: the picture page's image under the text page's text, on one page.
    {
        // The writer and the painter live in their own block, so the file is finished and closed
        // before it is read below.
        QPdfWriter writer(path("mixed.pdf"));
        // At 72 dots per inch with no margins, painter units are points from the corner of the
        // page, so 595 is the full width of A4.
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
        QPainter painter(&writer);
        auto scan = Poppler::Document::load(path("picture.pdf"));
        // The strip of the scan lies between y 400 and 500. The last line of text has its baseline
        // at 60 + 14 * 11 = 214, so the two don't overlap.
        painter.drawImage(QRectF(0, 400, 595, 100),
                          scan->page(0)->renderToImage(72, 72).copy(0, 0, 595, 100));
        QFont font(w::add_unicode_font());
        font.setPointSizeF(10);
        painter.setFont(font);
        for (int i = 0; i < filler.size(); ++i)
            painter.drawText(QPointF(40, 60 + 14 * i), filler[i]);
        painter.end();
    }
    // Checks the starting condition: if the detector chose another strategy, the stream attempt
    // would be skipped and the test would no longer cover the path in its name.
    ASSERT_EQ(velarion::detect_pdf_strategy(path("mixed.pdf")), "stream-replacement");
    // The alias is in the anonymized text, so its original was expected in the document and zero
    // replacements mean failure. The next test is the opposite case: no alias shows in the text,
    // and zero is accepted.
    const auto result = write("mixed.pdf", anonymized("Firmato Luca Bianco"),
                              {{"PERSON", "Mario Rossi", "Luca Bianco"}}, "auto");
    EXPECT_EQ(result.strategy, "reflow-fallback");
}

TEST_F(PdfWriter, AutoKeepsTheLayoutOfADocumentWithoutAnyValueOfASharedSession) {
    // One session shared by a batch: its rows come from other files, none of whose values (and so none of
    // whose aliases) this one holds. The stream attempt replaces nothing, and that is the faithful copy: its
    // text stays text.
    t::make_uncompressed_pdf(path("plain.pdf"), {{"Nessun dato personale in questa pagina."}});
    const auto result =
        write("plain.pdf", anonymized("Nessun dato personale in questa pagina."),
              {{"PERSON", "Mario Rossi", "Luca Bianco"}, {"LOCATION", "Roma", "Pisa"}}, "auto");
    EXPECT_EQ(result, (PreservedPdfWriteResult{path("out.pdf"), "stream-replacement", 0}));
    EXPECT_EQ(t::pdf_text(path("out.pdf")).trimmed(), "Nessun dato personale in questa pagina.");
    auto out = Poppler::Document::load(path("out.pdf"));
    ASSERT_TRUE(out);
    ASSERT_EQ(out->numPages(), 1);
    // The page keeps its 612 by 792 points; a reflow would have made an A4 page.
    EXPECT_EQ(out->page(0)->pageSizeF(), QSizeF(612, 792));
    EXPECT_TRUE(leftovers({"plain.pdf", "out.pdf"}).isEmpty());
}

TEST_F(PdfWriter, AFailedAttemptsFileIsGoneBeforeTheNextAttemptStarts) {
    t::make_split_value_pdf(path("partial.pdf"));
    std::vector<QString> files;
    std::vector<QStringList> listings;
    // The observer is called with the attempt's file once for each attempt, before the attempt's
    // result is known. Listing the folder at that moment shows what the attempt before it left
    // behind.
    w::attempt_observer() = [&](const QString& file) {
        files.push_back(file);
        listings.push_back(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden));
    };
    const auto result = write("partial.pdf", anonymized("Ugo Bassi vive a Pisa."),
                              {{"PERSON", "Mario Rossi", "Ugo Bassi"}, {"LOCATION", "Roma", "Pisa"}}, "auto");
    // The hook outlives this test while the lambda refers to its local variables, so it has to be
    // cleared before they go out of scope.
    w::attempt_observer() = nullptr;
    EXPECT_EQ(result.strategy, "visual-overlay");
    // Stream replacement first, then the overlay, each with a file name of its own.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_NE(files[0], files[1]);
    // When the overlay starts, only the source and the overlay's own file are in the folder.
    QStringList second = listings[1];
    // The name of the attempt's file isn't known in advance, so neither is its place in the
    // listing; both lists are sorted to make the order irrelevant.
    second.sort();
    QStringList expected = {"partial.pdf", QFileInfo(files[1]).fileName()};
    expected.sort();
    EXPECT_EQ(second, expected);
    EXPECT_TRUE(leftovers({"partial.pdf", "out.pdf"}).isEmpty());
}

TEST_F(PdfWriter, AnAttemptsFileIsRemovedWhenTheProcessIsEnded) {
    t::make_uncompressed_pdf(path("in.pdf"), {{"alpha"}});
    bool existed = false;
    bool gone = false;
    int removed = 0;
    // Runs in the middle of the write, when the attempt's file must already exist and be
    // registered for cleanup. A file registered later would be left behind if the process ended at
    // this point.
    w::attempt_observer() = [&](const QString& file) {
        existed = QFileInfo::exists(file);
        // What the SIGINT / SIGTERM handler does.
        removed = velarion::termination_cleanup::run_now();
        gone = !QFileInfo::exists(file);
    };
    // The handler also takes the writer's private copy of the source (the attempt's file and that copy: two
    // paths), so the write cannot go on after it, as the process it stands for would have ended.
    EXPECT_THROW(write("in.pdf", anonymized("omega"), {{"X", "alpha", "omega"}}, "stream-replacement"),
                 std::runtime_error);
    w::attempt_observer() = nullptr;
    EXPECT_TRUE(existed);
    EXPECT_GE(removed, 2);
    EXPECT_TRUE(gone);
    // All kinds of entries are listed, folders included, which leftovers() would not show. Only
    // the source may remain, so there is no out.pdf either.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"in.pdf"});
}

TEST_F(PdfWriter, ExplicitStrategiesReportWhatTheyCouldNotDo) {
    t::make_scanned_pdf(path("scan.pdf"), "Mario Rossi");
    t::make_split_value_pdf(path("partial.pdf"));
    t::make_blank_pdf(path("blank.pdf"));
    // Both aliases are in the text, so both rows count as expected replacements in every case that
    // uses them.
    const AnonymizedDocument doc = anonymized("Ugo Bassi vive a Pisa.");
    const MappingRows rows = {{"PERSON", "Mario Rossi", "Ugo Bassi"}, {"LOCATION", "Roma", "Pisa"}};
    struct Case {
        QString source;
        MappingRows rows;
        QString strategy;
        QString message;
    };
    // A named strategy doesn't move on to another one; it fails with advice on what to try. The
    // scan gives zero replacements for each of the four strategies, and partial.pdf gives some but
    // not all. The blank file has no rows, so zero replacements are fine there and it is the lack
    // of visible content that is refused.
    const std::vector<Case> cases = {
        {"scan.pdf", rows, "visual-overlay",
         "Visual Overlay non ha applicato sostituzioni. Prova con 'Stream Replacement' o 'Character "
         "Scrambler'."},
        {"scan.pdf", rows, "remove-overlay",
         "Rimozione campi non ha applicato sostituzioni. Prova con 'Visual Overlay' o 'Stream Replacement'."},
        {"scan.pdf", rows, "char-scrambler",
         "Character Scrambler non ha applicato sostituzioni. Prova con 'Visual Overlay' o 'Stream "
         "Replacement'."},
        {"scan.pdf", rows, "stream-replacement",
         "Stream replacement non ha applicato sostituzioni. Prova con 'Visual Overlay' o 'Character "
         "Scrambler'."},
        {"partial.pdf", rows, "stream-replacement",
         "Stream replacement non ha sostituito tutti i dati originali. Prova con 'Visual Overlay' o "
         "'Character "
         "Scrambler'."},
        {"blank.pdf",
         {},
         "stream-replacement",
         "Output stream replacement non valido (PDF senza contenuto visibile). Prova con 'Visual Overlay' o "
         "'Character Scrambler'."},
    };
    // A file already at the destination stays as it was after a failed attempt.
    QFile previous(path("out.pdf"));
    // The file needn't be a PDF: its bytes only have to be the same after each failure, which
    // shows that the destination is touched only once an attempt has succeeded.
    ASSERT_TRUE(previous.open(QIODevice::WriteOnly));
    previous.write("previous");
    previous.close();
    for (const Case& c : cases) {
        EXPECT_EQ(error_of(c.source, doc, c.rows, c.strategy), c.message) << c.strategy.toStdString();
        QFile out(path("out.pdf"));
        ASSERT_TRUE(out.open(QIODevice::ReadOnly));
        EXPECT_EQ(out.readAll(), "previous");
    }
    EXPECT_TRUE(leftovers({"scan.pdf", "partial.pdf", "blank.pdf", "out.pdf"}).isEmpty());
}

TEST_F(PdfWriter, ExplicitStrategiesWithoutRowsSucceed) {
    t::make_text_pdf(path("in.pdf"), {{"nulla da sostituire"}});
    for (const QString strategy :
         {"visual-overlay", "remove-overlay", "char-scrambler", "stream-replacement"}) {
        // The same strategies that reject zero replacements above accept them when there was
        // nothing to replace, and each reports the name it was asked for.
        const auto result = write("in.pdf", anonymized("nulla"), {}, strategy);
        EXPECT_EQ(result, (PreservedPdfWriteResult{path("out.pdf"), strategy, 0}));
        EXPECT_EQ(t::pdf_page_count(path("out.pdf")), 1);
    }
}

TEST_F(PdfWriter, CharScramblerCoversEveryOriginalWithAScramble) {
    t::make_text_pdf(path("in.pdf"), {{"Mario Rossi e Anna Verdi"}});
    // Anna's alias is not in the text: the scrambler still covers her.
    const auto result = write(
        "in.pdf", anonymized("Luca Bianco e Anna Verdi"),
        {{"PERSON", "Mario Rossi", "Luca Bianco"}, {"PERSON", "Anna Verdi", "Eva Neri"}}, "char-scrambler");
    // "auto" rows are narrowed to those whose alias shows in the text. With that narrowing, Anna's
    // row would drop out here and the count would be 1.
    EXPECT_EQ(result, (PreservedPdfWriteResult{path("out.pdf"), "char-scrambler", 2}));
    const QString text = t::pdf_text(path("out.pdf"));
    EXPECT_FALSE(text.contains("Mario"));
    EXPECT_FALSE(text.contains("Anna"));
    EXPECT_FALSE(text.contains("Luca"));
    // The scramble of "Mario Rossi" fits this pattern, with five letters in each word. "Anna
    // Verdi" has four and five, so it wouldn't match by itself.
    EXPECT_TRUE(QRegularExpression("[A-Z][a-z]{4} [A-Z][a-z]{4}").match(text).hasMatch())
        << text.toStdString();
}

TEST_F(PdfWriter, ReflowThatWouldShowAnOriginalIsRefused) {
    t::make_scanned_pdf(path("scan.pdf"), "Mario Rossi");
    // The anonymized text still holds the original next to its alias (a missed occurrence).
    const QString message = error_of("scan.pdf", anonymized("Luca Bianco, detto Mario Rossi"),
                                     {{"PERSON", "Mario Rossi", "Luca Bianco"}}, "auto");
    // The reflow is the last resort, so its refusal reaches the caller as the error. It writes the
    // anonymized text as given, and a value missed there would otherwise end up in the PDF as
    // readable text.
    EXPECT_EQ(message, "Il testo anonimizzato contiene ancora dati originali: PDF non salvato.");
    EXPECT_FALSE(QFileInfo::exists(path("out.pdf")));
}

TEST_F(PdfWriter, ASourceThatIsNotAPdf) {
    QFile text(path("notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("Luca Bianco\n");
    text.close();
    // "auto" treats a source it can't open as a PDF like a page without text and ends in the
    // reflow, which needs nothing from the source file.
    const auto result =
        write("notes.txt", anonymized("Luca Bianco"), {{"PERSON", "Mario Rossi", "Luca Bianco"}}, "auto");
    EXPECT_EQ(result.strategy, "reflow-fallback");
    EXPECT_EQ(result.replaced_count, 0);
    EXPECT_TRUE(t::pdf_text(path("out.pdf")).contains("Luca Bianco"));
    // An explicit strategy passes the page writer's own error on.
    EXPECT_TRUE(error_of("notes.txt", anonymized("Luca Bianco"), {}, "visual-overlay")
                    .startsWith("Cannot open PDF at "));
    // Only the start of the message is compared, since the rest comes from the PDF library.
    EXPECT_TRUE(error_of("notes.txt", anonymized("Luca Bianco"), {}, "stream-replacement")
                    .startsWith("Failed to process PDF at " + path("notes.txt")));
}

TEST_F(PdfWriter, NeverOverwritesTheSource) {
    t::make_uncompressed_pdf(path("in.pdf"), {{"alpha"}});
    QFile in(path("in.pdf"));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray before = in.readAll();
    in.close();
    // Called directly, because the write() helper always uses out.pdf. The strategy is left to its
    // default.
    EXPECT_THROW(
        write_anonymized_pdf(path("in.pdf"), anonymized("omega"), path("in.pdf"), {{"X", "alpha", "omega"}}),
        std::runtime_error);
    // The same file spelled differently: the check has to compare the files the paths lead to, not
    // the two strings.
    EXPECT_THROW(write_anonymized_pdf(path("in.pdf"), anonymized("omega"), dir.path() + "/./in.pdf",
                                      {{"X", "alpha", "omega"}}, "stream-replacement"),
                 std::runtime_error);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    // Reading the bytes again shows that the refusal comes before anything is written, for the
    // default strategy as well as for a named one.
    EXPECT_EQ(in.readAll(), before);
}

TEST_F(PdfWriter, OutputKeepsTheUsualFilePermissions) {
    t::make_uncompressed_pdf(path("in.pdf"), {{"alpha"}});
    write("in.pdf", anonymized("omega"), {{"X", "alpha", "omega"}}, "auto");
    // Temporary files are often created for their owner alone or with unusual modes, so the
    // finished file's permissions are checked rather than assumed. Group access and reading by
    // others are not checked.
    const QFile::Permissions p = QFile::permissions(path("out.pdf"));
    EXPECT_TRUE(p & QFile::ReadOwner);
    EXPECT_TRUE(p & QFile::WriteOwner);
    EXPECT_EQ(p & QFile::WriteOther, QFile::Permissions());
}

TEST_F(PdfWriter, OutputNamesUpToTheNameLimitAreWritten) {
    t::make_uncompressed_pdf(path("in.pdf"), {{"alpha"}});
    // Names of 243, 250 and 255 bytes; one of two-byte characters, 254 bytes.
    const QString names[] = {QString(239, QLatin1Char('a')) + ".pdf", QString(246, QLatin1Char('b')) + ".pdf",
                             QString(251, QLatin1Char('c')) + ".pdf", QString(125, QChar(0xE8)) + ".pdf"};
    // Common file systems allow 255 bytes in a name, so a temporary name made by adding to the
    // destination's name would be too long here. The limit counts bytes and not characters: 125
    // letters "è" take 250 bytes in UTF-8, and ".pdf" makes 254.
    for (const QString& name : names) {
        for (const QString strategy : {"stream-replacement", "auto"}) {
            SCOPED_TRACE(QStringLiteral("%1 bytes, %2")
                             .arg(QFile::encodeName(name).size())
                             .arg(strategy)
                             .toStdString());
            std::vector<QString> attempts;
            w::attempt_observer() = [&](const QString& file) { attempts.push_back(file); };
            // An exception is recorded as a failure instead of ending the test, so the observer is
            // still cleared and the remaining names are still tried.
            try {
                write_anonymized_pdf(path("in.pdf"), anonymized("omega"), path(name),
                                     {{"X", "alpha", "omega"}}, strategy);
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
            // Cleared before the ASSERT below, which may return at once and would leave the hook
            // pointing at a vector that is gone.
            w::attempt_observer() = nullptr;
            ASSERT_FALSE(attempts.empty());
            EXPECT_FALSE(QFileInfo(attempts.front()).fileName().isEmpty());
            // The attempt's file is in the folder of the destination, where a rename to the final
            // name stays within one file system.
            EXPECT_EQ(QFileInfo(attempts.front()).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
            EXPECT_TRUE(t::pdf_text(path(name)).contains("omega"));
            EXPECT_TRUE(leftovers({"in.pdf", name}).isEmpty());
            // Removed so that the next strategy starts without a file at the destination.
            QFile::remove(path(name));
        }
    }
    // A destination that cannot be made is named in the message.
    const QString missing = path("missing/out.pdf");
    try {
        write_anonymized_pdf(path("in.pdf"), anonymized("omega"), missing, {{"X", "alpha", "omega"}},
                             "stream-replacement");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        // The reason after the colon comes from the system and can differ between platforms, so
        // only the fixed part with the full path is compared.
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("Impossibile scrivere il file " + missing + ": "))
            << e.what();
    }
}

} // namespace
