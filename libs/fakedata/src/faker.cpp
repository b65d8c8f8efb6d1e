/*
 * Draws invented names, addresses, contact data, identifiers and dates for one locale. random_int
 * feeds pick, numerify and lexify, which choose from lists or fill patterns, and the public
 * methods join the pieces in the locale's layout. Check digits are calculated from the drawn body
 * by the free helpers. The random engine is the only state that changes, so an added, dropped or
 * reordered draw alters the values that follow for a given seed. Locales are told apart by if
 * chains whose last branch takes whatever is left: Spanish for addresses, phone numbers and ssn,
 * British for iban.
 */
#include "fakedata/faker.h"

#include <QDate>
#include <QHash>

#include <array>
#include <stdexcept>

namespace fakedata {

namespace {

const QString kAsciiLetters = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");

bool is(const QString& locale, const char* name) {
    return locale == QLatin1String(name);
}

// Reduces a name to the letters and digits an e-mail address or host name carries: accents dropped,
// ligatures and sharp s spelled out, lower case.
QString ascii_word(const QString& text) {
    QString out;
    // Decomposition splits é into e and a combining accent, which the range test below drops along
    // with blanks and apostrophes. The switch handles letters that do not decompose, so "Strauß"
    // gives "strauss".
    for (const QChar c : text.normalized(QString::NormalizationForm_KD)) {
        switch (c.unicode()) {
        case 0x00DF:
            out += QLatin1String("ss");
            continue;
        case 0x00E6:
        case 0x00C6:
            out += QLatin1String("ae");
            continue;
        case 0x0153:
        case 0x0152:
            out += QLatin1String("oe");
            continue;
        case 0x00F8:
        case 0x00D8:
            out += QLatin1Char('o');
            continue;
        case 0x0142:
        case 0x0141:
            out += QLatin1Char('l');
            continue;
        case 0x0111:
        case 0x0110:
            out += QLatin1Char('d');
            continue;
        default:
            break;
        }
        const char16_t u = c.toLower().unicode();
        if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9'))
            out += QChar(u);
    }
    return out;
}

int char_value36(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'Z')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'z')
        return u - 'a' + 10;
    throw std::invalid_argument("fakedata: IBAN characters must be ASCII letters or digits");
}

// Takes the remainder character by character, so strings of any length fit in an int. A letter
// stands for two decimal digits, hence the factor 100: "GB" gives 16, then 1611 % 97 = 59.
int mod97(const QString& digits_and_letters) {
    int r = 0;
    for (const QChar c : digits_and_letters) {
        const int v = char_value36(c);
        r = v >= 10 ? (r * 100 + v) % 97 : (r * 10 + v) % 97;
    }
    return r;
}

// Values of the characters in odd positions of a codice fiscale (digits like the letters A-J).
constexpr std::array<int, 26> kCfOdd{1,  0,  5, 7, 9, 13, 15, 17, 19, 21, 2,  4,  18,
                                     20, 11, 3, 6, 8, 12, 14, 16, 10, 22, 25, 24, 23};

bool is_vowel(QChar c) {
    return QStringLiteral("AEIOU").contains(c);
}

// The three letters a codice fiscale takes from a surname or (with `is_first_name`) a first name.
QString cf_name_part(const QString& name, bool is_first_name) {
    QString consonants;
    QString vowels;
    for (const QChar c : ascii_word(name).toUpper()) {
        if (c < QLatin1Char('A') || c > QLatin1Char('Z'))
            continue;
        (is_vowel(c) ? vowels : consonants) += c;
    }
    // A first name with four or more consonants skips the second one: FRANCESCA has F, R, N, C, S,
    // C and gives "FNC".
    if (is_first_name && consonants.size() >= 4)
        return QString(consonants[0]) + consonants[2] + consonants[3];
    // Vowels fill in after the consonants and X pads the rest, so the result has three letters
    // even for an empty name: MARIA gives "MRA", FO gives "FOX".
    return (consonants + vowels + QStringLiteral("XXX")).left(3);
}

