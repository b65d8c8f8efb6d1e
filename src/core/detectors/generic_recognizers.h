#pragma once
// Recognizers that belong to no country, built for the analysis language given by the caller: BIC (SWIFT)
// codes, money amounts and five-digit postal codes.

#include "core/detectors/recognizer_support.h"

namespace velarion {

RecognizerPtr bic_recognizer(const QString& language);
RecognizerPtr monetary_amount_recognizer(const QString& language);
RecognizerPtr postal_code_recognizer(const QString& language);

// BIC, money amount and postal code for `language`; new instances on every call.
RecognizerList all_generic_recognizers(const QString& language);

// The BIC recognizer's check for `language`: false for text that is not all capitals or that is a stop word
// of the language, otherwise the BIC standard check.
bool validate_bic(const QString& text, const QString& language);

} // namespace velarion
