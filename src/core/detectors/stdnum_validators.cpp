/*
 * Judges whether a text is a valid identifier number by reducing it to plain characters, testing
 * its shape and recomputing its check characters. Each public function starts with `compact`,
 * which folds typographic variants and drops the separators that kind of number allows, so later
 * steps can index fixed positions. The arithmetic helpers (Luhn, mod 97, mod 11,10) expect ASCII
 * digits or upper-case letters, and callers establish that and the length first. `iban_is_valid`
 * goes on from the general checksum to the country's layout and then to a national check, and
 * `it_codicefiscale_is_valid` hands 11-character input to `it_iva_is_valid`. The tables are
 * constants, so no call affects another.
 */
#include "core/detectors/stdnum_validators.h"

#include "pytext/text.h"

#include <QDate>

#include <algorithm>
#include <array>
#include <string_view>

namespace velarion::stdnum {
namespace {

// Typographic variants that people and word processors put into numbers, with the plain character each
// stands for.
struct Variants {
    // Must be a character the validators treat as a separator or accept, because `compact`
    // compares this form, not the original, with its separator list.
    char32_t plain;
    // Held as UTF-32 so that a form above U+FFFF is one element and a single-character `find`
    // matches it whole.
    std::u32string_view forms;
};
constexpr Variants kVariants[] = {
    {U'-', U"\u00AF\u02D7\u058A\u05BE\u1680\u180A\u2010\u2011\u2012\u2013\u2014\u2015\u203E\u2043\u207B"
           U"\u208B\u2212\u23AF\u23BA\u23BB\u23BC\u23BD\u23E4\uFE63\uFF0D\uFFE3"},
    {U'*', U"\u066D\u070D\u204E\u2055\u2217\u22C6\u2731\u2732\u2733\u273A\u273B\u273C\u273D\u274A\u274B"
           U"\uA60E\uFE61\uFF0A"},
    {U',', U"\u00B8\u060C\u066B\u066C\u201A\u2032\u2E34\u3001\uFE10\uFE50\uFE51\uFF0C"},
    {U'.', U"\u00B7\u02D9\u0387\u06D4\u0701\u0702\u0830\u0F0B\u0F0C\u16EB\u2022\u2024\u2027\u2219\u22C5"
           U"\u2E31\u2E33\u3002\u30FB\uFBB2\uFBB3\uFE52\uFF0E\uFF65\U00010101\U0001091F\U00010A50"},
    {U'/', U"\u083C\u2044\u2215\u27CB\u29F8\uFF0F"},
    {U':', U"\u1361\u16EC\u1804\uFE13\uFE30\uFE55\uFF1A"},
    {U' ', U"\u00A0\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200A\u202F\u205F\u3000"},
    {U'\'', U"\u0060\u00B4\u02B9\u02BB\u02BC\u02BE\u02BF\u02C8\u0300\u0301\u0312\u0313\u055A\u2018\u2019"
            U"\u201B"},
};

// Maps one code point to one code point, and a character found in no table comes back unchanged,
// so unexpected characters survive to be rejected by the shape tests.
char32_t plain_form(char32_t c) {
    if (c >= 0xFF10 && c <= 0xFF19)
        return U'0' + (c - 0xFF10); // full-width digits
    // The range holds five runs of 0 to 9 one after another, hence the modulo: U+1D7D8 lies 10
    // past the start, and 10 % 10 gives "0".
    if (c >= 0x1D7CE && c <= 0x1D7FF)
        return U'0' + (c - 0x1D7CE) % 10; // mathematical digits
    for (const Variants& v : kVariants)
        if (v.forms.find(c) != std::u32string_view::npos)
            return v.plain;
    return c;
}

// The number with its typographic variants made plain and every character of `separators` removed,
// stripped of surrounding white space and upper-cased.
QString compact(const QString& number, std::u32string_view separators) {
    QString out;
    out.reserve(number.size());
    for (char32_t c : number.toUcs4()) {
        // Folding comes before the separator test, so listing "-" alone also removes an en dash or
        // a minus sign. A folded character that is not in `separators` stays in the text in its
        // plain form.
        const char32_t p = plain_form(c);
        if (separators.find(p) == std::u32string_view::npos)
            out.append(QString::fromUcs4(&p, 1));
    }
    return pytext::strip(out).toUpper();
}

bool is_ascii_digit(QChar c) {
    return c >= u'0' && c <= u'9';
}
bool is_ascii_upper(QChar c) {
    return c >= u'A' && c <= u'Z';
}

// Non-empty and ASCII digits only (Unicode digits of other scripts are not digits of these numbers).
bool isdigits(QStringView s) {
    // `all_of` is true for an empty range, so emptiness is tested separately; callers rely on this
    // when they read the first character after a successful check.
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), is_ascii_digit);
}