// The weights are the powers of ten by which each part is shifted in the joined number, modulo 97:
// account and key follow the branch, and the two key digits follow the account, so the account
// counts 100 % 97 = 3. The key runs from 1 to 97. Bank 10000 with zeros elsewhere leaves 9, then
// 89 * 9 % 97 = 25, so the key is 72.
int rib_key(const QString& bank, const QString& branch, const QString& account) {
    // Digits only here, so the classic formula works on the three numbers' remainders.
    const auto rem = [](const QString& s) {
        int r = 0;
        for (const QChar c : s)
            r = (r * 10 + c.digitValue()) % 97;
        return r;
    };
    const int sum = (89 * rem(bank) + 15 * rem(branch) + 3 * rem(account)) % 97;
    return 97 - sum;
}

// Needs ten digits; a shorter number must be padded with zeros on the left. The results 11 and 10
// do not fit in one digit and become 0 and 1. For "0000000012" the sum is 1 * 3 + 2 * 6 = 15, 15 %
// 11 = 4, and the digit is 7.
int spanish_control_digit(const QString& ten_digits) {
    static constexpr std::array<int, 10> weights{1, 2, 4, 8, 5, 10, 9, 7, 3, 6};
    int sum = 0;
    for (int i = 0; i < 10; ++i)
        sum += ten_digits[i].digitValue() * weights[i];
    const int d = 11 - sum % 11;
    return d == 11 ? 0 : d == 10 ? 1 : d;
}

} // namespace

QString iban_check_digits(const QString& country, const QString& bban) {
    // The country code and two zeros in place of the check digits go behind the BBAN, the order
    // iban_is_valid rebuilds. For GB and "1", "1GB00" leaves 10, so the digits are 88; "1GB88"
    // then leaves 1.
    const int check = 98 - mod97(bban + country + QStringLiteral("00"));
    return QStringLiteral("%1").arg(check, 2, 10, QLatin1Char('0'));
}

// Only capitals and digits pass, so char_value36 cannot throw here. The test covers the
// characters, the remainder and a minimum of five characters, not the length a country prescribes.
bool iban_is_valid(const QString& iban) {
    if (iban.size() < 5)
        return false;
    for (const QChar c : iban)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
              (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))))
            return false;
    return mod97(iban.mid(4) + iban.left(4)) == 1;
}

// Expects digits only, without the check digit. Subtracting 9 from a doubled value above 9 equals
// adding its two digits. For "18", 8 becomes 16 and then 7, plus 1 makes 8, so the check digit is
// 2. The last % 10 turns 10 into 0.
int luhn_check_digit(const QString& digits) {
    int sum = 0;
    bool twice = true; // the digit left of the check digit is doubled
    for (qsizetype i = digits.size() - 1; i >= 0; --i) {
        int d = digits[i].digitValue();
        if (twice) {
            d *= 2;
            if (d > 9)
                d -= 9;
        }
        sum += d;
        twice = !twice;
    }
    return (10 - sum % 10) % 10;
}

bool luhn_is_valid(const QString& number) {
    if (number.size() < 2)
        return false;
    // luhn_check_digit does not test its input, and digitValue() is -1 for a non-digit, so other
    // characters must be turned away first.
    for (const QChar c : number)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return luhn_check_digit(number.left(number.size() - 1)) == number.back().digitValue();
}

// Characters must be ASCII letters or digits, because the index goes straight into a table of 26
// entries. Even positions count their plain value. "AB" gives 1 + 1 = 2, hence C.
QChar codice_fiscale_check_char(const QString& first15) {
    int sum = 0;
    for (int i = 0; i < first15.size(); ++i) {
        const char16_t u = first15[i].toUpper().unicode();
        const int index = (u >= '0' && u <= '9') ? u - '0' : u - 'A';
        // Positions are counted from 1, so index 0 is an odd position.
        sum += (i % 2 == 0) ? kCfOdd[index] : index;
    }
    return QChar(u'A' + sum % 26);
}

