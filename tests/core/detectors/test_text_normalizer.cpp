#include "core/detectors/text_normalizer.h"

#include "pytext/text.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <algorithm>
#include <stdexcept>

using namespace velarion;

namespace {
std::vector<qsizetype> range(qsizetype n) {
    std::vector<qsizetype> v;
    for (qsizetype i = 0; i < n; ++i)
        v.push_back(i);
    return v;
}
// The map as one entry per position, built the straightforward way: what the runs must reproduce.
std::vector<qsizetype> dense_map(const QString& text) {
    std::vector<qsizetype> map;
    const qsizetype n = text.size();
    const auto before = [&](qsizetype i) -> char32_t {
        const char16_t c = text.at(i - 1).unicode();
        if (QChar::isLowSurrogate(c) && i >= 2 && QChar::isHighSurrogate(text.at(i - 2).unicode()))
            return QChar::surrogateToUcs4(text.at(i - 2).unicode(), c);
        return c;
    };
    const auto at = [&](qsizetype i) -> char32_t {
        const char16_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode()))
            return QChar::surrogateToUcs4(c, text.at(i + 1).unicode());
        return c;
    };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (strip_chars().contains(c.unicode()))
            continue;
        bool apart = false;
        if (c == u'/')
            apart = !(i > 0 && text.at(i - 1) == u':') && !(i + 1 < n && text.at(i + 1) == u'/') &&
                    !(i > 0 && text.at(i - 1) == u'/');
        else if (c == u',' && i > 0 && i + 1 < n)
            apart = !(pytext::is_digit(before(i)) && pytext::is_digit(at(i + 1))) &&
                    pytext::is_alpha(before(i)) && pytext::is_alpha(at(i + 1));
        for (int k = 0; k < (apart ? 3 : 1); ++k)
            map.push_back(i);
    }
    return map;
}

// The span through a dense map: least and greatest source index over the span.
std::pair<qsizetype, qsizetype> dense_span(const std::vector<qsizetype>& map, qsizetype start,
                                           qsizetype end) {
    const qsizetype m = static_cast<qsizetype>(map.size());
    if (m == 0)
        return {0, 0};
    const qsizetype s = std::max<qsizetype>(0, std::min(start, m));
    const qsizetype e = std::max(s, std::min(end, m));
    if (s == e)
        return s < m ? std::make_pair(map[s], map[s]) : std::make_pair(map[m - 1] + 1, map[m - 1] + 1);
    const auto [lo, hi] = std::minmax_element(map.begin() + s, map.begin() + e);
    return {*lo, *hi + 1};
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
        EXPECT_EQ(n.offset_map.to_vector(), c.map) << c.in.toStdString();
    }
}

