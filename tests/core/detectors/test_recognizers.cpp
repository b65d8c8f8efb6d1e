/*
 * Pins down what the recognizers find in short samples and which recognizers each language
 * receives. Most tests are tables of Case entries passed to run(), which turns each Expect into a
 * Found, sorts the list and compares it with the result of analyze on one shared engine. Because
 * whole lists are compared, a case with no findings demands silence from all recognizers of its
 * language, not just from the one under test. The remaining checks bypass the engine: they call
 * the validate functions directly, or inspect the lists the language dispatcher builds, including
 * their order, duplicates and regex flags.
 */
#include "recognizer_test_support.h"

#include "core/detectors/english_recognizers.h"
#include "core/detectors/entity_catalog.h"
#include "core/detectors/french_recognizers.h"
#include "core/detectors/generic_recognizers.h"
#include "core/detectors/german_recognizers.h"
#include "core/detectors/italian_recognizers.h"
#include "core/detectors/spanish_recognizers.h"

#include <gtest/gtest.h>

namespace {

using velarion::testing::analyze;
using velarion::testing::Found;

struct Expect {
    const char* type;
    const char16_t* text; // the finding's slice; its first occurrence in the sample gives the start
    double score;
};

// One sample with everything the engine should report for it. An empty findings list is a negative
// case: any finding, of whatever type, fails it.
struct Case {
    // Kept per case rather than per test, so that one table can show the same text judged
    // differently, as with RICEVUTA in Italian and English.
    const char* language;
    const char16_t* text;
    std::vector<Expect> findings;
};

// The static is created on first use and lives until the program ends, so the returned reference
// stays valid for all tests that call run().
const analysis::AnalyzerEngine& engine() {
    static const auto e = velarion::testing::make_engine();
    return *e;
}

// Checks are expectations, not assertions, so one failing case doesn't hide the later ones in the
// same table. The message names the language and the sample, because the reported line is the same
// for all cases.
void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        std::vector<Found> expected;
        for (const Expect& e : c.findings) {
            const QString slice = QString::fromUtf16(e.text);
            // A slice that isn't in the sample gets the start -1 and so cannot match a real
            // finding; a typing error in a table shows up as a failure.
            expected.push_back({QString::fromLatin1(e.type), slice, text.indexOf(slice), e.score});
        }
        // Findings may share a start, as US_SSN and US_BANK_ROUTING do on 123456789, so type
        // decides between them. The tables may then list findings in any order.
        std::sort(expected.begin(), expected.end(), [](const Found& a, const Found& b) {
            return a.start != b.start ? a.start < b.start : a.type < b.type;
        });
        EXPECT_EQ(analyze(engine(), text, QString::fromLatin1(c.language)), expected)
            << c.language << ": '" << text.toStdString() << "'";
    }
}

// Only 8 or 11 characters pass; 7, 10 and 12 are refused, and no shorter part of the longer text
// is reported instead. The fifth and sixth characters must name a country: RICEVUTA has VU and
// passes in English, SCADENZA has EN and fails there too. CUSTOMER has OM, a real country code, so
// the stop words are what keep it out.
TEST(GenericRecognizers, BicIsCaseSensitiveAndChecked) {
    run({
        {"de", u"deutdeff", {}},
        {"de", u"Deutdeff", {}},
        {"de", u"DEUTDEFF", {{"BIC_CODE", u"DEUTDEFF", 1.0}}},
        {"de", u"DEUTDEFF500", {{"BIC_CODE", u"DEUTDEFF500", 1.0}}},
        {"de", u"DEUTDEF", {}},
        {"de", u"DEUTDEFF50", {}},
        {"de", u"DEUTDEFF5000", {}},
        {"de", u"ABCDITO1", {}}, // the seventh character may not be O
        {"de", u"ABCDIT01", {{"BIC_CODE", u"ABCDIT01", 1.0}}},
        {"de", u"DEUTXXFF", {}}, // BIC-shaped, but XX is no country
        // A stop word of the language with the shape of a BIC is rejected; elsewhere the check decides.
        {"it", u"RICEVUTA", {}},
        {"en", u"RICEVUTA", {{"BIC_CODE", u"RICEVUTA", 1.0}}},
        {"it", u"SCADENZA", {}},
        {"en", u"SCADENZA", {}},
        {"en", u"CUSTOMER", {}},
    });
}