Faker::Faker(std::shared_ptr<const LocaleData> data) : data_(std::move(data)) {
    if (!data_)
        throw std::invalid_argument("fakedata: no locale data");
    std::random_device device;
    std::seed_seq seq{device(), device(), device(), device()};
    rng_.seed(seq);
}

// Restarts the whole sequence: no drawn value or distribution is kept between calls, so the engine
// is all there is to reset.
void Faker::seed_instance(std::uint64_t seed) {
    rng_.seed(seed);
}

int Faker::random_int(int lo, int hi) {
    // Needs lo <= hi. The standard leaves the distribution's algorithm open, so one seed can give
    // different values with another standard library.
    return std::uniform_int_distribution<int>(lo, hi)(rng_);
}

// The list must not be empty, since the range would then be 0 to -1. The result refers to an
// element of the list, so the list has to outlive it.
const QString& Faker::pick(const QStringList& list) {
    return list[random_int(0, static_cast<int>(list.size()) - 1)];
}

// Each placeholder costs one draw, from left to right; literal characters cost none.
QString Faker::numerify(const QString& pattern) {
    QString out;
    out.reserve(pattern.size());
    for (const QChar c : pattern) {
        if (c == QLatin1Char('#'))
            out += QChar(u'0' + random_int(0, 9));
        else if (c == QLatin1Char('%'))
            out += QChar(u'0' + random_int(1, 9));
        else
            out += c;
    }
    return out;
}

QString Faker::lexify(const QString& pattern, const QString& letters) {
    // A character that occurs twice in `letters` is twice as likely to be drawn.
    const QString& pool = letters.isEmpty() ? kAsciiLetters : letters;
    QString out;
    out.reserve(pattern.size());
    for (const QChar c : pattern)
        out += (c == QLatin1Char('?')) ? pool[random_int(0, static_cast<int>(pool.size()) - 1)] : c;
    return out;
}

QString Faker::first_name() {
    // The list is chosen before the name, so both lists are equally likely even when their lengths
    // differ.
    return pick(random_int(0, 1) == 0 ? data_->first_name_female : data_->first_name_male);
}

QString Faker::last_name() {
    return pick(data_->last_name);
}

QString Faker::name() {
    // Drawn in its own statement because the operands of + may be evaluated in either order, which
    // would let the last name come first in the sequence.
    QString first = first_name();
    return first + QLatin1Char(' ') + last_name();
}

QString Faker::city() {
    return pick(data_->city_name);
}

QString Faker::street_address() {
    const QString& loc = data_->locale;
    if (is(loc, "it_IT")) {
        // Repeated entries act as weights: "Via" comes up in four of nine draws.
        static const QStringList kinds{"Via",    "Via",   "Via",   "Via",   "Viale",
                                       "Piazza", "Corso", "Largo", "Vicolo"};
        const QString kind = pick(kinds);
        QString street = random_int(0, 2) == 0 ? last_name() : first_name() + QLatin1Char(' ') + last_name();
        return kind + QLatin1Char(' ') + street + QLatin1Char(' ') + QString::number(random_int(1, 180));
    }
    if (is(loc, "en_US")) {
        static const QStringList kinds{"Street", "Avenue", "Road",      "Drive",
                                       "Lane",   "Court",  "Boulevard", "Way"};
        const int number = random_int(1, 9899);
        // The coin is tossed only when the locale has whole street names; with an empty list pick
        // is not reached and no draw is spent.
        QString street = (!data_->street_name.isEmpty() && random_int(0, 1) == 0)
                             ? pick(data_->street_name)
                             : last_name() + QLatin1Char(' ') + pick(kinds);
        return QString::number(number) + QLatin1Char(' ') + street;
    }
    if (is(loc, "de_DE")) {
        QString street = pick(data_->street_name);
        QString number = QString::number(random_int(1, 160));
        // One number in ten gets a letter from a to c, as in "12b".
        if (random_int(0, 9) == 0)
            number += QChar(u'a' + random_int(0, 2));
        return street + QLatin1Char(' ') + number;
    }
    if (is(loc, "fr_FR")) {
        const int number = random_int(1, 150);
        QString prefix = pick(data_->street_prefix).toLower();
        return QString::number(number) + QLatin1Char(' ') + prefix + QLatin1Char(' ') +
               pick(data_->street_suffix);
    }
    // es_ES
    static const QStringList kinds{"Calle", "Calle",  "Calle", "Avenida", "Paseo",
                                   "Plaza", "Camino", "Ronda", "Travesía"};
    const QString kind = pick(kinds);
    QString street = random_int(0, 1) == 0 ? last_name() : first_name() + QLatin1Char(' ') + last_name();
    return kind + QLatin1Char(' ') + street + QStringLiteral(", ") + QString::number(random_int(1, 150));
}

