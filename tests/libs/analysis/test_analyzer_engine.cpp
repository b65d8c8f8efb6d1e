#include "analysis/analyzer_engine.h"
#include "analysis/context_enhancer.h"
#include "analysis/pattern_recognizer.h"
#include "analysis/regex_match.h"

#include <gtest/gtest.h>

#include <random>

using namespace analysis;

namespace {

// Tokens split at blanks; the lemma is the lower-case text; a few words are stop words.
class BlankNlpEngine : public NlpEngine {
public:
    NlpArtifacts process(const QString& text, const QString&) const override {
        NlpArtifacts a;
        qsizetype i = 0;
        while (i < text.size()) {
            if (text.at(i) == u' ') {
                ++i;
                continue;
            }
            qsizetype j = i;
            while (j < text.size() && text.at(j) != u' ')
                ++j;
            const QString word = text.mid(i, j - i);
            const bool stop = word == u"il" || word == u"di" || word == u"the";
            const bool punct = word == u":" || word == u",";
            a.tokens.push_back(ArtifactToken{i, j, word.toLower(), stop, punct});
            i = j;
        }
        return a;
    }
    bool supports(const QString&) const override { return true; }
};

std::shared_ptr<PatternRecognizer> digits(double score, QStringList context = {}, QString lang = "it") {
    return std::make_shared<PatternRecognizer>(
        "NUM", std::vector<Pattern>{{"num_pattern", "\\b\\d{4}\\b", score}}, context, lang);
}

AnalyzerEngine engine_with(std::vector<std::shared_ptr<const EntityRecognizer>> rs) {
    AnalyzerEngine e(std::make_shared<BlankNlpEngine>(), {"it", "en"});
    for (auto& r : rs)
        e.registry().add_recognizer(r);
    return e;
}

} // namespace

TEST(PatternRecognizer, RejectsMissingEntityOrPatterns) {
    EXPECT_THROW(PatternRecognizer("", {{"p", "a", 0.5}}), std::invalid_argument);
    EXPECT_THROW(PatternRecognizer("X", {}), std::invalid_argument);
    EXPECT_THROW(PatternRecognizer("X", {{"p", "(", 0.5}}), std::invalid_argument);
}

TEST(PatternRecognizer, ValidatorVerdictsSetScore) {
    struct Case {
        std::optional<bool> verdict;
        std::optional<double> score;
    } cases[] = {{true, 1.0}, {false, std::nullopt}, {std::nullopt, 0.3}};
    for (const Case& c : cases) {
        auto r = digits(0.3);
        r->validate_result = [v = c.verdict](const QString&) { return v; };
        const auto found = r->analyze("code 1234 here", {"NUM"}, {});
        if (!c.score) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_DOUBLE_EQ(found[0].score, *c.score);
        EXPECT_EQ(found[0].start, 5);
        EXPECT_EQ(found[0].end, 9);
    }
}

TEST(PatternRecognizer, ThrowingValidatorRejectsInsteadOfAborting) {
    auto r = digits(0.5);
    r->validate_result = [](const QString&) -> std::optional<bool> { throw std::runtime_error("boom"); };
    EXPECT_TRUE(r->analyze("1234", {"NUM"}, {}).empty());
}

TEST(PatternRecognizer, DefaultFlagsIgnoreCaseAndMatchAcrossLines) {
    PatternRecognizer ci("C", {{"p", "[A-Z]{3}\\d", 0.5}});
    EXPECT_EQ(ci.analyze("abc1", {}, {}).size(), 1u);
    PatternRecognizer cs("C", {{"p", "[A-Z]{3}\\d", 0.5}}, {}, "en", DotAll | MultiLine);
    EXPECT_TRUE(cs.analyze("abc1", {}, {}).empty());
    EXPECT_EQ(cs.analyze("ABC1", {}, {}).size(), 1u);
    PatternRecognizer ml("C", {{"p", "^x$", 0.5}});
    EXPECT_EQ(ml.analyze("a\nx\nb", {}, {}).size(), 1u);
    PatternRecognizer dot("C", {{"p", "a.b", 0.5}});
    EXPECT_EQ(dot.analyze("a\nb", {}, {}).size(), 1u);
    // Python's \Z is the very end of the text.
    PatternRecognizer end("C", {{"p", "x\\Z", 0.5}});
    EXPECT_TRUE(end.analyze("x\n", {}, {}).empty());
    EXPECT_EQ(end.analyze("ax", {}, {}).size(), 1u);
}