// A currency sign or code is required, before or after the number, and upper or lower case will
// do. The right edge is guarded against digits but not letters, so "12 euro" gives the slice "12
// eur". A word such as Betrag lifts the score from 0.85 to 1.0; Preis does not.
TEST(GenericRecognizers, MoneyAmountsAreFoundWhole) {
    run({
        {"de", u"€ 1.234,56", {{"MONETARY_AMOUNT", u"€ 1.234,56", 0.85}}},
        {"de", u"1.234,56 €", {{"MONETARY_AMOUNT", u"1.234,56 €", 0.85}}},
        {"de", u"1,234.56 USD", {{"MONETARY_AMOUNT", u"1,234.56 USD", 0.85}}},
        {"de", u"12 eur", {{"MONETARY_AMOUNT", u"12 eur", 0.85}}},
        {"de", u"12 euro", {{"MONETARY_AMOUNT", u"12 eur", 0.85}}},
        {"de", u"£12", {{"MONETARY_AMOUNT", u"£12", 0.85}}},
        // No finding starts or ends inside a run of digits.
        {"de", u"1234 EUR", {{"MONETARY_AMOUNT", u"1234 EUR", 0.85}}},
        {"de", u"€1234", {{"MONETARY_AMOUNT", u"€1234", 0.85}}},
        {"de", u"€ 1,2345", {{"MONETARY_AMOUNT", u"€ 1,2345", 0.85}}},
        {"de", u"Preis 98765,40 CHF", {{"MONETARY_AMOUNT", u"98765,40 CHF", 0.85}}},
        {"de", u"Betrag: 12,50 EUR", {{"MONETARY_AMOUNT", u"12,50 EUR", 1.0}}},
        {"de", u"1234", {}},
    });
}

// Five bare digits are too common to report, so a word such as CAP or PLZ has to be nearby. Six
// digits give nothing even then, as no finding is cut out of a longer number.
TEST(GenericRecognizers, PostalCodeNeedsContext) {
    run({
        {"it", u"20121", {}},
        {"it", u"CAP 20121", {{"POSTAL_CODE_5", u"20121", 0.65}}},
        {"de", u"PLZ 10115", {{"POSTAL_CODE_5", u"10115", 0.65}}},
        {"it", u"CAP 201212", {}},
    });
}

// The A56NH sample replaces the digit 2 by the letter N, as codes do when two people would share
// one. In that position 2 counts 5 and N counts 20, so the check letter moves 15 places on from S
// and wraps round to H. A letter glued to the front prevents the match.
TEST(ItalianRecognizers, CodiceFiscale) {
    run({
        {"it", u"RSSMRA85T10A562S", {{"IT_CODICE_FISCALE", u"RSSMRA85T10A562S", 1.0}}},
        {"it", u"rssmra85t10a562s", {{"IT_CODICE_FISCALE", u"rssmra85t10a562s", 1.0}}},
        {"it", u"RSSMRA85T10A56NH", {{"IT_CODICE_FISCALE", u"RSSMRA85T10A56NH", 1.0}}},
        {"it", u"RSSMRA85T10A562T", {}},                 // wrong check letter
        {"it", u"codice fiscale: RSSMRA85T10A562T", {}}, // a rejection drops it whatever the context
        {"it", u"XRSSMRA85T10A562S", {}},
        {"en", u"RSSMRA85T10A562S", {}},
    });
}

// Check digits decide here: for 0074311015 the sum is 23, so the last digit must be 7, and
// 00743110158 is dropped even after P.IVA. The IT prefix belongs to the finding only when it
// touches the digits; with a blank between, the slice starts at the digits.
TEST(ItalianRecognizers, PartitaIvaAndIban) {
    run({
        {"it", u"IT00743110157", {{"IT_PARTITA_IVA", u"IT00743110157", 1.0}}},
        {"it", u"00743110157", {{"IT_PARTITA_IVA", u"00743110157", 1.0}}},
        {"it", u"IT 00743110157", {{"IT_PARTITA_IVA", u"00743110157", 1.0}}},
        {"it", u"P.IVA 00743110158", {}},
        {"it", u"12345678901", {}},
        {"it", u"IT60X0542811101000000123456", {{"IT_IBAN", u"IT60X0542811101000000123456", 1.0}}},
        {"it", u"it60x0542811101000000123456", {{"IT_IBAN", u"it60x0542811101000000123456", 1.0}}},
        {"it", u"IT61X0542811101000000123456", {}},
        {"it", u"IBAN IT60 X054 2811 1010 0000 0123 456", {}}, // written in groups: not this pattern
    });
}

