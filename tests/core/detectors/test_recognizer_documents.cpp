// Whole documents as users anonymize them: every identifier in them is found with its type, span and
// score, and nothing else (no heading, date, quantity or ordinary number) is reported.

#include "recognizer_test_support.h"

#include <gtest/gtest.h>

namespace {

using velarion::testing::analyze;
using velarion::testing::Found;

// One expected finding without its position: expect_document works out the start from the slice,
// so editing a document's wording never means recounting offsets.
struct Expect {
    const char* type;
    // Must occur exactly once in the document, otherwise the helper stops before comparing
    // anything.
    const char16_t* text;
    double score;
};

// Turns the table into Found entries and compares the whole list with what the engine returns. An
// additional finding therefore fails the test just as a missing one does, which is how headings,
// dates and plain numbers are covered without being listed.
void expect_document(const char* language, const char16_t* document, const std::vector<Expect>& findings) {
    // Built on the first call and kept for the later documents, so the tests of this file share
    // one engine.
    static const auto engine = velarion::testing::make_engine();
    const QString text = QString::fromUtf16(document);
    std::vector<Found> expected;
    for (const Expect& e : findings) {
        const QString slice = QString::fromUtf16(e.text);
        // The start is looked up from the text, so a repeated slice would silently mean its first
        // occurrence. "Bianchi", for one, stands twice in the Italian letter and would be refused
        // here. The assertion leaves the helper at once, without a comparison against a half-built
        // list.
        ASSERT_EQ(text.count(slice), 1) << "ambiguous slice " << slice.toStdString();
        expected.push_back({QString::fromLatin1(e.type), slice, text.indexOf(slice), e.score});
    }
    // Lists are compared element by element, so both sides need one order. Type breaks the tie
    // when two findings start together: 021000021 yields US_BANK_ROUTING before US_SSN, however
    // the table lists them.
    std::sort(expected.begin(), expected.end(), [](const Found& a, const Found& b) {
        return a.start != b.start ? a.start < b.start : a.type < b.type;
    });
    EXPECT_EQ(analyze(*engine, text, QString::fromLatin1(language)), expected);
}

// The two addresses score differently because of their surroundings: "residente" before the Corso
// address lifts it to 1.0, while Via Garibaldi 12 stays at 0.7. The postal code 20121 is absent
// from the table because no word such as CAP announces it.
TEST(RecognizerDocuments, ItalianInvoiceLetter) {
    expect_document(
        "it",
        u"Spett.le Officine Bianchi S.r.l.\n"
        u"Via Garibaldi 12, 20121 Milano\n"
        u"P.IVA IT00743110157\n\n"
        u"Oggetto: fattura n. 2024/118 del 15 marzo 2024\n\n"
        u"Gentile sig. Mario Rossi,\n"
        u"codice fiscale RSSMRA85T10A562S, residente in Corso Vittorio Emanuele II 15 a Torino,\n"
        u"le inviamo la fattura per il noleggio del veicolo targa AB 123 CD dal 2 al 9 aprile.\n"
        u"Totale da pagare: € 1.234,56 entro 30 giorni.\n"
        u"Il pagamento può essere effettuato sul conto IT60X0542811101000000123456 (BIC BCITITMM)\n"
        u"oppure con l'avviso pagoPA, codice pagamento 301000000123456789.\n"
        u"Per informazioni: tel. 06 1234567 oppure cellulare +39 333 1234567.\n\n"
        u"Cordiali saluti,\nGiulia Bianchi\n",
        {
            {"IT_ADDRESS", u"Via Garibaldi 12", 0.7},
            {"IT_PARTITA_IVA", u"IT00743110157", 1.0},
            {"IT_CODICE_FISCALE", u"RSSMRA85T10A562S", 1.0},
            {"IT_ADDRESS", u"Corso Vittorio Emanuele II 15", 1.0},
            {"IT_TARGA", u"AB 123 CD", 1.0},
            {"MONETARY_AMOUNT", u"€ 1.234,56", 1.0},
            {"IT_IBAN", u"IT60X0542811101000000123456", 1.0},
            {"BIC_CODE", u"BCITITMM", 1.0},
            {"IT_PAYMENT_CODE", u"301000000123456789", 0.75},
            {"IT_PHONE", u"06 1234567", 0.75},
            {"IT_PHONE", u"+39 333 1234567", 1.0},
        });
}

// Nine digits in a row fit two types, so 021000021 is expected twice with the same span. The ZIP
// code is reported since the word ZIP stands before it, unlike the bare postal codes in the other
// letters.
TEST(RecognizerDocuments, EnglishApplicationLetter) {
    expect_document("en",
                    u"Dear Mr. John Carter,\n\n"
                    u"thank you for your application of March 3, 2024. Please confirm the details we hold:\n"
                    u"Social Security Number: 536-22-8726\n"
                    u"Driver license: D1234567\n"
                    u"Employer Identification Number (EIN): 12-3456789\n"
                    u"Direct deposit to routing 021000021, Harbor Savings, 41 Elm Street, ZIP 62704.\n"
                    u"For the London branch: NINO AB 12 34 56 C, UTR 1234567890, our VAT GB 123 4567 89.\n"
                    u"The first instalment of $1,250.00 is due in 14 days; the total is 3 instalments.\n\n"
                    u"Kind regards,\nEmily Watson\n",
                    {
                        {"US_SSN", u"536-22-8726", 1.0},
                        {"US_DRIVER_LICENSE", u"D1234567", 0.95},
                        {"US_EIN", u"12-3456789", 1.0},
                        {"US_BANK_ROUTING", u"021000021", 1.0},
                        {"US_SSN", u"021000021", 1.0},
                        {"POSTAL_CODE_5", u"62704", 0.65},
                        {"UK_NINO", u"AB 12 34 56 C", 1.0},
                        {"UK_UTR", u"1234567890", 0.65},
                        {"UK_VAT", u"GB 123 4567 89", 1.0},
                        {"MONETARY_AMOUNT", u"$1,250.00", 0.85},
                    });
}

// The creditor identifier is written without blanks, so its last eleven digits are glued to ZZZ
// and yield no second finding as a tax number. 10115 has no announcing word and stays unreported.
TEST(RecognizerDocuments, GermanInvoice) {
    expect_document(
        "de",
        u"Rechnung Nr. 2024-0457 vom 12.03.2024\n\n"
        u"Sehr geehrte Frau Anna Schmidt,\n"
        u"für Ihre Bestellung von 3 Stück berechnen wir Ihnen Gesamtbetrag: 1.190,00 EUR.\n"
        u"Ihre Steuer-ID laut Unterlagen: 65929970489.\n"
        u"Wir ziehen den Betrag per SEPA-Lastschrift von Ihrem Konto DE89 3704 0044 0532 0130 00\n"
        u"(BIC COBADEFFXXX) ein. Unsere Gläubiger-ID lautet DE98ZZZ09999999999.\n"
        u"Schmidt & Partner GmbH, Musterstraße 5, 10115 Berlin, USt-IdNr. DE136695976\n\n"
        u"Mit freundlichen Grüßen\nKlaus Weber\n",
        {
            {"MONETARY_AMOUNT", u"1.190,00 EUR", 1.0},
            {"DE_PERSONALSTEUERNNUMMER", u"65929970489", 1.0},
            {"DE_IBAN", u"DE89 3704 0044 0532 0130 00", 1.0},
            {"BIC_CODE", u"COBADEFFXXX", 1.0},
            {"DE_KREDITOR_ID", u"DE98ZZZ09999999999", 1.0},
            {"DE_USTIDNR", u"DE136695976", 1.0},
        });
}

// Identifiers written in groups are expected with their blanks, as the span covers the text
// exactly as it stands. 75008 before Paris goes unreported.
TEST(RecognizerDocuments, FrenchInvoice) {
    expect_document("fr",
                    u"Facture n° 2024-315 du 4 avril 2024\n\n"
                    u"Madame Claire Dubois,\n"
                    u"12 rue des Lilas, 75008 Paris\n"
                    u"Numéro de sécurité sociale : 2 84 05 75 116 003 42\n\n"
                    u"Prestataire : Atelier Martin SARL, SIRET 732 829 320 00074, TVA FR40303265045.\n"
                    u"Montant total : 1.250,00 € TTC pour 5 séances.\n"
                    u"Règlement par virement sur le compte FR14 2004 1010 0505 0001 3M02 606.\n\n"
                    u"Veuillez agréer nos salutations distinguées.\nPierre Martin\n",
                    {
                        {"FR_NIR", u"2 84 05 75 116 003 42", 1.0},
                        {"FR_SIRET", u"732 829 320 00074", 1.0},
                        {"FR_TVA", u"FR40303265045", 1.0},
                        {"MONETARY_AMOUNT", u"1.250,00 €", 1.0},
                        {"FR_IBAN", u"FR14 2004 1010 0505 0001 3M02 606", 1.0},
                    });
}

// 12345678Z is both a NIF and a DNI: 12345678 mod 23 is 14, which stands for Z. Both findings
// share one span, and the sort puts ES_DNI first although the table names ES_NIF first.
TEST(RecognizerDocuments, SpanishInvoice) {
    expect_document("es",
                    u"Factura 2024/77 de 8 de mayo de 2024\n\n"
                    u"Cliente: Lucía Fernández García, DNI 12345678Z, calle Mayor 14, 28013 Madrid.\n"
                    u"Residente extranjero asociado: Tomás Novak, NIE X1234567L.\n"
                    u"Emisor: Construcciones Ruiz S.L., CIF B12345674.\n"
                    u"Importe total: 1.815,00 € por 2 unidades.\n"
                    u"Domiciliación en la cuenta ES91 2100 0418 4502 0005 1332.\n\n"
                    u"Atentamente,\nJavier Ruiz\n",
                    {
                        {"ES_NIF", u"12345678Z", 1.0},
                        {"ES_DNI", u"12345678Z", 1.0},
                        {"ES_NIE", u"X1234567L", 1.0},
                        {"ES_CIF", u"B12345674", 1.0},
                        {"MONETARY_AMOUNT", u"1.815,00 €", 1.0},
                        {"ES_IBAN", u"ES91 2100 0418 4502 0005 1332", 1.0},
                    });
}

} // namespace