// Meaningful only for "0" to "9"; any other character yields a value outside 0..9, so callers test
// with `is_ascii_digit` or `isdigits` first.
int digit(QChar c) {
    return c.unicode() - u'0';
}

// Luhn sum of a run of ASCII digits; 0 for a valid number.
int luhn_checksum(QStringView digits) {
    int sum = 0;
    // Doubling is counted from the right, so the last digit is taken as it is and the one before
    // it is doubled, whatever the length.
    bool doubled = false;
    for (qsizetype i = digits.size() - 1; i >= 0; --i) {
        int v = digit(digits[i]);
        // A doubled value of 10 or more is replaced by its digit sum. For "182": 2, then 8 doubled
        // is 16 and counts 7, then 1, which makes 10 and a checksum of 0.
        if (doubled) {
            v *= 2;
            v = v / 10 + v % 10;
        }
        sum += v;
        doubled = !doubled;
    }
    return sum % 10;
}

bool luhn_valid(QStringView digits) {
    // An empty run would have checksum 0 and pass, so `isdigits` must come first.
    return isdigits(digits) && luhn_checksum(digits) == 0;
}

// The digit that makes `digits` followed by it pass the Luhn check.
int luhn_check_digit(QStringView digits) {
    // The appended 0 holds the place of the check digit, so the other digits are doubled as they
    // will be in the full number. For "18" the sum of "180" is 0 + 7 + 1 = 8, and the check digit
    // is 2.
    const int ck = luhn_checksum(digits.toString() + u'0');
    // The outer modulo turns 10 into 0 when the sum is already a multiple of ten.
    return (10 - ck) % 10;
}

// ISO 7064 mod 97-10 over letters and digits (letters count 10..35); nullopt for any other character.
std::optional<int> mod97(QStringView s) {
    int rem = 0;
    for (QChar c : s) {
        int v;
        if (is_ascii_digit(c))
            v = digit(c);
        else if (is_ascii_upper(c))
            v = c.unicode() - u'A' + 10;
        else
            return std::nullopt;
        // A letter stands for two decimal digits, so the remainder moves two places instead of
        // one: after remainder 1, "A" gives (100 + 10) % 97 = 13. Reducing at each step keeps the
        // value small for any length.
        rem = v < 10 ? (rem * 10 + v) % 97 : (rem * 100 + v) % 97;
    }
    return rem;
}

// ISO 7064 mod 11,10 over ASCII digits; a valid number gives 1.
int mod11_10(QStringView digits) {
    // Starting at 5 makes the first doubled value 10. A running value of 0 is replaced by 10
    // before doubling: for "02" the first digit gives (10 + 0) % 10 = 0, the second (20 % 11 + 2)
    // % 10 = 1, so it is valid.
    int check = 5;
    for (QChar c : digits)
        check = (((check == 0 ? 10 : check) * 2) % 11 + digit(c)) % 10;
    return check;
}