// Blank, hyphen and dot are accepted between groups, and a separator may be left out, as in
// "RSSMRA 85T10". The check letter is still verified across the groups, while the reported slice
// keeps the separators. The dot that ends the sentence stays outside.
TEST(ItalianRecognizers, CodiceFiscaleInGroups) {
    run({
        {"it", u"RSS MRA 85T10 A562S", {{"IT_CODICE_FISCALE", u"RSS MRA 85T10 A562S", 1.0}}},
        {"it", u"RSSMRA 85T10 A562S", {{"IT_CODICE_FISCALE", u"RSSMRA 85T10 A562S", 1.0}}},
        {"it", u"RSS-MRA-85T10-A562S", {{"IT_CODICE_FISCALE", u"RSS-MRA-85T10-A562S", 1.0}}},
        {"it", u"cf: RSS.MRA.85T10.A562S.", {{"IT_CODICE_FISCALE", u"RSS.MRA.85T10.A562S", 1.0}}},
        {"it", u"rss mra 85t10 a562s", {{"IT_CODICE_FISCALE", u"rss mra 85t10 a562s", 1.0}}},
        {"it", u"RSS MRA 85T10 A562T", {}},  // wrong check letter
        {"it", u"RSS  MRA 85T10 A562S", {}}, // one separator between groups
    });
}

// A phone number wrapped over a line is judged with the line break read as a blank; the detector keeps
// such a finding whole.
TEST(ItalianRecognizers, PhoneWrappedOverALine) {
    // Scores equal those of the same numbers on one line: 0.65 without a prefix, 0.85 with +39.
    // The last number is refused on one line too, so wrapping doesn't get it past the check.
    run({
        {"it", u"333\n1234567", {{"IT_PHONE", u"333\n1234567", 0.65}}},
        {"it", u"+39 333\n123 4567", {{"IT_PHONE", u"+39 333\n123 4567", 0.85}}},
        {"it", u"0039 123\n4567890", {}},
    });
}

// No amount starts inside a word: the digits of an IBAN followed by a currency code are no amount.
TEST(GenericRecognizers, NoAmountInsideAnIban) {
    // The second case has the digits glued to ABC, so "123 EUR" is no amount there, yet it is one
    // after a blank in the third.
    run({
        {"it", u"IT60X0542811101000000123456 EUR", {{"IT_IBAN", u"IT60X0542811101000000123456", 1.0}}},
        {"it", u"conto n.ABC123 EUR", {}},
        {"it", u"totale: 123 EUR", {{"MONETARY_AMOUNT", u"123 EUR", 1.0}}},
    });
}

