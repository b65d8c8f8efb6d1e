/*
 * Pins the exact text form of the strategies listed here and checks that parsing it gives the same
 * strategy back.
 */
#include "core/document_writers/pdf_strategy.h"

#include <gtest/gtest.h>

namespace {

using velarion::PdfStrategy;

TEST(PdfStrategyText, BothWays) {
    struct Case {
        PdfStrategy strategy;
        const char* text;
    };
    for (const Case& c :
         {Case{PdfStrategy::AUTO, "auto"}, Case{PdfStrategy::STREAM_REPLACEMENT, "stream-replacement"},
          Case{PdfStrategy::VISUAL_OVERLAY, "visual-overlay"},
          Case{PdfStrategy::REMOVE_OVERLAY, "remove-overlay"},
          Case{PdfStrategy::CHAR_SCRAMBLER, "char-scrambler"},
          Case{PdfStrategy::REFLOW_FALLBACK, "reflow-fallback"}}) {
        EXPECT_EQ(velarion::pdf_strategy_value(c.strategy), QString::fromLatin1(c.text));
        EXPECT_EQ(velarion::pdf_strategy_from_value(QString::fromLatin1(c.text)), c.strategy) << c.text;
    }
    // Parsing is exact: an empty string, a capital, an underscore for a hyphen, a shortened name
    // or a leading space must give nullopt, not fall back to AUTO.
    for (const char* other : {"", "Auto", "stream_replacement", "overlay", " auto"})
        EXPECT_EQ(velarion::pdf_strategy_from_value(QString::fromLatin1(other)), std::nullopt) << other;
}

} // namespace
