/*
 * Exercises the session in memory: rows that map an entity type and an original to an alias. Rows
 * keep the order of their first registration, and aliases stay unique across all types so that
 * each leads back to one original. The tests register, change, merge and replace rows, then read
 * the result through both directions of lookup.
 */
#include "core/session.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace velarion {
namespace {

std::vector<MappingTriple> rows(const Session& s) {
    return s.iter_mappings();
}

TEST(Session, NewSessionHasAnIdAndNoRows) {
    // An empty id passed in counts as no id, so both sessions get a generated one.
    for (const Session& s : {Session(), Session(QString())}) {
        EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}$").match(s.id).hasMatch()) << s.id.toStdString();
        EXPECT_EQ(s.mapping_count(), 0);
        EXPECT_TRUE(s.iter_mappings().empty());
        EXPECT_TRUE(s.aliases_by_length_desc().isEmpty());
    }
    EXPECT_NE(Session().id, Session().id);
    EXPECT_EQ(Session("ABCD1234").id, "ABCD1234");
}

TEST(Session, RegisterKeepsTheFirstAliasOfAKey) {
    Session s;
    s.register_alias("PERSON", "Mario Rossi", "Luca Bianchi");
    s.register_alias("PERSON", "Mario Rossi", "Paolo Verdi");
    EXPECT_EQ(rows(s), (std::vector<MappingTriple>{{"PERSON", "Mario Rossi", "Luca Bianchi"}}));
    EXPECT_EQ(s.get_alias("PERSON", "Mario Rossi"), "Luca Bianchi");
    EXPECT_EQ(s.get_alias("LOCATION", "Mario Rossi"), std::nullopt);
    EXPECT_EQ(s.get_alias("PERSON", "mario rossi"), std::nullopt);
}

TEST(Session, ClashingAliasesGetNumberedSuffixesBuiltOnTheRequest) {
    struct Case {
        std::vector<MappingEntry> registered;
        QStringList stored;
    };
    // The number rises from 2 until the alias is free, and the suffix goes on the alias as
    // requested. In the third case c asks for "X", finds "X" and "X (2)" taken and gets "X (3)",
    // while d asks for "X (2)" and gets "X (2) (2)".
    const Case cases[] = {
        {{{"PERSON", "a", "Luca Bianchi"}, {"PERSON", "b", "Luca Bianchi"}, {"PERSON", "c", "Luca Bianchi"}},
         {"Luca Bianchi", "Luca Bianchi (2)", "Luca Bianchi (3)"}},
        {{{"PERSON", "Rossi", "X"}, {"LOCATION", "Rossi", "X"}}, {"X", "X (2)"}},
        {{{"T", "a", "X"}, {"T", "b", "X (2)"}, {"T", "c", "X"}, {"T", "d", "X (2)"}},
         {"X", "X (2)", "X (3)", "X (2) (2)"}},
        {{{"T", "a", ""}, {"T", "b", ""}}, {"", " (2)"}},
    };
    for (const Case& c : cases) {
        Session s;
        for (const MappingEntry& e : c.registered)
            s.register_alias(e.entity_type, e.original, e.alias);
        QStringList stored;
        for (const MappingTriple& t : s.iter_mappings())
            stored << t.alias;
        EXPECT_EQ(stored, c.stored);
        for (const MappingTriple& t : s.iter_mappings())
            EXPECT_EQ(s.reverse_lookup(t.alias), t.original);
    }
}

TEST(Session, UpdateAliasTrimsAndFreesTheOldAlias) {
    Session s;
    s.register_alias("PERSON", "Mario", "Luca");
    EXPECT_EQ(s.update_alias("PERSON", "Mario", "  Paolo  "), "Paolo");
    EXPECT_EQ(s.reverse_lookup("Luca"), std::nullopt);
    EXPECT_EQ(s.reverse_lookup("Paolo"), "Mario");
    s.register_alias("PERSON", "Anna", "Luca");
    EXPECT_EQ(s.get_alias("PERSON", "Anna"), "Luca"); // no suffix: the old alias is free
    // A row's own alias is no clash, so setting it again adds no suffix. The no-break space and
    // the tab are trimmed like ordinary blanks.
    EXPECT_EQ(s.update_alias("PERSON", "Mario", "\u00a0Paolo\t"), "Paolo");
    EXPECT_EQ(s.aliases_by_length_desc(), (QStringList{"Paolo", "Luca"}));
}

TEST(Session, UpdateAliasToAnotherKeysAliasTakesTheFirstFreeSuffix) {
    Session s;
    s.register_alias("PERSON", "Mario", "Luca");
    s.register_alias("PERSON", "Anna", "Sara");
    s.register_alias("PERSON", "Ugo", "Sara (2)");
    // "Sara" and "Sara (2)" belong to other rows, so the search ends at 3.
    EXPECT_EQ(s.update_alias("PERSON", "Mario", "Sara"), "Sara (3)");
    EXPECT_EQ(s.reverse_lookup("Sara (3)"), "Mario");
    EXPECT_EQ(s.mapping_count(), 3);
}

