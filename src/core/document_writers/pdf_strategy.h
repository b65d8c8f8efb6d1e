#pragma once
// How an anonymized PDF is written: the strategies a caller can ask for, and the text fallback the writer
// may end with on its own.

#include <QString>

#include <optional>

namespace velarion {

enum class PdfStrategy {
    AUTO,
    STREAM_REPLACEMENT,
    VISUAL_OVERLAY,
    REMOVE_OVERLAY,
    CHAR_SCRAMBLER,
    REFLOW_FALLBACK
};

// "auto", "stream-replacement", "visual-overlay", "remove-overlay", "char-scrambler" or "reflow-fallback":
// the text kept under "pdf/save_strategy" and reported as the strategy that produced a file.
QString pdf_strategy_value(PdfStrategy strategy);
// Absent for any other text (the comparison is exact).
std::optional<PdfStrategy> pdf_strategy_from_value(const QString& value);

} // namespace velarion
