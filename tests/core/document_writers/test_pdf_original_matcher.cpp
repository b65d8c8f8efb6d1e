// Originals found as forgivingly as detection reads them: case, blanks and their stand-ins, word limits,
// aliases.

#include "core/document_writers/pdf_original_matcher.h"

#include <gtest/gtest.h>

using velarion::MappingRows;
using velarion::pdf_privacy::OriginalMatcher;

namespace {

const MappingRows ROWS = {{"PERSON", "Mario Rossi", "Luca Bianco"},
                          {"PERSON", "Rossi", "Neri"},
                          {"EMAIL_ADDRESS", "mario.rossi@example.com", "luca.bianco@esempio.it"},
                          {"DATE_TIME", "2026", "1999"},
                          {"LOCATION", "Como", "Lecco"}};

TEST(OriginalMatcher, ReplacesEveryFormTheTextCanTake) {
    struct Case {
        const char* name;
        QString text;
        QString expected;
        int count;
    };
    const std::vector<Case> cases = {
        {"as written", "Gentile Mario Rossi,", "Gentile Luca Bianco,", 1},
        {"capitals", "GENTILE MARIO ROSSI", "GENTILE Luca Bianco", 1},
        {"doubled blank", "Mario  Rossi", "Luca Bianco", 1},
        {"line break", "Mario\nRossi", "Luca Bianco", 1},
        {"no-break space and tab", "Mario\u00a0\tRossi", "Luca Bianco", 1},
        {"plus of a query string", "utente=Mario+Rossi&x=1", "utente=Luca Bianco&x=1", 1},
        {"underscore of a file name", "CV_Mario_Rossi.pdf", "CV_Luca Bianco.pdf", 1},
        {"longest first, then the shorter one", "Mario Rossi e Rossi", "Luca Bianco e Neri", 2},
        {"an address in capitals", "MARIO.ROSSI@EXAMPLE.COM", "luca.bianco@esempio.it", 1},
        {"not inside a longer word", "Rossini a Comodoro", "Rossini a Comodoro", 0},
        {"letters beside digits still count", "D:2026013 e 12Rossi", "D:1999013 e 12Neri", 2},
        {"no text", "", "", 0},
    };
    const OriginalMatcher matcher(ROWS);
    for (const Case& c : cases) {
        QString text = c.text;
        EXPECT_EQ(matcher.replace(text), c.count) << c.name;
        EXPECT_EQ(text, c.expected) << c.name;
        EXPECT_EQ(matcher.holds(c.text), c.count > 0) << c.name;
    }
}

TEST(OriginalMatcher, TheRowWrittenAsTheTextIsPreferred) {
    // One value in two written forms (two session rows, as forced words make them): each form keeps its own
    // alias, and a third form takes the first row's.
    const OriginalMatcher matcher({{"FORCED", "Rossi", "Alfa"}, {"FORCED", "ROSSI", "Beta"}});
    QString text = "Rossi, ROSSI, rossi";
    EXPECT_EQ(matcher.replace(text), 3);
    EXPECT_EQ(text, "Alfa, Beta, Alfa");
}

TEST(OriginalMatcher, AnOriginalInsideAnAliasIsTheAlias) {
    // The alias of one value holds another value: where the alias shows, nothing is left to replace.
    const OriginalMatcher matcher({{"PERSON", "Luigi Neri", "Mario Verdi"}, {"PERSON", "Mario", "Paolo"}});
    QString text = "Mario Verdi e Mario";
    EXPECT_EQ(matcher.replace(text), 1);
    EXPECT_EQ(text, "Mario Verdi e Paolo");
    EXPECT_FALSE(matcher.holds("firmato Mario Verdi"));
    // Empty originals and originals of blanks only find nothing.
    EXPECT_TRUE(OriginalMatcher({{"X", "", "a"}, {"X", "  ", "b"}}).empty());
}

TEST(OriginalMatcher, PiecesOfOneTextObject) {
    const OriginalMatcher matcher(ROWS);
    struct Case {
        const char* name;
        QStringList pieces;
        bool holds;
    };
    const std::vector<Case> cases = {
        {"split inside a word", {"Mar", "io", "Ros", "si"}, true},
        {"split at the blank, blank dropped", {"Mario", "Rossi"}, true},
        {"in one piece: judged by holds(), not here", {"Mario Rossi"}, false},
        {"inside one piece with no limit", {"Garossi", "no"}, false},
        {"pieces of an alias", {"Luca ", "Bianco"}, false},
        {"other words", {"Gentile ", "signora"}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matcher.holds_across(c.pieces), c.holds) << c.name;
}

} // namespace
