/*
 * Builds the recognizers for Italian codes, plates, street addresses and phone numbers. Each pairs
 * one or more regular expressions, with a score apiece, with context words; four of them also
 * carry a check in validate_result that judges what a pattern matched. The tax codes and the IBAN
 * use the stdnum checks, phone numbers go through validate_it_phone, and plates and addresses rest
 * on pattern and context alone.
 */
#include "core/detectors/italian_recognizers.h"

#include "core/detectors/stdnum_validators.h"

#include <phonenumbers/phonenumberutil.h>

namespace velarion {
namespace {

using recognizer_support::pattern;
using recognizer_support::recognizer;

// The checks are compiled in, so they are always there.
constexpr bool kItStdnumAvailable = true;
constexpr bool kPhonenumbersAvailable = true;

// "Via" may stand before "Viale" because kItAddressPattern demands white space after the type: on
// "Viale Roma 5" the first choice fails at "l" and the engine moves on to "Viale". This constant
// must stay above kItAddressPattern, which is built from it at start-up.
const QString kStreetTypes = QStringLiteral(
    "(?:Via|Viale|V\\.le|Piazza|P\\.zza|Pza\\.|Piazzale|Pzle\\.|Corso|Cso\\.|Largo|Lgo\\.|Vicolo|Vic\\.|"
    "Lungotevere|Lungarno|Lungodora|Circonvallazione|Borgo|Borgata|Contrada|C\\.da|Stradone|Salita|Scalinata|"
    "Traversa|Vico|Str\\.)");

// A street type, a name of one to five words and a house number, which is required: "Via Giuseppe
// Verdi, 12/B" matches whole, "Via Giuseppe Verdi" alone does not.
const QString kItAddressPattern =
    QStringLiteral("\\b") + kStreetTypes + QStringLiteral("\\s+") +
    QStringLiteral("(?:[A-Za-zÀ-öø-ÿ][A-Za-zÀ-öø-ÿ\\.]*(?:[\\s'\\-][A-Za-zÀ-öø-ÿ][A-Za-zÀ-öø-ÿ\\.]*){0,4})") +
    QStringLiteral("\\s*,?\\s*") + QStringLiteral("\\d+[A-Za-z]?(?:/[A-Za-z]+)?");

// Surname, name, birth date and sex, municipality and check letter: sixteen characters, or the groups in
// which the code is printed on cards and forms ("RSS MRA 85T10 A562S", "RSSMRA-85T10-A562S") with one
// blank, dot or hyphen between them.
const QString kCodiceFiscalePattern = QStringLiteral(
    "\\b[A-Z]{3}[ .\\-]?[A-Z]{3}[ .\\-]?[0-9LMNPQRSTUV]{2}[ABCDEHLMPRST][0-9LMNPQRSTUV]{2}[ .\\-]?"
    "[A-Z][0-9LMNPQRSTUV]{3}[A-Z]\\b");

// Only the dots are taken out here, as the pattern accepts them between groups:
// "RSS.MRA.85T10.A562S" is checked as "RSSMRA85T10A562S". Blanks and hyphens are passed on as they
// are.
bool codice_fiscale_check(const QString& t) {
    QString code = t.toUpper();
    code.remove(u'.');
    return stdnum::it_codicefiscale_is_valid(code);
}

} // namespace

RecognizerPtr codice_fiscale_recognizer() {
    auto r = recognizer(QStringLiteral("IT_CODICE_FISCALE"),
                        {pattern(QStringLiteral("codice_fiscale_pattern"), kCodiceFiscalePattern, 0.7)},
                        {QStringLiteral("codice"), QStringLiteral("fiscale"), QStringLiteral("cf"),
                         QStringLiteral("c.f."), QStringLiteral("c.f"), QStringLiteral("codice fiscale")},
                        QStringLiteral("it"));
    if (kItStdnumAvailable)
        r->validate_result = recognizer_support::verdict(codice_fiscale_check);
    return r;
}

// The optional "IT" has to be in the pattern: there is no word boundary between "T" and a digit,
// so eleven digits alone would not be found in a prefixed number.
RecognizerPtr partita_iva_recognizer() {
    auto r = recognizer(
        QStringLiteral("IT_PARTITA_IVA"),
        {pattern(QStringLiteral("partita_iva_pattern"), QStringLiteral("\\b(?:IT)?[0-9]{11}\\b"), 0.5)},
        {QStringLiteral("p.iva"), QStringLiteral("partita iva"), QStringLiteral("iva"),
         QStringLiteral("p. iva"), QStringLiteral("partita i.v.a")},
        QStringLiteral("it"));
    if (kItStdnumAvailable)
        r->validate_result = recognizer_support::verdict(stdnum::it_iva_is_valid);
    return r;
}

// Two letters, two digits, one letter, ten digits and twelve letters or digits make 27 characters,
// matched only without blanks.
RecognizerPtr iban_recognizer() {
    auto r = recognizer(QStringLiteral("IT_IBAN"),
                        {pattern(QStringLiteral("iban_it_pattern"),
                                 QStringLiteral("\\bIT[0-9]{2}[A-Z][0-9]{10}[A-Z0-9]{12}\\b"), 0.9)},
                        {QStringLiteral("iban"), QStringLiteral("conto"), QStringLiteral("banca")},
                        QStringLiteral("it"));
    if (kItStdnumAvailable)
        r->validate_result = recognizer_support::verdict(stdnum::iban_is_valid);
    return r;
}

// White space is optional at both places, so "AB123CD" and "AB 123 CD" both fit.
RecognizerPtr targa_recognizer() {
    return recognizer(QStringLiteral("IT_TARGA"),
                      {pattern(QStringLiteral("targa_pattern"),
                               QStringLiteral("\\b[A-Z]{2}\\s?[0-9]{3}\\s?[A-Z]{2}\\b"), 0.7)},
                      {QStringLiteral("targa"), QStringLiteral("veicolo"), QStringLiteral("auto"),
                       QStringLiteral("automobile")},
                      QStringLiteral("it"));
}

RecognizerPtr it_address_recognizer() {
    return recognizer(QStringLiteral("IT_ADDRESS"),
                      {pattern(QStringLiteral("it_address_pattern"), kItAddressPattern, 0.7)},
                      {QStringLiteral("indirizzo"), QStringLiteral("domicilio"), QStringLiteral("residenza"),
                       QStringLiteral("sede"), QStringLiteral("sede legale"),
                       QStringLiteral("sede operativa"), QStringLiteral("presso"), QStringLiteral("c/o"),
                       QStringLiteral("nato a"), QStringLiteral("residente"), QStringLiteral("abitante")},
                      QStringLiteral("it"));
}

// The scores fall as the form gets less specific: 0.85 with the country prefix, 0.65 for a leading
// 3, and 0.4 for a leading 0, where a plain run of 6 to 11 digits is enough.
RecognizerPtr it_phone_recognizer() {
    auto r = recognizer(
        QStringLiteral("IT_PHONE"),
        {// "+39" is a prefix wherever it stands (after a blank, at the start, after punctuation), so it
         // is not tied to a word boundary; "0039" is, so that it does not start inside a longer number.
         pattern(QStringLiteral("it_phone_intl"),
                 QStringLiteral("(?:\\+39|\\b0039)[\\s.\\-]?\\d{2,3}[\\s.\\-]?\\d{3,4}[\\s.\\-]?\\d{3,4}\\b"),
                 0.85),
         pattern(QStringLiteral("it_phone_mobile"),
                 QStringLiteral("\\b3\\d{2}[\\s.\\-]?\\d{3,4}[\\s.\\-]?\\d{3,4}\\b"), 0.65),
         pattern(QStringLiteral("it_phone_landline"), QStringLiteral("\\b0\\d{1,3}[\\s.\\-]?\\d{4,7}\\b"),
                 0.4)},
        {QStringLiteral("tel"), QStringLiteral("telefono"), QStringLiteral("tel."), QStringLiteral("cell"),
         QStringLiteral("cellulare"), QStringLiteral("fax"), QStringLiteral("mobile"),
         QStringLiteral("contatti"), QStringLiteral("recapito"), QStringLiteral("numero di telefono")},
        QStringLiteral("it"));
    r->validate_result = validate_it_phone;
    return r;
}

std::optional<bool> validate_it_phone(const QString& text) {
    if (!kPhonenumbersAvailable)
        return std::nullopt;
    try {
        using i18n::phonenumbers::PhoneNumber;
        using i18n::phonenumbers::PhoneNumberUtil;
        const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
        // A number wrapped over two lines reads with the line break as a blank.
        QString number_text = text;
        for (QChar& c : number_text)
            if (c == u'\n' || c == u'\r' || c == u'\t')
                c = u' ';
        PhoneNumber number;
        // "IT" supplies the country for numbers written without a prefix.
        if (util.Parse(number_text.toStdString(), "IT", &number) != PhoneNumberUtil::NO_PARSING_ERROR)
            return false;
        // No value, not true, for a valid number, so that the pattern scores keep telling the
        // three forms apart.
        if (util.IsValidNumber(number))
            return std::nullopt;
        return false;
    } catch (...) {
        // An exception counts as a rejection and does not reach the analyzer.
        return false;
    }
}

RecognizerList all_italian_recognizers() {
    return {codice_fiscale_recognizer(), partita_iva_recognizer(), iban_recognizer(),
            targa_recognizer(),          it_address_recognizer(),  it_phone_recognizer()};
}

} // namespace velarion
