/*
 * Checks how originals are put back into plain text from the alias rows a Session holds. The tests
 * build a session from rows, wrap it in a DeAnonymizer and compare whole output strings, which
 * pins down match order, single-pass replacement and the three kinds of exclusion. The
 * DeAnonymizer does not work on a snapshot taken at construction, so later changes to the session
 * show in its results.
 */
#include "core/deanonymizer.h"
#include "core/session.h"

#include <gtest/gtest.h>

namespace velarion {
namespace {

// Rows are registered in the order given, and the tests rely on it: it settles ties between
// aliases of equal length and decides which category a repeated original counts under.
Session session_of(const std::vector<MappingEntry>& rows) {
    Session s;
    for (const MappingEntry& r : rows)
        s.register_alias(r.entity_type, r.original, r.alias);
    return s;
}

TEST(DeAnonymizer, EmptyTextOrEmptySessionComesBackUnchanged) {
    const Session empty;
    const QString markers = QString("a") + QChar(0) + QChar(1) + "b" + QChar(1) + QChar(0);
    EXPECT_EQ(DeAnonymizer(empty).deanonymize(markers), markers);
    const Session one = session_of({{"PERSON", "Mario", "Luca"}});
    EXPECT_EQ(DeAnonymizer(one).deanonymize(""), "");
}

TEST(DeAnonymizer, ReplacesLongestAliasFirstExactlyAndWithoutWordBoundaries) {
    const Session s = session_of({{"PERSON", "Anna Verdi", "Luca Bianchi"}, {"PERSON", "Carla", "Luca"}});
    const DeAnonymizer d(s);
    const std::pair<const char*, const char*> cases[] = {
        {"Luca Bianchi e Luca", "Anna Verdi e Carla"},
        {"Lucas", "Carlas"},
        {"luca", "luca"},
        {"LucaLuca Bianchi", "CarlaAnna Verdi"},
        {"<b>Luca</b> &amp; Luca Bianchi", "<b>Carla</b> &amp; Anna Verdi"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(d.deanonymize(text), expected) << text;
}

TEST(DeAnonymizer, PutBackOriginalsAreNotReplacedAgain) {
    // 'Paolo Neri' gives back 'Mario Rossi'; the shorter alias 'Rossi' inside it must stay as put back.
    const Session s = session_of({{"PERSON", "Mario Rossi", "Paolo Neri"}, {"PERSON", "Mario", "Rossi"}});
    const DeAnonymizer d(s);
    EXPECT_EQ(d.deanonymize("Paolo Neri"), "Mario Rossi");
    EXPECT_EQ(d.deanonymize("Paolo Neri e Rossi"), "Mario Rossi e Mario");
    // Aliases are looked up in the input only. If the output were searched again, "A" would turn
    // into "B", then "C", then "D".
    const Session chain = session_of({{"T", "B", "A"}, {"T", "C", "B"}, {"T", "D", "C"}});
    EXPECT_EQ(DeAnonymizer(chain).deanonymize("A B C"), "B C D");
}

TEST(DeAnonymizer, EqualLengthOverlapsGoToTheAliasStoredFirst) {
    const Session s = session_of({{"T", "x", "AB"}, {"T", "y", "BC"}});
    // Both aliases claim the B. "AB" was stored first and takes it, which leaves a lone C that
    // "BC" no longer matches.
    EXPECT_EQ(DeAnonymizer(s).deanonymize("ABC"), "xC");
}

TEST(DeAnonymizer, ExcludedOriginalsAndCategoriesKeepTheirAliases) {
    const Session s =
        session_of({{"PERSON", "Mario", "Luca"}, {"LOCATION", "Roma", "Milano"}, {"PERSON", "Roma", "Ugo"}});
    const DeAnonymizer d(s);
    const QString text = "Luca a Milano con Ugo";
    EXPECT_EQ(d.deanonymize(text), "Mario a Roma con Roma");
    EXPECT_EQ(d.deanonymize(text, {"Mario"}), "Luca a Roma con Roma");
    EXPECT_EQ(d.deanonymize(text, {}, {}, {"Roma"}), "Mario a Milano con Ugo");
    // The first row of 'Roma' is a LOCATION, so both of its aliases stay.
    EXPECT_EQ(d.deanonymize(text, {}, {"LOCATION"}), "Mario a Milano con Ugo");
    // By the same rule 'Roma' does not count as a PERSON here, so "Ugo" is still put back although
    // its own row says PERSON.
    EXPECT_EQ(d.deanonymize(text, {}, {"PERSON"}), "Luca a Roma con Roma");
}

TEST(DeAnonymizer, EmptyAliasesAreSkippedAndOwnMarkersAreDropped) {
    // An empty alias would match at every position. The second alias is matched literally, with
    // its leading space and brackets, so "ciao (2)!" loses the space too.
    const Session s = session_of({{"PERSON", "Mario", ""}, {"PERSON", "Anna", " (2)"}});
    EXPECT_EQ(DeAnonymizer(s).deanonymize("ciao (2)!"), "ciaoAnna!");
    const QString own = QString("x") + QChar(0) + QChar(1) + "y" + QChar(1) + QChar(0) + "z";
    EXPECT_EQ(DeAnonymizer(s).deanonymize(own), "xyz");
}

TEST(DeAnonymizer, SeesAliasesAddedAfterConstruction) {
    Session s = session_of({{"PERSON", "Mario", "Luca"}});
    const DeAnonymizer d(s);
    s.register_alias("PERSON", "Anna", "Sara");
    s.update_alias("PERSON", "Mario", "Piero");
    // The update took "Luca" out of use, so that word stays as it is.
    EXPECT_EQ(d.deanonymize("Piero, Sara, Luca"), "Mario, Anna, Luca");
}

} // namespace
} // namespace velarion
