/*
 * Converts save strategies to their stored text and back. The switch holds the only spelling of
 * each text, and the reverse lookup compares against its results, so the two directions cannot
 * disagree.
 */
#include "core/document_writers/pdf_strategy.h"

namespace velarion {

QString pdf_strategy_value(PdfStrategy strategy) {
    switch (strategy) {
    case PdfStrategy::AUTO:
        return QStringLiteral("auto");
    case PdfStrategy::STREAM_REPLACEMENT:
        return QStringLiteral("stream-replacement");
    case PdfStrategy::VISUAL_OVERLAY:
        return QStringLiteral("visual-overlay");
    case PdfStrategy::REMOVE_OVERLAY:
        return QStringLiteral("remove-overlay");
    case PdfStrategy::CHAR_SCRAMBLER:
        return QStringLiteral("char-scrambler");
    case PdfStrategy::REFLOW_FALLBACK:
        return QStringLiteral("reflow-fallback");
    }
    // Reached only by a value outside the enumerators, which is treated as automatic.
    return QStringLiteral("auto");
}

std::optional<PdfStrategy> pdf_strategy_from_value(const QString& value) {
    // A new strategy must be added to this list too, or its text will not be recognised.
    for (PdfStrategy strategy :
         {PdfStrategy::AUTO, PdfStrategy::STREAM_REPLACEMENT, PdfStrategy::VISUAL_OVERLAY,
          PdfStrategy::REMOVE_OVERLAY, PdfStrategy::CHAR_SCRAMBLER, PdfStrategy::REFLOW_FALLBACK})
        if (pdf_strategy_value(strategy) == value)
            return strategy;
    return std::nullopt;
}

} // namespace velarion