// The BBAN layouts of the IBAN registry: runs of n digits, a upper-case letters, c letters or digits.
struct IbanCountry {
    // Upper-case, since it is compared with text that `compact` has already upper-cased.
    const char* code;
    const char* bban;
};
// The layouts leave out the country code and the two check digits: "8n10n" for DE means 18 digits,
// hence an IBAN of 22 characters. Where one run ends and the next of the same kind begins does not
// affect matching.
constexpr IbanCountry kIbanCountries[] = {
    {"AD", "4n4n12c"},     {"AE", "3n16n"},     {"AL", "8n16c"},         {"AT", "5n11n"},
    {"AZ", "4a20c"},       {"BA", "3n3n8n2n"},  {"BE", "3n7n2n"},        {"BG", "4a4n2n8c"},
    {"BH", "4a14c"},       {"BI", "5n5n11n2n"}, {"BR", "8n5n10n1a1c"},   {"BY", "4c4n16c"},
    {"CH", "5n12c"},       {"CR", "4n14n"},     {"CY", "3n5n16c"},       {"CZ", "4n16n"},
    {"DE", "8n10n"},       {"DJ", "5n5n11n2n"}, {"DK", "4n9n1n"},        {"DO", "4c20n"},
    {"EE", "2n14n"},       {"EG", "4n4n17n"},   {"ES", "4n4n1n1n10n"},   {"FI", "3n11n"},
    {"FK", "2a12n"},       {"FO", "4n9n1n"},    {"FR", "5n5n11c2n"},     {"GB", "4a6n8n"},
    {"GE", "2a16n"},       {"GI", "4a15c"},     {"GL", "4n9n1n"},        {"GR", "3n4n16c"},
    {"GT", "4c20c"},       {"HN", "4a20n"},     {"HR", "7n10n"},         {"HU", "3n4n1n15n1n"},
    {"IE", "4a6n8n"},      {"IL", "3n3n13n"},   {"IQ", "4a3n12n"},       {"IS", "4n2n6n10n"},
    {"IT", "1a5n5n12c"},   {"JO", "4a4n18c"},   {"KW", "4a22c"},         {"KZ", "3n13c"},
    {"LB", "4n20c"},       {"LC", "4a24c"},     {"LI", "5n12c"},         {"LT", "5n11n"},
    {"LU", "3n13c"},       {"LV", "4a13c"},     {"LY", "3n3n15n"},       {"MC", "5n5n11c2n"},
    {"MD", "2c18c"},       {"ME", "3n13n2n"},   {"MK", "3n10c2n"},       {"MN", "4n12n"},
    {"MR", "5n5n11n2n"},   {"MT", "4a5n18c"},   {"MU", "4a2n2n12n3n3a"}, {"NI", "4a20n"},
    {"NL", "4a10n"},       {"NO", "4n6n1n"},    {"OM", "3n16c"},         {"PK", "4a16c"},
    {"PL", "8n16n"},       {"PS", "4a21c"},     {"PT", "4n4n11n2n"},     {"QA", "4a21c"},
    {"RO", "4a16c"},       {"RS", "3n13n2n"},   {"RU", "9n5n15c"},       {"SA", "2n18c"},
    {"SC", "4a2n2n16n3a"}, {"SD", "2n12n"},     {"SE", "3n16n1n"},       {"SI", "5n8n2n"},
    {"SK", "4n6n10n"},     {"SM", "1a5n5n12c"}, {"SO", "4n3n12n"},       {"ST", "4n4n11n2n"},
    {"SV", "4a20n"},       {"TL", "3n14n2n"},   {"TN", "2n3n13n2n"},     {"TR", "5n1n16c"},
    {"UA", "6n19c"},       {"VA", "3n15n"},     {"VG", "4a16n"},         {"XK", "4n10n2n"},
    {"YE", "4a4n18c"},
};

// Remainder modulo 97 of a run of ASCII digits read as one number.
int digits_mod97(QStringView digits) {
    // Reducing after each digit means an account of any length fits in an int.
    int rem = 0;
    for (QChar c : digits)
        rem = (rem * 10 + digit(c)) % 97;
    return rem;
}

// Spanish CCC: two check digits (the 9th and 10th of the 20), one over "00" + bank and branch, one over
// the account number; weights are the powers of 2 modulo 11.
bool es_ccc_valid(QStringView ccc) {
    if (ccc.size() != 20 || !isdigits(ccc))
        return false;
    // Both check digits use the same ten weights 1, 2, 4, 8, 5, 10, 9, 7, 3, 6, which is why the
    // eight digits of bank and branch are padded with "00" in front.
    const auto check = [](const QString& ten) {
        int sum = 0, weight = 1;
        for (QChar c : ten) {
            sum += digit(c) * weight;
            weight = weight * 2 % 11;
        }
        // Remainders 2 to 10 become 9 to 1. Remainders 0 and 1 stand for themselves, as 11 - r
        // would give 11 or 10, which are not single digits.
        const int r = sum % 11;
        return r < 2 ? r : 11 - r;
    };
    return digit(ccc[8]) == check(QStringLiteral("00") + ccc.first(8).toString()) &&
           digit(ccc[9]) == check(ccc.sliced(10).toString());
}

