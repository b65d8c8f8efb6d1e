// How many threads a run uses: those its caller gives in the run options and no more, for the pipelines and
// the BERT encoder alike, all taken from the library's one pool; the runtime reads no environment variable.
// The counts are taken in a process of their own (gtest's death-test child), where the pool starts empty.

#include "nlp/bert.h"
#include "nlp/pipeline.h"
#include "src/cpu/pool.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// The threads of this process, as the kernel lists them.
int process_threads() {
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// The fixture pipeline's case texts repeated past `chars` characters: long enough to be tokenized in pieces
// and decoded in several windows.
QString long_text(qsizetype chars) {
    QFile f(velarion::testing::fixtures_dir() +
            QStringLiteral("/spacy/pipelines/it_test_ner_sm.cases.jsonl"));
    QStringList texts;
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                texts << QJsonDocument::fromJson(line).object().value(QStringLiteral("text")).toString();
    QString text;
    while (!texts.isEmpty() && text.size() < chars)
        text += texts.join(QStringLiteral(" ")) + QStringLiteral("\n");
    return text;
}

// Ends the child process with 0 when the pool and the process hold the threads expected, else with `code`
// and a line saying what they hold.
void expect_threads(int pool, int process, int code, const char* after) {
    if (nlp::cpu::pool_threads() == pool && process_threads() == process)
        return;
    std::fprintf(stderr, "after %s: %d pool threads (expected %d), %d threads (expected %d)\n", after,
                 nlp::cpu::pool_threads(), pool, process_threads(), process);
    std::_Exit(code);
}

} // namespace

TEST(NlpThreadsDeathTest, ARunUsesTheThreadsItsCallerGivesAndNoMore) {
    VELARION_REQUIRE_FIXTURES();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            qputenv("VELARION_WORKERS", "8"); // the application's setting, not the runtime's to read
            const QString fixtures = velarion::testing::fixtures_dir();
            const auto pipeline =
                nlp::Pipeline::load(fixtures + QStringLiteral("/spacy/pipelines/it_test_ner_sm"));
            const auto bert = nlp::bert::Model::load(fixtures + QStringLiteral("/bert/tiny_wikineural"));
            const QString text = long_text(60000);
            // A sanitizer starts a helper thread of its own with the process's second thread: one started
            // and joined here counts it in the start.
            std::thread([] {}).join();
            const int start = process_threads();
            expect_threads(0, start, 1, "loading");

            // One thread, or no thread count at all: everything on the calling thread.
            if (pipeline->process(text).ents.empty())
                std::_Exit(9);
            pipeline->process(text, {.threads = 1});
            nlp::bert::RunOptions one;
            one.threads = 1;
            bert->run(text.left(3000), one);
            expect_threads(0, start, 2, "runs on one thread");

            // Three threads: the caller and two of the pool, shared by the pipeline's parallel steps, its
            // windows made ahead and the encoder's.
            pipeline->process(text, {.threads = 3});
            expect_threads(2, start + 2, 3, "a pipeline run on three threads");
            nlp::bert::RunOptions three;
            three.threads = 3;
            bert->run(text.left(3000), three);
            expect_threads(2, start + 2, 4, "an encoder run on three threads");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