// An address needs a house number and ends with it, so "00196 Roma" stays outside the slice. Six
// words between Via and the number are too many. An apostrophe is accepted inside a word, as in
// D'Annunzio, but not before a blank, as in De' Medici. For the score, "in" alone changes nothing,
// whereas "residente" lifts 0.7 to 1.0.
TEST(ItalianRecognizers, TargaAndAddress) {
    run({
        {"it", u"AB 123 CD", {{"IT_TARGA", u"AB 123 CD", 0.7}}},
        {"it", u"AB123CD", {{"IT_TARGA", u"AB123CD", 0.7}}},
        {"it", u"ab 123 cd", {{"IT_TARGA", u"ab 123 cd", 0.7}}},
        {"it", u"targa AB123CD", {{"IT_TARGA", u"AB123CD", 1.0}}},
        {"it", u"AB-123-CD", {}},
        {"it", u"Via Roma 10", {{"IT_ADDRESS", u"Via Roma 10", 0.7}}},
        {"it", u"via roma 10", {{"IT_ADDRESS", u"via roma 10", 0.7}}},
        {"it", u"Viale dei Mille, 12/A", {{"IT_ADDRESS", u"Viale dei Mille, 12/A", 0.7}}},
        {"it", u"P.zza Garibaldi 3", {{"IT_ADDRESS", u"P.zza Garibaldi 3", 0.7}}},
        {"it", u"Corso Vittorio Emanuele II 15", {{"IT_ADDRESS", u"Corso Vittorio Emanuele II 15", 0.7}}},
        {"it", u"Lungotevere Flaminio 22, 00196 Roma", {{"IT_ADDRESS", u"Lungotevere Flaminio 22", 0.7}}},
        {"it", u"in Via Roma n. 10", {{"IT_ADDRESS", u"Via Roma n. 10", 0.7}}},
        {"it", u"residente in Via Roma 10", {{"IT_ADDRESS", u"Via Roma 10", 1.0}}},
        {"it", u"Via Roma", {}},
        {"it", u"Via Uno Due Tre Quattro Cinque Sei 7", {}},
        {"it", u"Strada Statale 1", {}},
        {"it", u"Via De' Medici 3", {}},
        {"it", u"Via D'Annunzio 3", {{"IT_ADDRESS", u"Via D'Annunzio 3", 0.7}}},
    });
}

// A supporting word adds 0.35, capped at 1.0: "Tel." takes a mobile number from 0.65 to 1.0, and
// "cell" takes a prefixed one from 0.85 to 1.0. In "(+39)" the bracket separates prefix and
// number, so the finding starts at 333 and scores as if there were no prefix.
TEST(ItalianRecognizers, Phone) {
    run({
        {"it", u"333 1234567", {{"IT_PHONE", u"333 1234567", 0.65}}},
        {"it", u"333-123-4567", {{"IT_PHONE", u"333-123-4567", 0.65}}},
        {"it", u"3331234567", {{"IT_PHONE", u"3331234567", 0.65}}},
        {"it", u"0039 333 1234567", {{"IT_PHONE", u"0039 333 1234567", 0.85}}},
        // The "+39" prefix belongs to the finding wherever it stands.
        {"it", u"+39 333 1234567", {{"IT_PHONE", u"+39 333 1234567", 0.85}}},
        {"it", u"(+39) 333 1234567", {{"IT_PHONE", u"333 1234567", 0.65}}},
        {"it", u"Chiamare il +39 06 1234 5678 oggi", {{"IT_PHONE", u"+39 06 1234 5678", 0.85}}},
        {"it", u"cell: +393331234567", {{"IT_PHONE", u"+393331234567", 1.0}}},
        {"it", u"Tel. 333 1234567", {{"IT_PHONE", u"333 1234567", 1.0}}},
        {"it", u"06.1234567", {}}, // a landline needs context
        {"it", u"tel 06.1234567", {{"IT_PHONE", u"06.1234567", 0.75}}},
        {"it", u"02 12345678", {}},
        {"it", u"tel 0000 1234", {}}, // libphonenumber rejects it for IT
        {"it", u"0039 123 4567890", {}},
    });
}

// The same sixteen digits become IT_PAYMENT_CODE or IT_IUV depending on the word beside them, and
// nothing without one. The 32-character form is reported on its own at 0.5, and supporting words
// add 0.35 to make 0.85. Runs of 14 and 36 digits are refused despite the word.
TEST(ItalianPaymentRecognizers, ContextDecides) {
    run({
        {"it", u"pagopa 1234567890123456", {{"IT_PAYMENT_CODE", u"1234567890123456", 0.75}}},
        {"it", u"IUV 1234567890123456", {{"IT_IUV", u"1234567890123456", 0.75}}},
        {"it", u"1234567890123456", {}},
        {"it", u"12345678901234567890123456789012", {{"IT_IUR", u"12345678901234567890123456789012", 0.5}}},
        {"it", u"a3f5c2e1d4b6978012ab34cd56ef7890", {{"IT_IUR", u"a3f5c2e1d4b6978012ab34cd56ef7890", 0.5}}},
        {"it",
         u"persona giuridica a3f5c2e1d4b6978012ab34cd56ef7890",
         {{"IT_IUR", u"a3f5c2e1d4b6978012ab34cd56ef7890", 0.85}}},
        {"it", u"iuv 12345678901234", {}},
        {"it", u"iuv 123456789012345678901234567890123456", {}},
        {"en", u"iuv 1234567890123456", {}},
        // Digits glued to letters are no payment code, even beside a supporting word.
        {"it", u"iuv IT60X0542811101000000123456", {{"IT_IBAN", u"IT60X0542811101000000123456", 1.0}}},
    });
}

