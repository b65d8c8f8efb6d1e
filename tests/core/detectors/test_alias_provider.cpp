/*
 * Checks the replacement texts that AliasProvider generates for detected entities in its four
 * styles: removal, numbered placeholders, scrambled characters and plausible fake values. A
 * provider carries state from call to call, namely the placeholder counters, the random draws and
 * one date shift fixed by its seed, so the order of calls within a test matters. Random results
 * are checked by shape, checksum or membership in the locale lists. Exact values are expected only
 * where the shift or the counters determine them.
 */
#include "core/detectors/alias_provider.h"
#include "core/utils/paths.h"
#include "pytext/text.h"

#include <fakedata/faker.h>

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace velarion {
namespace {

// The lists are read from the resources folder beside the application, so these tests need that
// folder in place.
std::shared_ptr<const fakedata::LocaleData> lists(const QString& locale) {
    return fakedata::load_locale(application_dir() + "/resources/fakedata", locale);
}

// Both lists are searched because a generated name may come from either.
bool is_first_name(const QString& locale, const QString& name) {
    const auto data = lists(locale);
    return data->first_name_female.contains(name) || data->first_name_male.contains(name);
}

// A seed whose provider shifts dates by `days` (the seed decides the process-wide draw).
std::uint64_t seed_with_shift(int days) {
    // The shift lies between -90 and 90 without 0, which leaves 180 values, so a match normally
    // turns up long before the limit. Each attempt builds a whole provider just to read its shift.
    for (std::uint64_t seed = 0; seed < 100000; ++seed)
        if (AliasProvider(AliasStyle::PLAUSIBLE, seed).date_shift_days() == days)
            return seed;
    // The failure is recorded and seed 0 is returned, so the caller carries on with a shift it did
    // not ask for.
    ADD_FAILURE() << "no seed found for a shift of " << days;
    return 0;
}

bool matches(const QString& pattern, const QString& text) {
    // match() looks for the pattern anywhere in the text, so patterns meant for the whole text
    // carry their own "^" and "$".
    return QRegularExpression(pattern, QRegularExpression::UseUnicodePropertiesOption).match(text).hasMatch();
}

TEST(AliasStyle, ConvertsToAndFromItsStoredValue) {
    for (AliasStyle s :
         {AliasStyle::PLAUSIBLE, AliasStyle::PLACEHOLDER, AliasStyle::CHAR_SCRAMBLER, AliasStyle::REMOVE})
        EXPECT_EQ(alias_style_from_value(alias_style_value(s)), s);
    EXPECT_EQ(alias_style_value(AliasStyle::CHAR_SCRAMBLER), "char_scrambler");
    // The stored values are lower case and are compared exactly, so a capital letter makes the
    // value unknown and throws.
    EXPECT_THROW(alias_style_from_value("Plausible"), std::invalid_argument);
}

TEST(AliasProvider, RemoveGivesTheEmptyText) {
    AliasProvider p(AliasStyle::REMOVE);
    for (const char* type : {"PERSON", "DATE_TIME", "FORCED"})
        EXPECT_EQ(p.generate(type, "Mario Rossi"), "");
}

// The counter belongs to the label, not to the entity type. PHONE_NUMBER and IT_PHONE share
// TELEFONO, so the second gets number 2, while DE_IBAN has no shared label and starts its own
// count under its type name. All rows use one provider, so their order matters.
TEST(AliasProvider, PlaceholdersCountPerLabel) {
    AliasProvider p(AliasStyle::PLACEHOLDER);
    const std::pair<const char*, const char*> calls[] = {
        {"PERSON", "[PERSONA_1]"},      {"PERSON", "[PERSONA_2]"},  {"PHONE_NUMBER", "[TELEFONO_1]"},
        {"IT_PHONE", "[TELEFONO_2]"},   {"IBAN_CODE", "[IBAN_1]"},  {"IT_IBAN", "[IBAN_2]"},
        {"FORCED", "[FORCED_1]"},       {"DE_IBAN", "[DE_IBAN_1]"}, {"NRP", "[NAZIONALITA_1]"},
        {"ORGANIZATION", "[AZIENDA_1]"}};
    // The original is "x" every time, yet the numbers rise: the provider does not hand back an
    // earlier alias for a repeated text.
    for (const auto& [type, alias] : calls)
        EXPECT_EQ(p.generate(type, "x"), alias) << type;
}

TEST(AliasProvider, PlausibleFallsBackToSharedPlaceholdersForOtherTypes) {
    AliasProvider p(AliasStyle::PLAUSIBLE, 1);
    EXPECT_EQ(p.generate("NRP", "italiano"), "[NAZIONALITA_1]");
    EXPECT_EQ(p.generate("IT_IUV", "123"), "[IT_IUV_1]");
    EXPECT_EQ(p.generate("FORCED", "x"), "[FORCED_1]");
    // Changing the style keeps the counters, so NRP goes on with number 2 after the 1 given out in
    // plausible style.
    p.style = AliasStyle::PLACEHOLDER;
    EXPECT_EQ(p.generate("NRP", "tedesco"), "[NAZIONALITA_2]");
}

// Each letter becomes a random letter of the same case and each digit a random digit, while other
// characters stay in place. "AB-12 cd" therefore keeps its hyphen and blank.
TEST(AliasProvider, ScramblerKeepsTheShape) {
    AliasProvider p(AliasStyle::CHAR_SCRAMBLER);
    struct Case {
        QString original;
        QString shape;
    };
    const Case cases[] = {
        {"AB-12 cd", "^[A-Z]{2}-[0-9]{2} [a-z]{2}$"},
        {"Élise", "^[A-Z][a-z]{4}$"},
        {"x²³", "^[a-z][0-9]{2}$"},          // superscript digits have a digit value
        {"Ⅻ ½ €", "^Ⅻ ½ €$"},                // a numeral letter, a fraction and a symbol stay
        {"日本", "^[a-z]{2}$"},              // letters without case draw lower-case letters
        {"ǅ\n\U0001D400", "^[a-z]\n[A-Z]$"}, // title case draws lower case; an astral capital one capital
        {"", "^$"},
    };
    for (const Case& c : cases) {
        const QString alias = p.generate("PERSON", c.original);
        EXPECT_TRUE(matches(c.shape, alias)) << c.original.toStdString() << " -> " << alias.toStdString();
        // Length is counted in code points. The capital U+1D400 takes two UTF-16 units but is
        // replaced by a single letter, so QString sizes would differ.
        EXPECT_EQ(pytext::cp_len(alias), pytext::cp_len(c.original));
    }
    QSet<QString> draws;
    for (int i = 0; i < 20; ++i)
        draws.insert(p.generate("PERSON", "Mario Rossi 1234"));
    EXPECT_GT(draws.size(), 1); // drawn afresh on every call
}

TEST(AliasProvider, PersonAliasesFollowTheWordCountAndTheLocale) {
    AliasProvider p(AliasStyle::PLAUSIBLE, 5);
    for (int i = 0; i < 30; ++i) {
        // The surrounding blanks do not count as words, so this is a one-word name and gets a
        // first name alone.
        const QString one = p.generate("PERSON", " Rossi ");
        EXPECT_TRUE(is_first_name("it_IT", one)) << one.toStdString();
        for (const char* two : {"Mario Rossi", "Mario De Rossi"}) {
            const QStringList words = pytext::split(p.generate("PERSON", two));
            ASSERT_GE(words.size(), 1);
            // At 8 pixels a character, 18 characters take 144 pixels and fit into 150, while 19
            // would take 152.
            EXPECT_LE(pytext::cp_len(words.join(' ')), 18); // shortened to 150 pixels when wider
        }
        const QString en = p.generate("PERSON", "Mario", "en");
        EXPECT_TRUE(is_first_name("en_US", en)) << en.toStdString();
        const QString de = p.generate("PERSON", "Mario", "de");
        EXPECT_TRUE(is_first_name("de_DE", de)) << de.toStdString();
        // An unsupported language and an upper-case code both end up with Italian names.
        for (const char* other : {"pt", "IT"}) {
            const QString it = p.generate("PERSON", "Mario", other);
            EXPECT_TRUE(is_first_name("it_IT", it)) << it.toStdString();
        }
    }
}

TEST(AliasProvider, PlausibleValuesHaveTheirKindsShape) {
    AliasProvider p(AliasStyle::PLAUSIBLE, 8);
    const auto cities = lists("it_IT")->city_name;
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(cities.contains(p.generate("LOCATION", "Roma")));
        // The letter classes leave out I, O, Q and U.
        EXPECT_TRUE(
            matches("^[A-HJ-NPR-TV-Z]{2}[0-9]{3}[A-HJ-NPR-TV-Z]{2}$", p.generate("IT_TARGA", "AB123CD")));
        EXPECT_TRUE(matches("^[0-9]{11}$", p.generate("IT_PARTITA_IVA", "12345678901")));
        const QString iban = p.generate("IT_IBAN", "IT60X0542811101000000123456");
        EXPECT_TRUE(iban.startsWith("IT") && fakedata::iban_is_valid(iban)) << iban.toStdString();
        // The original here is just "x": the IBAN is generated from the type and language, not
        // from the shape of the text it replaces.
        EXPECT_TRUE(fakedata::iban_is_valid(p.generate("IBAN_CODE", "x", "de")));
        EXPECT_TRUE(fakedata::luhn_is_valid(p.generate("CREDIT_CARD", "4111111111111111")));
        // The pattern describes 16 characters: 6 letters, 2 digits, a letter, 2 digits, a letter,
        // 3 digits and a letter.
        EXPECT_TRUE(matches("^[A-Z]{6}[0-9]{2}[A-Z][0-9]{2}[A-Z][0-9]{3}[A-Z]$",
                            p.generate("IT_CODICE_FISCALE", "x")));
        EXPECT_TRUE(matches("^[^@\\s]+@[^@\\s]+\\.[a-z]+$", p.generate("EMAIL_ADDRESS", "a@b.it")));
        EXPECT_TRUE(matches("^https://www\\.", p.generate("URL", "https://x.it")));
        EXPECT_TRUE(matches("^\\d+\\.\\d+\\.\\d+\\.\\d+$", p.generate("IP_ADDRESS", "10.0.0.1")));
        EXPECT_FALSE(p.generate("PHONE_NUMBER", "333 1234567").isEmpty());
        EXPECT_FALSE(p.generate("IT_ADDRESS", "Via Roma 1").isEmpty());
        EXPECT_FALSE(p.generate("ORGANIZATION", "ACME").isEmpty());
    }
}

// Slashed dates are read day first, so "3/5/2021" is 3 May and becomes "10/05/2021" with zeros
// added. In "12/25/2021" 25 cannot be a month, so it is read month first and 25 December moves to
// 1 January 2022. Outer blanks are dropped, and month names come back capitalised.
TEST(AliasProvider, DatesMoveByTheProvidersShiftInTheirOwnFormat) {
    AliasProvider p(AliasStyle::PLAUSIBLE, seed_with_shift(7));
    ASSERT_EQ(p.date_shift_days(), 7);
    const std::pair<const char*, const char*> cases[] = {
        {"05/03/2021", "12/03/2021"},        {"28/02/2021", "07/03/2021"},
        {"2021-03-05", "2021-03-12"},        {"05/03/21", "12/03/21"},
        {"3/5/2021", "10/05/2021"},          {"12/25/2021", "01/01/2022"},
        {"March 5, 2021", "March 12, 2021"}, {" 5 March 2021 ", "12 March 2021"},
        {"05.03.2021", "12.03.2021"},        {"05-03-2021", "12-03-2021"},
        {"2021/03/05", "2021/03/12"},        {"march 1, 2021", "March 08, 2021"},
    };
    for (const auto& [original, alias] : cases)
        EXPECT_EQ(p.generate("DATE_TIME", original), alias) << original;
    // An Italian month name, a word and a day that does not exist cannot be parsed. They get a
    // date in day/month/year form instead of an error or the original text.
    for (const char* unreadable : {"5 marzo 2021", "ieri", "31/02/2021"})
        EXPECT_TRUE(matches("^[0-3][0-9]/[01][0-9]/[0-9]{4}$", p.generate("DATE_TIME", unreadable)))
            << unreadable;
}

// A shift of zero would give the real date back as its own alias, so it must not occur for any
// seed tried. The other two checks hold the shift within 90 days either way.
TEST(AliasProvider, DateShiftIsNeverZeroAndSameForTheWholeProvider) {
    for (std::uint64_t seed = 0; seed < 300; ++seed) {
        AliasProvider p(AliasStyle::PLAUSIBLE, seed);
        EXPECT_NE(p.date_shift_days(), 0);
        EXPECT_GE(p.date_shift_days(), -90);
        EXPECT_LE(p.date_shift_days(), 90);
    }
}

// Adding 30 days to 31/12/9999 passes the last four-digit year, and taking 30 from 0001-01-02 goes
// before year 1. Both then get a random date in day/month/year form, even though the second
// original was written year first.
TEST(AliasProvider, ShiftPastTheCalendarsEndGivesARandomDateInsteadOfFailing) {
    AliasProvider forward(AliasStyle::PLAUSIBLE, seed_with_shift(30));
    AliasProvider backward(AliasStyle::PLAUSIBLE, seed_with_shift(-30));
    const QString day_month_year = "^[0-3][0-9]/[01][0-9]/(19[7-9][0-9]|20[0-9]{2})$";
    QString a;
    ASSERT_NO_THROW(a = forward.generate("DATE_TIME", "31/12/9999"));
    EXPECT_TRUE(matches(day_month_year, a)) << a.toStdString();
    ASSERT_NO_THROW(a = backward.generate("DATE_TIME", "0001-01-02"));
    EXPECT_TRUE(matches(day_month_year, a)) << a.toStdString();
    // The backward shift stays within the calendar here, so the exact result is expected: 31
    // December less 30 days is 1 December.
    EXPECT_EQ(backward.generate("DATE_TIME", "31/12/9999"), "01/12/9999");
}

TEST(AliasProvider, SameSeedSameAliases) {
    const auto run = [](std::uint64_t seed) {
        AliasProvider p(AliasStyle::PLAUSIBLE, seed);
        // The shift heads the list, so two runs are compared on it as well as on the aliases. The
        // NRP placeholders are the same for every seed, so the difference expected between seeds
        // must come from the other values.
        QStringList out{QString::number(p.date_shift_days())};
        for (const char* type :
             {"PERSON", "LOCATION", "DATE_TIME", "EMAIL_ADDRESS", "IBAN_CODE", "IT_TARGA", "URL", "NRP"})
            for (const char* lang : {"it", "en", "fr"})
                out << p.generate(type, "Mario Rossi", lang) << p.generate("DATE_TIME", "ieri", lang);
        return out;
    };
    EXPECT_EQ(run(1234), run(1234));
    EXPECT_NE(run(1234), run(4321));
}

} // namespace
} // namespace velarion
