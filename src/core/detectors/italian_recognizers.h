#pragma once
// Recognizers of Italian identifiers, built for analyses in "it": codice fiscale, partita IVA, IBAN,
// vehicle plate, street address and phone number.

#include "core/detectors/recognizer_support.h"

#include <optional>

namespace velarion {

RecognizerPtr codice_fiscale_recognizer();
RecognizerPtr partita_iva_recognizer();
RecognizerPtr iban_recognizer();
RecognizerPtr targa_recognizer();
RecognizerPtr it_address_recognizer();
RecognizerPtr it_phone_recognizer();

// The six, in that order; new instances on every call.
RecognizerList all_italian_recognizers();

// libphonenumber's judgement of a phone candidate read with the default region "IT": no value for a valid
// number (the pattern's score stands), false for an invalid one or one that cannot be parsed.
std::optional<bool> validate_it_phone(const QString& text);

} // namespace velarion
