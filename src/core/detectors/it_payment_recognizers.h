#pragma once
// Recognizers of the codes of Italian payment notices, built for analyses in "it": IUV, IUR and the
// PagoPA payment code. Bare digit or hexadecimal runs without a check: context and threshold decide.

#include "core/detectors/recognizer_support.h"

namespace velarion {

RecognizerPtr iuv_recognizer();
RecognizerPtr iur_recognizer();
RecognizerPtr payment_code_recognizer();

// The three, in that order; new instances on every call.
RecognizerList all_it_payment_recognizers();

} // namespace velarion
