#include "core/detectors/text_normalizer.h"

#include <gtest/gtest.h>

using namespace velarion;

namespace {
std::vector<qsizetype> range(qsizetype n) {
    std::vector<qsizetype> v;
    for (qsizetype i = 0; i < n; ++i)
        v.push_back(i);
    return v;
}
} // namespace

TEST(Normalize, Table) {
    struct Case {
        QString in, out;
        std::vector<qsizetype> map;
    } cases[] = {
        {"", "", {}},
        {QString("Ma") + QChar(0xAD) + "rio", "Mario", {0, 1, 3, 4, 5}},
        {QString("Mario") + QChar(0xA0) + "Rossi", "MarioRossi", {0, 1, 2, 3, 4, 6, 7, 8, 9, 10}},
        {QString(QChar(0x200B)) + QChar(0xFEFF) + QChar(0x200C) + QChar(0x200D), "", {}},
        {"A/B", "A / B", {0, 1, 1, 1, 2}},
        {"/", " / ", {0, 0, 0}},
        {"a / b", "a  /  b", {0, 1, 2, 2, 2, 3, 4}},
        {"12/05/2024", "12 / 05 / 2024", {0, 1, 2, 2, 2, 3, 4, 5, 5, 5, 6, 7, 8, 9}},
        {"a://b", "a://b", range(5)},
        {"a//b", "a//b", range(4)},
        {"x:/y", "x:/y", range(4)},
        {QString("x:") + QChar(0x200B) + "/y", "x: / y", {0, 1, 3, 3, 3, 4}},
        {"Rossi,Mario", "Rossi , Mario", {0, 1, 2, 3, 4, 5, 5, 5, 6, 7, 8, 9, 10}},
        {"É,à", "É , à", {0, 1, 1, 1, 2}},
        {"1,5", "1,5", range(3)},
        {"a,1", "a,1", range(3)},
        {"1,a", "1,a", range(3)},
        {"Rossi, Mario", "Rossi, Mario", range(12)},
        {",a", ",a", range(2)},
    };
    for (const Case& c : cases) {
        const NormalizedText n = normalize(c.in);
        EXPECT_EQ(n.text, c.out) << c.in.toStdString();
        EXPECT_EQ(n.offset_map, c.map) << c.in.toStdString();
    }
}

TEST(NormalizeCaps, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"MARIO ROSSI", "Mario Rossi"},
        {"JEAN-PIERRE", "Jean-Pierre"},
        {"O'BRIEN", "O'Brien"},
        {"ÉCOLE", "École"},
        {"IBAN EUR IT PAGOPA", "IBAN EUR IT PAGOPA"},
        {"EURO", "Euro"},
        {"IT12A3456", "IT12A3456"},
        {"ABCDITM1", "ABCDITM1"},
        {"GROß", "GROß"},
        {"McDONALD", "McDONALD"},
        {"ROSSI_MARIO", "ROSSI_MARIO"},
        {"A", "A"},
        {"ABCDITMM", "Abcditmm"},
    };
    for (auto [in, out] : cases) {
        const NormalizedText n = normalize(QString::fromUtf8(in));
        const NormalizedText c = normalize_caps_for_ner(n);
        EXPECT_EQ(c.text, QString::fromUtf8(out)) << in;
        EXPECT_EQ(c.offset_map, n.offset_map);
    }
    EXPECT_EQ(normalize_caps_for_ner(NormalizedText{}), NormalizedText{});
}

TEST(TranslateSpan, Table) {
    const NormalizedText ab = normalize("A/B");
    const std::tuple<qsizetype, qsizetype, qsizetype, qsizetype> cases[] = {
        {0, 1, 0, 1}, {0, 5, 0, 3}, {2, 3, 1, 2},  {1, 2, 1, 2}, {2, 2, 1, 1},
        {5, 5, 3, 3}, {7, 9, 3, 3}, {-3, 1, 0, 1}, {3, 1, 1, 1},
    };
    for (auto [s, e, os, oe] : cases)
        EXPECT_EQ(translate_span(ab, s, e), std::make_pair(os, oe)) << s << "," << e;
    const NormalizedText soft = normalize(QString("Ma") + QChar(0xAD) + "rio");
    EXPECT_EQ(translate_span(soft, 0, 5), std::make_pair(qsizetype(0), qsizetype(6)));
    EXPECT_EQ(translate_span(soft, 0, 2), std::make_pair(qsizetype(0), qsizetype(2)));
    EXPECT_EQ(translate_span(NormalizedText{}, 3, 9), std::make_pair(qsizetype(0), qsizetype(0)));
}

TEST(Normalize, EmojiKeepBothHalvesAndMapBack) {
    const QString text = QString::fromUtf8("😀 Mario") + QChar(0xA0) + "Rossi";
    const NormalizedText n = normalize(text);
    EXPECT_EQ(n.text, QString::fromUtf8("😀 MarioRossi"));
    const qsizetype at = n.text.indexOf("Mario");
    const auto [s, e] = translate_span(n, at, at + 10);
    EXPECT_EQ(text.mid(s, e - s), QString("Mario") + QChar(0xA0) + "Rossi");
}
