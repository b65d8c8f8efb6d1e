#pragma once
// Recognizers of French identifiers, built for analyses in "fr": NIR, SIRET, IBAN and TVA number.

#include "core/detectors/recognizer_support.h"

#include <utility>

namespace velarion {

RecognizerPtr nir_recognizer();
RecognizerPtr siret_recognizer();
RecognizerPtr iban_fr_recognizer();
RecognizerPtr fr_tva_recognizer();

// The four, in that order; new instances on every call.
RecognizerList all_french_recognizers();

// The own checks answer (accepted, canonical text), the canonical text being the identifier without white
// space on acceptance and `text` unchanged on rejection. None computes a key.
// Fifteen digits grouped 1-2-2-2-3-3-2, rejected when all are the same digit.
std::pair<bool, QString> validate_nir(const QString& text);
// Fourteen digits grouped 3-3-3-5.
std::pair<bool, QString> validate_siret(const QString& text);
// The French IBAN layout written with a capital "FR" and capital letters only (case-sensitive).
std::pair<bool, QString> validate_iban_fr(const QString& text);

} // namespace velarion