TEST(Normalize, ATextLeftAsItIsSharesItsCharacters) {
    // A large text is mostly left as it is: its normalized form must not be a second copy of it. Texts
    // that change must still come out changed, with the source untouched.
    const struct {
        const char* in;
        bool changes;
    } cases[] = {
        {"Mario Rossi abita a Roma.", false},
        {"https://example.it a//b x:/y", false},
        {"https://example.it/a", true},
        {"1,5 e a,1 e 1,a e Rossi, Mario e ,a", false},
        {"12/05/2024", true},
        {"Rossi,Mario", true},
        {"Ma\u00ADrio", true},
    };
    for (const auto& c : cases) {
        const QString in = QString::fromUtf8(c.in);
        const NormalizedText n = normalize(in);
        EXPECT_EQ(n.offset_map.to_vector(), dense_map(in)) << c.in;
        EXPECT_EQ(n.text.constData() == in.constData(), !c.changes) << c.in;
        EXPECT_EQ(n.text == in, !c.changes) << c.in;
        // No all-capital word to title-case: the pipeline's text shares them too.
        EXPECT_EQ(normalize_caps_for_ner(n).text.constData(), n.text.constData()) << c.in;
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

// Random texts dense with everything that drops, expands or keeps a character: the runs give every position
// and every span the same source offsets as one entry per position would.
TEST(OffsetMap, SameAsOneEntryPerPosition) {
    const QString alphabet = QString::fromUtf8("ab1 /,:É9") + QChar(0xA0) + QChar(0xAD) + QChar(0x200B) +
                             QChar(0xFEFF) + QString::fromUtf8("😀");
    QRandomGenerator rng(2024);
    for (int round = 0; round < 300; ++round) {
        QString text;
        const int len = static_cast<int>(rng.bounded(40));
        for (int i = 0; i < len; ++i) {
            const int k = static_cast<int>(rng.bounded(static_cast<int>(alphabet.size())));
            text += alphabet.at(k);
        }
        const NormalizedText n = normalize(text);
        const std::vector<qsizetype> dense = dense_map(text);
        ASSERT_EQ(n.offset_map.size(), static_cast<qsizetype>(dense.size())) << text.toStdString();
        ASSERT_EQ(n.text.size(), n.offset_map.size());
        EXPECT_EQ(n.offset_map.to_vector(), dense) << text.toStdString();
        for (qsizetype i = 0; i < n.offset_map.size(); ++i)
            ASSERT_EQ(n.offset_map[i], dense[static_cast<size_t>(i)]) << text.toStdString() << " at " << i;
        const qsizetype m = n.offset_map.size();
        for (qsizetype s = -1; s <= m + 1; ++s)
            for (qsizetype e = s - 1; e <= m + 2; ++e)
                ASSERT_EQ(translate_span(n, s, e), dense_span(dense, s, e))
                    << text.toStdString() << " [" << s << "," << e << ")";
        EXPECT_EQ(normalize_caps_for_ner(n).offset_map, n.offset_map);
    }
}

TEST(OffsetMap, RunsOnlyWhereTheTextChanges) {
    const QString plain = QString("Mario Rossi abita a Roma. ").repeated(1000);
    EXPECT_EQ(normalize(plain).offset_map.run_count(), 1u);
    // One no-break space: a run before it and one after.
    const QString one = QString("Mario") + QChar(0xA0) + "Rossi" + QString(" e altri").repeated(500);
    const NormalizedText n = normalize(one);
    EXPECT_EQ(n.offset_map.run_count(), 2u);
    EXPECT_EQ(n.offset_map[4], 4);
    EXPECT_EQ(n.offset_map[5], 6);
    EXPECT_EQ(n.offset_map[n.offset_map.size() - 1], one.size() - 1);
}

TEST(OffsetMap, RefusesOffsetsBeyondItsRange) {
    OffsetMap map;
    map.push_back(0);
    EXPECT_THROW(map.push_back(OffsetMap::kMaxSize + 1), std::length_error);
    EXPECT_EQ(map.size(), 1);
}

TEST(OffsetMap, RefusesADecreasingOffset) {
    OffsetMap map;
    for (const qsizetype src : {4, 4, 5, 9})
        map.push_back(src);
    EXPECT_THROW(map.push_back(8), std::invalid_argument);
    map.push_back(9);
    EXPECT_EQ(map.to_vector(), (std::vector<qsizetype>{4, 4, 5, 9, 9}));
    EXPECT_EQ(map.run_count(), 4u);
}

// The forms in which people and programs write the same characters read as the plain ones, and each span
// of the result maps back onto exactly the characters written.
TEST(Normalize, WrittenFormsReadAsThePlainCharacters) {
    struct Span {
        qsizetype start, end;   // in the normalized text
        const char16_t* source; // what the span covers in the source text
    };
    struct Case {
        const char16_t* in;
        const char16_t* out;
        std::vector<Span> spans;
    } cases[] = {
        // Format characters inside a value are dropped like the zero-width ones.
        {u"IT60\u200EX054\u200F", u"IT60X054", {{0, 8, u"IT60\u200EX054"}}},
        {u"A\u2060B\u2061C\u034FD", u"ABCD", {{0, 4, u"A\u2060B\u2061C\u034FD"}}},
        // Full-width and mathematical forms; a character beyond the BMP becomes one plain character.
        {u"\uFF29\uFF34\uFF16\uFF10", u"IT60", {{1, 3, u"\uFF34\uFF16"}}},
        {u"\U0001D400\U0001D401", u"AB", {{0, 1, u"\U0001D400"}, {0, 2, u"\U0001D400\U0001D401"}}},
        {u"\uFB01sco", u"fisco", {{0, 1, u"\uFB01"}, {1, 2, u"\uFB01"}, {0, 5, u"\uFB01sco"}}},
        // Typographic spaces become blanks; the no-break space is dropped as before.
        {u"4111\u20091111\u20071111\u202F1111\u3000x", u"4111 1111 1111 1111 x", {{5, 9, u"1111"}}},
        // A dash between two parts of a number or code becomes a hyphen; between words it stays.
        {u"4111\u20131111\u22121111", u"4111-1111-1111", {{0, 14, u"4111\u20131111\u22121111"}}},
        {u"RSS\u2013MRA\u201385T10", u"RSS-MRA-85T10", {}},
        {u"Rossi\u2013Bianchi", u"Rossi\u2013Bianchi", {}},
        {u"pagine 3 \u2013 5", u"pagine 3 \u2013 5", {}},
        // Combining marks: composed where they compose, left out on a Latin letter or digit where they
        // do not; the span of the letter covers its marks.
        {u"Jose\u0301 Rossi", u"Jos\u00E9 Rossi", {{0, 4, u"Jose\u0301"}, {3, 4, u"e\u0301"}}},
        {u"A562\u0301S", u"A562S", {{0, 5, u"A562\u0301S"}, {3, 4, u"2\u0301"}}},
        {u"a\u0301\u0332b", u"\u00E1b", {{0, 1, u"a\u0301\u0332"}}},
        {u"\u03B1\u0301", u"\u03AC", {{0, 1, u"\u03B1\u0301"}}},
        {u"\u0915\u093F", u"\u0915\u093F", {}}, // a vowel sign of another script stays
        {u"\u0301a", u"\u0301a", {}},           // a mark with nothing before it
        // Greek and Cyrillic letters drawn like Latin ones, among Latin letters or digits.
        {u"\u0406\u042260\u0425054", u"IT60X054", {{0, 2, u"\u0406\u0422"}}},
        {u"RSS\u041CRA85T10A562S", u"RSSMRA85T10A562S", {}},
        {u"m\u0430rio.rossi@example.it", u"mario.rossi@example.it", {}},
        {u"\u041C\u043E\u0441\u043A\u0432\u0430 2024", u"\u041C\u043E\u0441\u043A\u0432\u0430 2024", {}},
        {u"\u0391\u03B8\u03AE\u03BD\u03B1", u"\u0391\u03B8\u03AE\u03BD\u03B1", {}},
        // Footnote marks, circled and fraction forms keep their own look.
        {u"Rossi\u2074 \u2460 \u00BD \u00BA", u"Rossi\u2074 \u2460 \u00BD \u00BA", {}},
        // An emoji with its presentation selector stays as it is.
        {u"\u2764\uFE0F ok", u"\u2764\uFE0F ok", {}},
    };
    for (const Case& c : cases) {
        const QString in = QString::fromUtf16(c.in);
        const NormalizedText n = normalize(in);
        EXPECT_EQ(n.text, QString::fromUtf16(c.out)) << in.toStdString();
        ASSERT_EQ(n.offset_map.size(), n.text.size());
        for (const Span& s : c.spans) {
            const auto [start, end] = translate_span(n, s.start, s.end);
            EXPECT_EQ(in.mid(start, end - start), QString::fromUtf16(s.source))
                << in.toStdString() << " [" << s.start << "," << s.end << ")";
        }
        // What is left as it is shares the source's characters.
        EXPECT_EQ(n.text.constData() == in.constData(), n.text == in) << in.toStdString();
    }
}

TEST(Normalize, LookalikesKeepTheLettersCase) {
    const std::pair<char32_t, char16_t> cases[] = {
        {U'\u0406', u'I'}, {U'\u0456', u'i'}, {U'\u0391', u'A'}, {U'\u03BF', u'o'}, {U'\u039F', u'O'},
        {U'\u0425', u'X'}, {U'\u0440', u'p'}, {U'\u0417', u'3'}, {U'\u0414', 0},    {U'a', 0},
    };
    for (auto [c, latin] : cases)
        EXPECT_EQ(latin_lookalike(c), latin) << std::hex << static_cast<unsigned>(c);
}

// Random texts dense with every kind of written form: the map stays a map of the source (one entry per
// position, never decreasing, inside the source) and every span maps to a span of the source.
TEST(Normalize, WrittenFormsKeepTheMapWhole) {
    const QString alphabet = QString::fromUtf16(u"aZ9 /,-\u2013\u2009\u00A0\u200E\u0301\u0332\u0430\u0406"
                                                u"\u03BF\uFF21\uFB01\u2074\u0915\u093F") +
                             QString::fromUcs4(U"\U0001D400\U0001F600");
    QRandomGenerator rng(36);
    for (int round = 0; round < 500; ++round) {
        QString text;
        const int len = static_cast<int>(rng.bounded(30));
        for (int i = 0; i < len; ++i) {
            const qsizetype k = rng.bounded(static_cast<int>(alphabet.size()));
            const QChar c = alphabet.at(k);
            if (c.isHighSurrogate() && k + 1 < alphabet.size())
                text += alphabet.mid(k, 2);
            else if (!c.isLowSurrogate())
                text += c;
        }
        const NormalizedText n = normalize(text);
        ASSERT_EQ(n.offset_map.size(), n.text.size()) << text.toStdString();
        const std::vector<qsizetype> map = n.offset_map.to_vector();
        for (size_t i = 0; i < map.size(); ++i) {
            ASSERT_TRUE(map[i] >= 0 && n.offset_map.source_end(static_cast<qsizetype>(i)) <= text.size());
            if (i > 0) {
                ASSERT_LE(map[i - 1], map[i]) << text.toStdString();
            }
        }
        const qsizetype m = n.offset_map.size();
        for (qsizetype s = 0; s <= m; ++s)
            for (qsizetype e = s; e <= m; ++e) {
                const auto [start, end] = translate_span(n, s, e);
                ASSERT_TRUE(0 <= start && start <= end && end <= text.size()) << text.toStdString();
            }
        EXPECT_EQ(normalize_caps_for_ner(n).offset_map, n.offset_map);
    }
}