QString Faker::domain_word() {
    QString word = ascii_word(last_name());
    // A word under three characters is extended without tossing for it, "li" becoming for example
    // "li-rossi"; longer words are extended one time in four.
    if (word.size() < 3 || random_int(0, 3) == 0)
        word += QLatin1Char('-') + ascii_word(last_name());
    return word;
}

QString Faker::email() {
    QString first = ascii_word(first_name());
    QString last = ascii_word(last_name());
    QString local;
    // Anna Rossi becomes anna.rossi, annarossi, arossi or, for example, anna57.
    switch (random_int(0, 3)) {
    case 0:
        local = first + QLatin1Char('.') + last;
        break;
    case 1:
        local = first + last;
        break;
    case 2:
        local = first.left(1) + last;
        break;
    default:
        local = first + QString::number(random_int(1, 99));
        break;
    }
    // Two addresses in three use a free mail provider, the others a made-up domain.
    QString domain = random_int(0, 2) < 2 ? pick(data_->free_email)
                                          : domain_word() + QLatin1Char('.') + pick(data_->domain_suffix);
    return local + QLatin1Char('@') + domain;
}

QString Faker::phone_number() {
    const QString& loc = data_->locale;
    if (is(loc, "it_IT")) {
        static const QStringList mobile{"320", "324", "327", "328", "329", "331", "333", "334", "335",
                                        "338", "339", "340", "342", "345", "347", "348", "349", "351",
                                        "366", "380", "388", "389", "391", "392", "393"};
        static const QStringList area{"02",  "06",  "010", "011", "030", "035", "041", "045", "049", "050",
                                      "051", "055", "070", "071", "080", "081", "089", "091", "095", "0461"};
        switch (random_int(0, 3)) {
        case 0:
            return pick(mobile) + numerify(QStringLiteral(" ### ####"));
        case 1:
            return QStringLiteral("+39 ") + pick(mobile) + numerify(QStringLiteral(" ### ####"));
        case 2: {
            // Kept in a variable because its length sets how many digits follow. The total is ten:
            // "02" gets eight more, "0461" six.
            const QString a = pick(area);
            return a + QLatin1Char(' ') +
                   numerify(QLatin1Char('%') + QString(9 - a.size(), QLatin1Char('#')));
        }
        default: {
            // Italian area codes keep their leading zero after +39.
            const QString a = pick(area);
            return QStringLiteral("+39 ") + a + QLatin1Char(' ') +
                   numerify(QLatin1Char('%') + QString(9 - a.size(), QLatin1Char('#')));
        }
        }
    }
    if (is(loc, "en_US")) {
        // North American numbers: area code and exchange start with 2-9, and neither ends in "11".
        auto part = [this]() {
            QString p;
            // Draws the whole part again on a hit such as 411, so the remaining values stay
            // equally likely.
            do
                p = QString::number(random_int(2, 9)) + numerify(QStringLiteral("##"));
            while (p.endsWith(QLatin1String("11")));
            return p;
        };
        const QString a = part();
        const QString e = part();
        const QString line = numerify(QStringLiteral("####"));
        switch (random_int(0, 3)) {
        case 0:
            return QStringLiteral("(%1) %2-%3").arg(a, e, line);
        case 1:
            return QStringLiteral("%1-%2-%3").arg(a, e, line);
        case 2:
            return QStringLiteral("+1 %1-%2-%3").arg(a, e, line);
        default:
            return QStringLiteral("%1.%2.%3").arg(a, e, line);
        }
    }
    if (is(loc, "de_DE")) {
        static const QStringList mobile{"0151", "0152", "0157", "0160", "0162", "0170",
                                        "0171", "0172", "0175", "0176", "0177", "0178"};
        static const QStringList area{"030",  "040",  "069",  "089",  "0201", "0211", "0221",
                                      "0231", "0341", "0351", "0511", "0711", "0911"};
        switch (random_int(0, 2)) {
        case 0:
            return pick(mobile) + QLatin1Char(' ') + numerify(QStringLiteral("#######"));
        case 1: {
            // Area code and subscriber number make eleven digits together: "030" is followed by
            // eight, "0201" by seven.
            const QString a = pick(area);
            return a + QLatin1Char(' ') +
                   numerify(QLatin1Char('%') + QString(10 - a.size(), QLatin1Char('#')));
        }
        default: {
            // The leading zero is dropped after +49. The code is then one shorter, so the padding
            // counts from 9 instead of 10 and the subscriber part keeps its length: "30" is still
            // followed by eight digits.
            const QString a = pick(area).mid(1);
            return QStringLiteral("+49 ") + a + QLatin1Char(' ') +
                   numerify(QLatin1Char('%') + QString(9 - a.size(), QLatin1Char('#')));
        }
        }
    }
    if (is(loc, "fr_FR")) {
        // The digit after the leading 0, which +33 replaces.
        const int lead = random_int(1, 7);
        const QString rest = numerify(QStringLiteral("## ## ## ##"));
        if (random_int(0, 2) == 0)
            return QStringLiteral("+33 %1 %2").arg(lead).arg(rest);
        return QStringLiteral("0%1 %2").arg(lead).arg(rest);
    }
    // es_ES
    switch (random_int(0, 3)) {
    // The four layouts share nine national digits, starting with 6, or with 9 and a nonzero digit.
    case 0:
        return QStringLiteral("6") + numerify(QStringLiteral("## ## ## ##"));
    case 1:
        return QStringLiteral("9") + numerify(QStringLiteral("%# ### ###"));
    case 2:
        return QStringLiteral("+34 6") + numerify(QStringLiteral("## ### ###"));
    default:
        return QStringLiteral("+34 9") + numerify(QStringLiteral("%# ## ## ##"));
    }
}