TEST(PatternRecognizer, EmptyMatchesSkippedAndMatchesDoNotOverlap) {
    PatternRecognizer r("C", {{"p", "a*", 0.5}});
    const auto found = r.analyze("baab", {}, {});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].start, 1);
    EXPECT_EQ(found[0].end, 3);
    PatternRecognizer o("C", {{"p", "\\d\\d", 0.5}});
    EXPECT_EQ(o.analyze("12345", {}, {}).size(), 2u);
}

// A rejected match does not use up its characters: a valid value that starts inside it is still found,
// while accepted matches keep from overlapping.
TEST(PatternRecognizer, ARejectedMatchHidesNoValueBesideIt) {
    // Groups of digits; a value is valid when it starts with 4.
    PatternRecognizer r("N", {{"p", "\\b\\d+(?: \\d+){2}\\b", 0.5}});
    r.validate_result = [](const QString& t) -> std::optional<bool> { return t.startsWith(u'4'); };
    const auto spans = [&](const QString& text) {
        QStringList out;
        for (const auto& f : r.analyze(text, {}, {}))
            out << text.mid(f.start, f.end - f.start);
        out.sort();
        return out;
    };
    EXPECT_EQ(spans("333 1234567 4111 1111 1111"), (QStringList{"4111 1111 1111"}));
    EXPECT_EQ(spans("9 9 4 1 1 8 8"), (QStringList{"4 1 1"}));
    EXPECT_EQ(spans("4 1 1 4 2 2"), (QStringList{"4 1 1", "4 2 2"}));
    EXPECT_TRUE(spans("1 2 3 5").isEmpty());
    EXPECT_TRUE(spans(QString::fromUtf8("😀 1 2 3")).isEmpty());
}

TEST(RemoveDuplicates, ContainedSameTypeDroppedOverlapsKept) {
    std::vector<RecognizerResult> in = {
        {"A", 0, 10, 0.6, {}, false},  {"A", 2, 5, 0.6, {}, false},  {"A", 2, 5, 0.9, {}, false},
        {"B", 2, 5, 0.5, {}, false},   {"A", 8, 14, 0.6, {}, false}, {"A", 0, 10, 0.6, {}, false},
        {"A", 20, 22, 0.0, {}, false},
    };
    const auto out = remove_duplicates(in);
    // 0.9 [2,5) first, then [0,10) 0.6, [8,14) overlaps only; B is another type; the 0.6 [2,5) lies within.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], (RecognizerResult{"A", 2, 5, 0.9, {}, false}));
    EXPECT_EQ(out[1], (RecognizerResult{"A", 0, 10, 0.6, {}, false}));
    EXPECT_EQ(out[2], (RecognizerResult{"A", 8, 14, 0.6, {}, false}));
    EXPECT_EQ(out[3], (RecognizerResult{"B", 2, 5, 0.5, {}, false}));
}

// Many random findings against the rule itself: in score, start, longest-first order, a finding is kept
// unless a kept one of its type contains it.
TEST(RemoveDuplicates, ManyFindingsFollowTheRule) {
    quint32 seed = 99;
    const auto next = [&](int n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<quint32>(n));
    };
    for (int round = 0; round < 50; ++round) {
        std::vector<RecognizerResult> in;
        for (int i = 0; i < 300; ++i) {
            const int start = next(200);
            in.push_back(
                {QString(QChar(u'A' + next(3))), start, start + 1 + next(12), next(5) * 0.25, {}, false});
        }
        std::vector<RecognizerResult> sorted = in;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const RecognizerResult& a, const RecognizerResult& b) {
                             if (a.score != b.score)
                                 return a.score > b.score;
                             if (a.start != b.start)
                                 return a.start < b.start;
                             return a.end - a.start > b.end - b.start;
                         });
        std::vector<RecognizerResult> want;
        for (const RecognizerResult& r : sorted) {
            if (r.score == 0.0)
                continue;
            if (std::none_of(want.begin(), want.end(), [&](const RecognizerResult& k) {
                    return k.entity_type == r.entity_type && k.start <= r.start && r.end <= k.end;
                }))
                want.push_back(r);
        }
        EXPECT_EQ(remove_duplicates(in), want);
    }
}