// Bank codes (the first three digits of the account) allocated by the National Bank of Belgium, list of
// 1 October 2022, as closed ranges.
constexpr std::pair<int, int> kBelgianBankCodes[] = {
    {0, 111},   {113, 114}, {119, 127}, {129, 129}, {131, 134}, {137, 137}, {140, 150}, {171, 173},
    {175, 176}, {178, 179}, {183, 183}, {185, 185}, {189, 214}, {220, 501}, {504, 504}, {507, 510},
    {512, 515}, {521, 525}, {530, 530}, {538, 538}, {541, 541}, {546, 546}, {548, 560}, {562, 579},
    {581, 581}, {583, 583}, {585, 588}, {590, 601}, {605, 605}, {607, 607}, {610, 613}, {624, 625},
    {630, 631}, {634, 636}, {638, 638}, {640, 640}, {642, 649}, {651, 654}, {657, 658}, {663, 664},
    {666, 680}, {682, 688}, {693, 694}, {696, 696}, {700, 709}, {719, 719}, {722, 722}, {725, 817},
    {823, 826}, {828, 828}, {830, 840}, {844, 845}, {850, 853}, {859, 860}, {862, 863}, {865, 866},
    {868, 868}, {871, 871}, {873, 873}, {876, 881}, {883, 884}, {887, 888}, {890, 899}, {906, 906},
    {908, 908}, {910, 911}, {913, 917}, {920, 920}, {922, 924}, {926, 926}, {928, 931}, {934, 934},
    {936, 936}, {939, 943}, {945, 945}, {948, 961}, {963, 964}, {966, 969}, {971, 971}, {973, 984},
    {989, 999},
};

// Belgian account (12 digits): the last two are the first ten modulo 97 (97 for a remainder of 0), and
// the bank code is an allocated one.
bool be_account_valid(QStringView account) {
    if (account.size() != 12 || !isdigits(account))
        return false;
    // If the first ten digits are 0000000100, the remainder is 3 and the account must end in 03. A
    // multiple of 97 must end in 97, so an ending of 00 is refused.
    const int rem = digits_mod97(account.first(10));
    if (digit(account[10]) * 10 + digit(account[11]) != (rem == 0 ? 97 : rem))
        return false;
    const int bank = digit(account[0]) * 100 + digit(account[1]) * 10 + digit(account[2]);
    return std::any_of(std::begin(kBelgianBankCodes), std::end(kBelgianBankCodes),
                       [&](const auto& r) { return r.first <= bank && bank <= r.second; });
}

// Norwegian kontonummer: 11 digits with a weighted check digit modulo 11 (a remainder of 10 has no
// digit); an account led by the postgiro code "0000" is a 7-digit number with a Luhn check digit.
bool no_account_valid(QStringView account) {
    // Cutting the four zeros from an 11-digit account leaves the seven digits that select the Luhn
    // branch below.
    if (account.startsWith(u"0000"))
        account = account.sliced(4);
    if (!isdigits(account))
        return false;
    if (account.size() == 7)
        return luhn_valid(account);
    if (account.size() != 11)
        return false;
    // These weights are 11 minus the usual 5, 4, 3, 2, 7, 6, 5, 4, 3, 2, so the remainder is
    // itself the check digit and needs no subtraction from 11.
    static constexpr int kWeights[] = {6, 7, 8, 9, 4, 5, 6, 7, 8, 9};
    int sum = 0;
    for (int i = 0; i < 10; ++i)
        sum += kWeights[i] * digit(account[i]);
    return sum % 11 == digit(account[10]);
}

// The national account checks known for single countries, on the BBAN of an IBAN that passed the
// registry's layout and the mod-97 check.
bool national_check_passes(QStringView country, QStringView bban) {
    if (country == u"ES")
        return es_ccc_valid(bban);
    if (country == u"BE")
        return be_account_valid(bban);
    // The remainder is taken over the whole account, its last two check digits included, and must
    // be 1.
    if (country == u"ME")
        return isdigits(bban) && digits_mod97(bban) == 1;
    if (country == u"NO")
        return no_account_valid(bban);
    // Countries without a rule above are accepted on the layout and the IBAN checksum alone.
    return true;
}