QString Faker::iban() {
    const QString& loc = data_->locale;
    QString country;
    QString bban;
    if (is(loc, "it_IT")) {
        // 22 digits: five for the bank, five for the branch and twelve for the account.
        const QString abi_cab_account =
            numerify(QStringLiteral("%####%####") + QString(12, QLatin1Char('#')));
        // The CIN letter checks ABI, CAB and account like the codice fiscale's check character.
        int sum = 0;
        for (int i = 0; i < abi_cab_account.size(); ++i) {
            const int v = abi_cab_account[i].digitValue();
            // Digits share the table's first ten entries with A to J, so the digit itself is the
            // index.
            sum += (i % 2 == 0) ? kCfOdd[v] : v;
        }
        country = QStringLiteral("IT");
        bban = QChar(u'A' + sum % 26) + abi_cab_account;
    } else if (is(loc, "de_DE")) {
        country = QStringLiteral("DE");
        bban = numerify(QStringLiteral("%#######") + QString(10, QLatin1Char('#')));
    } else if (is(loc, "fr_FR")) {
        // The three parts stay separate because rib_key weights each one differently.
        const QString bank = numerify(QStringLiteral("%####"));
        const QString branch = numerify(QStringLiteral("#####"));
        const QString account = numerify(QString(11, QLatin1Char('#')));
        country = QStringLiteral("FR");
        bban = bank + branch + account +
               QStringLiteral("%1").arg(rib_key(bank, branch, account), 2, 10, QLatin1Char('0'));
    } else if (is(loc, "es_ES")) {
        const QString bank_branch = numerify(QStringLiteral("%#######"));
        const QString account = numerify(QString(10, QLatin1Char('#')));
        country = QStringLiteral("ES");
        // Bank and branch have eight digits, so "00" brings them to the ten that
        // spanish_control_digit reads. The account has ten already and gets its own control digit.
        bban = bank_branch + QString::number(spanish_control_digit(QStringLiteral("00") + bank_branch)) +
               QString::number(spanish_control_digit(account)) + account;
    } else {
        // The United States have no IBAN; British accounts are the English-speaking ones that do.
        static const QStringList banks{"NWBK", "BARC", "LOYD", "HBUK", "MIDL", "NAIA"};
        country = QStringLiteral("GB");
        bban = pick(banks) + numerify(QStringLiteral("%#####") + QString(8, QLatin1Char('#')));
    }
    // The check digits come last because they cover the complete BBAN, national check characters
    // included.
    return country + iban_check_digits(country, bban) + bban;
}