// Nine plain digits count as both US_SSN and US_BANK_ROUTING; when the SSN check refuses 666, only
// the routing finding remains. Zeros in the middle or last group alone are accepted, but both
// together are not. Digits of other scripts are recognized as well, and the slice keeps them as
// written.
TEST(EnglishRecognizers, EdgeCases) {
    run({
        {"en", u"123-45-6789", {{"US_SSN", u"123-45-6789", 1.0}}},
        {"en", u"123456789", {{"US_SSN", u"123456789", 1.0}, {"US_BANK_ROUTING", u"123456789", 1.0}}},
        {"en", u"١٢٣٤٥٦٧٨٩", {{"US_SSN", u"١٢٣٤٥٦٧٨٩", 1.0}, {"US_BANK_ROUTING", u"١٢٣٤٥٦٧٨٩", 1.0}}},
        {"en", u"000-12-3456", {}},
        {"en", u"666-12-3456", {}},
        {"en", u"666123456", {{"US_BANK_ROUTING", u"666123456", 1.0}}},
        {"en", u"123-00-0000", {}},
        {"en", u"123-00-4567", {{"US_SSN", u"123-00-4567", 1.0}}},
        {"en", u"123-45-0000", {{"US_SSN", u"123-45-0000", 1.0}}},
        {"en", u"1234567", {}},
        {"en", u"12-3456789", {{"US_EIN", u"12-3456789", 0.7}}},
        {"en", u"ab123456", {{"US_DRIVER_LICENSE", u"ab123456", 0.6}}},
        {"en", u"ABC12345", {}},
        {"en", u"handle AB123456", {{"US_DRIVER_LICENSE", u"AB123456", 0.95}}},
        {"en", u"AB 12 34 56 C", {{"UK_NINO", u"AB 12 34 56 C", 0.75}}},
        {"en", u"ab123456c", {{"UK_NINO", u"ab123456c", 0.75}}},
        {"en", u"QQ123456C", {}},
        {"en", u"GB 123 4567 89", {{"UK_VAT", u"GB 123 4567 89", 0.75}}},
        {"en", u"gb123456789012", {{"UK_VAT", u"gb123456789012", 0.75}}},
        {"en", u"1234567890", {}},
        {"en", u"UTR 1234567890", {{"UK_UTR", u"1234567890", 0.65}}},
        {"it", u"123-45-6789", {}},
    });
}

// validate_ssn answers with a flag and a text: the dashed form on success, the unchanged input on
// failure. validate_routing answers with a plain bool and ignores white space around the digits.
TEST(EnglishRecognizers, OwnChecksAnswerPairs) {
    EXPECT_EQ(velarion::validate_ssn(QStringLiteral("123456789")),
              std::make_pair(true, QStringLiteral("123-45-6789")));
    EXPECT_EQ(velarion::validate_ssn(QStringLiteral("1234567")),
              std::make_pair(false, QStringLiteral("1234567")));
    EXPECT_TRUE(velarion::validate_routing(QStringLiteral(" 123456789\n")));
    EXPECT_FALSE(velarion::validate_routing(QStringLiteral("12345678")));
}