// Walks the layout and the text together: "4a6n8n" demands four letters and then fourteen digits.
// Each layout must be made of pairs of count and kind, because the character after a count is read
// as the kind without a bounds test.
bool bban_matches(QStringView bban, std::string_view layout) {
    qsizetype pos = 0;
    size_t i = 0;
    while (i < layout.size()) {
        int count = 0;
        while (i < layout.size() && layout[i] >= '0' && layout[i] <= '9')
            count = count * 10 + (layout[i++] - '0');
        const char kind = layout[i++];
        for (int k = 0; k < count; ++k, ++pos) {
            if (pos >= bban.size())
                return false;
            const QChar c = bban[pos];
            // Anything other than "n" or "a" is treated as "c", which takes digits and upper-case
            // letters.
            const bool ok = kind == 'n'   ? is_ascii_digit(c)
                            : kind == 'a' ? is_ascii_upper(c)
                                          : is_ascii_digit(c) || is_ascii_upper(c);
            if (!ok)
                return false;
        }
    }
    // The loop has already refused text that is too short; this refuses text with characters left
    // over.
    return pos == bban.size();
}

// ISO 3166 country codes (and Kosovo's XK) that a BIC may carry.
constexpr std::string_view kBicCountries =
    "AD AE AF AG AI AL AM AO AQ AR AS AT AU AW AX AZ BA BB BD BE BF BG BH BI BJ BL BM BN BO BQ BR BS BT BV "
    "BW BY "
    "BZ CA CC CD CF CG CH CI CK CL CM CN CO CR CU CV CW CX CY CZ DE DJ DK DM DO DZ EC EE EG EH ER ES ET FI "
    "FJ FK "
    "FM FO FR GA GB GD GE GF GG GH GI GL GM GN GP GQ GR GS GT GU GW GY HK HM HN HR HT HU ID IE IL IM IN IO "
    "IQ IR "
    "IS IT JE JM JO JP KE KG KH KI KM KN KP KR KW KY KZ LA LB LC LI LK LR LS LT LU LV LY MA MC MD ME MF MG "
    "MH MK "
    "ML MM MN MO MP MQ MR MS MT MU MV MW MX MY MZ NA NC NE NF NG NI NL NO NP NR NU NZ OM PA PE PF PG PH PK "
    "PL PM "
    "PN PR PS PT PW PY QA RE RO RS RU RW SA SB SC SD SE SG SH SI SJ SK SL SM SN SO SR SS ST SV SX SY SZ TC "
    "TD TF "
    "TG TH TJ TK TL TM TN TO TR TT TV TW TZ UA UG UM US UY UZ VA VC VE VG VI VN VU WF WS XK YE YT ZA ZM ZW";

// Characters that stand for the digits 0..9 in a codice fiscale whose digits were replaced (omocodia).
constexpr std::u16string_view kOmocodiaLetters = u"LMNPQRSTUV";
// The position gives the month: "A" is 1, "H" is 6, "T" is 12. The gaps in the alphabet mean that
// it cannot be computed from the letter's code.
constexpr std::u16string_view kMonthLetters = u"ABCDEHLMPRST";
// Indexed by letter, A to Z; digits 0 to 9 share the first ten entries with A to J.
constexpr std::array<int, 26> kOddValues = {1,  0,  5, 7, 9, 13, 15, 17, 19, 21, 2,  4,  18,
                                            20, 11, 3, 6, 8, 12, 14, 16, 10, 22, 25, 24, 23};

bool cf_digit_place(QChar c) {
    return is_ascii_digit(c) || kOmocodiaLetters.find(c.unicode()) != std::u16string_view::npos;
}

int cf_date_digit(QChar c) {
    // Expects a character that `cf_digit_place` accepted; the position in the omocodia letters is
    // the digit, so "L" reads as 0 and "V" as 9.
    return is_ascii_digit(c) ? digit(c) : static_cast<int>(kOmocodiaLetters.find(c.unicode()));
}

// Value of a character of the first fifteen in the check-letter sum; odd places are 1st, 3rd, ...
int cf_value(QChar c, bool odd_place) {
    // An omocodia letter counts here as a letter, not as the digit it replaces: in an odd place
    // "0" adds 1 but "L" adds 4. The character must be an ASCII digit or upper-case letter, or the
    // index leaves the table.
    const int index = is_ascii_digit(c) ? digit(c) : c.unicode() - u'A';
    return odd_place ? kOddValues[index] : index;
}

