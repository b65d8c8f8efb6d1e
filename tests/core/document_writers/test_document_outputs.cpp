/*
 * Checks how known pairs of original and alias are put into the texts of a document. The first
 * group calls apply_existing_mappings directly with rows of type, original and alias, on plain
 * text and then on HTML, where text and attribute values change and the markup around them stays.
 * The second group runs anonymize_loaded_document with a detector that reports fixed strings: the
 * plain text goes through that detector, while Markdown and HTML get the aliases the session
 * holds. Those tests read the expected aliases back from the session, so they can do it only after
 * the call.
 */
#include "core/document_outputs.h"

#include <gtest/gtest.h>

using velarion::MappingTriple;
using velarion::document_outputs_internal::apply_existing_mappings;
using velarion::document_outputs_internal::Markup;

namespace {

using Rows = std::vector<MappingTriple>;

// Row order matters only between originals of equal length. In "ab cd e cd" the five-character
// original is taken at the start whichever row comes first, and the lone "cd" at the end still
// becomes "zz".
TEST(Replay, PlainTextCases) {
    struct Case {
        const char* name;
        QString text;
        Rows rows;
        QString expected;
    };
    // In the emoji case both originals are two code points long but 3 and 4 units in UTF-16. The
    // first row therefore keeps its place, takes "x" with the first emoji, and one emoji is left
    // over.
    const std::vector<Case> cases = {
        {"longest first", "ab cd e cd", {{"X", "cd", "zz"}, {"X", "ab cd", "pq rs"}}, "pq rs e zz"},
        {"longest first, other order",
         "ab cd e cd",
         {{"X", "ab cd", "pq rs"}, {"X", "cd", "zz"}},
         "pq rs e zz"},
        // An alias holding a shorter original stays as it was inserted.
        {"inserted text is never rewritten", "ab cd", {{"X", "ab cd", "xy cd"}, {"X", "cd", "zz"}}, "xy cd"},
        {"case-sensitive, no word boundaries", "abc ABC abcde", {{"X", "abc", "Q"}}, "Q ABC Qde"},
        {"first of two types wins", "Roma", {{"LOCATION", "Roma", "Pisa"}, {"ORG", "Roma", "ACME"}}, "Pisa"},
        {"remove style deletes", "a Mario b", {{"PERSON", "Mario", ""}}, "a  b"},
        {"empty original skipped", "abc", {{"X", "", "Z"}}, "abc"},
        {"no rows", "abc", {}, "abc"},
        {"empty text", "", {{"X", "a", "b"}}, ""},
        // Equal lengths in code points keep their order, although the emoji pair is longer in UTF-16.
        {"lengths count code points", "x😀😀", {{"X", "x😀", "Q"}, {"X", "😀😀", "D"}}, "Q😀"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(apply_existing_mappings(c.text, c.rows), c.expected) << c.name;
}

// The third argument excludes originals and the fourth excludes entity types. Either one drops
// rows from the replay and does not shield the text those rows would have matched.
TEST(Replay, Exclusions) {
    const Rows rows = {
        {"PERSON", "Mario Rossi", "Luca Bianco"}, {"PERSON", "Rossi", "Verdi"}, {"LOCATION", "Roma", "Pisa"}};
    const QString text = "Mario Rossi, Rossi, Roma";
    // With the full name excluded, the surname's own row still applies inside it, so only the
    // first name of that pair survives.
    EXPECT_EQ(apply_existing_mappings(text, rows, {"Mario Rossi"}), "Mario Verdi, Verdi, Pisa");
    EXPECT_EQ(apply_existing_mappings(text, rows, {}, {"PERSON"}), "Mario Rossi, Rossi, Pisa");
    // Both exclusions hit the same row here, so the place name stays while both person rows are
    // still applied.
    EXPECT_EQ(apply_existing_mappings(text, rows, {"Roma"}, {"LOCATION"}), "Luca Bianco, Verdi, Roma");
}

TEST(Replay, HtmlTextAndAttributeValues) {
    struct Case {
        const char* name;
        QString html;
        Rows rows;
        QString expected;
    };
    // Originals are compared with unescaped text and aliases are escaped on the way in. A value
    // that changes comes back in double quotes, even if it had single quotes or none, while values
    // and text nodes without a match keep their source bytes. A name broken by a br lies in two
    // text nodes, so it is not found.
    const std::vector<Case> cases = {
        {"escaped original is found",
         "<p>Rossi &amp; Figli</p>",
         {{"ORG", "Rossi & Figli", "Alfa & Beta"}},
         "<p>Alfa &amp; Beta</p>"},
        {"quotes and apostrophes",
         "<p>l&#x27;avv. &quot;Neri&quot;</p>",
         {{"PERSON", "l'avv. \"Neri\"", "<Bruno>"}},
         "<p>&lt;Bruno&gt;</p>"},
        {"tag and attribute names stay, values are replaced",
         "<p class=\"p\" title=\"p\">p</p>",
         {{"X", "p", "q"}},
         "<p class=\"q\" title=\"q\">q</p>"},
        {"link target and title",
         "<a href=\"mailto:mario.rossi@example.com\" title=\"Mario Rossi\">scrivi</a>",
         {{"EMAIL_ADDRESS", "mario.rossi@example.com", "luca.bianco@esempio.it"},
          {"PERSON", "Mario Rossi", "Luca Bianco"}},
         "<a href=\"mailto:luca.bianco@esempio.it\" title=\"Luca Bianco\">scrivi</a>"},
        {"a value's alias is escaped and quoted",
         "<span title='Rossi'>x</span>",
         {{"PERSON", "Rossi", "O\"Neil & <Co>"}},
         "<span title=\"O&quot;Neil &amp; &lt;Co&gt;\">x</span>"},
        {"escaped original in a value is found",
         "<img alt=\"Rossi &amp; Figli\" src=\"a.png\">",
         {{"ORG", "Rossi & Figli", "Alfa Beta"}},
         "<img alt=\"Alfa Beta\" src=\"a.png\">"},
        {"unquoted values and values after bare attributes",
         "<td class=Rossi><input disabled value = \"Rossi\"/></td>",
         {{"PERSON", "Rossi", "Verdi"}},
         "<td class=\"Verdi\"><input disabled value = \"Verdi\"/></td>"},
        {"attribute names are never replaced",
         "<div title=\"title\" data-title>title</div>",
         {{"X", "title", "T"}},
         "<div title=\"T\" data-title>T</div>"},
        {"untouched values keep their bytes",
         "<a href='x.html' title=&quot;y>Mario</a>",
         {{"PERSON", "Mario", "Luca"}},
         "<a href='x.html' title=&quot;y>Luca</a>"},
        {"comments stay",
         "<!-- Mario --><p>Mario</p>",
         {{"PERSON", "Mario", "Luca"}},
         "<!-- Mario --><p>Luca</p>"},
        {"untouched nodes keep their bytes",
         "<p>&egrave; qui</p><p>Mario</p>",
         {{"PERSON", "Mario", "Luca"}},
         "<p>&egrave; qui</p><p>Luca</p>"},
        {"tag names are not text",
         "<table><tr><td>tr</td></tr></table>",
         {{"X", "tr", "XY"}},
         "<table><tr><td>XY</td></tr></table>"},
        {"line breaks split text nodes",
         "<p>Mario<br>Rossi</p>",
         {{"PERSON", "Mario Rossi", "Luca Bianco"}},
         "<p>Mario<br>Rossi</p>"},
    };
    // The two empty lists mean no exclusions; they are spelled out only to reach the markup
    // argument.
    for (const Case& c : cases)
        EXPECT_EQ(apply_existing_mappings(c.html, c.rows, {}, {}, Markup::Html), c.expected) << c.name;
}

} // namespace

// ---- anonymize_loaded_document ----------------------------------------------------------------------------

#include "core/detectors/alias_provider.h"
#include "stand_in_detector.h"

namespace {

using velarion::AliasProvider;
using velarion::AliasStyle;
using velarion::AnonymizeOptions;
using velarion::Anonymizer;
using velarion::DetectedEntity;
using velarion::LoadedDocument;
using velarion::OutputMode;
using velarion::Session;
using velarion::testing::finds;

// Fills the fields around the three texts with fixed values. The two warnings are there so that a
// test can see them passed through unchanged.
LoadedDocument loaded(const QString& plain, const QString& markdown, const QString& html) {
    LoadedDocument doc;
    doc.plain_text = plain;
    doc.markdown_text = markdown;
    doc.rich_text_html = html;
    doc.source_format = "docx";
    doc.source_path = "/tmp/x.docx";
    doc.preserve_format_supported = true;
    doc.warnings = {"prima", "seconda"};
    return doc;
}

// Shows the difference between detection and replay: a pair known only to the session changes the
// Markdown and the HTML but not the plain text.
TEST(DocumentOutputs, PlainTextAnonymizedMarkdownAndHtmlReplayed) {
    Session session;
    AliasProvider provider(AliasStyle::PLACEHOLDER);
    Anonymizer anonymizer(session, provider, finds({{"PERSON", "Mario Rossi"}, {"LOCATION", "Roma"}}));
    // The angle bracket in this alias tells the forms apart: Markdown must carry it raw as A<B>,
    // and HTML as A&lt;B&gt;.
    session.register_alias("ORG", "ACME", "A<B>"); // from an earlier document; not found by the detector

    const LoadedDocument input = loaded("Mario Rossi vive a Roma presso ACME", "# Mario Rossi\n\nRoma, ACME",
                                        "<h1 title=\"Roma\">Mario Rossi</h1><p>Roma &amp; ACME</p>");
    const auto result = velarion::anonymize_loaded_document(input, anonymizer);
    const QString person = *session.get_alias("PERSON", "Mario Rossi");
    const QString place = *session.get_alias("LOCATION", "Roma");

    EXPECT_EQ(result.plain_text, person + " vive a " + place + " presso ACME");
    EXPECT_EQ(result.markdown_text, "# " + person + "\n\n" + place + ", A<B>");
    EXPECT_EQ(result.rich_text_html,
              "<h1 title=\"" + place + "\">" + person + "</h1><p>" + place + " &amp; A&lt;B&gt;</p>");
    EXPECT_EQ(result.available_outputs,
              (velarion::OutputModes{OutputMode::PLAIN, OutputMode::MARKDOWN, OutputMode::PRESERVED}));
    EXPECT_EQ(result.warnings, input.warnings);
    // The call returns texts and the list of possible outputs; it writes no preserved file, so
    // there is no path yet.
    EXPECT_FALSE(result.preserved_output_path.has_value());
}

// An excluded value must stay in every form, even when the detector reports it and the session
// already has an alias for it.
TEST(DocumentOutputs, ExclusionsAndEmptyForms) {
    Session session;
    AliasProvider provider(AliasStyle::PLACEHOLDER);
    Anonymizer anonymizer(session, provider, finds({{"PERSON", "Mario"}, {"LOCATION", "Roma"}}));
    // Without this alias the Markdown check would prove less, because the replay would have no row
    // for the place to leave out.
    session.register_alias("LOCATION", "Roma", "[LUOGO_X]");
    AnonymizeOptions options;
    options.permanent_exclusions = {"Roma"};

    const auto result =
        velarion::anonymize_loaded_document(loaded("Mario a Roma", "Mario a Roma", ""), anonymizer, options);
    const QString person = *session.get_alias("PERSON", "Mario");
    EXPECT_EQ(result.plain_text, person + " a Roma");
    EXPECT_EQ(result.markdown_text, person + " a Roma");
    // An absent HTML form stays empty and is not built from the other two.
    EXPECT_EQ(result.rich_text_html, "");
}

// The detector's exception must come out of the call with its type intact, and the session must
// not keep any mapping from the failed run.
TEST(DocumentOutputs, DetectorErrorsReachTheCaller) {
    Session session;
    AliasProvider provider(AliasStyle::PLACEHOLDER);
    Anonymizer anonymizer(session, provider,
                          [](const QString&, const QString&) -> std::vector<DetectedEntity> {
                              throw std::runtime_error("Lingua 'xx' non disponibile");
                          });
    EXPECT_THROW(velarion::anonymize_loaded_document(loaded("testo", "testo", ""), anonymizer),
                 std::runtime_error);
    EXPECT_EQ(session.mapping_count(), 0);
}

} // namespace