// Fifteen equal digits are refused as a NIR, and so is one with a letter, as in 2A. For the TVA
// number the two-digit key must fit: 303265045 mod 97 is 74, and (12 + 3 * 74) mod 97 is 40, so
// FR40 passes and FR41 fails. Lower case is accepted for the TVA number but not for the IBAN.
TEST(FrenchRecognizers, EdgeCases) {
    run({
        {"fr", u"1 23 45 67 890 123 45", {{"FR_NIR", u"1 23 45 67 890 123 45", 1.0}}},
        {"fr", u"123456789012345", {{"FR_NIR", u"123456789012345", 1.0}}},
        {"fr", u"111111111111111", {}},
        {"fr", u"000000000000000", {}},
        {"fr", u"1 23 2A 67 890 123 45", {}},
        {"fr", u"123 456 789 00012", {{"FR_SIRET", u"123 456 789 00012", 1.0}}},
        {"fr", u"12345678900012", {{"FR_SIRET", u"12345678900012", 1.0}}},
        // A line break is white space too; the detector drops findings across lines afterwards.
        {"fr", u"123 456 789\n00012", {{"FR_SIRET", u"123 456 789\n00012", 1.0}}},
        {"fr", u"FR40303265045", {{"FR_TVA", u"FR40303265045", 1.0}}},
        {"fr", u"FR 40 303265045", {{"FR_TVA", u"FR 40 303265045", 1.0}}},
        {"fr", u"fr40303265045", {{"FR_TVA", u"fr40303265045", 1.0}}},
        {"fr", u"FR41303265045", {}},
        {"fr", u"FRIO123456789", {}},
        {"fr",
         u"FR14 2004 1010 0505 0001 3M02 606",
         {{"FR_IBAN", u"FR14 2004 1010 0505 0001 3M02 606", 1.0}}},
        {"fr", u"FR1420041010050500013M02606", {{"FR_IBAN", u"FR1420041010050500013M02606", 1.0}}},
        {"fr", u"fr14 2004 1010 0505 0001 3M02 606", {}},
        {"fr", u"FR14 2004 1010 0505 0001 3m02 606", {}},
        {"de", u"123456789012345", {}},
    });
    // The validators return the compact form, while the findings in the table above keep their
    // blanks. Code that needs a normalized value has to take it from here, not from the slice.
    EXPECT_EQ(velarion::validate_nir(QStringLiteral("1 23 45 67 890 123 45")),
              std::make_pair(true, QStringLiteral("123456789012345")));
    EXPECT_EQ(velarion::validate_iban_fr(QStringLiteral("FR14 2004 1010 0505 0001 3M02 606")),
              std::make_pair(true, QStringLiteral("FR1420041010050500013M02606")));
}

// Blanks in a tax number must follow an accepted grouping: 2-2-2-2-3 passes, 2-3-3-3 does not.
// Eleven equal digits are refused in either form. The VAT number takes lower case and a blank
// after DE, and its last digit is checked, so a final 8 instead of 6 fails. IBAN and creditor
// identifier must be in capitals.
TEST(GermanRecognizers, EdgeCases) {
    run({
        {"de", u"12 34 56 78 901", {{"DE_PERSONALSTEUERNNUMMER", u"12 34 56 78 901", 1.0}}},
        {"de", u"12345678901", {{"DE_PERSONALSTEUERNNUMMER", u"12345678901", 1.0}}},
        {"de", u"11111111111", {}},
        {"de", u"11 11 11 11 111", {}},
        {"de", u"12 345 678 901", {}},
        {"de", u"1234567890123", {}},
        {"de", u"12 34 56 78\n901", {{"DE_PERSONALSTEUERNNUMMER", u"12 34 56 78\n901", 1.0}}},
        {"de", u"DE89 3704 0044 0532 0130 00", {{"DE_IBAN", u"DE89 3704 0044 0532 0130 00", 1.0}}},
        {"de", u"DE89370400440532013000", {{"DE_IBAN", u"DE89370400440532013000", 1.0}}},
        {"de", u"DE00 0000 0000 0000 0000 00", {{"DE_IBAN", u"DE00 0000 0000 0000 0000 00", 1.0}}},
        {"de", u"de89 3704 0044 0532 0130 00", {}},
        {"de", u"DE98ZZZ09999999999", {{"DE_KREDITOR_ID", u"DE98ZZZ09999999999", 1.0}}},
        // Findings of different types may overlap: the eleven digits standing alone are also a tax number.
        {"de",
         u"DE98 ZZZ 09999999999",
         {{"DE_KREDITOR_ID", u"DE98 ZZZ 09999999999", 1.0},
          {"DE_PERSONALSTEUERNNUMMER", u"09999999999", 1.0}}},
        {"de",
         u"DE98 ZZZ 099999 99999",
         {{"DE_KREDITOR_ID", u"DE98 ZZZ 099999 99999", 1.0},
          {"DE_PERSONALSTEUERNNUMMER", u"099999 99999", 1.0}}},
        {"de", u"de98zzz09999999999", {}},
        {"de", u"DE98Zzz09999999999", {}},
        {"de", u"DE136695976", {{"DE_USTIDNR", u"DE136695976", 1.0}}},
        {"de", u"DE 136695976", {{"DE_USTIDNR", u"DE 136695976", 1.0}}},
        {"de", u"de136695976", {{"DE_USTIDNR", u"de136695976", 1.0}}},
        {"de", u"DE136695978", {}},
        {"de", u"DE000000000", {}},
    });
    // The blanks go, whichever groups they separate; the letters and digits keep their order.
    EXPECT_EQ(velarion::validate_kreditor(QStringLiteral("DE98 ZZZ 099999 99999")),
              std::make_pair(true, QStringLiteral("DE98ZZZ09999999999")));
}

