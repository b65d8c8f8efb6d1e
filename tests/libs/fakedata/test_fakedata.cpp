/*
 * Checks the generator of made-up personal data by drawing values from it and comparing them with
 * rules stated independently here: locale layouts, check digits, the locale's own word lists. The
 * drawing tests get their generator from one helper, which loads a locale from the source tree and
 * sets the seed before the first draw, so a failure repeats on the next run. A generator advances
 * with every draw; the values therefore depend on the order of calls as well as on the seed. The
 * check-digit helpers are first held against fixed examples and also used to judge generated
 * values.
 */
#include <fakedata/faker.h>

#include <QDate>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <functional>

namespace fakedata {
namespace {

// The macro has to be a string literal, since it is joined with the path at compile time.
const QString kDataDir = QStringLiteral(VELARION_SOURCE_DIR "/resources/fakedata");

Faker seeded(const QString& locale, std::uint64_t seed) {
    Faker f(load_locale(kDataDir, locale));
    f.seed_instance(seed);
    return f;
}

// The date is drawn first in each round although it is printed last. Five rounds of 15 strings
// give 75 values, so two seeds that agree by chance on a short value such as the city still differ
// somewhere in the list.
QStringList draw_all(Faker& f) {
    QStringList out;
    for (int i = 0; i < 5; ++i) {
        const Date d = f.date();
        out << f.first_name() << f.last_name() << f.city() << f.street_address() << f.email()
            << f.phone_number() << f.iban() << f.ssn() << f.credit_card_number() << f.ipv4() << f.url()
            << f.company() << f.numerify("#####") << f.lexify("????", "XYZ")
            << QString::number(d.year) + '-' + QString::number(d.month) + '-' + QString::number(d.day);
    }
    return out;
}

TEST(Fakedata, SameSeedGivesSameValuesInEveryLocale) {
    for (const QString& locale : supported_locales()) {
        // All three generators exist before any is drawn from. If they shared one random engine,
        // the draws for the first list would move it on and the second list would differ.
        Faker a = seeded(locale, 42);
        Faker b = seeded(locale, 42);
        Faker c = seeded(locale, 43);
        const QStringList first = draw_all(a);
        EXPECT_EQ(first, draw_all(b)) << locale.toStdString();
        EXPECT_NE(first, draw_all(c)) << locale.toStdString();
    }
}

TEST(Fakedata, IdentifiersCarryValidCheckDigits) {
    // The en_US locale is expected to give British IBANs. A locale added to supported_locales()
    // needs an entry here too: the lookup of an unknown key yields a default value, so its
    // expected length would be 0 and the size check would fail.
    const QHash<QString, QString> country{
        {"it_IT", "IT"}, {"en_US", "GB"}, {"de_DE", "DE"}, {"fr_FR", "FR"}, {"es_ES", "ES"}};
    const QHash<QString, int> length{{"IT", 27}, {"GB", 22}, {"DE", 22}, {"FR", 27}, {"ES", 24}};
    for (const QString& locale : supported_locales()) {
        Faker f = seeded(locale, 7);
        for (int i = 0; i < 200; ++i) {
            const QString iban = f.iban();
            EXPECT_TRUE(iban_is_valid(iban)) << iban.toStdString();
            EXPECT_TRUE(iban.startsWith(country[locale])) << iban.toStdString();
            EXPECT_EQ(iban.size(), length[country[locale]]) << iban.toStdString();
            const QString card = f.credit_card_number();
            EXPECT_TRUE(luhn_is_valid(card)) << card.toStdString();
            EXPECT_TRUE(card.size() == 15 || card.size() == 16) << card.toStdString();
        }
    }
}

TEST(Fakedata, CheckDigitHelpersAgreeWithPublishedExamples) {
    EXPECT_TRUE(iban_is_valid("IT60X0542811101000000123456"));
    EXPECT_TRUE(iban_is_valid("DE89370400440532013000"));
    EXPECT_TRUE(iban_is_valid("GB82WEST12345698765432"));
    EXPECT_TRUE(iban_is_valid("FR1420041010050500013M02606"));
    EXPECT_TRUE(iban_is_valid("ES9121000418450200051332"));
    // The first example with only its check digits changed from 60 to 61.
    EXPECT_FALSE(iban_is_valid("IT61X0542811101000000123456"));
    // Takes the account part without check digits; together they form the DE example above.
    EXPECT_EQ(iban_check_digits("DE", "370400440532013000"), "89");
    EXPECT_TRUE(luhn_is_valid("4111111111111111"));
    EXPECT_TRUE(luhn_is_valid("378282246310005"));
    EXPECT_FALSE(luhn_is_valid("4111111111111112"));
    // From the right, every second digit starting with the last is doubled and reduced to one
    // digit: the sum is 67, and 3 more reach 70.
    EXPECT_EQ(luhn_check_digit("7992739871"), 3);
    EXPECT_EQ(codice_fiscale_check_char("RSSMRA85T10A562"), QChar('S'));
}

TEST(Fakedata, CodiceFiscaleHasTheItalianShape) {
    // The day's first digit goes up to 7 because 40 is added to the day for women: the 31st
    // becomes 71. The anchors matter, as hasMatch() also accepts a match inside a longer string.
    static const QRegularExpression shape("^[A-Z]{6}[0-9]{2}[ABCDEHLMPRST][0-7][0-9][A-M][0-9]{3}[A-Z]$");
    Faker f = seeded("it_IT", 3);
    for (int i = 0; i < 200; ++i) {
        const QString cf = f.ssn();
        EXPECT_TRUE(shape.match(cf).hasMatch()) << cf.toStdString();
        EXPECT_EQ(cf.back(), codice_fiscale_check_char(cf.left(15))) << cf.toStdString();
    }
}

TEST(Fakedata, ValuesFollowTheLocalesLayouts) {
    struct Case {
        const char* locale;
        // Holds a pointer to a member function; calling it with a Faker calls that member on it.
        std::function<QString(Faker&)> draw;
        const char* pattern;
    };
    const Case cases[] = {
        {"it_IT", &Faker::phone_number, R"(^(\+39 )?(3\d\d \d{3} \d{4}|0\d+ \d+)$)"},
        {"en_US", &Faker::phone_number,
         R"(^(\(\d{3}\) \d{3}-\d{4}|(\+1 )?\d{3}-\d{3}-\d{4}|\d{3}\.\d{3}\.\d{4})$)"},
        {"de_DE", &Faker::phone_number, R"(^(\+49 [1-9]\d+ \d+|0\d+ \d+)$)"},
        {"fr_FR", &Faker::phone_number, R"(^(\+33 [1-7]|0[1-7])( \d\d){4}$)"},
        {"es_ES", &Faker::phone_number, R"(^(\+34 )?[69]\d\d( \d{3} \d{3}| \d\d \d\d \d\d)$)"},
        {"it_IT", &Faker::street_address, R"(^(Via|Viale|Piazza|Corso|Largo|Vicolo) \S.* \d+$)"},
        {"en_US", &Faker::street_address, R"(^\d+ \S.*$)"},
        {"de_DE", &Faker::street_address, R"(^\S.* \d+[a-c]?$)"},
        {"fr_FR", &Faker::street_address, R"(^\d+ \S+ \S.*$)"},
        {"es_ES", &Faker::street_address, R"(^\S+ \S.*, \d+$)"},
        {"en_US", &Faker::ssn, R"(^\d{3}-\d{2}-\d{4}$)"},
        {"es_ES", &Faker::ssn, R"(^\d{8}[TRWAGMYFPDXBNJZSQVHLCKE]$)"},
        {"fr_FR", &Faker::ssn, R"(^[12] \d\d \d\d \d\d \d{3} \d{3} \d\d$)"},
        {"it_IT", &Faker::email, R"(^[a-z0-9.\-]+@[a-z0-9.\-]+\.[a-z]+$)"},
        {"de_DE", &Faker::url, R"(^https://www\.[a-z0-9\-]+\.[a-z.]+/$)"},
        {"it_IT", &Faker::ipv4, R"(^\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}$)"},
    };
    for (const Case& c : cases) {
        // A new generator for each case, so adding or reordering cases leaves the values of the
        // others unchanged.
        Faker f = seeded(c.locale, 11);
        const QRegularExpression re(QString::fromUtf8(c.pattern));
        for (int i = 0; i < 100; ++i) {
            const QString value = c.draw(f);
            EXPECT_TRUE(re.match(value).hasMatch()) << c.locale << ": " << value.toStdString();
        }
    }
}

TEST(Fakedata, SpanishDniLetterIsTheRemainderLetter) {
    Faker f = seeded("es_ES", 5);
    for (int i = 0; i < 50; ++i) {
        const QString dni = f.ssn();
        // The eight digits modulo 23 pick one of 23 letters: 12345678 leaves 14, which is Z.
        EXPECT_EQ(dni.back(), QString("TRWAGMYFPDXBNJZSQVHLCKE")[dni.left(8).toInt() % 23])
            << dni.toStdString();
    }
}

TEST(Fakedata, NamesComeFromTheLocalesLists) {
    const auto it = load_locale(kDataDir, "it_IT");
    Faker f = seeded("it_IT", 9);
    for (int i = 0; i < 50; ++i) {
        const QString first = f.first_name();
        // A first name may come from either list, so membership in one is enough.
        EXPECT_TRUE(it->first_name_female.contains(first) || it->first_name_male.contains(first))
            << first.toStdString();
        EXPECT_TRUE(it->last_name.contains(f.last_name()));
        EXPECT_TRUE(it->city_name.contains(f.city()));
    }
}

TEST(Fakedata, NumerifyAndLexifyFillOnlyTheirMarks) {
    Faker f = seeded("it_IT", 1);
    static const QRegularExpression digits("^\\d{3}-[1-9]x$");
    static const QRegularExpression letters("^[AB]{2}1[a-zA-Z]$");
    for (int i = 0; i < 50; ++i) {
        // '#' becomes a digit, '%' a digit other than 0, and the dash and the x stay as they are.
        EXPECT_TRUE(digits.match(f.numerify("###-%x")).hasMatch());
        // With a second argument the letters come from it, otherwise from a-z and A-Z; "AB1q"
        // would match.
        EXPECT_TRUE(letters.match(f.lexify("??1", "AB") + f.lexify("?")).hasMatch());
    }
}

TEST(Fakedata, DatesLieBetween1970AndToday) {
    Faker f = seeded("fr_FR", 2);
    for (int i = 0; i < 200; ++i) {
        const Date d = f.date();
        EXPECT_GE(d.year, 1970);
        // Today is read after the draw, so a run that passes midnight does not fail on a date
        // drawn just before it.
        EXPECT_LE(QDate(d.year, d.month, d.day), QDate::currentDate());
    }
}

TEST(Fakedata, RejectsUnknownLocalesAndMissingFiles) {
    // The folder is the real one here and the locale is a known one in the next line, so each call
    // has a single reason to fail.
    EXPECT_THROW(load_locale(kDataDir, "pt_BR"), std::invalid_argument);
    EXPECT_THROW(load_locale(QStringLiteral("/nonexistent"), "it_IT"), std::runtime_error);
}

} // namespace
} // namespace fakedata
