// The recognizers' work split into pieces of the text: wherever the pieces are cut, and in whatever order
// their tasks run, the findings are those of one walk over the whole text, values across a cut included.

#include "analysis/analyzer_engine.h"
#include "analysis/pattern_recognizer.h"
#include "analysis/predefined_recognizers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

using namespace analysis;

namespace {

// Lines dense with values of several shapes: codes whose groups a blank may split and which a validator
// rejects half of (so walks resume inside them), phone-like numbers across blanks and hyphens, a marked
// stretch across line feeds, a name after a title (a look-behind), characters outside the BMP, and a
// mark that a value runs from to the end of the text.
QString dense_text() {
    QString text;
    for (int i = 0; text.size() < 12000; ++i) {
        text += QStringLiteral("Riga %1: IT%2 %3 %4%5 tel. 347-%6 %7, Sig. %8 \U0001F600 ")
                    .arg(i)
                    .arg(10 + i % 89)
                    .arg(1000 + (i * 37) % 9000)
                    .arg(2000 + (i * 53) % 8000)
                    .arg(i % 3 == 0 ? QStringLiteral(" 4321") : QString())
                    .arg(100 + (i * 7) % 900)
                    .arg(1000 + (i * 11) % 9000)
                    .arg(QStringList{"Rossi", "Bianchi", "Verdi"}[i % 3]);
        text += i % 5 == 0 ? QStringLiteral("INIZIO testo\ncon a capo FINE\n") : QStringLiteral("\n");
    }
    return text + QStringLiteral("X coda senza chiusura");
}

std::vector<std::shared_ptr<const EntityRecognizer>> recognizers() {
    auto code = std::make_shared<PatternRecognizer>(
        "CODE", std::vector<Pattern>{{"code", "\\b[A-Z]{2}\\d{2}(?:\\s?\\d{4}){2,3}\\b", 0.5}});
    code->validate_result = [](const QString& s) -> std::optional<bool> {
        int sum = 0;
        for (QChar c : s)
            if (c.isDigit())
                sum += c.digitValue();
        return sum % 2 == 0;
    };
    return {
        code,
        std::make_shared<PatternRecognizer>(
            "PHONE", std::vector<Pattern>{{"phone", "\\d{3}[\\s-]\\d{3}[\\s-]?\\d{0,4}", 0.4},
                                          {"short", "\\b\\d{3}\\b", 0.2}}),
        std::make_shared<PatternRecognizer>("SPAN", std::vector<Pattern>{{"span", "INIZIO.*?FINE", 0.6}}),
        std::make_shared<PatternRecognizer>("NAME",
                                            std::vector<Pattern>{{"name", "(?<=Sig\\. )[A-Z][a-z]+", 0.7}}),
        std::make_shared<PatternRecognizer>("DIGITS", std::vector<Pattern>{{"digits", "\\d*", 0.1}}),
        std::make_shared<PatternRecognizer>("TAIL", std::vector<Pattern>{{"tail", "\\bX[^!]*", 0.3}}),
    };
}

// The work's tasks in reverse order, as another thread count could run them.
std::vector<RecognizerResult> run_backwards(RecognizerWork& work) {
    for (int i = work.tasks(); i-- > 0;)
        work.run(i);
    return work.results();
}

} // namespace

