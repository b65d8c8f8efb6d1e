#include "core/detectors/stdnum_validators.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <random>

#include <functional>

namespace {

struct Case {
    const char* name;
    std::function<bool(const QString&)> check;
    const char16_t* number;
    bool valid;
};

using namespace velarion::stdnum;

const Case kCases[] = {
    // Codice fiscale: published examples, omocodia, case and separators, near misses.
    {"cf", it_codicefiscale_is_valid, u"RSSMRA85T10A562S", true},
    {"cf", it_codicefiscale_is_valid, u"RCCMNL83S18D969H", true},
    {"cf", it_codicefiscale_is_valid, u"CNTCHR83T41D969D", true}, // woman: day + 40
    {"cf", it_codicefiscale_is_valid, u"RSSMRA85T10A56NH", true}, // last digit replaced by N
    {"cf", it_codicefiscale_is_valid, u"RSSMRAURTMLARSNL", true}, // every digit replaced
    {"cf", it_codicefiscale_is_valid, u" rssmra85t10a562s", true},
    {"cf", it_codicefiscale_is_valid, u"RSSMRA85T10A56 2S", true},
    {"cf", it_codicefiscale_is_valid, u"RSSMRA85T10A562S\n", true},
    {"cf", it_codicefiscale_is_valid, u"00743110157", true},       // 11 digits: a partita IVA
    {"cf", it_codicefiscale_is_valid, u"RSSMRA85T10A562T", false}, // wrong check letter
    {"cf", it_codicefiscale_is_valid, u"RSSMRA85T10A56NS", false}, // omocodia without a new check letter
    {"cf", it_codicefiscale_is_valid, u"RSSMRA85F10A562S", false}, // F is no month letter
    {"cf", it_codicefiscale_is_valid, u"RSSMRA85T30A562S", false}, // check letter of another code
    {"cf", it_codicefiscale_is_valid, u"RSSMRA85T10A5620", false},
    {"cf", it_codicefiscale_is_valid, u"RSSMRA85T10A562", false},
    {"cf", it_codicefiscale_is_valid, u"RSSMRA85T10A562SX", false},
    {"cf", it_codicefiscale_is_valid, u"", false},
    // Partita IVA.
    {"iva", it_iva_is_valid, u"00743110157", true},
    {"iva", it_iva_is_valid, u"IT00743110157", true},
    {"iva", it_iva_is_valid, u"it 00743110157", true},
    {"iva", it_iva_is_valid, u"00743110158", false}, // check digit
    {"iva", it_iva_is_valid, u"0074311015", false},
    {"iva", it_iva_is_valid, u"00000000000", false},
    {"iva", it_iva_is_valid, u"00743111157", false}, // office 111 does not exist
    {"iva", it_iva_is_valid, u"IT 0074311015A", false},
    // IBAN.
    {"iban", iban_is_valid, u"IT60X0542811101000000123456", true},
    {"iban", iban_is_valid, u"IT60 X054 2811 1010 0000 0123 456", true},
    {"iban", iban_is_valid, u"it60x0542811101000000123456", true},
    {"iban", iban_is_valid, u"IT60\u00a0X054\u20132811101000000123456", true},
    {"iban", iban_is_valid, u"DE89370400440532013000", true},
    {"iban", iban_is_valid, u"GB82WEST12345698765432", true},
    {"iban", iban_is_valid, u"FR1420041010050500013M02606", true},
    {"iban", iban_is_valid, u"ES9121000418450200051332", true},
    {"iban", iban_is_valid, u"NL91ABNA0417164300", true},
    {"iban", iban_is_valid, u"IT61X0542811101000000123456", false},  // check digits
    {"iban", iban_is_valid, u"IT60X054281110100000012345", false},   // one short
    {"iban", iban_is_valid, u"IT60X05428111010000001234566", false}, // one long
    {"iban", iban_is_valid, u"IT600054281110100000012345X", false},  // CIN must be a letter
    {"iban", iban_is_valid, u"XX89370400440532013000", false},       // no such country
    {"iban", iban_is_valid, u"IT6", false},
    // National account checks (every number below passes the mod-97 check).
    {"iban", iban_is_valid, u"ES29 2100 0418 4602 0005 1332", false}, // CCC account check digit
    {"iban", iban_is_valid, u"ES5621000418440200051332", false},      // CCC bank check digit
    {"iban", iban_is_valid, u"ES0221000419450200051332", false},      // branch changed
    {"iban", iban_is_valid, u"BE48001123456727", true},
    {"iban", iban_is_valid, u"BE54001000002197", true},  // remainder 0 is written 97
    {"iban", iban_is_valid, u"BE54001000002100", false}, // … not 00
    {"iban", iban_is_valid, u"BE35989123456737", true},
    {"iban", iban_is_valid, u"BE81112123456724", false}, // bank code 112 is not allocated
    {"iban", iban_is_valid, u"BE68539007547034", false}, // nor is 539
    {"iban", iban_is_valid, u"BE41539007547035", false},
    {"iban", iban_is_valid, u"ME25505000012345678951", true},
    {"iban", iban_is_valid, u"ME95505000012345678952", false},
    {"iban", iban_is_valid, u"NO9386011117947", true},
    {"iban", iban_is_valid, u"NO6686011117948", false},
    {"iban", iban_is_valid, u"NO0500001234566", true}, // postgiro: seven digits, Luhn
    {"iban", iban_is_valid, u"NO7500001234567", false},
    {"iban", iban_is_valid, u"NO7286011110080", false}, // remainder 10: no check digit exists
    // BIC.
    {"bic", bic_is_valid, u"DEUTDEFF", true},
    {"bic", bic_is_valid, u"DEUTDEFF500", true},
    {"bic", bic_is_valid, u"UNCRITMM", true},
    {"bic", bic_is_valid, u"BCITITMMXXX", true},
    {"bic", bic_is_valid, u"deutdeff", true},
    {"bic", bic_is_valid, u"DEUT DE FF", true},
    {"bic", bic_is_valid, u"DEUTXXFF", false}, // no such country
    {"bic", bic_is_valid, u"DEUTDEF", false},
    {"bic", bic_is_valid, u"DEUTDEFF50", false},
    {"bic", bic_is_valid, u"1EUTDEFF", false},
    // French TVA.
    {"tva", fr_tva_is_valid, u"FR40303265045", true},
    {"tva", fr_tva_is_valid, u"40303265045", true},
    {"tva", fr_tva_is_valid, u"FR 40 303 265 045", true},
    {"tva", fr_tva_is_valid, u"fr40303265045", true},
    {"tva", fr_tva_is_valid, u"23334175221", true},
    {"tva", fr_tva_is_valid, u"FRK7399859412", true}, // new-style key
    {"tva", fr_tva_is_valid, u"4Z123456782", true},   // new-style key starting with a digit
    {"tva", fr_tva_is_valid, u"FR41303265045", false},
    {"tva", fr_tva_is_valid, u"FR4030326504", false},
    {"tva", fr_tva_is_valid, u"IO334175221", false}, // I and O are no key characters
    {"tva", fr_tva_is_valid, u"84 323 140 391", false},
    {"tva", fr_tva_is_valid, u"FR00000000000", false},
    // German USt-IdNr.
    {"ust", de_vat_is_valid, u"DE136695976", true},
    {"ust", de_vat_is_valid, u"136695976", true},
    {"ust", de_vat_is_valid, u"de 136 695 976", true},
    {"ust", de_vat_is_valid, u"DE\uff11\uff13\uff16\uff16\uff19\uff15\uff19\uff17\uff16", true}, // full width
    {"ust", de_vat_is_valid, u"DE 136\u00a0695\u2013976", true},
    {"ust", de_vat_is_valid, u"DE136695978", false},
    {"ust", de_vat_is_valid, u"DE036695976", false}, // no leading zero
    {"ust", de_vat_is_valid, u"DE13669597", false},
    {"ust", de_vat_is_valid, u"DE1366959761", false},
    {"ust", de_vat_is_valid, u"DE\u0661\u0663\u0666\u0666\u0669\u0665\u0669\u0667\u0666", false},
    // Spanish CIF.
    {"cif", es_cif_is_valid, u"J99216582", true},
    {"cif", es_cif_is_valid, u"B12345674", true},
    {"cif", es_cif_is_valid, u"A13585625", true},
    {"cif", es_cif_is_valid, u"a13585625", true},
    {"cif", es_cif_is_valid, u"B1234567D", true}, // letter form of check digit 4
    {"cif", es_cif_is_valid, u"J99216583", false},
    {"cif", es_cif_is_valid, u"B1234567E", false},
    {"cif", es_cif_is_valid, u"J992165831", false},
    {"cif", es_cif_is_valid, u"M12345674", false}, // M is no organisation letter
    {"cif", es_cif_is_valid, u"K1234567A", false},
    // Spanish DNI.
    {"dni", es_dni_is_valid, u"54362315K", true},
    {"dni", es_dni_is_valid, u"54362315-K", true},
    {"dni", es_dni_is_valid, u"54362315k", true},
    {"dni", es_dni_is_valid, u"12345678Z", true},
    {"dni", es_dni_is_valid, u"00000000T", true},
    {"dni", es_dni_is_valid, u"54362315Z", false},
    {"dni", es_dni_is_valid, u"12345678A", false},
    {"dni", es_dni_is_valid, u"54362315", false},
    {"dni", es_dni_is_valid, u"X1234567L", false},
    {"dni", es_dni_is_valid, u"K", false},
    // Spanish NIE.
    {"nie", es_nie_is_valid, u"X2482300W", true},
    {"nie", es_nie_is_valid, u"x-2482300w", true},
    {"nie", es_nie_is_valid, u"X1234567L", true},
    {"nie", es_nie_is_valid, u"Y1234567X", true},
    {"nie", es_nie_is_valid, u"Z1234567R", true},
    {"nie", es_nie_is_valid, u"X2482300A", false},
    {"nie", es_nie_is_valid, u"X2482300", false},
    {"nie", es_nie_is_valid, u"W1234567L", false},
    {"nie", es_nie_is_valid, u"X", false},
};

TEST(StdnumValidators, PublishedNumbersAndNearMisses) {
    for (const Case& c : kCases) {
        const QString number = QString::fromUtf16(c.number);
        EXPECT_EQ(c.check(number), c.valid) << c.name << " '" << number.toStdString() << "'";
    }
}

// IBANs of the countries with national checks (and two without), with random accounts and the right
// mod-97 digits so that only the national checks tell them apart, judged by Debian's python3-stdnum.
TEST(StdnumValidators, IbanAgreesWithPythonStdnum) {
    const char* const python = "/usr/bin/python3";
    QProcess probe;
    probe.start(python, {"-c", "import stdnum.iban"});
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        GTEST_SKIP() << python << " has no stdnum module (Debian package python3-stdnum)";

    struct Country {
        const char* code;
        int digits;
        const char* lead; // fixed leading digits of the account, if any
    };
    const Country countries[] = {{"ES", 20, ""},     {"BE", 12, ""}, {"ME", 18, ""}, {"NO", 11, ""},
                                 {"NO", 11, "0000"}, {"IT", 0, ""},  {"DE", 18, ""}};
    std::mt19937 rng(5);
    const auto digits = [&](int n) {
        QString out;
        for (int i = 0; i < n; ++i)
            out += QChar(u'0' + std::uniform_int_distribution<int>(0, 9)(rng));
        return out;
    };
    QStringList numbers;
    for (const Country& c : countries) {
        for (int i = 0; i < 300; ++i) {
            const QString lead = QString::fromLatin1(c.lead);
            QString bban = c.digits
                               ? lead + digits(c.digits - lead.size())
                               : QChar(u'A' + std::uniform_int_distribution<int>(0, 25)(rng)) + digits(22);
            // Mod-97 check digits for country + "00" + account moved behind it.
            int rem = 0;
            for (QChar ch : bban + QString::fromLatin1(c.code) + "00") {
                const int v = ch.isDigit() ? ch.unicode() - u'0' : ch.unicode() - u'A' + 10;
                rem = v < 10 ? (rem * 10 + v) % 97 : (rem * 100 + v) % 97;
            }
            numbers << QString::fromLatin1(c.code) + QString::number(98 - rem).rightJustified(2, u'0') + bban;
        }
    }
    QProcess oracle;
    oracle.start(python, {"-c", "import sys\nfrom stdnum import iban\n"
                                "for line in sys.stdin:\n"
                                "    print(int(iban.is_valid(line.strip())))\n"});
    ASSERT_TRUE(oracle.waitForStarted(30000));
    oracle.write(numbers.join(u'\n').toLatin1() + "\n");
    oracle.closeWriteChannel();
    ASSERT_TRUE(oracle.waitForFinished(60000));
    const QStringList verdicts =
        QString::fromLatin1(oracle.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(verdicts.size(), numbers.size()) << oracle.readAllStandardError().toStdString();
    int valid = 0;
    for (qsizetype i = 0; i < numbers.size(); ++i) {
        const bool want = verdicts[i] == u"1";
        valid += want;
        EXPECT_EQ(iban_is_valid(numbers[i]), want) << numbers[i].toStdString();
    }
    // Both answers occur in good number, so the comparison means something.
    EXPECT_GT(valid, 400);
    EXPECT_LT(valid, numbers.size() - 400);
}

} // namespace
