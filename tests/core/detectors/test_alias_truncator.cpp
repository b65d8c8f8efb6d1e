/*
 * Checks how an alias is shortened to a width in pixels, counting 8 pixels for each character. The
 * truncator trims the alias and returns it unchanged if it fits; otherwise it tries the first name
 * with an initial, then initials with the surname, then the surname alone, and finally cuts the
 * text and adds three dots. The result also carries a flag and the name of the form used, and the
 * tests compare all three.
 */
#include "core/detectors/alias_truncator.h"

#include <gtest/gtest.h>

namespace velarion {
namespace {

TEST(AliasTruncator, ShortensByTheFirstFormThatFits) {
    struct Case {
        QString alias;
        double width;
        TruncationResult result;
    };
    // The lengths sit around the limit of 18 characters. With a 16-letter surname the initial form
    // "A." plus surname has 18 characters and fits. With 17 it has 19, so only the surname remains
    // at 136 pixels. A surname of 19 takes 152 pixels by itself, so the whole alias is cut.
    const QString w16(16, 'A');
    const QString w17(17, 'b');
    const QString w19(19, 'c');
    const Case cases[] = {
        {"", 150, {"", false, "none"}},
        {"   ", 150, {"", false, "none"}},
        {"  Mario Rossi  ", 150, {"Mario Rossi", false, "none"}},
        {QString(18, 'x'), 150, {QString(18, 'x'), false, "none"}},                   // 144 pixels fit
        {QString(19, 'x'), 150, {QString(15, 'x') + "...", true, "character_limit"}}, // 152 do not
        {"Massimiliano Bartolomei", 150, {"Massimiliano B.", true, "name_initial"}},
        {"Anna Maria Rossi", 100, {"Anna M.Rossi", true, "name_initial"}},
        {"Maria Antonietta Santangelo Bianchi", 150, {"Maria S.Bianchi", true, "name_initial"}},
        {"Mario  Rossi  Verdi", 150, {"Mario R.Verdi", true, "name_initial"}},
        {w16 + " Rossi", 150, {"A.Rossi", true, "initials_surname"}},
        {w16 + " " + QString(16, 'r'), 150, {"A." + QString(16, 'r'), true, "initials_surname"}},
        {w16 + " " + w17, 150, {w17, true, "surname_only"}},
        {w16 + " " + w19, 150, {w16.left(15) + "...", true, "character_limit"}},
        {QString(25, 'z'), 150, {QString(15, 'z') + "...", true, "character_limit"}},
        {"ab", 10, {"a...", true, "character_limit"}},
        {"Mario Rossi", 0, {"M...", true, "character_limit"}},
        {"Mario Rossi", -5, {"M...", true, "character_limit"}},
        {"\U0001F600\U0001F600",
         8,
         {"\U0001F600...", true, "character_limit"}}, // code points, not UTF-16 units
    };
    const AliasTruncator truncator;
    // Very small, zero and negative widths still keep one character before the dots, so the result
    // can be wider than asked: "Mario Rossi" at -5 gives "M...".
    for (const Case& c : cases) {
        EXPECT_EQ(truncator.intelligently_truncate(c.alias, c.width), c.result) << c.alias.toStdString();
    }
}

TEST(AliasTruncator, CharacterLimitCutsTheTrimmedAliasWithItsInnerBlanks) {
    // Every candidate of "Bartolomeo Massimiliano Santangelo" is wider than 64 pixels (8 characters).
    EXPECT_EQ(AliasTruncator().intelligently_truncate("  Bartolomeo Massimiliano Santangelo ", 64),
              (TruncationResult{"Barto...", true, "character_limit"}));
    // The cut keeps 15 of the 18 characters and adds the dots: "Ab  Cd " takes 7 with its double
    // blank, which leaves 8 letters of the last word.
    EXPECT_EQ(AliasTruncator().intelligently_truncate("Ab  Cd " + QString(19, 'e')),
              (TruncationResult{"Ab  Cd " + QString(8, 'e') + "...", true, "character_limit"}));
    // Three words or more: the initial of the second-to-last word.
    EXPECT_EQ(AliasTruncator().intelligently_truncate("Ugo Bo Vi Santangelo Massimiliano"),
              (TruncationResult{"Ugo S.Massimiliano", true, "name_initial"}));
    // The first name with an initial would take 27 characters, so the next form is used, and its
    // 16 characters need 128 pixels.
    EXPECT_EQ(AliasTruncator().intelligently_truncate("Bartolomeo Massimiliano Sant Massimilianone"),
              (TruncationResult{"B.Massimilianone", true, "initials_surname"}));
}

TEST(AliasTruncator, DefaultWidthIs150Pixels) {
    EXPECT_EQ(AliasTruncator::CHAR_WIDTH_PIXELS, 8);
    EXPECT_EQ(AliasTruncator().intelligently_truncate(QString(19, 'q')).truncated_alias,
              QString(15, 'q') + "...");
}

} // namespace
} // namespace velarion