QChar dni_letter(qint64 number) {
    static constexpr std::u16string_view kLetters = u"TRWAGMYFPDXBNJZSQVHLCKE";
    // Number 12345678 leaves remainder 14 and so takes "Z". The 23 letters match the 23 possible
    // remainders of a non-negative number.
    return QChar(kLetters[number % 23]);
}

QString strip_prefix(QString number, QStringView prefix) {
    if (number.startsWith(prefix))
        number.remove(0, prefix.size());
    return number;
}

} // namespace

bool it_iva_is_valid(const QString& number) {
    const QString n = strip_prefix(compact(number, U" -:"), u"IT");
    // `isdigits` ensures that the text is not empty, and seven digits cannot overflow, so a result
    // of 0 really means that the first seven digits are all zeros.
    if (!isdigits(n) || n.left(7).toLongLong() == 0)
        return false;
    if (n.size() != 11)
        return false;
    // All the texts compared are three digits long, so alphabetical order equals numeric order.
    const QString office = n.mid(7, 3);
    const bool known_office = (office >= u"001" && office <= u"100") || office == u"120" ||
                              office == u"121" || office == u"888" || office == u"999";
    return known_office && luhn_valid(n);
}

bool it_codicefiscale_is_valid(const QString& number) {
    const QString n = compact(number, U" -:");
    // Only a bare 11-character number takes this path; with "IT" in front it has 13 characters and
    // fails the next length test.
    if (n.size() == 11)
        return it_iva_is_valid(n);
    if (n.size() != 16)
        return false;
    for (int i = 0; i < 6; ++i)
        if (!is_ascii_upper(n[i]))
            return false;
    // The digit places of the year, the day and the three characters after the letter at index 11.
    // Checking them here is what allows `cf_date_digit` and `cf_value` to index their tables
    // below.
    for (int i : {6, 7, 9, 10, 12, 13, 14})
        if (!cf_digit_place(n[i]))
            return false;
    if (kMonthLetters.find(n[8].unicode()) == std::u16string_view::npos)
        return false;
    if (!is_ascii_upper(n[11]) || !is_ascii_upper(n[15]))
        return false;

    int sum = 0;
    // Places are counted from 1 in the rule but from 0 here, so an even index is an odd place.
    for (int i = 0; i < 15; ++i)
        sum += cf_value(n[i], i % 2 == 0);
    if (n[15] != QChar(u'A' + sum % 26))
        return false;

    // The day of women is raised by 40; the two-digit year is read in 1920..2019.
    const int day = (cf_date_digit(n[9]) * 10 + cf_date_digit(n[10])) % 40;
    const int month = static_cast<int>(kMonthLetters.find(n[8].unicode())) + 1;
    int year = cf_date_digit(n[6]) * 10 + cf_date_digit(n[7]) + 1900;
    if (year < 1920)
        year += 100;
    // Refuses day 0 and dates such as 30 February. The century matters too: year "00" is read as
    // 2000, a leap year, so 29 February is accepted, which 1900 would not allow.
    return QDate::isValid(year, month, day);
}

bool iban_is_valid(const QString& number) {
    const QString n = compact(number, U" -.");
    if (n.size() < 4)
        return false;
    // The country code and check digits move behind the account before the remainder is taken, and
    // a correct number leaves 1. An empty result means a character other than A to Z or 0 to 9.
    const auto rem = mod97(QString(n.mid(4) + n.left(4)));
    if (!rem || *rem != 1)
        return false;
    const QString country = n.left(2);
    const auto* entry = std::find_if(std::begin(kIbanCountries), std::end(kIbanCountries),
                                     [&](const IbanCountry& c) { return country == QLatin1String(c.code); });
    // The order matters: `entry` may be read only once it is known not to be the end, and the
    // national check expects an account that already fits its layout.
    return entry != std::end(kIbanCountries) && bban_matches(QStringView(n).mid(4), entry->bban) &&
           national_check_passes(country, QStringView(n).mid(4));
}

bool bic_is_valid(const QString& number) {
    const QString n = compact(number, U" -");
    if (n.size() != 8 && n.size() != 11)
        return false;
    for (int i = 0; i < 6; ++i)
        if (!is_ascii_upper(n[i]))
            return false;
    for (qsizetype i = 6; i < n.size(); ++i)
        if (!is_ascii_upper(n[i]) && !is_ascii_digit(n[i]))
            return false;
    const std::string country = n.mid(4, 2).toStdString();
    // Codes sit three characters apart, two letters and a blank, so each piece of the table except
    // the last must end in a blank. A lost or extra one would shift every code after it.
    for (size_t pos = 0; pos < kBicCountries.size(); pos += 3)
        if (kBicCountries.substr(pos, 2) == country)
            return true;
    return false;
}