// ES_NIF asks for the capital letter but doesn't check it, while ES_DNI checks the letter but
// takes either case; hence 12345678A gives only the first and 12345678z only the second. The
// control digit of B1234567 is 4: 2+4+6 is 12, the doubled digits 1, 3, 5 and 7 reduce to 2+6+1+5,
// which is 14, and 26 needs 4 to reach 30.
TEST(SpanishRecognizers, EdgeCases) {
    run({
        {"es", u"X1234567L", {{"ES_NIE", u"X1234567L", 1.0}}},
        {"es", u"X1234567A", {{"ES_NIE", u"X1234567A", 1.0}}}, // shape only
        {"es", u"x1234567l", {}},
        {"es", u"12345678Z", {{"ES_NIF", u"12345678Z", 1.0}, {"ES_DNI", u"12345678Z", 1.0}}},
        {"es", u"12345678A", {{"ES_NIF", u"12345678A", 1.0}}},
        {"es", u"12345678z", {{"ES_DNI", u"12345678z", 1.0}}},
        {"es", u"Y12345678Z", {}},
        {"es", u"ES91 2100 0418 4502 0005 1332", {{"ES_IBAN", u"ES91 2100 0418 4502 0005 1332", 1.0}}},
        {"es", u"ES9121000418450200051332", {{"ES_IBAN", u"ES9121000418450200051332", 1.0}}},
        {"es", u"es91 2100 0418 4502 0005 1332", {}},
        {"es", u"B12345674", {{"ES_CIF", u"B12345674", 1.0}}},
        {"es", u"B12345675", {}},
        {"es", u"K1234567A", {}},
        {"es", u"I1234567A", {}},
        {"es", u"B1234567K", {}},
    });
}

