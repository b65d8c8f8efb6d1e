#pragma once
// Identifiers in the forms people write them (grouped, with hidden or look-alike characters, beside other
// values, wrapped over a line), shared by the tests that anonymize them through the detector and through
// the batch road. A case is a text made of pieces: the values among them carry the label of the
// placeholder that must stand exactly where the value was written, separators and hidden characters
// included; the other pieces must come out unchanged.

#include <QRegularExpression>
#include <QString>

#include <vector>

namespace velarion::testing {

struct FormPiece {
    const char16_t* text;
    const char* label = nullptr; // the placeholder label ("IBAN", "CARTA" …) of a value; none for plain text
};

struct WrittenForm {
    const char* name;
    std::vector<FormPiece> pieces;
};

// Every case: IBAN, card number, codice fiscale, partita IVA, phone number, e-mail address and names (the
// names as the full Italian fixture pipeline finds them).
const std::vector<WrittenForm>& written_forms();

// The case's text.
QString form_text(const WrittenForm& form);

// The pattern of the case's anonymized text: each plain piece as it is, each value as one placeholder of
// its label.
QRegularExpression anonymized_pattern(const WrittenForm& form);

} // namespace velarion::testing