bool fr_tva_is_valid(const QString& number) {
    static constexpr std::u16string_view kKeyAlphabet = u"0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";
    const QString n = strip_prefix(compact(number, U" -."), u"FR");
    const auto key_index = [&](QChar c) { return static_cast<int>(kKeyAlphabet.find(c.unicode())); };
    for (qsizetype i = 0; i < std::min<qsizetype>(2, n.size()); ++i)
        if (key_index(n[i]) < 0)
            return false;
    if (!isdigits(QStringView(n).mid(std::min<qsizetype>(2, n.size()))))
        return false;
    if (n.size() != 11)
        return false;
    const QStringView siren = QStringView(n).mid(2);
    // Monaco's numbers have the TVA layout but no SIREN.
    if (siren.left(3) != u"000" && !luhn_valid(siren))
        return false;
    const qint64 siren_value = siren.toLongLong();
    // An all-digit text has the older numeric key: a SIREN value of 1 gives (100 + 12) % 97 = 15,
    // so the key must be 15.
    if (isdigits(n))
        return n.left(2).toInt() == (siren_value * 100 + 12) % 97;
    // Numbers the keys that contain a letter without gaps. Digit first, "0A" is 0 and "9Z" is 9 *
    // 24 + 33 - 10 = 239; letter first, "A0" continues with 10 * 34 + 0 - 100 = 240.
    const int check = is_ascii_digit(n[0]) ? key_index(n[0]) * 24 + key_index(n[1]) - 10
                                           : key_index(n[0]) * 34 + key_index(n[1]) - 100;
    // The key number is split by 11 into quotient and remainder: for key "0A" both are 0, so a
    // SIREN value of 10 fits, because (10 + 1 + 0) % 11 = 0.
    return (siren_value + 1 + check / 11) % 11 == check % 11;
}

bool de_vat_is_valid(const QString& number) {
    const QString n = strip_prefix(compact(number, U" -./,"), u"DE");
    // Reading the first character is possible because `isdigits` has already refused an empty
    // text.
    if (!isdigits(n) || n[0] == u'0')
        return false;
    return n.size() == 9 && mod11_10(n) == 1;
}

bool es_dni_is_valid(const QString& number) {
    const QString n = compact(number, U" -");
    // The emptiness test must come first, since `chopped(1)` needs at least one character to
    // remove.
    if (n.isEmpty() || !isdigits(QStringView(n).chopped(1)))
        return false;
    return n.size() == 9 && dni_letter(QStringView(n).left(8).toLongLong()) == n[8];
}

bool es_nie_is_valid(const QString& number) {
    const QString n = compact(number, U" -");
    if (n.size() < 2 || !isdigits(QStringView(n).mid(1, n.size() - 2)))
        return false;
    // The letter's position becomes the leading digit of an eight-digit number: X is 0, Y is 1, Z
    // is 2. Y1234567 is judged as 11234567, whose remainder of 10 gives the control letter "X".
    const qsizetype prefix = QStringView(u"XYZ").indexOf(n[0]);
    if (prefix < 0 || n.size() != 9)
        return false;
    return dni_letter(prefix * 10'000'000 + QStringView(n).mid(1, 7).toLongLong()) == n[8];
}

bool es_cif_is_valid(const QString& number) {
    static constexpr std::u16string_view kOrganisations = u"ABCDEFGHJNPQRSUVW";
    const QString n = compact(number, U" -");
    if (n.size() < 2 || !isdigits(QStringView(n).mid(1, n.size() - 2)))
        return false;
    if (n.size() != 9)
        return false;
    if (kOrganisations.find(n[0].unicode()) == std::u16string_view::npos)
        return false;
    const int check = luhn_check_digit(QStringView(n).mid(1, 7));
    // Either form is accepted for every organisation letter. The letters start with "J" for 0 and
    // go on with "A" for 1: digits 0000018 give 2, so both "2" and "B" pass.
    return n[8] == QChar(u'0' + check) || n[8] == QChar(u"JABCDEFGHI"[check]);
}

} // namespace velarion::stdnum
