// De-anonymization of an editor's HTML: aliases are found in the decoded text and in link attributes,
// originals are written escaped, the markup around them keeps its characters, and the exclusions act as
// they do on plain text.

#include "core/deanonymizer_html.h"
#include "core/document_readers/document_models.h"
#include "core/session.h"

#include <gtest/gtest.h>

namespace velarion {
namespace {

Session session_of(const std::vector<MappingEntry>& rows) {
    Session s;
    for (const MappingEntry& r : rows)
        s.register_alias(r.entity_type, r.original, r.alias);
    return s;
}

// Aliases are compared with decoded text, so an alias holding a plain & matches &amp; in the
// markup. Originals are escaped on the way back, so one that holds < is written with &lt; and
// cannot turn into a tag.
TEST(DeAnonymizeHtml, PutsBackInTextAndLinksOnlyWithEscaping) {
    struct Case {
        const char* name;
        const char* html;
        std::vector<MappingEntry> rows;
        const char* expected;
    };
    // The alias "p" shows the limits of the search: the letter in the text is replaced, the tag
    // name is not. A text node is rewritten only when something in it changed. In the last case
    // a&nbsp;b keeps its reference, while Luca&nbsp;x is written anew from its decoded text and
    // ends up with the character U+00A0 itself.
    const Case cases[] = {
        {"text between tags",
         "<ul><li>Luca</li><li>Ugo</li></ul>",
         {{"PERSON", "Mario", "Luca"}, {"PERSON", "Anna", "Ugo"}},
         "<ul><li>Mario</li><li>Anna</li></ul>"},
        {"an alias holding & is found through its reference",
         "<td>Bianchi GmbH &amp; Co. KG</td>",
         {{"ORGANIZATION", "Rossi Srl", "Bianchi GmbH & Co. KG"}},
         "<td>Rossi Srl</td>"},
        {"an alias holding < > and quotes",
         "<p>&lt;Alfa&gt; &quot;Beta&quot;</p>",
         {{"X", "Rossi", "<Alfa> \"Beta\""}},
         "<p>Rossi</p>"},
        {"an original holding < and & is written escaped",
         "<p>Scrivere a Luca.</p>",
         {{"ORGANIZATION", "<b>Rossi</b> & Figli", "Luca"}},
         "<p>Scrivere a &lt;b&gt;Rossi&lt;/b&gt; &amp; Figli.</p>"},
        {"style attributes and tag names are markup",
         "<p style=\"font-family:'Luca'\">p Luca</p>",
         {{"PERSON", "Mario", "Luca"}, {"X", "<q>", "p"}},
         "<p style=\"font-family:'Luca'\">&lt;q&gt; Mario</p>"},
        {"a link's target and title",
         "<a href=\"mailto:luca.bianco@esempio.it\" title=\"Luca Bianco\">scrivi</a>",
         {{"EMAIL_ADDRESS", "mario.rossi@example.com", "luca.bianco@esempio.it"},
          {"PERSON", "Mario Rossi", "Luca Bianco"}},
         "<a href=\"mailto:mario.rossi@example.com\" title=\"Mario Rossi\">scrivi</a>"},
        {"a link target's original is escaped in its value",
         "<a href=\"https://x.it/?q=Luca\">x</a>",
         {{"URL", "a&b\"c", "Luca"}},
         "<a href=\"https://x.it/?q=a&amp;b&quot;c\">x</a>"},
        {"comments, declarations and style elements stay",
         "<!DOCTYPE html><!-- Luca --><style>p.Luca { }</style><p>Luca</p>",
         {{"PERSON", "Mario", "Luca"}},
         "<!DOCTYPE html><!-- Luca --><style>p.Luca { }</style><p>Mario</p>"},
        {"untouched nodes keep their characters",
         "<p>&egrave; l&#39;avv.</p><p>Luca</p>",
         {{"PERSON", "Mario", "Luca"}},
         "<p>&egrave; l&#39;avv.</p><p>Mario</p>"},
        {"an original put back is not searched again",
         "<p>Paolo Neri e Rossi</p>",
         {{"PERSON", "Mario Rossi", "Paolo Neri"}, {"PERSON", "Mario", "Rossi"}},
         "<p>Mario Rossi e Mario</p>"},
        {"aliases do not span tags",
         "<p>Paolo<br>Neri</p>",
         {{"PERSON", "Mario Rossi", "Paolo Neri"}},
         "<p>Paolo<br>Neri</p>"},
        {"non-breaking space stays a reference where nothing changed",
         "<p>a&nbsp;b</p><p>Luca&nbsp;x</p>",
         {{"PERSON", "Mario", "Luca"}},
         "<p>a&nbsp;b</p><p>Mario\u00a0x</p>"},
    };
    for (const Case& c : cases) {
        const Session s = session_of(c.rows);
        EXPECT_EQ(deanonymize_html(DeAnonymizer(s), QString::fromUtf8(c.html)), QString::fromUtf8(c.expected))
            << c.name;
    }
}

TEST(DeAnonymizeHtml, NothingToPutBackLeavesTheMarkupAsItIs) {
    // An attribute without quotes, a reference and a comment could each come out differently if
    // the markup were parsed and written anew, so equality shows that the input characters are
    // kept.
    const QString html = QStringLiteral("<p a=b>x &amp; <i>y</i><!-- z --></p>");
    const Session empty;
    EXPECT_EQ(deanonymize_html(DeAnonymizer(empty), html), html);
    const Session s = session_of({{"PERSON", "Mario", "Luca"}});
    EXPECT_EQ(deanonymize_html(DeAnonymizer(s), QString()), QString());
    EXPECT_EQ(deanonymize_html(DeAnonymizer(s), html), html);
    EXPECT_EQ(deanonymize_html(DeAnonymizer(s), QStringLiteral("<p>Luca</p>"), {"Mario"}),
              QStringLiteral("<p>Luca</p>"));
}

TEST(DeAnonymizeHtml, ExclusionsActAsOnPlainText) {
    // 'Roma' has two aliases under different categories, and the last row has characters that need
    // escaping in both its alias and its original.
    const Session s = session_of({{"PERSON", "Mario", "Luca"},
                                  {"LOCATION", "Roma", "Milano"},
                                  {"PERSON", "Roma", "Ugo"},
                                  {"ORGANIZATION", "A & B <srl>", "Bianchi GmbH & Co. KG"}});
    const DeAnonymizer d(s);
    const QString plain = QStringLiteral("Luca a Milano con Ugo per Bianchi GmbH & Co. KG");
    // Exclusions are given as plain originals, so the last case names one with its bare & and <
    // instead of the escaped form. With PERSON and ORGANIZATION excluded, the plain result is
    // "Luca a Roma con Roma per Bianchi GmbH & Co. KG", since 'Roma' counts as a LOCATION from its
    // first row.
    const struct {
        QSet<QString> mappings, categories, permanent;
    } cases[] = {
        {{}, {}, {}},
        {{"Mario"}, {}, {}},
        {{}, {}, {"Roma"}},
        {{}, {"LOCATION"}, {}},
        {{}, {"PERSON", "ORGANIZATION"}, {}},
        {{"A & B <srl>"}, {}, {"Mario"}},
    };
    for (const auto& c : cases) {
        // The plain result serves as the expected value, so this loop shows that the two forms
        // agree, not what the right answer is. The fixed string after the loop pins that down for
        // the case without exclusions.
        const QString expected_plain = d.deanonymize(plain, c.mappings, c.categories, c.permanent);
        EXPECT_EQ(deanonymize_html(d, QStringLiteral("<p>") + escape_html(plain) + QStringLiteral("</p>"),
                                   c.mappings, c.categories, c.permanent),
                  QStringLiteral("<p>") + escape_html(expected_plain) + QStringLiteral("</p>"))
            << expected_plain.toStdString();
    }
    // The plain form finds the alias holding & and puts the original back unescaped.
    EXPECT_EQ(d.deanonymize(plain), QStringLiteral("Mario a Roma con Roma per A & B <srl>"));
}

TEST(DeAnonymizer, ReplacementsListWhatIsPutBackLongestFirst) {
    const Session s =
        session_of({{"PERSON", "Mario", "Lu"}, {"PERSON", "Anna", "Sara Neri"}, {"X", "e", ""}});
    const DeAnonymizer d(s);
    using R = DeAnonymizer::Replacement;
    // "Lu" was registered first, yet "Sara Neri" leads with nine characters against two, and the
    // row with the empty alias is left out. The pairs hold the alias first and then the original.
    EXPECT_EQ(d.replacements(), (std::vector<R>{{"Sara Neri", "Anna"}, {"Lu", "Mario"}}));
    EXPECT_EQ(d.replacements({"Anna"}), (std::vector<R>{{"Lu", "Mario"}}));
    // Both rows with a usable alias are PERSON, and the X row has an empty one, so nothing
    // remains.
    EXPECT_TRUE(d.replacements({}, {"PERSON"}).empty());
    // The temporary session lives until the end of the full expression, which covers the call to
    // replacements().
    EXPECT_TRUE(DeAnonymizer(Session()).replacements().empty());
}

} // namespace
} // namespace velarion