QString Faker::ssn() {
    const QString& loc = data_->locale;
    if (is(loc, "it_IT")) {
        static const QString months = QStringLiteral("ABCDEHLMPRST");
        static const QStringList places{"H501", "F205", "F839", "L219", "G273", "D969",
                                        "A944", "D612", "L736", "A662", "C351", "L424"};
        // Drawn once because it decides both the name list and the day offset; first_name() would
        // not reveal which list it used.
        const bool female = random_int(0, 1) == 0;
        const QString first = pick(female ? data_->first_name_female : data_->first_name_male);
        QString code = cf_name_part(last_name(), false) + cf_name_part(first, true);
        code += QStringLiteral("%1").arg(random_int(0, 99), 2, 10, QLatin1Char('0'));
        code += months[random_int(0, 11)];
        // Days stop at 28 so that they exist in every month. Women's days are raised by 40: the
        // 5th is written 45.
        code += QStringLiteral("%1").arg(random_int(1, 28) + (female ? 40 : 0), 2, 10, QLatin1Char('0'));
        code += pick(places);
        // The parts add up to the 15 characters the check needs: 3 + 3 letters, 2 for the year, 1
        // for the month, 2 for the day and 4 for the place.
        return code + codice_fiscale_check_char(code);
    }
    if (is(loc, "en_US")) {
        int area;
        // The ranges leave out a zero in each of the three parts, and 666 is drawn again. Padding
        // keeps the widths, so area 7 is written 007.
        do
            area = random_int(1, 899);
        while (area == 666);
        return QStringLiteral("%1-%2-%3")
            .arg(area, 3, 10, QLatin1Char('0'))
            .arg(random_int(1, 99), 2, 10, QLatin1Char('0'))
            .arg(random_int(1, 9999), 4, 10, QLatin1Char('0'));
    }
    if (is(loc, "de_DE"))
        return numerify(QStringLiteral("%# ### ### ###"));
    if (is(loc, "fr_FR")) {
        const QString body = QString::number(random_int(1, 2)) + numerify(QStringLiteral("##")) +
                             QStringLiteral("%1").arg(random_int(1, 12), 2, 10, QLatin1Char('0')) +
                             QStringLiteral("%1").arg(random_int(1, 95), 2, 10, QLatin1Char('0')) +
                             numerify(QStringLiteral("######"));
        // The 13-digit body does not fit in an int, so its remainder is built digit by digit. The
        // key runs from 1 to 97 and is padded to two digits.
        int r = 0;
        for (const QChar c : body)
            r = (r * 10 + c.digitValue()) % 97;
        const QString key = QStringLiteral("%1").arg(97 - r, 2, 10, QLatin1Char('0'));
        return QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
            .arg(body.mid(0, 1), body.mid(1, 2), body.mid(3, 2), body.mid(5, 2), body.mid(7, 3),
                 body.mid(10, 3), key);
    }
    // es_ES: a DNI, eight digits and the letter of their remainder by 23.
    static const QString letters = QStringLiteral("TRWAGMYFPDXBNJZSQVHLCKE");
    // Smaller numbers get a leading zero, which does not affect the remainder: 1000000 % 23 = 6
    // selects Y, giving "01000000Y".
    const int number = random_int(1000000, 99999999);
    return QStringLiteral("%1").arg(number, 8, 10, QLatin1Char('0')) + letters[number % 23];
}