TEST(AnalyzerEngine, ContextRaisesOnceWithinWindow) {
    struct Case {
        QString text;
        double expected; // 0 = not reported under the 0.5 threshold
    } cases[] = {
        {"codice 1234", 0.65},                // supporting word just before
        {"Codice: 1234", 0.65},               // punctuation is no content token, upper case is folded
        {"a b c d e codice 1234", 0.65},      // five words back is still in the window
        {"codice a b c d e f 1234", 0.0},     // six content words in between: out of the window
        {"codice il di il di il 1234", 0.65}, // stop words do not count
        {"1234 codice", 0.0}, // the word after counts only when the finding's token is no keyword
        {"1234", 0.0},
        {"xcodicey 1234", 0.65},      // substring of a lemma
        {"codice codice 1234", 0.65}, // raised once
    };
    for (const Case& c : cases) {
        auto e = engine_with({digits(0.3, {"CODICE"})});
        const auto found = e.analyze(c.text, "it", {}, 0.5);
        if (c.expected == 0.0) {
            EXPECT_TRUE(found.empty()) << c.text.toStdString();
        } else {
            ASSERT_EQ(found.size(), 1u) << c.text.toStdString();
            EXPECT_NEAR(found[0].score, c.expected, 1e-9) << c.text.toStdString();
        }
    }
}

TEST(AnalyzerEngine, ContextMinimumAndMaximum) {
    auto low = engine_with({digits(0.01, {"tel"})});
    const auto a = low.analyze("tel 1234", "it", {}, 0.0);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_DOUBLE_EQ(a[0].score, 0.4);
    auto high = engine_with({digits(0.9, {"tel"})});
    const auto b = high.analyze("tel 1234", "it", {}, 0.0);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_DOUBLE_EQ(b[0].score, 1.0);
}

TEST(AnalyzerEngine, ContextEntryWithBlankNeedsOneToken) {
    auto e = engine_with({digits(0.3, {"codice fiscale"})});
    EXPECT_TRUE(e.analyze("codice fiscale 1234", "it", {}, 0.5).empty());
}

TEST(AnalyzerEngine, SelectionThresholdAndLanguage) {
    auto e = engine_with({digits(0.5, {}, "it"), digits(0.5, {}, "en")});
    EXPECT_EQ(e.analyze("1234", "it", {"NUM"}, 0.5).size(), 1u); // equal to the threshold survives
    EXPECT_TRUE(e.analyze("1234", "it", {"NUM"}, 0.51).empty());
    EXPECT_TRUE(e.analyze("1234", "it", {"OTHER"}, 0.0).empty());
    EXPECT_THROW(e.analyze("1234", "fr"), std::invalid_argument);
    // The same finding from two recognizers is reported once.
    auto twice = engine_with({digits(0.5), digits(0.5)});
    EXPECT_EQ(twice.analyze("1234", "it").size(), 1u);
}

TEST(AnalyzerEngine, PipelineTextMustKeepTheLength) {
    auto e = engine_with({digits(0.5)});
    EXPECT_EQ(e.analyze("ABCD 1234", "it", {}, 0.0, QString("Abcd 1234")).size(), 1u);
    EXPECT_THROW(e.analyze("1234", "it", {}, 0.0, QString("12345")), std::invalid_argument);
}

TEST(ContextEnhancer, NoTokenCoversTheStart) {
    NlpArtifacts a;
    a.tokens.push_back(ArtifactToken{0, 3, "abc", false, false});
    EXPECT_TRUE(LemmaContextAwareEnhancer().surrounding_words(a, 10).empty());
    std::vector<RecognizerResult> rs = {{"X", 10, 12, 0.3, {"abc"}, false}};
    LemmaContextAwareEnhancer().enhance(rs, a);
    EXPECT_DOUBLE_EQ(rs[0].score, 0.3);
}

// The rule spelled out directly: the first token at or covering the start, six content tokens back and one
// forward (that token included both ways), a context entry contained in one of their lemmas.
RecognizerResult enhanced(RecognizerResult r, const std::vector<ArtifactToken>& tokens) {
    if (r.context.isEmpty() || r.enhanced)
        return r;
    qsizetype first = -1;
    for (qsizetype i = 0; i < static_cast<qsizetype>(tokens.size()); ++i)
        if (tokens[i].start == r.start || tokens[i].end > r.start) {
            first = i;
            break;
        }
    if (first < 0)
        return r;
    QStringList words;
    const auto content = [](const ArtifactToken& t) { return !t.is_stop && !t.is_punct; };
    for (qsizetype i = first, n = 0; i >= 0 && n < 6; --i)
        if (content(tokens[i])) {
            words << tokens[i].lemma.toLower();
            ++n;
        }
    for (qsizetype i = first; i < static_cast<qsizetype>(tokens.size()); ++i)
        if (content(tokens[i])) {
            words << tokens[i].lemma.toLower();
            break;
        }
    for (const QString& entry : r.context)
        for (const QString& w : words)
            if (w.contains(entry.toLower())) {
                r.score = std::min(std::max(r.score + 0.35, 0.4), 1.0);
                r.enhanced = true;
                return r;
            }
    return r;
}