TEST(Session, UpdateAliasFailuresLeaveTheSessionUnchanged) {
    Session s;
    s.register_alias("PERSON", "Mario Rossi", "Luca");
    try {
        s.update_alias("PERSON", "Anna", "X");
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Mappatura non trovata: PERSON / Anna");
    }
    try {
        // The tab and the Unicode line separator count as blanks too, so nothing is left after
        // trimming.
        s.update_alias("PERSON", "Mario Rossi", " \t\u2028 ");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), "L'alias non può essere vuoto");
    }
    EXPECT_EQ(rows(s), (std::vector<MappingTriple>{{"PERSON", "Mario Rossi", "Luca"}}));
    EXPECT_EQ(s.reverse_lookup("Luca"), "Mario Rossi");
}

// Aliases of equal length are listed in the order they were set, which makes the move visible:
// Bob, Ann and Rob are all three long. Row x still comes first among the rows.
TEST(Session, ChangedRowKeepsItsPlaceAndItsAliasMovesToTheEnd) {
    Session s;
    s.register_alias("PERSON", "x", "Bob");
    s.register_alias("PERSON", "y", "Ann");
    EXPECT_EQ(s.aliases_by_length_desc(), (QStringList{"Bob", "Ann"}));
    s.update_alias("PERSON", "x", "Rob");
    EXPECT_EQ(s.aliases_by_length_desc(), (QStringList{"Ann", "Rob"}));
    EXPECT_EQ(rows(s), (std::vector<MappingTriple>{{"PERSON", "x", "Rob"}, {"PERSON", "y", "Ann"}}));
}

TEST(Session, AliasesByLengthCountCodePointsAndPutTheEmptyAliasLast) {
    Session s;
    s.register_alias("T", "a", "");
    s.register_alias("T", "b", "ab");
    s.register_alias("T", "c", "\U0001F600\U0001F600\U0001F600"); // three code points, six UTF-16 units
    s.register_alias("T", "d", "abcd");
    // By code points the lengths are 4, 3, 2 and 0. By UTF-16 units the emoji alias would count as
    // six and come first.
    EXPECT_EQ(s.aliases_by_length_desc(), (QStringList{"abcd", "\U0001F600\U0001F600\U0001F600", "ab", ""}));
}

TEST(Session, MergeSkipsKnownOriginalsAndRepeatedNewOnes) {
    Session s;
    s.register_alias("PERSON", "Rossi", "A");
    // A merge compares originals alone, whatever the type: Rossi is known already, and the second
    // Verdi loses to the first. Neri is new, but its alias is taken, hence "A (2)".
    s.merge_mappings({{"LOCATION", "Rossi", "B"},
                      {"PERSON", "Verdi", "C"},
                      {"ORGANIZATION", "Verdi", "D"},
                      {"PERSON", "Neri", "A"}});
    EXPECT_EQ(rows(s), (std::vector<MappingTriple>{
                           {"PERSON", "Rossi", "A"}, {"PERSON", "Verdi", "C"}, {"PERSON", "Neri", "A (2)"}}));
}

TEST(Session, ReplaceEmptiesAndRegistersKeepingIdAndTime) {
    Session s("ABCDEF12");
    const auto created = s.created_at;
    s.register_alias("PERSON", "Rossi", "A");
    // The old rows go first, so only the new ones can clash. The repeated Verdi keeps X, Y is
    // dropped, and Neri gets "X (2)".
    s.replace_mappings({{"PERSON", "Verdi", "X"}, {"PERSON", "Verdi", "Y"}, {"PERSON", "Neri", "X"}});
    EXPECT_EQ(rows(s), (std::vector<MappingTriple>{{"PERSON", "Verdi", "X"}, {"PERSON", "Neri", "X (2)"}}));
    EXPECT_EQ(s.reverse_lookup("A"), std::nullopt);
    s.replace_mappings({});
    EXPECT_EQ(s.mapping_count(), 0);
    EXPECT_EQ(s.id, "ABCDEF12");
    EXPECT_EQ(s.created_at, created);
}

TEST(Session, EntityTypeOfTheFirstRowWithTheOriginal) {
    Session s;
    s.register_alias("LOCATION", "Rossi", "A");
    s.register_alias("PERSON", "Rossi", "B");
    EXPECT_EQ(s.get_entity_type("Rossi"), "LOCATION");
    EXPECT_EQ(s.get_entity_type("Verdi"), std::nullopt);
}

} // namespace
} // namespace velarion
