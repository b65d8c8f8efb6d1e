/*
 * Builds three recognizers that each pair one regular expression with a modest score and Italian
 * context words, with no check function attached. Their ranges overlap: 16 to 18 digits fit both
 * the IUV and the payment code at 0.4.
 */
#include "core/detectors/it_payment_recognizers.h"

namespace velarion {

using recognizer_support::pattern;
using recognizer_support::recognizer;

RecognizerPtr iuv_recognizer() {
    return recognizer(QStringLiteral("IT_IUV"),
                      {pattern(QStringLiteral("iuv_pattern"), QStringLiteral("\\b[0-9]{15,35}\\b"), 0.4)},
                      {QStringLiteral("iuv"), QStringLiteral("identificativo univoco versamento")},
                      QStringLiteral("it"));
}

RecognizerPtr iur_recognizer() {
    return recognizer(QStringLiteral("IT_IUR"),
                      {pattern(QStringLiteral("iur_pattern"), QStringLiteral("\\b[0-9a-fA-F]{32}\\b"), 0.5)},
                      {QStringLiteral("iur"), QStringLiteral("identificativo univoco riscossione")},
                      QStringLiteral("it"));
}

RecognizerPtr payment_code_recognizer() {
    return recognizer(
        QStringLiteral("IT_PAYMENT_CODE"),
        {pattern(QStringLiteral("payment_code_pattern"), QStringLiteral("\\b[0-9]{16,18}\\b"), 0.4)},
        {QStringLiteral("codice di pagamento"), QStringLiteral("codice pagamento"), QStringLiteral("pagopa"),
         QStringLiteral("pago pa")},
        QStringLiteral("it"));
}

RecognizerList all_it_payment_recognizers() {
    return {iuv_recognizer(), iur_recognizer(), payment_code_recognizer()};
}

} // namespace velarion
