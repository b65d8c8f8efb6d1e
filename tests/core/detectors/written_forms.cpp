/*
 * Builds the shared list of written forms and derives two things from each: the text to anonymize
 * and a pattern for what must come back. The list is created once and never changes, and each case
 * is an ordered run of pieces. form_text and anonymized_pattern walk those same pieces in the same
 * order, one keeping every piece as written, the other swapping each labelled piece for a
 * placeholder. Because both sides come from one source, moving a character from a value to its
 * neighbour changes what is expected without changing the text that is tested.
 */
#include "written_forms.h"

namespace velarion::testing {

namespace {

// A case's text read as a carrier sentence with one value in it.
WrittenForm one(const char* name, const char16_t* before, const char16_t* value, const char* label,
                const char16_t* after) {
    // Only the middle piece gets a label; the outer two keep the null default, which is what marks
    // them as text that must survive. The pieces hold bare pointers and copy nothing, so the
    // arguments must outlive the list, as string literals do. No space is added around the value:
    // "iban against EUR" passes "EUR." as its last argument and so expects a placeholder directly
    // followed by "EUR.", while "iban then EUR" passes " EUR." and expects the space to be kept.
    return {name, {{before}, {value, label}, {after}}};
}

} // namespace

// The list is built on the first call and the language guarantees that this happens once, even if
// several threads arrive together. Later calls return the same objects, so pointers into a case
// stay good between calls. Case names are free text that the detector test prints when a form
// fails, so a distinct name is what makes a failure traceable.
const std::vector<WrittenForm>& written_forms() {
    static const std::vector<WrittenForm> forms = {
        // IBAN
        one("iban plain", u"Il pagamento sul conto ", u"IT60X0542811101000000123456", "IBAN", u" intestato."),
        one("iban in groups", u"Il pagamento sul conto ", u"IT60 X054 2811 1010 0000 0123 456", "IBAN",
            u" intestato."),
        one("iban no-break spaces", u"Il pagamento sul conto ",
            u"IT60\u00A0X054\u00A02811\u00A01010\u00A00000\u00A00123\u00A0456", "IBAN", u" intestato."),
        one("iban narrow no-break spaces", u"Il pagamento sul conto ",
            u"IT60\u202FX054\u202F2811\u202F1010\u202F0000\u202F0123\u202F456", "IBAN", u" intestato."),
        one("iban dots", u"Il pagamento sul conto ", u"IT60.X054.2811.1010.0000.0123.456", "IBAN",
            u" intestato."),
        one("iban hyphens", u"Il pagamento sul conto ", u"IT60-X054-2811-1010-0000-0123-456", "IBAN",
            u" intestato."),
        one("iban zero-width space", u"Il pagamento sul conto ", u"IT60X054\u200B2811101000000123456", "IBAN",
            u" intestato."),
        one("iban direction marks", u"Il pagamento sul conto ", u"IT60X054\u200E2811101000000\u200F123456",
            "IBAN", u" intestato."),
        one("iban word joiner and soft hyphen", u"Il pagamento sul conto ",
            u"IT60\u2060X0542811\u00AD101000000123456", "IBAN", u" intestato."),
        one("iban byte-order mark", u"Il pagamento sul conto ", u"IT60X05428111010\uFEFF00000123456", "IBAN",
            u" intestato."),
        one("iban full-width", u"Il pagamento sul conto ",
            u"\uFF29\uFF34\uFF16\uFF10\uFF38\uFF10\uFF15\uFF14\uFF12\uFF18\uFF11\uFF11\uFF11\uFF10\uFF11"
            u"\uFF10"
            u"\uFF10\uFF10\uFF10\uFF10\uFF10\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16",
            "IBAN", u" intestato."),
        one("iban cyrillic look-alikes", u"Il pagamento sul conto ",
            u"\u0406\u042260\u0425054 2811 1010 0000 0123 456", "IBAN", u" intestato."),
        one("iban combining mark", u"Il pagamento sul conto ", u"IT60X05428111010000001234\u03015\u03326",
            "IBAN", u" intestato."),
        one("iban then EUR", u"Il pagamento sul conto ", u"IT60X0542811101000000123456", "IBAN", u" EUR."),
        one("iban against EUR", u"Il pagamento sul conto ", u"IT60X0542811101000000123456", "IBAN", u"EUR."),
        one("iban in groups against EUR", u"Il pagamento sul conto ", u"IT60 X054 2811 1010 0000 0123 456",
            "IBAN", u"EUR."),
        // Card numbers
        one("card in groups", u"Pagato con la carta ", u"4111 1111 1111 1111", "CARTA", u" ieri."),
        one("card hyphens", u"Pagato con la carta ", u"4111-1111-1111-1111", "CARTA", u" ieri."),
        one("card thin spaces", u"Pagato con la carta ", u"4111\u20091111\u20091111\u20091111", "CARTA",
            u" ieri."),
        one("card figure spaces", u"Pagato con la carta ", u"4111\u20071111\u20071111\u20071111", "CARTA",
            u" ieri."),
        one("card narrow no-break spaces", u"Pagato con la carta ", u"4111\u202F1111\u202F1111\u202F1111",
            "CARTA", u" ieri."),
        one("card en dashes", u"Pagato con la carta ", u"4111\u20131111\u20131111\u20131111", "CARTA",
            u" ieri."),
        one("card no-break spaces", u"Pagato con la carta ", u"4111\u00A01111\u00A01111\u00A01111", "CARTA",
            u" ieri."),
        one("card full-width digits", u"Pagato con la carta ",
            u"\uFF14\uFF11\uFF11\uFF11 \uFF11\uFF11\uFF11\uFF11 \uFF11\uFF11\uFF11\uFF11 "
            u"\uFF11\uFF11\uFF11\uFF11",
            "CARTA", u" ieri."),
        {"card right after a phone number",
         {{u"Contatti: "},
          {u"+39 333 1234567", "TELEFONO"},
          {u" "},
          {u"4111 1111 1111 1111", "CARTA"},
          {u" attivi."}}},
        // Codice fiscale
        one("codice fiscale plain", u"Il codice fiscale ", u"RSSMRA85T10A562S", "CF",
            u" risulta registrato."),
        one("codice fiscale in groups", u"Il codice fiscale ", u"RSS MRA 85T10 A562S", "CF",
            u" risulta registrato."),
        one("codice fiscale 6-5-5", u"Il codice fiscale ", u"RSSMRA 85T10 A562S", "CF",
            u" risulta registrato."),
        one("codice fiscale hyphens", u"Il codice fiscale ", u"RSS-MRA-85T10-A562S", "CF",
            u" risulta registrato."),
        one("codice fiscale dots", u"Il codice fiscale ", u"RSS.MRA.85T10.A562S", "CF",
            u" risulta registrato."),
        one("codice fiscale no-break spaces", u"Il codice fiscale ", u"RSS\u00A0MRA\u00A085T10\u00A0A562S",
            "CF", u" risulta registrato."),
        one("codice fiscale thin spaces", u"Il codice fiscale ", u"RSS\u2009MRA\u200985T10\u2009A562S", "CF",
            u" risulta registrato."),
        one("codice fiscale narrow no-break spaces", u"Il codice fiscale ",
            u"RSS\u202FMRA\u202F85T10\u202FA562S", "CF", u" risulta registrato."),
        one("codice fiscale en dashes", u"Il codice fiscale ", u"RSS\u2013MRA\u201385T10\u2013A562S", "CF",
            u" risulta registrato."),
        one("codice fiscale soft hyphen", u"Il codice fiscale ", u"RSSMRA85T10\u00ADA562S", "CF",
            u" risulta registrato."),
        one("codice fiscale zero-width joiner", u"Il codice fiscale ", u"RSSMRA\u200D85T10A562S", "CF",
            u" risulta registrato."),
        one("codice fiscale cyrillic look-alike", u"Il codice fiscale ", u"RSS\u041CRA85T10A562S", "CF",
            u" risulta registrato."),
        one("codice fiscale greek look-alikes", u"Il codice fiscale ", u"RSSMR\u039185\u03A410A562S", "CF",
            u" risulta registrato."),
        one("codice fiscale full-width", u"Il codice fiscale ",
            u"\uFF32\uFF33\uFF33\uFF2D\uFF32\uFF21\uFF18\uFF15\uFF34\uFF11\uFF10\uFF21\uFF15\uFF16\uFF12"
            u"\uFF33",
            "CF", u" risulta registrato."),
        one("codice fiscale combining mark", u"Il codice fiscale ", u"RSSMRA85T10A562\u0301S", "CF",
            u" risulta registrato."),
        // Partita IVA
        one("partita iva plain", u"Fornitore con partita IVA ", u"IT00743110157", "PIVA", u" registrata."),
        one("partita iva digits", u"Fornitore con partita IVA ", u"00743110157", "PIVA", u" registrata."),
        one("partita iva zero-width space", u"Fornitore con partita IVA ", u"00743\u200B110157", "PIVA",
            u" registrata."),
        one("partita iva full-width", u"Fornitore con partita IVA ",
            u"\uFF10\uFF10\uFF17\uFF14\uFF13\uFF11\uFF11\uFF10\uFF11\uFF15\uFF17", "PIVA", u" registrata."),
        one("partita iva direction marks", u"Fornitore con partita IVA \u200E", u"00743110157", "PIVA",
            u"\u200F registrata."),
        // Phone numbers
        one("phone plain", u"Per informazioni chiami il ", u"+39 333 1234567", "TELEFONO", u" in orario."),
        one("phone dots", u"Per informazioni chiami il ", u"+39.333.1234567", "TELEFONO", u" in orario."),
        one("phone hyphens", u"Per informazioni chiami il ", u"+39-333-123-4567", "TELEFONO", u" in orario."),
        one("phone no-break spaces", u"Per informazioni chiami il ", u"+39\u00A0333\u00A01234567", "TELEFONO",
            u" in orario."),
        one("phone narrow no-break spaces", u"Per informazioni chiami il ", u"+39\u202F333\u202F1234567",
            "TELEFONO", u" in orario."),
        one("phone thin spaces", u"Per informazioni chiami il ", u"+39\u2009333\u20091234567", "TELEFONO",
            u" in orario."),
        one("phone en dashes", u"Per informazioni chiami il ", u"+39\u2013333\u20131234567", "TELEFONO",
            u" in orario."),
        one("phone wrapped over a line", u"Per informazioni chiami il ", u"+39 333\n1234567", "TELEFONO",
            u" in orario."),
        one("phone mobile wrapped over a line", u"Per informazioni chiami il ", u"333 123\n4567", "TELEFONO",
            u" in orario."),
        one("phone against its label", u"Per informazioni tel", u"+39 333 1234567", "TELEFONO",
            u" in orario."),
        one("phone full-width", u"Per informazioni chiami il ",
            u"\uFF0B\uFF13\uFF19 \uFF13\uFF13\uFF13 \uFF11\uFF12\uFF13\uFF14\uFF15\uFF16\uFF17", "TELEFONO",
            u" in orario."),
        one("phone direction marks", u"Per informazioni chiami il \u200E", u"+39 333 1234567", "TELEFONO",
            u"\u200E in orario."),
        // E-mail addresses
        one("email plain", u"Per chiarimenti scriva a ", u"mario.rossi@example.com", "EMAIL",
            u" entro oggi."),
        one("email zero-width space", u"Per chiarimenti scriva a ", u"mario.rossi\u200B@example.com", "EMAIL",
            u" entro oggi."),
        one("email cyrillic look-alike", u"Per chiarimenti scriva a ", u"m\u0430rio.rossi@example.com",
            "EMAIL", u" entro oggi."),
        one("email full-width", u"Per chiarimenti scriva a ",
            u"\uFF4D\uFF41\uFF52\uFF49\uFF4F\uFF20\uFF45\uFF58\uFF41\uFF4D\uFF50\uFF4C\uFF45\uFF0E\uFF43"
            u"\uFF4F"
            u"\uFF4D",
            "EMAIL", u" entro oggi."),
        one("email in a link's query", u"Per chiarimenti https://example.com/contatti?to=",
            u"mario.rossi@example.com", "EMAIL", u" entro oggi."),
        one("email in a link's query among parameters", u"Compilare http://example.com/f.php?u=7&mail=",
            u"mario.rossi@example.com", "EMAIL", u"&x=1 entro oggi."),
        // Names, as the full Italian fixture pipeline finds them
        {"name wrapped over a line",
         {{u"Elena\nMarchetti", "PERSONA"}, {u" abita a "}, {u"Siena", "LUOGO"}, {u"."}}},
        {"name wrapped after a title",
         {{u"Gentile dott.ssa "},
          {u"Francesca\nMoretti", "PERSONA"},
          {u", la informiamo che "},
          {u"Banca Intesa", "AZIENDA"},
          {u" ha approvato la richiesta."}}},
    };
    // The caller gets a reference to the static list, so looping over it copies nothing and the
    // list must not be modified through it.
    return forms;
}

// Joins the pieces in order with nothing between them, so every space, line break and punctuation
// mark has to be part of some piece. Labels play no role here. For "card right after a phone
// number" the five pieces give "Contatti: +39 333 1234567 4111 1111 1111 1111 attivi.". Each piece
// is read up to its terminating null, because no length is passed, so a piece cannot contain
// U+0000 itself.
QString form_text(const WrittenForm& form) {
    QString text;
    for (const FormPiece& p : form.pieces)
        text += QString::fromUtf16(p.text);
    return text;
}

QRegularExpression anonymized_pattern(const WrittenForm& form) {
    QString pattern;
    for (const FormPiece& p : form.pieces)
        pattern += p.label ? QStringLiteral("\\[%1_\\d+\\]").arg(QString::fromLatin1(p.label))
                           : QRegularExpression::escape(QString::fromUtf16(p.text));
    // The anchors make the pattern cover the whole output rather than some part of it. This
    // matters most for cases that begin with a value: without them, "Elena [PERSONA_1] abita a
    // [LUOGO_1]." would still contain a match for "name wrapped over a line", although the first
    // name was left in clear.
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern));
}

} // namespace velarion::testing