TEST(ContextEnhancer, ManyFindingsInSharedTokensFollowTheRule) {
    // Findings crowd into few tokens (several per token, from recognizers with different context lists),
    // as in a long run without blanks; every score must be what the rule gives for that finding alone.
    std::mt19937 rng(7);
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const QStringList lemmas = {"Conto", "iban", "il", ".", "telefono", "xcodicey", "mario", "€1€1€1"};
    const QList<QStringList> contexts = {{"conto"}, {"tel", "iban"}, {"codice"}, {"CONTO"}, {}};
    for (int round = 0; round < 30; ++round) {
        std::vector<ArtifactToken> tokens;
        qsizetype pos = 0;
        for (int i = 0, n = 1 + pick(12); i < n; ++i) {
            const QString lemma = lemmas[pick(lemmas.size())];
            const qsizetype len = 1 + pick(6);
            tokens.push_back(ArtifactToken{pos, pos + len, lemma, lemma == "il", lemma == "."});
            pos += len + pick(2);
        }
        std::vector<RecognizerResult> results;
        for (int i = 0, n = pick(40); i < n; ++i) {
            const qsizetype start = pick(static_cast<int>(pos) + 2);
            results.push_back(RecognizerResult{"X", start, start + 1, 0.1 * pick(10),
                                               contexts[pick(contexts.size())], pick(8) == 0});
        }
        NlpArtifacts a;
        a.tokens = tokens;
        std::vector<RecognizerResult> got = results;
        LemmaContextAwareEnhancer().enhance(got, a);
        ASSERT_EQ(got.size(), results.size());
        for (size_t i = 0; i < results.size(); ++i) {
            const RecognizerResult want = enhanced(results[i], tokens);
            EXPECT_NEAR(got[i].score, want.score, 1e-12)
                << "round " << round << " finding " << i << " at " << results[i].start;
            EXPECT_EQ(got[i].enhanced, want.enhanced) << "round " << round << " finding " << i;
        }
    }
}

TEST(RegexMatch, EngineFailureIsAnErrorNotNoMatch) {
    // Nested repetition over a run without the final letter: the engine reaches its match limit.
    const QRegularExpression explode(QStringLiteral("(?:x+x+)+\\d"));
    const QString run = QString(40, u'x');
    ASSERT_FALSE(explode.match(run).isValid()); // the engine's own answer looks like "no match"
    EXPECT_THROW(checked_match(explode, run), RegexEngineError);
    EXPECT_THROW(for_each_match(explode, run, [](const QRegularExpressionMatch&) {}), RegexEngineError);
    // Half a surrogate pair: the engine refuses the subject.
    const QRegularExpression letters(QStringLiteral("\\w+"), QRegularExpression::UseUnicodePropertiesOption);
    EXPECT_THROW(checked_match(letters, QString(QChar(0xD83D))), RegexEngineError);
    // Ordinary answers pass through: matches, and no match without an error.
    EXPECT_EQ(checked_match(letters, "  ab").capturedStart(0), 2);
    EXPECT_FALSE(checked_match(letters, "  ").hasMatch());
    QStringList seen;
    for_each_match(letters, "ab cd", [&](const QRegularExpressionMatch& m) { seen << m.captured(0); });
    EXPECT_EQ(seen, (QStringList{"ab", "cd"}));
    for_each_match(explode, "xx1 zz", [&](const QRegularExpressionMatch& m) { seen << m.captured(0); });
    EXPECT_EQ(seen, (QStringList{"ab", "cd", "xx1"}));
}

TEST(PatternRecognizer, EngineFailureAbortsTheAnalysisWithAClearError) {
    PatternRecognizer r("X", {{"p", "(?:x+x+)+\\d", 0.9}});
    const QString text = "xx1 and then " + QString(40, u'x');
    try {
        r.analyze(text, {"X"}, {});
        FAIL() << "an engine failure must not read as nothing found";
    } catch (const RegexEngineError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains("(?:x+x+)+\\d")) << e.what();
    }
    // Through the analyzer the error reaches the caller too.
    AnalyzerEngine e = engine_with({std::make_shared<PatternRecognizer>(
        QStringLiteral("X"), std::vector<Pattern>{{"p", "(?:x+x+)+\\d", 0.9}})});
    EXPECT_THROW(e.analyze(text, "en", {"X"}, 0.5), RegexEngineError);
}
