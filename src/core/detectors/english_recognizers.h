#pragma once
// Recognizers of United States and United Kingdom identifiers, built for analyses in "en".

#include "core/detectors/recognizer_support.h"

#include <utility>

namespace velarion {

RecognizerPtr ssn_recognizer();
RecognizerPtr us_driver_license_recognizer();
RecognizerPtr bank_routing_recognizer();
RecognizerPtr us_ein_recognizer();
RecognizerPtr uk_nino_recognizer();
RecognizerPtr uk_vat_recognizer();
RecognizerPtr uk_utr_recognizer();

// The seven, in that order; new instances on every call.
RecognizerList all_english_recognizers();

// (accepted, "AAA-GG-SSSS") for a 3-2-4 digit number anywhere in `text` whose area is neither 000 nor 666
// and whose group and serial are not both zero; (false, text) otherwise.
std::pair<bool, QString> validate_ssn(const QString& text);
// Nine digits once surrounding white space is removed (no checksum).
bool validate_routing(const QString& text);

} // namespace velarion