TEST(PieceStarts, CutAfterNearbyLineFeedsAndNeverInsidePairs) {
    const QString lines = QString(100, u'a') + u'\n' + QString(300, u'b') + u'\n' + QString(300, u'c');
    const QString pairs = QString(99, u'a') + QStringLiteral("\U0001F600\U0001F600") + QString(150, u'b');
    struct Case {
        const char* name;
        QString text;
        qsizetype piece_size;
        std::vector<qsizetype> expected;
    };
    const std::vector<Case> cases = {
        {"empty", QString(), 100, {0}},
        {"shorter than a piece", QString(50, u'a'), 100, {0}},
        {"line feeds near the multiples", lines, 100, {0, 101, 200, 300, 402, 500, 600, 700}},
        {"no line feed: the multiples", QString(250, u'a'), 100, {0, 100, 200}},
        {"a multiple inside a surrogate pair", pairs, 100, {0, 101, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(piece_starts(c.text, c.piece_size), c.expected);
    }
}

TEST(PatternPieces, AnyCutGivesTheWholeTextsFindings) {
    const QString text = dense_text();
    const NlpArtifacts artifacts;
    for (const auto& r : recognizers()) {
        SCOPED_TRACE(r->supported_entities().front().toStdString());
        const std::vector<RecognizerResult> whole = r->analyze(text, {}, artifacts);
        ASSERT_FALSE(whole.empty());
        // One cut at every position of a stretch, so that the cut meets every character of its values and
        // the prefixes each piece's walk searches end on every character of the values further on.
        for (qsizetype cut = 2000; cut < 2300; ++cut) {
            const auto work = r->plan(text, {0, cut}, {}, artifacts);
            ASSERT_EQ(run_backwards(*work), whole) << "cut " << cut;
        }
        // Pieces shorter than a value, so that a walk runs through a whole piece into the next ones.
        for (qsizetype cut = 5000; cut < 5080; cut += 3)
            for (qsizetype width : {1, 4, 9, 25}) {
                const auto work = r->plan(text, {0, cut, cut + width, cut + 2 * width, 9000}, {}, artifacts);
                ASSERT_EQ(run_backwards(*work), whole) << "cut " << cut << " width " << width;
            }
    }
}

TEST(PatternPieces, PhoneWindowsInAnyOrderGiveTheSameFindings) {
    const QString text = dense_text().left(6000);
    const NlpArtifacts artifacts;
    const auto phone = phone_recognizer("it");
    const std::vector<RecognizerResult> whole = phone->analyze(text, {}, artifacts);
    ASSERT_FALSE(whole.empty());
    const auto work = phone->plan(text, piece_starts(text, 1000), {}, artifacts);
    EXPECT_GT(work->tasks(), 1);
    EXPECT_EQ(run_backwards(*work), whole);
}

TEST(PatternPieces, AnalyzerOnThreadsGivesTheSameFindings) {
    // Long enough for several pieces of the analyzer's own size.
    QString text;
    while (text.size() < 3 * kPieceSize)
        text += dense_text();
    AnalyzerEngine engine(nullptr, {"en"});
    for (const auto& r : recognizers())
        engine.registry().add_recognizer(r);
    const TaskRunner threads = [](int count, const std::function<void(int)>& task) {
        std::vector<std::thread> pool;
        for (int t = 0; t < 4; ++t)
            pool.emplace_back([&, t] {
                for (int i = t; i < count; i += 4)
                    task(i);
            });
        for (std::thread& t : pool)
            t.join();
    };
    const std::vector<RecognizerResult> alone = engine.analyze(text, "en");
    ASSERT_GT(alone.size(), 1000u);
    EXPECT_EQ(engine.analyze(text, "en", {}, 0.0, std::nullopt, threads), alone);
}

namespace {

// A pipeline that finds one person at the start of the text and notes, when it runs, how many of the
// started tasks had already run; it can be told to fail.
class CountingPipeline : public NlpEngine {
public:
    explicit CountingPipeline(const std::atomic<int>& ran, bool fails = false) : ran_(ran), fails_(fails) {}
    NlpArtifacts process(const QString&, const QString&) const override {
        ran_when_called = ran_.load();
        if (fails_)
            throw std::runtime_error("pipeline failed");
        NlpArtifacts a;
        a.entities.push_back(ArtifactEntity{QStringLiteral("PER"), 0, 4});
        return a;
    }
    bool supports(const QString&) const override { return true; }
    mutable int ran_when_called = -1;

private:
    const std::atomic<int>& ran_;
    bool fails_;
};

// Starts tasks in one of two ways. Eager: on a thread of their own, which runs them all before the caller
// goes on, so that what a pipeline run after the start sees is fixed. Deferred: nothing runs until the
// waiting function is called (then all) or dropped (then the first only, as the one a thread had taken).
// Counts the tasks run, and whether the waiting function was called or dropped.
struct TestStarter {
    bool eager = true;
    std::atomic<int> ran{0};
    int started = 0;
    bool waited = false, dropped = false;

    TaskStarter starter() {
        return [this](int count, std::function<void(int)> task) -> std::function<void()> {
            started += count;
            const auto run = [this, task](int from, int to) {
                for (int i = from; i < to; ++i) {
                    task(i);
                    ++ran;
                }
            };
            if (eager)
                std::thread(run, 0, count).join();
            struct Handle {
                TestStarter* s;
                std::function<void(int, int)> run;
                int count;
                bool called = false;
                ~Handle() {
                    if (called)
                        return;
                    if (!s->eager)
                        run(0, 1);
                    s->dropped = true;
                }
            };
            auto handle =
                std::make_shared<Handle>(this, run, count); // made in place: a copy would be dropped
            return [this, handle] {
                handle->called = true;
                if (!eager)
                    handle->run(0, handle->count);
                waited = true;
            };
        };
    }
};

} // namespace

TEST(PatternPieces, RecognizersOfTheTextAloneStartBeforeThePipelineWithTheSameFindings) {
    QString text = QStringLiteral("Anna ");
    while (text.size() < 2 * kPieceSize)
        text += dense_text();
    TestStarter eager;
    auto pipeline = std::make_shared<CountingPipeline>(eager.ran);
    AnalyzerEngine engine(pipeline, {"en"});
    for (const auto& r : recognizers()) {
        ASSERT_FALSE(r->reads_artifacts());
        engine.registry().add_recognizer(r);
    }
    // The ner's recognizer reads the pipeline's entities, so it runs after the pipeline.
    engine.registry().add_recognizer(std::make_shared<SpacyRecognizer>(QStringLiteral("en")));

    const std::vector<RecognizerResult> plain = engine.analyze(text, "en");
    EXPECT_EQ(pipeline->ran_when_called, 0);
    ASSERT_TRUE(std::any_of(plain.begin(), plain.end(),
                            [](const RecognizerResult& r) { return r.entity_type == "PERSON"; }));

    const std::vector<RecognizerResult> started =
        engine.analyze(text, "en", {}, 0.0, std::nullopt, {}, eager.starter());
    EXPECT_GT(eager.started, 6); // every pattern recognizer's pieces, the ner's not among them
    EXPECT_EQ(pipeline->ran_when_called, eager.started);
    EXPECT_TRUE(eager.waited);
    EXPECT_EQ(started, plain);

    // Started but run only when waited for, after the pipeline: the same findings again.
    TestStarter deferred;
    deferred.eager = false;
    EXPECT_EQ(engine.analyze(text, "en", {}, 0.0, std::nullopt, {}, deferred.starter()), plain);
    EXPECT_EQ(deferred.ran.load(), deferred.started);
}

TEST(PatternPieces, AFailingPipelineLeavesOnceTheStartedRecognizersAreWaitedFor) {
    QString text;
    while (text.size() < 2 * kPieceSize)
        text += dense_text();
    TestStarter deferred;
    deferred.eager = false;
    AnalyzerEngine engine(std::make_shared<CountingPipeline>(deferred.ran, true), {"en"});
    for (const auto& r : recognizers())
        engine.registry().add_recognizer(r);
    EXPECT_THROW(engine.analyze(text, "en", {}, 0.0, std::nullopt, {}, deferred.starter()),
                 std::runtime_error);
    // The waiting function was dropped, not called; the task still running then found the work it writes
    // to in place (the address sanitizer's runs check that it was not yet freed).
    EXPECT_TRUE(deferred.dropped);
    EXPECT_FALSE(deferred.waited);
    EXPECT_EQ(deferred.ran.load(), 1);
}
