#pragma once
// Recognizers of German identifiers, built for analyses in "de": Steuer-Identifikationsnummer, IBAN,
// SEPA Gläubiger-ID and USt-IdNr.

#include "core/detectors/recognizer_support.h"

#include <utility>

namespace velarion {

RecognizerPtr personalsteuernnummer_recognizer();
RecognizerPtr iban_de_recognizer();
RecognizerPtr kreditor_id_recognizer();
RecognizerPtr de_ust_idnr_recognizer();

// The four, in that order; new instances on every call.
RecognizerList all_german_recognizers();

// The own checks answer (accepted, canonical text): the identifier's groups joined without white space on
// acceptance, `text` unchanged on rejection. None computes a check digit.
// Eleven digits grouped 2-2-2-2-3, rejected when one digit is repeated eleven times.
std::pair<bool, QString> validate_pst(const QString& text);
// "DE", check digits and the 4-4-4-4-2 groups, with "DE" and every letter in capitals (case-sensitive).
std::pair<bool, QString> validate_iban_de(const QString& text);
// "DE", check digits, three capital letters and eleven digits (case-sensitive).
std::pair<bool, QString> validate_kreditor(const QString& text);

} // namespace velarion