QString Faker::credit_card_number() {
    QString body;
    // The bodies leave room for the check digit: 15 digits in the first two cases for a 16-digit
    // number, 14 in the last for a 15-digit one.
    switch (random_int(0, 2)) {
    case 0:
        body = QStringLiteral("4") + numerify(QString(14, QLatin1Char('#')));
        break;
    case 1:
        body =
            QStringLiteral("5") + QString::number(random_int(1, 5)) + numerify(QString(13, QLatin1Char('#')));
        break;
    default:
        body = QStringLiteral("3") + (random_int(0, 1) ? QLatin1Char('4') : QLatin1Char('7')) +
               numerify(QString(12, QLatin1Char('#')));
        break;
    }
    return body + QString::number(luhn_check_digit(body));
}

QString Faker::ipv4() {
    int a;
    int b;
    for (;;) {
        // Stays below 224, where the multicast range begins.
        a = random_int(1, 223);
        b = random_int(0, 255);
        // Private, loopback, shared and link-local blocks can be recognised from the first two
        // octets, and a hit redraws both: 172.20 is rejected, 172.32 is kept.
        const bool reserved = a == 10 || a == 127 || a == 0 || (a == 100 && b >= 64 && b <= 127) ||
                              (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) ||
                              (a == 192 && b == 168);
        if (!reserved)
            break;
    }
    // The last octet leaves out 0 and 255, the usual network and broadcast values of a /24.
    return QStringLiteral("%1.%2.%3.%4").arg(a).arg(b).arg(random_int(0, 255)).arg(random_int(1, 254));
}

QString Faker::url() {
    return QStringLiteral("https://www.") + domain_word() + QLatin1Char('.') + pick(data_->domain_suffix) +
           QLatin1Char('/');
}

QString Faker::company() {
    const QString& loc = data_->locale;
    const QString legal = pick(data_->company_legal_entity_type);
    const QString a = last_name();
    switch (random_int(0, 2)) {
    case 0:
        return a + QLatin1Char(' ') + legal;
    case 1: {
        // A locale without an entry gets the ampersand through the default of value().
        static const QHash<QString, QString> conjunction{
            {"it_IT", " e "}, {"en_US", " & "}, {"de_DE", " & "}, {"fr_FR", " et "}, {"es_ES", " y "}};
        return a + conjunction.value(loc, QStringLiteral(" & ")) + last_name() + QLatin1Char(' ') + legal;
    }
    default:
        return a + QLatin1Char('-') + last_name() + QLatin1Char(' ') + legal;
    }
}

Date Faker::date() {
    // Day numbers have no gaps, so each day is equally likely, leap days included, and no
    // impossible date can arise. The upper end follows the clock, so one seed may give another
    // date on a later day.
    const qint64 first = QDate(1970, 1, 1).toJulianDay();
    const qint64 last = QDate::currentDate().toJulianDay();
    const QDate d = QDate::fromJulianDay(std::uniform_int_distribution<qint64>(first, last)(rng_));
    return Date{d.year(), d.month(), d.day()};
}

} // namespace fakedata
