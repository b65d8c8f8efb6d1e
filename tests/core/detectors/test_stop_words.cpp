/*
 * Checks that a found text is dropped when the whole of it, once normalized, equals a stop word of
 * the given language or a user exclusion. Each text goes alone through the filter, so an empty
 * result means it was dropped. Longer texts that merely contain a stop word must survive.
 */
#include "core/detectors/stop_words.h"

#include <gtest/gtest.h>

using namespace velarion;

namespace {
// The filter runs on this type, so a text member is all it needs from an element.
struct F {
    QString text;
};
bool dropped(const QString& text, const QString& lang, const QSet<QString>& user = {}) {
    return filter_stop_words(std::vector<F>{{text}}, lang, user).empty();
}
} // namespace

// Normalizing leaves 155 of 162 Italian entries and 118 of 121 English ones, so a list change can
// move both counts.
TEST(StopWords, Sizes) {
    const std::pair<const char*, int> raw[] = {
        {"it", 162}, {"en", 121}, {"de", 90}, {"fr", 109}, {"es", 100}};
    const std::pair<const char*, int> norm[] = {
        {"it", 155}, {"en", 118}, {"de", 90}, {"fr", 109}, {"es", 100}};
    for (auto [l, n] : raw)
        EXPECT_EQ(base_stop_words().value(l).size(), n) << l;
    for (auto [l, n] : norm)
        EXPECT_EQ(normalized_base_stop_words(l).size(), n) << l;
}

// Blanks, tabs and dots at the ends are ignored, but a carriage return or a doubled inner blank
// prevents the match. The language code is case-sensitive: "IT" drops nothing here.
TEST(StopWords, Table) {
    struct Case {
        QString text;
        const char* lang;
        bool drop;
    } cases[] = {
        {"Codice Fiscale", "it", true},
        {"codice fiscale:", "it", true},
        {" CODICE FISCALE.", "it", true},
        {"Codice Fiscale\t", "it", true},
        {"Codice  Fiscale", "it", false},
        {"Codice Fiscale Mario", "it", false},
        {"Codice Fiscale\r", "it", false},
        {"C.F.", "it", true},
        {"C.F", "it", true},
        {"c.f", "it", true},
        {"P.IVA", "it", true},
        {"PIVA", "it", true},
        {"P. IVA", "it", false},
        {"SWIFT", "en", true},
        {"SWIFT", "de", false},
        {"Total", "en", true},
        {"Total", "fr", true},
        {"Total", "es", true},
        {"Total", "it", false},
        {"Total", "de", false},
        {"N° TVA", "fr", true},
        {"Numéro", "fr", true},
        {"Numéro", "es", false},
        {"IBAN", "IT", false},
        {"", "it", false},
        {"..;: ", "it", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dropped(c.text, c.lang), c.drop) << c.text.toStdString() << " " << c.lang;
    for (const char* l : {"it", "en", "de", "fr", "es"}) {
        EXPECT_TRUE(dropped("IBAN", l));
        EXPECT_TRUE(dropped("BIC", l));
    }
}

TEST(StopWords, UserExclusions) {
    const QSet<QString> user = {"  Rossi."};
    for (const char* l : {"it", "en", "xx"}) {
        EXPECT_TRUE(dropped("ROSSI", l, user));
        EXPECT_TRUE(dropped("rossi;", l, user));
        EXPECT_FALSE(dropped("Rossi Mario", l, user));
    }
    // Both sides normalize to empty and therefore match; without such an exclusion, punctuation
    // alone is kept.
    EXPECT_TRUE(dropped("..", "it", {": "}));
}

TEST(StopWords, NormalizeForMatch) {
    EXPECT_EQ(normalize_for_match("..;: "), "");
    // The no-break space survives, which QString::trimmed() would have removed.
    EXPECT_EQ(normalize_for_match(QString(QChar(0xA0)) + "Fattura"), QString(QChar(0xA0)) + "fattura");
    EXPECT_EQ(normalize_for_match(QString::fromUtf8("ÖFFENTLICH")), QString::fromUtf8("öffentlich"));
    EXPECT_TRUE(filter_stop_words(std::vector<F>{}, "it").empty());
}
