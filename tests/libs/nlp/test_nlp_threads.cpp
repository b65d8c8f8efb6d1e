// How many threads the runtime spreads a text over: the environment's number, the process-wide setting and
// the limit of one calling thread.

#include "nlp/pipeline.h"

#include <QThread>

#include <gtest/gtest.h>

#include <thread>

namespace {

struct EnvironmentGuard {
    QByteArray saved = qgetenv("VELARION_WORKERS");
    bool had = qEnvironmentVariableIsSet("VELARION_WORKERS");
    ~EnvironmentGuard() {
        if (had)
            qputenv("VELARION_WORKERS", saved);
        else
            qunsetenv("VELARION_WORKERS");
        nlp::set_max_threads(0);
    }
};

int cores() {
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

} // namespace

TEST(NlpThreads, TheEnvironmentGivesTheNumber) {
    const EnvironmentGuard guard;
    const struct {
        const char* value;
        int expected; // 0: the cores
    } cases[] = {{"1", 1}, {"8", 8}, {" 3 ", 3}, {"0", 0}, {"-1", 0}, {"many", 0}, {"", 0}, {"4x", 0}};
    for (const auto& c : cases) {
        qputenv("VELARION_WORKERS", c.value);
        EXPECT_EQ(nlp::workers_from_environment(), c.expected ? c.expected : cores()) << c.value;
    }
    qunsetenv("VELARION_WORKERS");
    EXPECT_EQ(nlp::workers_from_environment(), cores());
}

TEST(NlpThreads, SettingAndThreadLimits) {
    const EnvironmentGuard guard;
    qputenv("VELARION_WORKERS", "6");
    nlp::set_max_threads(0);
    EXPECT_EQ(nlp::max_threads(), 6);
    nlp::set_max_threads(4);
    EXPECT_EQ(nlp::max_threads(), 4);
    {
        const nlp::ThreadLimit outer(3);
        EXPECT_EQ(nlp::max_threads(), 3);
        {
            // A nested limit never widens the outer one.
            const nlp::ThreadLimit wider(10);
            EXPECT_EQ(nlp::max_threads(), 3);
            const nlp::ThreadLimit narrower(0);
            EXPECT_EQ(nlp::max_threads(), 1);
        }
        EXPECT_EQ(nlp::max_threads(), 3);
        // Another thread is not limited by this one's limit.
        int other = 0;
        std::thread([&] { other = nlp::max_threads(); }).join();
        EXPECT_EQ(other, 4);
    }
    EXPECT_EQ(nlp::max_threads(), 4);
}
