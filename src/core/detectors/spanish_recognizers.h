#pragma once
// Recognizers of Spanish identifiers, built for analyses in "es": NIE, NIF, IBAN, CIF and DNI.

#include "core/detectors/recognizer_support.h"

#include <utility>

namespace velarion {

RecognizerPtr nie_recognizer();
RecognizerPtr nif_recognizer();
RecognizerPtr iban_es_recognizer();
RecognizerPtr es_cif_recognizer();
RecognizerPtr es_dni_recognizer();

// The five, in that order; new instances on every call.
RecognizerList all_spanish_recognizers();

// The own checks are case-sensitive checks of shape only (no control letter, no IBAN check digits); they
// answer (accepted, the captured groups joined without white space) or (false, text).
std::pair<bool, QString> validate_nie(const QString& text);
std::pair<bool, QString> validate_nif(const QString& text);
std::pair<bool, QString> validate_iban_es(const QString& text);

} // namespace velarion