TEST(LanguageDispatcher, CountsAndOrder) {
    // Reduces a list to strings such as "IT_IBAN:it", so that one comparison covers type,
    // language, count and order. Only the first supported entity is read, so front() needs each
    // recognizer to declare at least one.
    const auto types = [](const velarion::RecognizerList& list) {
        QStringList out;
        for (const auto& r : list)
            out << r->supported_entities().front() + u':' + r->supported_language();
        return out;
    };
    // Expected at the end of each language's list, in this order and tagged with that language.
    const QStringList generic{"BIC_CODE", "MONETARY_AMOUNT", "POSTAL_CODE_5"};
    // The list is taken by value, so tagging it leaves the shared generic list untouched for the
    // next language.
    const auto with = [](QStringList list, const QString& lang) {
        for (QString& s : list)
            s += u':' + lang;
        return list;
    };
    EXPECT_EQ(types(velarion::recognizers_for_language("it")),
              with({"IT_CODICE_FISCALE", "IT_PARTITA_IVA", "IT_IBAN", "IT_TARGA", "IT_ADDRESS", "IT_PHONE",
                    "IT_IUV", "IT_IUR", "IT_PAYMENT_CODE"},
                   "it") +
                  with(generic, "it"));
    EXPECT_EQ(
        types(velarion::recognizers_for_language("en")),
        with({"US_SSN", "US_DRIVER_LICENSE", "US_BANK_ROUTING", "US_EIN", "UK_NINO", "UK_VAT", "UK_UTR"},
             "en") +
            with(generic, "en"));
    EXPECT_EQ(types(velarion::recognizers_for_language("de")),
              with({"DE_PERSONALSTEUERNNUMMER", "DE_IBAN", "DE_KREDITOR_ID", "DE_USTIDNR"}, "de") +
                  with(generic, "de"));
    EXPECT_EQ(types(velarion::recognizers_for_language("fr")),
              with({"FR_NIR", "FR_SIRET", "FR_IBAN", "FR_TVA"}, "fr") + with(generic, "fr"));
    EXPECT_EQ(types(velarion::recognizers_for_language("es")),
              with({"ES_NIE", "ES_NIF", "ES_IBAN", "ES_CIF", "ES_DNI"}, "es") + with(generic, "es"));

    // Lists are joined in the order the languages were asked for, and the generic recognizers
    // appear once per language rather than being merged.
    const auto it_en = velarion::recognizers_for_languages({"it", "en"});
    EXPECT_EQ(types(it_en), types(velarion::recognizers_for_language("it")) +
                                types(velarion::recognizers_for_language("en")));
    // Asking twice for a language isn't collapsed. Italian has nine recognizers of its own and
    // three generic ones, so two rounds make 24, and index 12 is the first of the second round.
    // The pointers differ while the types agree: these are separate objects.
    const auto twice = velarion::recognizers_for_languages({"it", "it"});
    // An assertion, since the lines below index up to 12 and must not run on a shorter list.
    ASSERT_EQ(twice.size(), 24u);
    EXPECT_NE(twice[0], twice[12]);
    EXPECT_EQ(twice[0]->supported_entities(), twice[12]->supported_entities());
    // Codes are matched exactly, without folding case or cutting off a region. An unsupported code
    // yields an empty list, not even the generic recognizers.
    for (const char* code : {"IT", "it-IT", "", "pt"})
        EXPECT_TRUE(velarion::recognizers_for_language(code).empty());
    EXPECT_TRUE(velarion::recognizers_for_languages({}).empty());
    EXPECT_TRUE(velarion::recognizers_for_languages({"IT", "xx"}).empty());
}

// Keeps the dispatcher and the catalogue in step: a type added to one of them for a listed
// language must be added to the other. The loop follows the catalogue, so a language it doesn't
// list isn't visited here.
TEST(LanguageDispatcher, TypesAreThoseOfTheEntityCatalogue) {
    for (const auto& [code, catalogue_types] : velarion::country_specific_entity_types()) {
        QSet<QString> own;
        for (const auto& r : velarion::recognizers_for_language(code)) {
            const QString type = r->supported_entities().front();
            // Generic types come with every language and belong to the base set, so they are left
            // out before the country types are compared.
            if (!velarion::base_entity_types().contains(type))
                own.insert(type);
        }
        // Comparing sets works in both directions, missing and surplus, but ignores order and
        // repeats; the order is pinned by the test above.
        EXPECT_EQ(own, QSet<QString>(catalogue_types.begin(), catalogue_types.end())) << code.toStdString();
    }
    for (const QString type : {"BIC_CODE", "MONETARY_AMOUNT", "POSTAL_CODE_5"})
        EXPECT_TRUE(velarion::base_entity_types().contains(type));
}

// With case ignored, ordinary eight-letter words would take the shape of a BIC far more often. The
// other recognizers keep the default flags, so where their samples in lower case are refused, as
// with the German IBAN, the flags are not what sets them apart.
TEST(LanguageDispatcher, OnlyTheBicRecognizerIsCaseSensitive) {
    for (const auto& r : velarion::recognizers_for_languages({"it", "en", "de", "fr", "es"})) {
        const bool bic = r->supported_entities().front() == u"BIC_CODE";
        // The whole flag value is compared, so any other flag added or lost fails as well.
        EXPECT_EQ(r->global_regex_flags(),
                  bic ? unsigned(analysis::DotAll | analysis::MultiLine) : analysis::kDefaultRegexFlags);
    }
}

} // namespace
